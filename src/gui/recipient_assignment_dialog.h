#pragma once
#include "database/jst_recipients_manager.h"
#include "gui/themes.h"
#include "gui/user_interaction.h"

#include <QDialog>
#include <QStringList>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace mirelund {

// Picks one JST recipient for invoices whose XML names none, or removes their assignments. Each
// action opens the stores it needs on the database file; a failed write is reported and still ends
// accepted, so the caller reloads and shows what the file really holds.
class RecipientAssignmentDialog : public QDialog
{
    Q_OBJECT
public:
    RecipientAssignmentDialog(const QString& db_path, const QStringList& ksef_numbers, const ThemePalette& palette,
                              QWidget* parent = nullptr, UserInteraction& ui = desktop_user_interaction());

    // The recipient of the last assignment, if any.
    std::optional<qint64> selected_recipient_id() const { return _selected_id; }

    QLabel* info_label;
    QLabel* current_label;
    QLineEdit* search_field;
    QListWidget* recipient_list;
    QPushButton* assign_button;
    QPushButton* unassign_button;
    QPushButton* cancel_button;

    void _load_recipients();
    void _show_current_assignment();
    void _on_search_changed(const QString& text);
    void _on_assign();
    void _on_unassign();

private:
    void _fill(const std::vector<const RecipientRow*>& rows);
    // Reports the failure of a write; false when it failed.
    bool _write_succeeded(bool opened, const DbStatus& status, const QString& what);

    UserInteraction& _ui;
    QString _db_path;
    QStringList _ksef_numbers;
    std::vector<RecipientRow> _recipients;
    std::optional<qint64> _selected_id;
};

} // namespace mirelund

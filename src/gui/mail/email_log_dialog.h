#pragma once
// "Historia wysyłek e-mail": the newest records of email_log, read once when the window opens, narrowed
// in memory by a search text and an outcome, sortable by any column.
#include "database/email_log_manager.h"
#include "gui/themes.h"

#include <QDialog>
#include <QTimer>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace mirelund {

// The window opens it modally: EmailLogDialog(db_path, palette, this).exec().
class EmailLogDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int COL_DATE = 0;
    static constexpr int COL_RECIPIENT = 1;
    static constexpr int COL_SUBJECT = 2;
    static constexpr int COL_STATUS = 3;
    static constexpr int COL_ATTACHMENTS = 4;
    static constexpr int COL_COUNT = 5;
    static constexpr int ROW_LIMIT = 500;
    static constexpr int SEARCH_DELAY_MS = 200;

    EmailLogDialog(const QString& db_path, const ThemePalette& palette, QWidget* parent = nullptr);

    void _load();
    void _apply_filter();
    const std::vector<EmailLogEntry>& loaded_entries() const { return _entries; }

    QLineEdit* search_field = nullptr;
    QComboBox* status_combo = nullptr;
    QTableWidget* table = nullptr;
    QLabel* count_label = nullptr;
    QPushButton* close_button = nullptr;
    QTimer search_timer;

private:
    void _fill_row(int row, const EmailLogEntry& entry);

    QString _db_path;
    std::vector<EmailLogEntry> _entries;
};

} // namespace mirelund

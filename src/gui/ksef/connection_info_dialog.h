#pragma once
// "Informacje o połączeniu KSeF": whether and as whom the program is connected, since when, and what the
// downloads brought. Built, run modally and closed; it reads everything once when it is built.
#include "gui/themes.h"
#include "ksef/ksef_session.h"

#include <QDialog>
#include <QList>
#include <optional>
#include <utility>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace mirelund {

class ConfigManager;
class DatabaseManager;

class KSeFConnectionInfoDialog : public QDialog
{
    Q_OBJECT
public:
    // Without session information (no session object) the dialog shows the settings' view of things.
    KSeFConnectionInfoDialog(std::optional<KSeFConnectionInfo> session_info, ConfigManager& config,
                             DatabaseManager* db_manager, const ThemePalette& palette, QWidget* parent = nullptr);

    // The value shown beside a row's label ("NIP:" and so on); a null text when there is no such row.
    QString row_value(const QString& label) const;
    // The colour the value of that row is written in; empty when there is no such row.
    QString row_color(const QString& label) const;

    // The status block: its name, its detail line (empty when there is none) and its colour.
    QString status_text() const;
    QString status_detail() const;
    QString status_color() const { return _status_color; }

private:
    struct Row
    {
        QLabel* label;
        QLabel* value;
        QString color;
    };

    void _setup_ui();
    void _add_status_block(QVBoxLayout* layout);
    std::pair<QFrame*, QVBoxLayout*> _make_section(const QString& object_name, const QString& title);
    void _add_row(QVBoxLayout* layout, const QString& label, const QString& value, const QString& color = QString());
    void _add_connection_rows(QVBoxLayout* layout);
    void _add_sync_rows(QVBoxLayout* layout);
    void _align_row_labels();
    QString _get_last_sync_display() const;
    qint64 _online_invoice_count() const;
    const Row* _row(const QString& label) const;

    std::optional<KSeFConnectionInfo> _info;
    ConfigManager& _config;
    DatabaseManager* _db;
    ThemePalette _palette;
    QString _status_color;
    QLabel* _status_name = nullptr;
    QLabel* _status_detail = nullptr;
    QList<Row> _rows;
};

} // namespace mirelund

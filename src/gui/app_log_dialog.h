#pragma once
#include "database/db_manager.h"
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

class DateEditWithChevron;

// Read-only viewer of the application event log: the newest rows of a date range, narrowed in memory
// by a search text and an event type. With a shared database path it reads the log of all stations
// there, and the window's own store when that file cannot be read.
class AppLogDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int _COL_TIMESTAMP = 0;
    static constexpr int _COL_EVENT_TYPE = 1;
    static constexpr int _COL_KSEF_NUMBER = 2;
    static constexpr int _COL_DETAILS = 3;
    static constexpr int _COL_HOSTNAME = 4;
    static constexpr int _COL_COUNT = 5;
    static constexpr int _DETAILS_MAX_LEN = 200;
    static constexpr int ROW_LIMIT = 1000;

    AppLogDialog(DatabaseManager* db_manager, const ThemePalette& palette, const QString& samba_db_path = QString(),
                 QWidget* parent = nullptr);

    void _load();
    void _apply_filters();
    const std::vector<AppLogRow>& loaded_rows() const { return _rows; }

    QLineEdit* search_field;
    QComboBox* type_combo;
    DateEditWithChevron* date_from;
    DateEditWithChevron* date_to;
    QPushButton* load_button;
    QTableWidget* table;
    QLabel* count_label;
    QTimer search_timer;

private:
    DbResult<std::vector<AppLogRow>> _read_shared(const QString& from, const QString& to) const;
    void _rebuild_types();

    DatabaseManager* _db;
    QString _samba_db_path;
    std::vector<AppLogRow> _rows;
};

} // namespace mirelund

/*
 * Builds the log viewer: a filter bar, a sortable five-column table and a footer with counts.
 * _load reads up to ROW_LIMIT rows for the date range. It tries the shared file first through a
 * fresh read-only connection, and uses the DatabaseManager when that read fails or no path is set.
 * It then refills the type list and calls _apply_filters, which rebuilds the table from the cached
 * rows without touching the database. Search edits wait for a 300 ms single-shot timer, a type
 * change filters at once, and new dates take effect only through the load button.
 */
#include "gui/app_log_dialog.h"

#include "database/sqlite_db.h"
#include "gui/filter_bar.h"
#include "utils/logger.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

namespace mirelund {

namespace {

// Serves as both the first combo entry and the marker for "no type filter"; _apply_filters
// compares the combo text against it.
const QString ALL_TYPES = QStringLiteral("Wszystkie");

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: #475569; font-weight: 600; font-size: 12px;"));
    return l;
}

DateEditWithChevron* date_field(const QDate& date, QWidget* parent)
{
    auto* e = new DateEditWithChevron(date, parent);
    e->setCalendarPopup(true);
    e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    return e;
}

// Cells can be selected but not edited.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

AppLogDialog::AppLogDialog(DatabaseManager* db_manager, const ThemePalette& palette, const QString& samba_db_path,
                           QWidget* parent)
    : QDialog(parent), _db(db_manager), _samba_db_path(samba_db_path)
{
    setWindowTitle(QStringLiteral("Logi aplikacji"));
    resize(950, 560);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(QStringLiteral("Logi aplikacji"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: %1;").arg(palette.text_primary));
    layout->addWidget(heading);

    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("filterBar"));
    auto* row = new QHBoxLayout(bar);
    row->setSpacing(12);
    row->setContentsMargins(16, 12, 16, 12);
    search_field = new QLineEdit(bar);
    search_field->setPlaceholderText(QStringLiteral("Szukaj..."));
    search_field->setClearButtonEnabled(true);
    row->addWidget(search_field, 2);
    type_combo = new QComboBox(bar);
    type_combo->setMinimumWidth(140);
    type_combo->addItem(ALL_TYPES);
    row->addWidget(type_combo);
    const QDate today = QDate::currentDate();
    row->addWidget(caption(QStringLiteral("Od:"), bar));
    date_from = date_field(today.addDays(-30), bar);
    row->addWidget(date_from);
    row->addWidget(caption(QStringLiteral("Do:"), bar));
    date_to = date_field(today, bar);
    row->addWidget(date_to);
    load_button = new QPushButton(QStringLiteral("Załaduj"), bar);
    row->addWidget(load_button);
    layout->addWidget(bar);

    table = new QTableWidget(0, _COL_COUNT, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Data/czas"), QStringLiteral("Typ zdarzenia"),
                                      QStringLiteral("Numer KSeF"), QStringLiteral("Szczegóły"),
                                      QStringLiteral("Komputer")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->setSortingEnabled(true);
    // Rows start sorted descending by the text of the timestamp column; clicking a header re-sorts
    // by that column.
    table->sortByColumn(_COL_TIMESTAMP, Qt::DescendingOrder);
    for (int c = 0; c < _COL_COUNT; ++c)
        table->horizontalHeader()->setSectionResizeMode(c, c == _COL_DETAILS ? QHeaderView::Stretch
                                                                             : QHeaderView::ResizeToContents);
    layout->addWidget(table, 1);

    auto* footer = new QHBoxLayout();
    count_label = new QLabel(this);
    count_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(palette.text_tertiary));
    footer->addWidget(count_label);
    footer->addStretch();
    auto* close_button = new QPushButton(QStringLiteral("Zamknij"), this);
    footer->addWidget(close_button);
    layout->addLayout(footer);

    search_timer.setSingleShot(true);
    search_timer.setInterval(300);
    connect(&search_timer, &QTimer::timeout, this, &AppLogDialog::_apply_filters);
    // Each keystroke restarts the timer, so filtering runs once, 300 ms after the last change.
    connect(search_field, &QLineEdit::textChanged, this, [this] { search_timer.start(); });
    connect(type_combo, &QComboBox::currentIndexChanged, this, &AppLogDialog::_apply_filters);
    connect(load_button, &QPushButton::clicked, this, &AppLogDialog::_load);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);

    // Loading right away means the dialog opens already filled with the default range of the last
    // 30 days.
    _load();
}

DbResult<std::vector<AppLogRow>> AppLogDialog::_read_shared(const QString& from, const QString& to) const
{
    DbResult<std::vector<AppLogRow>> r;
    try {
        // A new connection is opened for each load and closed when the pointer leaves scope; it
        // waits up to 5000 ms on a lock. Any exception, including a failed open, becomes a failed
        // result so that _load can fall back.
        const std::unique_ptr<SqliteDb> conn = SqliteDb::open(_samba_db_path, 5000, SqliteDb::OpenMode::read_only);
        r.value = query_app_log(*conn, from, to, ROW_LIMIT);
    } catch (const std::exception& e) {
        r.success = false;
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

void AppLogDialog::_load()
{
    const QString from = date_from->date().toString(QStringLiteral("yyyy-MM-dd"));
    const QString to = date_to->date().toString(QStringLiteral("yyyy-MM-dd"));
    bool loaded = false;
    if (!_samba_db_path.isEmpty()) {
        DbResult<std::vector<AppLogRow>> shared = _read_shared(from, to);
        if (shared.success) {
            _rows = std::move(shared.value);
            loaded = true;
        } else {
            qCWarning(lcMirelund).noquote()
                << QStringLiteral("[APP_LOG] SAMBA read failed, falling back to local: %1").arg(shared.error);
        }
    }
    // Also reached when no shared path is set; the local result's value is taken as it is.
    if (!loaded)
        _rows = _db->get_app_log_filtered(from, to, ROW_LIMIT).value;
    _rebuild_types();
    _apply_filters();
}

void AppLogDialog::_rebuild_types()
{
    // The set removes duplicates and orders the types; rows with an empty type add no entry.
    std::set<QString> types;
    for (const AppLogRow& r : _rows)
        if (!r.event_type.isEmpty())
            types.insert(r.event_type);
    const QString current = type_combo->currentText();
    {
        // Blocking signals keeps clear and addItem from firing currentIndexChanged, which would
        // re-run _apply_filters for each step; _load calls it once afterwards. The earlier choice
        // is restored by its text, or falls back to index 0 when that type is no longer loaded.
        const QSignalBlocker block(type_combo);
        type_combo->clear();
        type_combo->addItem(ALL_TYPES);
        for (const QString& t : types)
            type_combo->addItem(t);
        const int idx = type_combo->findText(current);
        type_combo->setCurrentIndex(idx >= 0 ? idx : 0);
    }
}

void AppLogDialog::_apply_filters()
{
    const QString search = search_field->text().trimmed().toLower();
    const QString type = type_combo->currentText() == ALL_TYPES ? QString() : type_combo->currentText();
    // With sorting on, each setItem could re-sort and move rows, so later cells would land in the
    // wrong row. Turning sorting back on afterwards sorts once by the current header.
    table->setSortingEnabled(false);
    table->setRowCount(0);
    int kept = 0;
    for (const AppLogRow& r : _rows) {
        if (!type.isEmpty() && r.event_type != type)
            continue;
        if (!search.isEmpty()) {
            // All five fields are joined with spaces and lowercased, so "abc" matches details
            // "xABCy", and a search that contains a space can match across two adjacent fields.
            const QString hay = QStringList{r.timestamp, r.event_type, r.ksef_number, r.details, r.hostname}
                                    .join(QLatin1Char(' '))
                                    .toLower();
            if (!hay.contains(search))
                continue;
        }
        table->insertRow(kept);
        table->setItem(kept, _COL_TIMESTAMP, cell(r.timestamp));
        table->setItem(kept, _COL_EVENT_TYPE, cell(r.event_type));
        table->setItem(kept, _COL_KSEF_NUMBER, cell(r.ksef_number));
        // Details longer than 200 characters show their first 200 plus an ellipsis, with the full
        // text in the tooltip; the search above still uses the full text.
        QTableWidgetItem* details =
            cell(r.details.size() > _DETAILS_MAX_LEN ? r.details.left(_DETAILS_MAX_LEN) + QChar(0x2026) : r.details);
        if (r.details.size() > _DETAILS_MAX_LEN)
            details->setToolTip(r.details);
        table->setItem(kept, _COL_DETAILS, details);
        table->setItem(kept, _COL_HOSTNAME, cell(r.hostname));
        ++kept;
    }
    table->setSortingEnabled(true);
    // Shows the kept count against the loaded count, e.g. "Wyświetlono: 12 wpisów (z 1000)".
    count_label->setText(QStringLiteral("Wyświetlono: %1 wpisów (z %2)").arg(kept).arg(_rows.size()));
}

} // namespace mirelund

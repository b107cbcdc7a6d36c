// The invoice list of the window: load, filter, sort and page fill, the cells they fill, the stats
// cards, the tick boxes and the cell clicks. The arithmetic itself is in invoice_list.
#include "database/assignment_manager.h"
#include "gui/drop_zone.h"
#include "gui/filter_bar.h"
#include "gui/glyph_icon.h"
#include "gui/invoice_table_painters.h"
#include "gui/main_window/main_window.h"
#include "gui/pagination_bar.h"
#include "gui/row_tooltips.h"
#include "gui/stats_card.h"
#include "gui/table_columns.h"
#include "platform/icon_font.h"
#include "utils/config_manager.h"
#include "utils/decimal.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"

#include "database/sqlite_db.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTableWidget>

namespace mirelund {

// Keeps the window's invoice list in step with the database and the filter bar. _refresh_data
// reads all rows and _take_rows indexes them by KSeF number. _apply_all_filters, _apply_sort and
// _populate_page then narrow, order and paginate the rows, and _render_row builds the cells of one
// page. _all_invoices holds every row, _filtered_invoices holds the filtered and sorted subset,
// and only the current page reaches the table. Tick boxes and row selection mirror each other, and
// _syncing_selection stops each side from re-triggering the other. The cards and status bar count
// rows in the active NIP context.
Q_LOGGING_CATEGORY(lcList, "Mirelund.gui.list")

namespace {

QString text_of(const InvoiceRow& row, InvoiceColumn column)
{
    // Null cells become an empty string, so the later isEmpty checks treat null and empty alike.
    return row.is_null(column) ? QString() : row.text(column);
}

} // namespace

void MainWindow::_take_rows(InvoiceRows rows)
{
    // In network mode, each station's own status map replaces the status column read from the
    // database.
    if (StoragePaths(*config).is_network_mode()) {
        // Custom statuses are per station in network mode: the settings map wins over the column.
        if (!config->get_bool(setting_key::_custom_status_migrated)) {
            // One-time copy: each row with a status id in the database is written to the local
            // map, then the flag stops this block from running again.
            for (const InvoiceRowPtr& r : rows)
                if (const auto id = r->custom_status_id())
                    config->set_custom_status_assignment(r->ksef_number(), static_cast<int>(*id));
            config->set(setting_key::_custom_status_migrated, true);
            qCInfo(lcMirelund) << "[NetDB] Migrated custom_status_id from DB to local config";
        }
        const Json map = config->get_custom_status_assignments();
        for (const InvoiceRowPtr& r : rows) {
            const std::string key(r->view(InvoiceColumn::ksef_number));
            std::optional<qint64> wanted;
            // A missing key, a map that is not an object, or a value that is not an integer all
            // leave wanted empty, which clears the row's status.
            if (map.is_object() && map.contains(key) && map[key].is_number_integer())
                wanted = map[key].get<qint64>();
            if (r->custom_status_id() != wanted) // a rewrite copies the row's texts: only where it differs
                r->set_value(QStringLiteral("custom_status_id"), wanted ? QVariant(*wanted) : QVariant());
        }
    }
    // The rows are moved in. _invoice_index then points each KSeF number at the same shared row
    // objects, so an edit through either one is seen by both.
    _all_invoices = std::move(rows);
    _invoice_index.clear();
    _invoice_index.reserve(static_cast<qsizetype>(_all_invoices.size()));
    for (const InvoiceRowPtr& r : _all_invoices)
        _invoice_index.insert(r->ksef_number(), r);
    // Called after the index is rebuilt, so it works on the new rows.
    _reapply_pending_status();
}

void MainWindow::_refresh_data()
{
    QElapsedTimer t;
    t.start();
    DbResult<std::vector<InvoiceRow>> result = _services.load_invoices(*db);
    // On a failed read, the previous rows stay in place and only the error is shown.
    if (!result.success) {
        statusBar->showMessage(QStringLiteral("Błąd: ") + result.error);
        return;
    }
    _take_rows(share_rows(std::move(result.value)));
    qCInfo(lcMirelund).noquote()
        << QStringLiteral("[SYNC] db.get_all_invoices() → %1 rows (%2ms)").arg(_all_invoices.size()).arg(t.elapsed());
    // A failed read keeps the last good map: the list still shows, only without fresh assignments.
    if (DbResult<AssignmentMap> assignments = _read_assignments(); assignments.success)
        _assignments_dict = std::move(assignments.value);
    // Assignments are merged into the rows on every refresh, because _take_rows has just replaced
    // the rows.
    merge_virtual_assignments(_all_invoices, _assignments_dict);
    // The recipient choices are built from all rows, not from the filtered ones.
    filter_bar->refresh_recipients(recipient_list_entries(_all_invoices));
    _apply_all_filters();
}

void MainWindow::_apply_all_filters()
{
    const FilterState state = filter_bar->get_filters();
    _current_filter = state.status;
    // A card is highlighted only when its status matches; any other status leaves all three cards
    // plain.
    card_total->set_active(_current_filter == QLatin1String("all"));
    card_new->set_active(_current_filter == QLatin1String("new"));
    card_printed->set_active(_current_filter == QLatin1String("printed"));
    InvoiceFilter f;
    f.stats_filter = state.status;
    f.date_from = state.date_from;
    f.date_to = state.date_to;
    f.number = state.number;
    f.kontrahent = state.kontrahent;
    f.nip = state.nip;
    f.recipient_mode = state.recipient_mode;
    f.active_nip = _active_nip();
    _filtered_invoices = filter_invoices(_all_invoices, f);
    // Any filter change returns to page 1, because the old page may no longer exist.
    _current_page = 1;
    _apply_sort();
}

QString MainWindow::_active_nip() const
{
    // An absent, hidden or empty selector means no NIP restriction, and an empty string is
    // returned.
    if (!_nip_selector || !_nip_selector->isVisibleTo(this) || _nip_selector->currentIndex() < 0)
        return QString();
    return _nip_selector->currentData().toString();
}

InvoiceRows MainWindow::_get_nip_context_invoices() const
{
    const QString nip = _active_nip();
    // A blank or whitespace-only NIP gives all rows, unfiltered.
    if (nip.trimmed().isEmpty())
        return _all_invoices;
    InvoiceFilter f;
    f.active_nip = nip;
    return filter_invoices(_all_invoices, f);
}

void MainWindow::_apply_sort()
{
    // With no sort column, or a column with no sort key, the rows keep the order filter_invoices
    // returned.
    if (_sort_column && COLUMN_SORT_KEYS().contains(*_sort_column))
        sort_invoices(_filtered_invoices, COLUMN_SORT_KEYS().value(*_sort_column), _sort_ascending);
    _populate_page();
}

void MainWindow::_render_row(int r, const InvoiceRow& invoice)
{
    // Every render creates new items; setItem gives the table ownership and replaces any item
    // already in the cell.
    auto* tick = new QTableWidgetItem;
    tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    tick->setCheckState(Qt::Unchecked);
    table->setItem(r, COL_CHECKBOX, tick);
    const QString number = text_of(invoice, InvoiceColumn::ksef_number);
    auto* ksef = new QTableWidgetItem(_shorten_ksef_number(number));
    // The cell shows the shortened number, while UserRole keeps the full one for _get_ksef_number
    // and click-to-copy.
    ksef->setData(Qt::UserRole, number);
    table->setItem(r, COL_KSEF_NUMBER, ksef);
    table->setItem(r, COL_INVOICE_NUMBER, new QTableWidgetItem(text_of(invoice, InvoiceColumn::invoice_number)));
    table->setItem(r, COL_ISSUE_DATE, new QTableWidgetItem(text_of(invoice, InvoiceColumn::issue_date)));
    table->setItem(r, COL_PAYMENT_DATE, new QTableWidgetItem(text_of(invoice, InvoiceColumn::payment_date)));
    const QString net = text_of(invoice, InvoiceColumn::amount_net);
    // When the net amount is empty, the gross amount is shown in the net column too.
    for (auto [col, value] : {std::pair{COL_AMOUNT_NET, net.isEmpty() ? text_of(invoice, InvoiceColumn::amount) : net},
                              std::pair{COL_AMOUNT_GROSS, text_of(invoice, InvoiceColumn::amount)}}) {
        auto* item = new QTableWidgetItem(format_amount(value));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(r, col, item);
    }
    const QString currency = text_of(invoice, InvoiceColumn::currency);
    // An empty currency is shown as PLN.
    table->setItem(r, COL_CURRENCY, new QTableWidgetItem(currency.isEmpty() ? QStringLiteral("PLN") : currency));
    table->setItem(r, COL_SELLER, new QTableWidgetItem(text_of(invoice, InvoiceColumn::seller_name)));
    table->setItem(r, COL_BUYER, new QTableWidgetItem(text_of(invoice, InvoiceColumn::buyer_name)));
    table->setItem(r, COL_BUYER_NIP, new QTableWidgetItem(text_of(invoice, InvoiceColumn::buyer_nip)));

    const QString recipient = text_of(invoice, InvoiceColumn::recipient_name).trimmed();
    const QString virtual_name = row_text(invoice, VIRTUAL_RECIPIENT_NAME).trimmed();
    // A recipient stored on the invoice wins. Otherwise a virtual assignment is shown with a "* "
    // prefix in italic secondary colour. Otherwise both cells get empty items, so the tooltip loop
    // below finds an item in each.
    if (!recipient.isEmpty()) {
        table->setItem(r, COL_RECIPIENT, new QTableWidgetItem(recipient));
        table->setItem(r, COL_RECIPIENT_NIP, new QTableWidgetItem(text_of(invoice, InvoiceColumn::recipient_nip)));
    } else if (!virtual_name.isEmpty()) {
        auto* name = new QTableWidgetItem(QStringLiteral("* ") + virtual_name);
        auto* nip = new QTableWidgetItem(row_text(invoice, VIRTUAL_RECIPIENT_NIP));
        for (QTableWidgetItem* item : {name, nip}) {
            QFont font = item->font();
            font.setItalic(true);
            item->setFont(font);
            item->setForeground(QColor(_palette.text_secondary));
        }
        table->setItem(r, COL_RECIPIENT, name);
        table->setItem(r, COL_RECIPIENT_NIP, nip);
    } else {
        table->setItem(r, COL_RECIPIENT, new QTableWidgetItem);
        table->setItem(r, COL_RECIPIENT_NIP, new QTableWidgetItem);
    }
    _render_status_cell(r, invoice);

    const QString summary = row_summary_tooltip(invoice, _palette);
    // Columns from the tick box up to, but not including, status get the row summary. This calls
    // setToolTip without a null check, so each of these cells must already hold an item.
    for (int c = COL_CHECKBOX; c < COL_STATUS; ++c)
        table->item(r, c)->setToolTip(summary);
    // Set after the loop, so the KSeF cell gets its own tooltip instead of the summary.
    ksef->setToolTip(ksef_number_tooltip(number));
}

void MainWindow::_render_status_cell(int r, const InvoiceRow& invoice)
{
    // The whole value is kept in UserRole on the status cell; below, bit 4 is tested as the error
    // case and bits 1 and 2 together as the other coloured case.
    const int flags = status_flags(invoice);
    auto* status = new QTableWidgetItem;
    status->setData(Qt::UserRole, flags);
    // Custom status names are looked up by id in the config; an unknown id or a malformed entry
    // gives an empty name.
    status->setToolTip(status_tooltip(invoice, [this](int id) {
        const Json s = config->get_custom_status_by_id(id);
        return s.is_object() && s.contains("name") && s["name"].is_string() ? qstr(s["name"].get<std::string>())
                                                                            : QString();
    }));
    table->setItem(r, COL_STATUS, status);

    // Example: flags 1 gives the primary text colour. Flags 0 takes the configured new-status row
    // colour if it is a string. Flags 5 skips both and greys the cells with the tertiary colour.
    const bool error = flags & 4;
    QString row_color;
    if (!error && (flags & 3)) {
        row_color = _palette.text_primary;
    } else if (!error) {
        const Json nowa = config->get_nowa_status();
        if (nowa.is_object() && nowa.contains("row_color") && nowa["row_color"].is_string())
            row_color = qstr(nowa["row_color"].get<std::string>());
    }
    // Row colour covers the columns from KSeF number to recipient NIP, not the tick box or the
    // status cell.
    if (!row_color.isEmpty())
        for (int c = COL_KSEF_NUMBER; c <= COL_RECIPIENT_NIP; ++c)
            if (QTableWidgetItem* item = table->item(r, c))
                item->setForeground(QColor(row_color));
    if (error)
        for (int c = COL_CHECKBOX; c < COL_STATUS; ++c)
            if (QTableWidgetItem* item = table->item(r, c))
                item->setForeground(QColor(_palette.text_tertiary));
}

void MainWindow::_populate_page()
{
    // The empty state is decided from the full and filtered lists before the page is built; it
    // hides itself when there are rows.
    _update_empty_state();
    const InvoicePage page = paginate(_filtered_invoices, _current_page, _page_size);
    const int count = static_cast<int>(page.rows.size());
    {
        // Signals stay blocked and painting suspended until the end, also when a row throws.
        const QSignalBlocker block(table);
        table->setUpdatesEnabled(false);
        const auto restore = qScopeGuard([this] { table->setUpdatesEnabled(true); });
        // setRowCount is skipped when the count is unchanged; every kept row is re-rendered in
        // full anyway.
        if (table->rowCount() != count)
            table->setRowCount(count);
        for (int i = 0; i < count; ++i)
            _render_row(i, *page.rows[static_cast<size_t>(i)]);
    }
    table->clearSelection(); // through the tick sync this also resets the header box
    _update_checkbox_header();
    pagination_bar->update_state(static_cast<int>(_filtered_invoices.size()), _current_page, _page_size);
    _update_status();
    // first_page_shown is emitted once, for the first page filled after the data has loaded.
    if (!_first_page_reported && _data_loaded) {
        _first_page_reported = true;
        Q_EMIT first_page_shown();
    }
}

void MainWindow::_update_status()
{
    // Counts use the NIP context, so the cards ignore the date, number and status filters.
    // Example: 120 in context with 30 filtered appends "Wyfiltrowane: 30"; equal counts append
    // nothing.
    const auto [total, printed, fresh] = count_invoices(_get_nip_context_invoices());
    card_total->set_value(QString::number(total));
    card_new->set_value(QString::number(fresh));
    card_printed->set_value(QString::number(printed));
    QString text =
        QStringLiteral("Gotowe  •  Faktury: %1  •  Nowe: %2  •  Wydrukowane: %3").arg(total).arg(fresh).arg(printed);
    const int filtered = static_cast<int>(_filtered_invoices.size());
    if (filtered != total)
        text += QStringLiteral("  •  Wyfiltrowane: %1").arg(filtered);
    statusBar->showMessage(text);
}

void MainWindow::_update_empty_state()
{
    QString glyph, title, subtitle;
    bool show_drop = false;
    // With no rows at all, a welcome with the drop zone is shown; when filters hide every row, a
    // hint without the drop zone is shown.
    if (_all_invoices.empty()) {
        glyph = QString(QChar(0xE8B7));
        title = QStringLiteral("Witaj w Mirelund!");
        subtitle = QStringLiteral("Przeciągnij plik ZIP/XML, kliknij Importuj lub skonfiguruj KSeF Online");
        show_drop = true;
    } else if (_filtered_invoices.empty()) {
        glyph = QString(QChar(0xE721));
        title = QStringLiteral("Brak faktur");
        subtitle = QStringLiteral("Zmień kryteria filtrowania lub wyczyść filtry");
    } else {
        drop_zone->hide();
        _empty_state_widget->hide();
        return;
    }
    _empty_state_icon->setText(platform::icon_text(glyph));
    _empty_state_title->setText(title);
    _empty_state_subtitle->setText(subtitle);
    drop_zone->setVisible(show_drop);
    // The overlay is fitted to the table viewport each time it is shown.
    _empty_state_widget->setGeometry(table->viewport()->geometry());
    _empty_state_widget->show();
    _empty_state_widget->raise();
}

void MainWindow::_filter_invoices(const QString& filter_type)
{
    // The filter stage marks the cards from the status that the reset selected.
    _current_filter = filter_type;
    // The filter bar is reset for the card's status first, and _apply_all_filters reads it back,
    // so _current_filter ends up as whatever the bar reports.
    filter_bar->reset_for_card_click(filter_type);
    _apply_all_filters();
}

void MainWindow::_on_page_changed(int page)
{
    _current_page = page;
    _populate_page();
}

void MainWindow::_on_page_size_changed(int size)
{
    _page_size = size;
    // A new page size restarts at page 1.
    _current_page = 1;
    _populate_page();
}

void MainWindow::_on_header_clicked(int column)
{
    if (column == COL_CHECKBOX) {
        _toggle_all_checkboxes();
        return;
    }
    // Clicking the sorted column flips the direction; a different column starts ascending.
    if (_sort_column == column) {
        _sort_ascending = !_sort_ascending;
    } else {
        _sort_column = column;
        _sort_ascending = true;
    }
    _apply_sort();
    _update_header_labels();
}

void MainWindow::_update_header_labels()
{
    // Starts after the tick-box column, and skips columns without a header item.
    for (int c = COL_KSEF_NUMBER; c < TABLE_COLUMN_COUNT; ++c) {
        QTableWidgetItem* item = table->horizontalHeaderItem(c);
        if (!item)
            continue;
        QString label = TABLE_HEADER_LABELS().at(c);
        if (_sort_column == c)
            label += _sort_ascending ? QStringLiteral(" ▲") : QStringLiteral(" ▼");
        item->setText(label);
    }
}

QString MainWindow::_get_ksef_number(int row) const
{
    const QTableWidgetItem* item = table->item(row, COL_KSEF_NUMBER);
    if (!item)
        return QString();
    const QString full = item->data(Qt::UserRole).toString();
    // Falls back to the visible text when no full number is stored.
    return full.isEmpty() ? item->text() : full;
}

int MainWindow::first_selected_row() const
{
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    // Returns -1 when nothing is selected.
    return selected.isEmpty() ? -1 : selected.first().row();
}

QSet<int> MainWindow::_get_checked_rows() const
{
    QSet<int> rows;
    for (int r = 0; r < table->rowCount(); ++r)
        if (const QTableWidgetItem* item = table->item(r, COL_CHECKBOX); item && item->checkState() == Qt::Checked)
            rows.insert(r);
    return rows;
}

void MainWindow::_on_item_changed(QTableWidgetItem* item)
{
    // Ignored while a sync is running, so a selection change made here does not tick the boxes
    // back.
    if (_syncing_selection || !item || item->column() != COL_CHECKBOX)
        return;
    _syncing_selection = true;
    const auto done = qScopeGuard([this] { _syncing_selection = false; });
    // Column 0 together with the Rows flag selects or deselects the whole row.
    const QModelIndex index = table->model()->index(item->row(), 0);
    table->selectionModel()->select(
        index, (item->checkState() == Qt::Checked ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                   QItemSelectionModel::Rows);
    _update_checkbox_header();
}

void MainWindow::_on_selection_changed(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (_syncing_selection)
        return;
    _syncing_selection = true;
    const auto done = qScopeGuard([this] { _syncing_selection = false; });
    auto tick = [this](const QItemSelection& range, Qt::CheckState state) {
        QSet<int> rows;
        // indexes() holds one entry per cell, so rows are de-duplicated first. Only boxes whose
        // state differs are changed, which avoids needless itemChanged signals.
        for (const QModelIndex& index : range.indexes())
            rows.insert(index.row());
        for (int r : rows)
            if (QTableWidgetItem* item = table->item(r, COL_CHECKBOX); item && item->checkState() != state)
                item->setCheckState(state);
    };
    tick(selected, Qt::Checked);
    tick(deselected, Qt::Unchecked);
    _update_checkbox_header();
}

void MainWindow::_toggle_all_checkboxes()
{
    const int rows = table->rowCount();
    if (rows == 0)
        return;
    // If every row is ticked, all are cleared; otherwise, including a partial tick, all are
    // ticked.
    const bool all = _get_checked_rows().size() == rows;
    const Qt::CheckState state = all ? Qt::Unchecked : Qt::Checked;
    {
        _syncing_selection = true;
        const auto done = qScopeGuard([this] { _syncing_selection = false; });
        // Signals are blocked, so neither sync handler runs; the header box is updated once
        // afterwards.
        const QSignalBlocker block(table);
        for (int r = 0; r < rows; ++r)
            if (QTableWidgetItem* item = table->item(r, COL_CHECKBOX))
                item->setCheckState(state);
        if (all)
            table->clearSelection();
        else
            table->selectAll();
    }
    _update_checkbox_header();
}

void MainWindow::_update_checkbox_header()
{
    const int ticked = static_cast<int>(_get_checked_rows().size());
    const int rows = table->rowCount();
    // The header box is full when all rows are ticked and partial when only some are; an empty
    // table shows neither.
    _checkbox_header->set_check_state(rows > 0 && ticked == rows, ticked > 0 && ticked < rows);
}

void MainWindow::_on_cell_clicked(int row, int column)
{
    if (column != COL_KSEF_NUMBER)
        return;
    const QString number = _get_ksef_number(row);
    if (number.isEmpty())
        return;
    // Copies the full number from UserRole, not the shortened text shown in the cell.
    QApplication::clipboard()->setText(number);
    statusBar->showMessage(QStringLiteral("Skopiowano pełny Nr KSeF do schowka"), 3000);
}

void MainWindow::_on_cell_double_clicked(int row, int column)
{
    // A double-click on the tick box does nothing; elsewhere the row is selected first, then
    // previewed.
    if (column == COL_CHECKBOX)
        return;
    table->selectRow(row);
    _files->_preview_pdf(row);
}

void MainWindow::_populate_nip_selector()
{
    _ksef->_populate_nip_selector();
}

DbResult<AssignmentMap> MainWindow::_read_assignments()
{
    // On failure, only the status part of the result is copied, leaving the map empty.
    DbResult<AssignmentMap> r;
    AssignmentManager store(*db);
    DbResult<QHash<QString, AssignmentInfo>> all = store.get_all_assignments();
    if (!all.success) {
        static_cast<DbStatus&>(r) = all;
        qCDebug(lcList).noquote() << "JST assignments not read:" << r.error;
        return r;
    }
    for (auto it = all.value.cbegin(); it != all.value.cend(); ++it) {
        const AssignmentInfo& a = it.value();
        // Each assignment becomes a QVariantMap keyed by field name, stored under the same key as
        // in the store's map.
        r.value.insert(it.key(), QVariantMap{{QStringLiteral("recipient_id"), a.recipient_id},
                                             {QStringLiteral("assigned_by"), a.assigned_by},
                                             {QStringLiteral("assigned_at"), a.assigned_at},
                                             {QStringLiteral("name"), a.name},
                                             {QStringLiteral("nip"), a.nip},
                                             {QStringLiteral("email"), a.email}});
    }
    return r;
}

} // namespace mirelund

// The invoice table: load, filter, sort and page fill, the cells they fill, the stats cards, the tick
// boxes, the cell clicks, the column layout and the optimistic status updates. The arithmetic itself
// is in invoice_list.
#include "gui/main_window/invoice_table_part.h"
#include "database/assignment_manager.h"
#include "gui/drop_zone.h"
#include "gui/filter_bar.h"
#include "gui/invoice_table_painters.h"
#include "gui/loading_overlay.h"
#include "gui/main_window/startup_logic.h"
#include "gui/pagination_bar.h"
#include "gui/row_tooltips.h"
#include "gui/stats_card.h"
#include "gui/table_columns.h"
#include "platform/icon_font.h"
#include "utils/config_manager.h"
#include "utils/decimal.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mirelund {

// lcList carries the list's own debug lines, and lcStatus the trace of optimistic status writes,
// cache updates and rollbacks.
Q_LOGGING_CATEGORY(lcList, "Mirelund.gui.list")
Q_LOGGING_CATEGORY(lcStatus, "Mirelund.status")

namespace {

QString text_of(const InvoiceRow& row, InvoiceColumn column)
{
    // A NULL column shows as an empty cell instead of whatever text() would give for it.
    return row.is_null(column) ? QString() : row.text(column);
}

QString variant_text(const QVariant& v)
{
    // Null and invalid values print as None in the status log lines.
    return v.isNull() || !v.isValid() ? QStringLiteral("None") : v.toString();
}

QString updates_text(const QVariantMap& updates)
{
    // Builds a dict-like log text in the map's key order; for example, a cleared field gives
    // {'printed_at': None}.
    QStringList parts;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it)
        parts << QStringLiteral("'%1': %2").arg(it.key(), variant_text(it.value()));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

// ----- construction --------------------------------------------------------------------------------

InvoiceTablePart::InvoiceTablePart(WindowContext context, const ThemePalette& palette, Needs needs, QObject* parent)
    : QObject(parent), _ctx(context), _palette(palette), _needs(std::move(needs))
{
    // Page size and initial sort are set on the model before the widgets are built, so the
    // pagination bar created in _build_widgets reads the configured size; an unset page size gives
    // 50.
    ConfigManager& config = _ctx.settings();
    _model.set_page_size(config.get_int(setting_key::default_page_size, 50));
    const InitialSort sort = initial_sort_from_setting(config.get(setting_key::default_filter_column, 2));
    _model.set_sort(sort.column, sort.ascending);
    _build_widgets();
}

InvoiceTablePart::~InvoiceTablePart() = default;

void InvoiceTablePart::_build_widgets()
{
    ConfigManager* cfg = &_ctx.settings();
    _w.card_total = new StatsCard(QStringLiteral("Wszystkie faktury"), QStringLiteral("0"), QString(QChar(0xE8B7)),
                                  QStringLiteral("#3b82f6"), QStringLiteral("all"));
    _w.card_new = new StatsCard(QStringLiteral("Nowe (do druku)"), QStringLiteral("0"), QString(QChar(0xE160)),
                                QStringLiteral("#10b981"), QStringLiteral("new"));
    _w.card_printed = new StatsCard(QStringLiteral("Wydrukowane"), QStringLiteral("0"), QString(QChar(0xE749)),
                                    QStringLiteral("#8b5cf6"), QStringLiteral("printed"));
    // Each card's click feeds _filter_invoices, which resets the filter bar to that card's status
    // and refilters.
    for (StatsCard* c : {_w.card_total, _w.card_new, _w.card_printed})
        connect(c, &StatsCard::clicked, this, &InvoiceTablePart::_filter_invoices);
    _w.drop_zone = new DropZone(true);

    // Hidden until the start-up fills it.
    _w.nip_label = new QLabel(QStringLiteral("NIP:"));
    _w.nip_label->hide();
    _w.nip_selector = new QComboBox;
    _w.nip_selector->setObjectName(QStringLiteral("nipSelector"));
    _w.nip_selector->setMinimumWidth(200);
    _w.nip_selector->setMaximumWidth(340);
    _w.nip_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _w.nip_selector->setToolTip(QStringLiteral("Aktywny NIP — filtruj faktury i przełącz podmiot KSeF"));
    _w.nip_selector->hide();

    // Saved filters go in before the change signal is connected.
    _w.filter_bar = new FilterBar;
    _w.filter_bar->refresh_custom_statuses(cfg->get_custom_statuses(), cfg->get_nowa_status());
    _restore_filter_state();
    // Connected only after the saved filters were restored, so restoring them does not trigger a
    // filter pass on an empty model.
    connect(_w.filter_bar, &FilterBar::filters_changed, this, &InvoiceTablePart::_apply_all_filters);

    QTableWidget* table = _w.table = new QTableWidget;
    table->setColumnCount(TABLE_COLUMN_COUNT);
    table->setHorizontalHeaderLabels(TABLE_HEADER_LABELS());
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    table->setFocusPolicy(Qt::StrongFocus);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &InvoiceTablePart::context_menu_requested);
    table->setItemDelegate(new NoFocusDelegate(table));
    _checkbox_header = new CheckboxHeaderView(table);
    _checkbox_header->update_palette(_palette);
    _checkbox_header->setSectionsClickable(true);
    table->setHorizontalHeader(_checkbox_header);
    // Replacing the header drops the labels, so they are set again on the new header and the tick
    // column's label is cleared.
    table->setHorizontalHeaderLabels(TABLE_HEADER_LABELS());
    table->horizontalHeaderItem(COL_CHECKBOX)->setText(QString());
    _checkbox_delegate = new CheckboxDelegate(table);
    _checkbox_delegate->update_palette(_palette);
    table->setItemDelegateForColumn(COL_CHECKBOX, _checkbox_delegate);
    table->setItemDelegateForColumn(COL_KSEF_NUMBER, new KSeFNumberDelegate(table));
    // The lambdas hold a raw pointer to the config, so the status delegate reads the current
    // custom statuses, bold setting and nowa status at each paint rather than a copy made here.
    table->setItemDelegateForColumn(COL_STATUS,
                                    new StatusIconDelegate([cfg] { return cfg->get_custom_statuses(); },
                                                           [cfg] { return cfg->get_bold_status_icons(); },
                                                           [cfg] { return cfg->get_nowa_status(); }, table));
    // Restores widths and hidden columns and installs this part as the viewport's event filter,
    // which handles tick-column clicks and refitting on resize.
    _setup_table_column_state();
    connect(_checkbox_header, &QHeaderView::sectionClicked, this, &InvoiceTablePart::_on_header_clicked);
    // Ticks and selection mirror each other: _on_item_changed selects a ticked row and
    // _on_selection_changed ticks the selected rows, while _syncing_selection stops each from
    // echoing the other.
    connect(table, &QTableWidget::itemChanged, this, &InvoiceTablePart::_on_item_changed);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &InvoiceTablePart::_on_selection_changed);
    connect(table, &QTableWidget::cellClicked, this, &InvoiceTablePart::_on_cell_clicked);
    connect(table, &QTableWidget::cellDoubleClicked, this, &InvoiceTablePart::_on_cell_double_clicked);

    // Empty-list placeholder over the table.
    _w.empty_state = new QWidget(table);
    _w.empty_state->hide();
    auto* es = new QVBoxLayout(_w.empty_state);
    es->setContentsMargins(0, 0, 0, 0);
    es->setSpacing(8);
    es->addStretch();
    _empty_state_icon = new QLabel(platform::icon_text(QString(QChar(0xE721))));
    _empty_state_icon->setAlignment(Qt::AlignCenter);
    _w.empty_state_title = new QLabel;
    _w.empty_state_title->setAlignment(Qt::AlignCenter);
    _empty_state_subtitle = new QLabel;
    _empty_state_subtitle->setAlignment(Qt::AlignCenter);
    _empty_state_subtitle->setWordWrap(true);
    es->addWidget(_empty_state_icon);
    es->addWidget(_w.empty_state_title);
    es->addWidget(_w.drop_zone, 0, Qt::AlignHCenter);
    _w.drop_zone->hide();
    es->addWidget(_empty_state_subtitle);
    es->addStretch();

    _w.pagination_bar = new PaginationBar;
    _w.pagination_bar->set_page_size_from_config(_model.page_size());
    connect(_w.pagination_bar, &PaginationBar::page_changed, this, &InvoiceTablePart::_on_page_changed);
    connect(_w.pagination_bar, &PaginationBar::page_size_changed, this, &InvoiceTablePart::_on_page_size_changed);

    // The loading overlay, then the table page.
    _w.loading_overlay = new LoadingOverlay;
    _w.loading_overlay->update_palette(_palette);
    // The overlay starts animating at once. Stack page 0 stays current until show_table switches
    // to the table page, and loading_shown reads that index.
    _w.loading_overlay->start();
    auto* table_page = new QWidget;
    auto* tp = new QVBoxLayout(table_page);
    tp->setContentsMargins(0, 0, 0, 0);
    tp->setSpacing(0);
    tp->addWidget(table);
    tp->addWidget(_w.pagination_bar);
    _w.table_stack = new QStackedWidget;
    _w.table_stack->addWidget(_w.loading_overlay);
    _w.table_stack->addWidget(table_page);
    _w.table_stack->setCurrentIndex(0);
}

void InvoiceTablePart::apply_palette()
{
    const ThemePalette& p = _palette;
    for (StatsCard* c : {_w.card_total, _w.card_new, _w.card_printed})
        c->update_palette(p);
    _w.drop_zone->update_palette(p);
    _w.filter_bar->update_palette(p);
    _w.pagination_bar->update_palette(p);
    _w.loading_overlay->update_palette(p);
    _w.nip_label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold; color: %1;").arg(p.text_secondary));
    // The header palette is updated only while the checkbox header is still the table's header.
    if (_w.table->horizontalHeader() == _checkbox_header)
        _checkbox_header->update_palette(p);
    _checkbox_delegate->update_palette(p);
    _empty_state_icon->setFont(platform::icon_font(64, false, true));
    _empty_state_icon->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; font-size: 64px; font-family: '%2';")
            .arg(p.text_tertiary, platform::icon_font_family()));
    _w.empty_state_title->setStyleSheet(
        QStringLiteral("font-size: 18px; font-weight: bold; color: %1; background: transparent;")
            .arg(p.text_secondary));
    _empty_state_subtitle->setStyleSheet(
        QStringLiteral("font-size: 14px; color: %1; background: transparent;").arg(p.text_tertiary));
    // Before the first load nothing is redrawn. After it, the page is redrawn so row colours set
    // in _render_row from the palette pick up the new theme.
    if (_needs.data_loaded())
        _populate_page();
}

// ----- rows ----------------------------------------------------------------------------------------

void InvoiceTablePart::_take_rows(InvoiceRows rows)
{
    ConfigManager& config = _ctx.settings();
    if (StoragePaths(config).is_network_mode()) {
        // Custom statuses are per station in network mode: the settings map wins over the column.
        if (!config.get_bool(setting_key::_custom_status_migrated)) {
            for (const InvoiceRowPtr& r : rows)
                if (const auto id = r->custom_status_id())
                    config.set_custom_status_assignment(r->ksef_number(), static_cast<int>(*id));
            config.set(setting_key::_custom_status_migrated, true);
            qCInfo(lcMirelund) << "[NetDB] Migrated custom_status_id from DB to local config";
        }
        const Json map = config.get_custom_status_assignments();
        for (const InvoiceRowPtr& r : rows) {
            const std::string key(r->view(InvoiceColumn::ksef_number));
            std::optional<qint64> wanted;
            // Only an integer entry counts. A missing or non-integer entry means no custom status,
            // which clears any value the row carried from the column.
            if (map.is_object() && map.contains(key) && map[key].is_number_integer())
                wanted = map[key].get<qint64>();
            if (r->custom_status_id() != wanted) // a rewrite copies the row's texts: only where it differs
                r->set_value(QStringLiteral("custom_status_id"), wanted ? QVariant(*wanted) : QVariant());
        }
    }
    _model.set_rows(std::move(rows));
    // Pending optimistic writes are laid over the fresh rows, so a reload during a write does not
    // briefly show the old status.
    _reapply_pending_status();
}

void InvoiceTablePart::take_loaded_rows(const InvoiceRows& rows)
{
    // Takes rows loaded elsewhere. Unlike _refresh_data, it neither merges the JST assignments nor
    // filters and redraws the page; that is left to the caller.
    _take_rows(rows);
    _w.filter_bar->refresh_recipients(recipient_list_entries(_model.all_rows()));
}

void InvoiceTablePart::_refresh_data()
{
    QElapsedTimer t;
    t.start();
    // A failed read leaves the model, the page and the assignments as they were, and shows the
    // error in the status bar with no timeout.
    DbResult<std::vector<InvoiceRow>> result = _needs.load_invoices(_ctx.db());
    if (!result.success) {
        _ctx.status_bar->showMessage(QStringLiteral("Błąd: ") + result.error);
        return;
    }
    _take_rows(share_rows(std::move(result.value)));
    qCInfo(lcMirelund).noquote() << QStringLiteral("[SYNC] db.get_all_invoices() → %1 rows (%2ms)")
                                        .arg(_model.all_rows().size())
                                        .arg(t.elapsed());
    // A failed read keeps the last good map: the list still shows, only without fresh assignments.
    if (DbResult<AssignmentMap> assignments = _read_assignments(); assignments.success)
        _assignments_dict = std::move(assignments.value);
    // Merged after the rows are taken, since taking rows replaces the model's list that the
    // assignments attach to.
    _model.merge_assignments(_assignments_dict);
    _w.filter_bar->refresh_recipients(recipient_list_entries(_model.all_rows()));
    // Filtering resets to page 1 and redraws, so a refresh always lands on the first page.
    _apply_all_filters();
}

bool InvoiceTablePart::loading_shown() const
{
    // Index 0 is the loading overlay and index 1 the table page, as added in _build_widgets.
    return _w.table_stack->currentIndex() == 0;
}

void InvoiceTablePart::show_table()
{
    _w.loading_overlay->stop();
    _w.table_stack->setCurrentIndex(1);
}

void InvoiceTablePart::show_start_controls()
{
    _populate_nip_selector();
    // The selector is filled before it is shown, and from then on _active_nip returns its entry,
    // so counts and filters become per NIP.
    _w.nip_selector->show();
    _w.nip_label->show();
    _w.filter_bar->enable_jst_mode();
}

void InvoiceTablePart::custom_statuses_changed()
{
    _w.filter_bar->refresh_custom_statuses(_ctx.settings().get_custom_statuses(), _ctx.settings().get_nowa_status());
    _refresh_data();
}

// ----- filter, sort, page --------------------------------------------------------------------------

void InvoiceTablePart::_apply_all_filters()
{
    const FilterState state = _w.filter_bar->get_filters();
    // The card of the chosen status is highlighted. A status other than all, new or printed, such
    // as a custom status, highlights none.
    _w.card_total->set_active(state.status == QLatin1String("all"));
    _w.card_new->set_active(state.status == QLatin1String("new"));
    _w.card_printed->set_active(state.status == QLatin1String("printed"));
    InvoiceFilter f;
    f.stats_filter = state.status;
    f.date_from = state.date_from;
    f.date_to = state.date_to;
    f.number = state.number;
    f.kontrahent = state.kontrahent;
    f.nip = state.nip;
    f.recipient_mode = state.recipient_mode;
    f.active_nip = _active_nip();
    _model.filter(f); // page 1, sorted
    _populate_page();
}

QString InvoiceTablePart::_active_nip() const
{
    QComboBox* selector = _w.nip_selector;
    // Empty while the selector is hidden (before show_start_controls) or has no current entry;
    // otherwise it returns the entry's data, not its shown text.
    if (!selector || !selector->isVisibleTo(_ctx.window) || selector->currentIndex() < 0)
        return QString();
    return selector->currentData().toString();
}

void InvoiceTablePart::_apply_sort()
{
    _model.sort();
    _populate_page();
}

void InvoiceTablePart::_render_row(int r, const InvoiceRow& invoice)
{
    QTableWidget* table = _w.table;
    // Every cell gets a fresh item on each redraw, and the tick always starts unchecked, so ticks
    // do not survive a page change, sort or reload.
    auto* tick = new QTableWidgetItem;
    tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    tick->setCheckState(Qt::Unchecked);
    table->setItem(r, COL_CHECKBOX, tick);
    const QString number = text_of(invoice, InvoiceColumn::ksef_number);
    auto* ksef = new QTableWidgetItem(_shorten_ksef_number(number));
    // The cell shows a shortened number. The full number is kept in UserRole, where
    // _get_ksef_number, the copy on click and the model lookups read it.
    ksef->setData(Qt::UserRole, number);
    table->setItem(r, COL_KSEF_NUMBER, ksef);
    table->setItem(r, COL_INVOICE_NUMBER, new QTableWidgetItem(text_of(invoice, InvoiceColumn::invoice_number)));
    table->setItem(r, COL_ISSUE_DATE, new QTableWidgetItem(text_of(invoice, InvoiceColumn::issue_date)));
    table->setItem(r, COL_PAYMENT_DATE, new QTableWidgetItem(text_of(invoice, InvoiceColumn::payment_date)));
    const QString net = text_of(invoice, InvoiceColumn::amount_net);
    // The net column falls back to the gross amount when the net text is empty. For example, a
    // null amount_net shows the formatted amount in both columns.
    for (auto [col, value] : {std::pair{COL_AMOUNT_NET, net.isEmpty() ? text_of(invoice, InvoiceColumn::amount) : net},
                              std::pair{COL_AMOUNT_GROSS, text_of(invoice, InvoiceColumn::amount)}}) {
        auto* item = new QTableWidgetItem(format_amount(value));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(r, col, item);
    }
    const QString currency = text_of(invoice, InvoiceColumn::currency);
    // An empty or null currency shows PLN.
    table->setItem(r, COL_CURRENCY, new QTableWidgetItem(currency.isEmpty() ? QStringLiteral("PLN") : currency));
    table->setItem(r, COL_SELLER, new QTableWidgetItem(text_of(invoice, InvoiceColumn::seller_name)));
    table->setItem(r, COL_BUYER, new QTableWidgetItem(text_of(invoice, InvoiceColumn::buyer_name)));
    table->setItem(r, COL_BUYER_NIP, new QTableWidgetItem(text_of(invoice, InvoiceColumn::buyer_nip)));

    const QString recipient = text_of(invoice, InvoiceColumn::recipient_name).trimmed();
    const QString virtual_name = row_text(invoice, VIRTUAL_RECIPIENT_NAME).trimmed();
    // A stored recipient wins. Without one, the virtual recipient keys show in italics with a
    // leading "* " in the secondary colour. With neither, both cells get empty items, so the loops
    // below find an item there.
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
    for (int c = COL_CHECKBOX; c < COL_STATUS; ++c)
        table->item(r, c)->setToolTip(summary);
    ksef->setToolTip(ksef_number_tooltip(number));
}

void InvoiceTablePart::_render_status_cell(int r, const InvoiceRow& invoice)
{
    QTableWidget* table = _w.table;
    ConfigManager& config = _ctx.settings();
    // The flags are stored in UserRole for the status delegate to paint from; the tooltip resolves
    // custom status ids to names through the config, giving empty text for an unknown id.
    const int flags = status_flags(invoice);
    auto* status = new QTableWidgetItem;
    status->setData(Qt::UserRole, flags);
    status->setToolTip(status_tooltip(invoice, [&config](int id) {
        const Json s = config.get_custom_status_by_id(id);
        return s.is_object() && s.contains("name") && s["name"].is_string() ? qstr(s["name"].get<std::string>())
                                                                            : QString();
    }));
    table->setItem(r, COL_STATUS, status);

    // Bit 4 of the flags is read as error. With it clear, either of the two low bits (mask 3)
    // gives the primary text colour; with neither bit set, the row takes the nowa status's
    // row_color when that is a string.
    const bool error = flags & 4;
    QString row_color;
    if (!error && (flags & 3)) {
        row_color = _palette.text_primary;
    } else if (!error) {
        const Json nowa = config.get_nowa_status();
        if (nowa.is_object() && nowa.contains("row_color") && nowa["row_color"].is_string())
            row_color = qstr(nowa["row_color"].get<std::string>());
    }
    // The colour goes on the KSeF number through the recipient NIP columns. An error row skips
    // that and instead greys every column before the status.
    if (!row_color.isEmpty())
        for (int c = COL_KSEF_NUMBER; c <= COL_RECIPIENT_NIP; ++c)
            if (QTableWidgetItem* item = table->item(r, c))
                item->setForeground(QColor(row_color));
    if (error)
        for (int c = COL_CHECKBOX; c < COL_STATUS; ++c)
            if (QTableWidgetItem* item = table->item(r, c))
                item->setForeground(QColor(_palette.text_tertiary));
}

void InvoiceTablePart::_populate_page()
{
    QTableWidget* table = _w.table;
    // The empty-state overlay is decided from the model before the rows are filled.
    _update_empty_state();
    const InvoicePage page = _model.current_page();
    const int count = static_cast<int>(page.rows.size());
    {
        // Signals stay blocked and painting suspended until the end, also when a row throws.
        const QSignalBlocker block(table);
        table->setUpdatesEnabled(false);
        const auto restore = qScopeGuard([table] { table->setUpdatesEnabled(true); });
        // The row count is set only when it differs, so a page of the same size reuses the table's
        // rows.
        if (table->rowCount() != count)
            table->setRowCount(count);
        for (int i = 0; i < count; ++i)
            _render_row(i, *page.rows[static_cast<size_t>(i)]);
    }
    table->clearSelection(); // through the tick sync this also resets the header box
    _update_checkbox_header();
    // The bar gets the filtered count, so its page count follows the filters; for example, 120
    // filtered rows at 50 a page make 3 pages.
    _w.pagination_bar->update_state(static_cast<int>(_model.filtered_rows().size()), _model.page(), _model.page_size());
    _update_status();
    // first_page_shown fires once, on the first page drawn after the data loaded; redraws before
    // the load do not count.
    if (!_first_page_reported && _needs.data_loaded()) {
        _first_page_reported = true;
        Q_EMIT first_page_shown();
    }
}

void InvoiceTablePart::_update_status()
{
    // Cards show counts for the active NIP, not the filtered set. When filters narrow the list,
    // the filtered count is appended; for example, 120 invoices with 30 passing adds a part with
    // 30.
    const auto [total, printed, fresh] = _model.counts(_active_nip());
    _w.card_total->set_value(QString::number(total));
    _w.card_new->set_value(QString::number(fresh));
    _w.card_printed->set_value(QString::number(printed));
    QString text =
        QStringLiteral("Gotowe  •  Faktury: %1  •  Nowe: %2  •  Wydrukowane: %3").arg(total).arg(fresh).arg(printed);
    const int filtered = static_cast<int>(_model.filtered_rows().size());
    if (filtered != total)
        text += QStringLiteral("  •  Wyfiltrowane: %1").arg(filtered);
    _ctx.status_bar->showMessage(text);
}

void InvoiceTablePart::_update_empty_state()
{
    QString glyph, title, subtitle;
    bool show_drop = false;
    // With no rows at all, the welcome text shows with the drop zone. When rows exist but all fail
    // the filters, the no-match text shows without it. Otherwise the overlay hides.
    if (_model.all_rows().empty()) {
        glyph = QString(QChar(0xE8B7));
        title = QStringLiteral("Witaj w Mirelund!");
        subtitle = QStringLiteral("Przeciągnij plik ZIP/XML, kliknij Importuj lub skonfiguruj KSeF Online");
        show_drop = true;
    } else if (_model.filtered_rows().empty()) {
        glyph = QString(QChar(0xE721));
        title = QStringLiteral("Brak faktur");
        subtitle = QStringLiteral("Zmień kryteria filtrowania lub wyczyść filtry");
    } else {
        _w.drop_zone->hide();
        _w.empty_state->hide();
        return;
    }
    _empty_state_icon->setText(platform::icon_text(glyph));
    _w.empty_state_title->setText(title);
    _empty_state_subtitle->setText(subtitle);
    _w.drop_zone->setVisible(show_drop);
    // Sized to the viewport here and again on each viewport resize in _handle_viewport_event,
    // since the overlay is a plain child of the table.
    _w.empty_state->setGeometry(_w.table->viewport()->geometry());
    _w.empty_state->show();
    _w.empty_state->raise();
}

void InvoiceTablePart::_filter_invoices(const QString& filter_type)
{
    // The filter stage marks the cards from the status that the reset selected.
    _model.set_status_filter(filter_type);
    _w.filter_bar->reset_for_card_click(filter_type);
    _apply_all_filters();
}

void InvoiceTablePart::_on_page_changed(int page)
{
    _model.set_page(page);
    _populate_page();
}

void InvoiceTablePart::_on_page_size_changed(int size)
{
    _model.set_page_size(size);
    _populate_page();
}

void InvoiceTablePart::apply_page_size_setting(int size)
{
    // Changes only the model and the bar; this method does not redraw the page itself.
    _model.set_page_size(size);
    _w.pagination_bar->set_page_size_from_config(size);
}

void InvoiceTablePart::_on_header_clicked(int column)
{
    // A click on the tick column's header toggles all ticks instead of sorting.
    if (column == COL_CHECKBOX) {
        _toggle_all_checkboxes();
        return;
    }
    _model.toggle_sort(column);
    _apply_sort();
    _update_header_labels();
}

void InvoiceTablePart::_update_header_labels()
{
    // Starts after the tick column, whose label stays empty. Only the sorted column gets the
    // arrow, and every other label is reset to its plain text.
    for (int c = COL_KSEF_NUMBER; c < TABLE_COLUMN_COUNT; ++c) {
        QTableWidgetItem* item = _w.table->horizontalHeaderItem(c);
        if (!item)
            continue;
        QString label = TABLE_HEADER_LABELS().at(c);
        if (_model.sort_column() == c)
            label += _model.sort_ascending() ? QStringLiteral(" ▲") : QStringLiteral(" ▼");
        item->setText(label);
    }
}

// ----- rows of the page, ticks and clicks ----------------------------------------------------------

QString InvoiceTablePart::_get_ksef_number(int row) const
{
    const QTableWidgetItem* item = _w.table->item(row, COL_KSEF_NUMBER);
    if (!item)
        return QString();
    const QString full = item->data(Qt::UserRole).toString();
    // Falls back to the shown text when no full number is stored.
    return full.isEmpty() ? item->text() : full;
}

int InvoiceTablePart::first_selected_row() const
{
    const QModelIndexList selected = _w.table->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QSet<int> InvoiceTablePart::_get_checked_rows() const
{
    QSet<int> rows;
    // Only rows of the current page: ticks live in the cells, not in the model, and so are lost on
    // each redraw.
    for (int r = 0; r < _w.table->rowCount(); ++r)
        if (const QTableWidgetItem* item = _w.table->item(r, COL_CHECKBOX); item && item->checkState() == Qt::Checked)
            rows.insert(r);
    return rows;
}

void InvoiceTablePart::_on_item_changed(QTableWidgetItem* item)
{
    // Ignores other columns and changes made while syncing, including the ticks that
    // _on_selection_changed writes.
    if (_syncing_selection || !item || item->column() != COL_CHECKBOX)
        return;
    _syncing_selection = true;
    const auto done = qScopeGuard([this] { _syncing_selection = false; });
    const QModelIndex index = _w.table->model()->index(item->row(), 0);
    // The whole row is selected or deselected to match the tick; the selection signal this fires
    // is skipped because the flag is set.
    _w.table->selectionModel()->select(
        index, (item->checkState() == Qt::Checked ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                   QItemSelectionModel::Rows);
    _update_checkbox_header();
}

void InvoiceTablePart::_on_selection_changed(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (_syncing_selection)
        return;
    _syncing_selection = true;
    const auto done = qScopeGuard([this] { _syncing_selection = false; });
    // Selection ranges list one index per cell, so the set reduces them to rows. Only cells whose
    // state differs are written, and the itemChanged each write fires is ignored while syncing.
    auto tick = [this](const QItemSelection& range, Qt::CheckState state) {
        QSet<int> rows;
        for (const QModelIndex& index : range.indexes())
            rows.insert(index.row());
        for (int r : rows)
            if (QTableWidgetItem* item = _w.table->item(r, COL_CHECKBOX); item && item->checkState() != state)
                item->setCheckState(state);
    };
    tick(selected, Qt::Checked);
    tick(deselected, Qt::Unchecked);
    _update_checkbox_header();
}

void InvoiceTablePart::_toggle_all_checkboxes()
{
    QTableWidget* table = _w.table;
    const int rows = table->rowCount();
    if (rows == 0)
        return;
    // If every row is ticked, all are unticked and the selection cleared; otherwise all are ticked
    // and selected. For example, 10 of 10 ticked becomes 0, while 3 of 10 becomes 10.
    const bool all = _get_checked_rows().size() == rows;
    const Qt::CheckState state = all ? Qt::Unchecked : Qt::Checked;
    {
        _syncing_selection = true;
        const auto done = qScopeGuard([this] { _syncing_selection = false; });
        // Blocking the table stops itemChanged; the selection model still emits, but
        // _on_selection_changed returns early because the flag is set.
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

void InvoiceTablePart::_update_checkbox_header()
{
    const int ticked = static_cast<int>(_get_checked_rows().size());
    const int rows = _w.table->rowCount();
    // The header box is checked when every row is ticked and partial when some but not all are; an
    // empty page gives neither.
    _checkbox_header->set_check_state(rows > 0 && ticked == rows, ticked > 0 && ticked < rows);
}

void InvoiceTablePart::_on_cell_clicked(int row, int column)
{
    // Only a click on the KSeF column copies, and a row without a number copies nothing.
    if (column != COL_KSEF_NUMBER)
        return;
    const QString number = _get_ksef_number(row);
    if (number.isEmpty())
        return;
    QApplication::clipboard()->setText(number);
    _ctx.status_bar->showMessage(QStringLiteral("Skopiowano pełny Nr KSeF do schowka"), 3000);
}

void InvoiceTablePart::_on_cell_double_clicked(int row, int column)
{
    // A double-click on the tick column does nothing; elsewhere the row is selected before the
    // signal, so handlers reading the selection see it.
    if (column == COL_CHECKBOX)
        return;
    _w.table->selectRow(row);
    Q_EMIT row_double_clicked(row);
}

QList<int> InvoiceTablePart::_context_row_set() const
{
    QList<int> rows;
    const QSet<int> checked = _get_checked_rows();
    // Ticks win over highlighted rows. The result is sorted, because a QSet has no order.
    if (!checked.isEmpty()) {
        rows = QList<int>(checked.cbegin(), checked.cend());
    } else {
        for (const QModelIndex& index : _w.table->selectionModel()->selectedRows())
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

QStringList InvoiceTablePart::_selected_ksef_numbers_for_action() const
{
    QSet<int> rows = _get_checked_rows();
    if (rows.isEmpty()) {
        // Unlike _context_row_set, this reads selectedIndexes, one per cell, and deduplicates them
        // into a set. Rows without a number are dropped without a log line.
        for (const QModelIndex& index : _w.table->selectionModel()->selectedIndexes())
            rows.insert(index.row());
    }
    QList<int> sorted(rows.cbegin(), rows.cend());
    std::sort(sorted.begin(), sorted.end());
    QStringList numbers;
    for (int r : sorted) {
        const QString number = _get_ksef_number(r);
        if (!number.isEmpty())
            numbers << number;
    }
    return numbers;
}

const InvoiceRow* InvoiceTablePart::_get_invoice_for_row(int row) const
{
    const QString number = _get_ksef_number(row);
    // The full number is looked up in the model, so a row whose invoice is no longer cached gives
    // null. The raw pointer stays valid only while the model keeps that row.
    return number.isEmpty() ? nullptr : _model.find(number).get();
}

QStringList InvoiceTablePart::_get_selected_ksef_numbers(const QList<int>& rows) const
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QStringList numbers;
    int skipped = 0;
    for (int r : sorted) {
        const QString number = _get_ksef_number(r);
        if (number.isEmpty())
            ++skipped;
        else
            numbers.append(number);
    }
    // Rows are skipped when their KSeF cell has no number, and the count is logged as a warning.
    if (skipped)
        qCWarning(lcStatus).noquote()
            << QStringLiteral("[STATUS] _get_selected_ksef_numbers: %1 rows had no item (stale snapshot?)")
                   .arg(skipped);
    return numbers;
}

void InvoiceTablePart::_populate_nip_selector()
{
    // This need is optional: without it, showing the start controls leaves the selector as it was.
    if (_needs.populate_nip_selector)
        _needs.populate_nip_selector();
}

DbResult<AssignmentMap> InvoiceTablePart::_read_assignments()
{
    DbResult<AssignmentMap> r;
    AssignmentManager store(_ctx.db());
    DbResult<QHash<QString, AssignmentInfo>> all = store.get_all_assignments();
    // On failure only the status is copied, through the DbStatus base; the value stays an empty
    // map, so the caller keeps its last good map.
    if (!all.success) {
        static_cast<DbStatus&>(r) = all;
        qCDebug(lcList).noquote() << "JST assignments not read:" << r.error;
        return r;
    }
    for (auto it = all.value.cbegin(); it != all.value.cend(); ++it) {
        const AssignmentInfo& a = it.value();
        // Each assignment becomes a map with six fixed keys, keyed by the store's hash key, in the
        // shape merge_assignments takes.
        r.value.insert(it.key(), QVariantMap{{QStringLiteral("recipient_id"), a.recipient_id},
                                             {QStringLiteral("assigned_by"), a.assigned_by},
                                             {QStringLiteral("assigned_at"), a.assigned_at},
                                             {QStringLiteral("name"), a.name},
                                             {QStringLiteral("nip"), a.nip},
                                             {QStringLiteral("email"), a.email}});
    }
    return r;
}

// ----- optimistic status updates -------------------------------------------------------------------

void InvoiceTablePart::_incremental_status_update(const QStringList& ksef_numbers, const QVariantMap& updates)
{
    // A status-dependent view is refiltered in full, since changed rows may leave or enter it.
    // Otherwise only the status cells of touched rows visible on this page are redrawn.
    const bool status_view = _is_status_dependent_view();
    qCInfo(lcStatus).noquote() << QStringLiteral("[STATUS] _incremental_status_update: count=%1, updates=%2, view=%3")
                                      .arg(ksef_numbers.size())
                                      .arg(updates_text(updates), status_view ? "status_view" : "normal");
    for (const QString& number : ksef_numbers) {
        const InvoiceRowPtr row = _model.find(number);
        // A number not in the model is logged and skipped; the remaining numbers still update.
        if (!row) {
            qCWarning(lcStatus).noquote()
                << QStringLiteral("[STATUS] cache_miss: ksef=%1 not in _invoice_index (size=%2)")
                       .arg(number)
                       .arg(_model.index_size());
            continue;
        }
        // apply_status_update changes the shared cached row in place and returns the changed
        // fields, which are logged as old → new.
        for (const FieldChange& c : apply_status_update(*row, updates))
            qCDebug(lcStatus).noquote() << QStringLiteral("[STATUS] cache_update: ksef=%1, %2: %3 → %4")
                                               .arg(number, c.field, variant_text(c.old_value),
                                                    variant_text(c.new_value));
    }
    if (status_view) {
        _apply_all_filters();
        return;
    }
    _update_visible_rows(QSet<QString>(ksef_numbers.cbegin(), ksef_numbers.cend()));
    _update_status();
}

void InvoiceTablePart::_update_visible_rows(const QSet<QString>& ksef_numbers)
{
    QTableWidget* table = _w.table;
    {
        const QSignalBlocker block(table);
        table->setUpdatesEnabled(false);
        const auto restore = qScopeGuard([table] { table->setUpdatesEnabled(true); });
        // Scans the page's rows rather than the numbers, so numbers off this page cost nothing and
        // each visible match is redrawn.
        for (int r = 0; r < table->rowCount(); ++r) {
            const QString number = _get_ksef_number(r);
            if (number.isEmpty() || !ksef_numbers.contains(number))
                continue;
            if (const InvoiceRowPtr row = _model.find(number))
                _render_status_cell(r, *row);
        }
    }
    // The viewport is repainted explicitly, because updates were suspended while the cells
    // changed.
    table->viewport()->update();
}

void InvoiceTablePart::_rollback_status_update(const QStringList& ksef_numbers, const QString& context)
{
    qCWarning(lcStatus).noquote()
        << QStringLiteral("[DB] Optimistic rollback (%1): %2 invoices").arg(context).arg(ksef_numbers.size());
    // A rollback reloads everything from the store rather than undoing field by field, so any
    // other pending changes are re-laid by _reapply_pending_status.
    _refresh_data();
}

void InvoiceTablePart::_write_status_change(const QStringList& ksef_numbers, const QVariantMap& updates,
                                            std::function<DbStatus()> write, const QString& context,
                                            std::function<void()> on_success,
                                            std::function<void(const QString&)> on_failure)
{
    // The overlay ticket comes first, so a reload during the write keeps the pending change. Then
    // the cache and cells update, then the write runs through write_async. Both outcomes finish
    // the ticket before the caller's callback, and a failure also reloads.
    const StatusOverlay::Ticket ticket = _status_overlay.begin(ksef_numbers, updates);
    _incremental_status_update(ksef_numbers, updates);
    _needs.write_async(
        std::move(write),
        [this, ticket, on_success] {
            _status_overlay.finish(ticket);
            if (on_success)
                on_success();
        },
        [this, ticket, ksef_numbers, context, on_failure](const QString& error) {
            _status_overlay.finish(ticket);
            _rollback_status_update(ksef_numbers, context);
            if (on_failure)
                on_failure(error);
        });
}

void InvoiceTablePart::mark_printed(const QString& ksef_number)
{
    DatabaseManager* store = &_ctx.db();
    const QStringList one{ksef_number};
    _write_status_change(
        one, {{QStringLiteral("printed_at"), local_iso_text(_status_clock())}},
        [store, one] { return store->mark_multiple_as_printed(one); }, QStringLiteral("print"));
}

void InvoiceTablePart::_reapply_pending_status()
{
    if (_status_overlay.empty())
        return;
    // The overlay's pending values are written onto the cached rows it can still find in the
    // model.
    const QStringList touched = _status_overlay.reapply([this](const QString& k) { return _model.find(k).get(); });
    qCDebug(lcStatus).noquote()
        << QStringLiteral("[STATUS] pending changes kept over reload: %1 invoices").arg(touched.size());
}

void InvoiceTablePart::_apply_incremental_changes(const std::vector<ChangeLogRow>& changes)
{
    // A status-dependent view reloads fully, since the changes may move rows in or out of it.
    if (_is_status_dependent_view()) {
        _refresh_data();
        return;
    }
    QSet<QString> numbers;
    for (const ChangeLogRow& c : changes) {
        // Each number is handled once, however often the log lists it. Numbers that are not
        // cached, or whose fresh read fails or finds nothing, are skipped.
        if (c.ksef_number.isEmpty() || numbers.contains(c.ksef_number))
            continue;
        numbers.insert(c.ksef_number);
        const InvoiceRowPtr cached = _model.find(c.ksef_number);
        if (!cached)
            continue;
        const DbResult<std::optional<InvoiceRow>> fresh = _ctx.db().get_invoice(c.ksef_number);
        if (!fresh.success || !fresh.value)
            continue;
        // The custom status stays this station's own.
        for (const char* field : {"printed_at", "emailed_at", "error_at"})
            cached->set_value(QString::fromLatin1(field), fresh.value->value(QString::fromLatin1(field)));
    }
    _reapply_pending_status(); // a write of ours still under way outranks what was read
    _update_visible_rows(numbers);
    _update_status();
    qCDebug(lcStatus).noquote() << QStringLiteral("[NetDB] Incremental update: %1 invoices").arg(numbers.size());
}

// ----- column layout and view state ----------------------------------------------------------------

void InvoiceTablePart::_setup_table_column_state()
{
    QTableWidget* table = _w.table;
    QHeaderView* header = table->horizontalHeader();
    // Every column is resizable by the user except the tick and status columns, which are fixed.
    // Horizontal scrolling is off, so _fit_columns_to_viewport keeps the columns within the
    // viewport width.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(30);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header->setSectionResizeMode(COL_CHECKBOX, QHeaderView::Fixed);
    header->setSectionResizeMode(COL_STATUS, QHeaderView::Fixed);
    table->setColumnWidth(COL_CHECKBOX, ColumnLayout::CHECKBOX_WIDTH);
    table->setColumnWidth(COL_STATUS, ColumnLayout::_MIN_STATUS_WIDTH);

    ConfigManager& config = _ctx.settings();
    _columns.load(config.get(setting_key::table_column_widths), config.get(setting_key::table_hidden_columns));
    // _fitting_columns makes _on_section_resized ignore the widths set here, so loading the layout
    // does not overwrite the saved weights.
    _fitting_columns = true;
    for (int c = 1; c <= ColumnLayout::LAST_FITTED_COLUMN; ++c)
        table->setColumnWidth(c, _columns.weight(c));
    for (int c = 1; c <= ColumnLayout::LAST_COLUMN; ++c)
        table->setColumnHidden(c, _columns.is_hidden(c));
    _fitting_columns = false;

    connect(header, &QHeaderView::sectionResized, this, &InvoiceTablePart::_on_section_resized);
    table->viewport()->installEventFilter(this);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, &InvoiceTablePart::_show_header_context_menu);
}

void InvoiceTablePart::_fit_columns_to_viewport(int skip_column)
{
    QTableWidget* table = _w.table;
    // The column the user just resized keeps its width. fit spreads the rest of the viewport,
    // minus the status width, over the other columns; an empty map leaves every width unchanged.
    const int skip_width = skip_column >= 0 ? table->columnWidth(skip_column) : 0;
    const QMap<int, int> widths =
        _columns.fit(table->viewport()->width(), table->columnWidth(COL_STATUS), skip_column, skip_width);
    if (widths.isEmpty())
        return;
    _fitting_columns = true;
    for (auto it = widths.begin(); it != widths.end(); ++it)
        table->setColumnWidth(it.key(), it.value());
    _fitting_columns = false;
}

void InvoiceTablePart::_on_section_resized(int column, int, int new_size)
{
    // Ignores widths this part sets itself, the tick column and columns past LAST_COLUMN, which
    // includes the fixed status column when that lies beyond it.
    if (_fitting_columns || column == COL_CHECKBOX || column > ColumnLayout::LAST_COLUMN)
        return;
    // The user's new width becomes the column's weight, and the other columns are refitted around
    // it.
    _columns.set_weight(column, new_size);
    _fit_columns_to_viewport(column);
}

bool InvoiceTablePart::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _w.table->viewport() && _handle_viewport_event(event))
        return true;
    return QObject::eventFilter(watched, event);
}

bool InvoiceTablePart::_handle_viewport_event(QEvent* event)
{
    QTableWidget* table = _w.table;
    // On a resize the columns are refitted and the empty-state overlay follows. Returning false
    // lets the table handle the resize too.
    if (event->type() == QEvent::Resize) {
        _fit_columns_to_viewport();
        if (_w.empty_state->isVisible())
            _w.empty_state->setGeometry(table->viewport()->geometry());
        return false;
    }
    const QEvent::Type type = event->type();
    // Only mouse presses, releases and double-clicks are considered; other events pass through to
    // the table.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    const auto* me = static_cast<QMouseEvent*>(event);
    const QModelIndex index = table->indexAt(me->position().toPoint());
    if (!index.isValid() || index.column() != COL_CHECKBOX)
        return false;
    // A press toggles the tick and the row's selection together. Presses, releases and
    // double-clicks on the tick column all return true, so the table's own handling never changes
    // the selection or toggles a second time.
    if (type == QEvent::MouseButtonPress) {
        if (QTableWidgetItem* item = table->item(index.row(), COL_CHECKBOX)) {
            const bool check = item->checkState() != Qt::Checked;
            item->setCheckState(check ? Qt::Checked : Qt::Unchecked);
            // The flag is saved and restored rather than cleared, so a press during an ongoing
            // sync leaves it as it was.
            const bool was_syncing = _syncing_selection;
            _syncing_selection = true;
            table->selectionModel()->select(index,
                                            (check ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                                QItemSelectionModel::Rows);
            _syncing_selection = was_syncing;
            _update_checkbox_header();
        }
    }
    return true;
}

void InvoiceTablePart::_show_header_context_menu(const QPoint& pos)
{
    QMenu menu(_ctx.window);
    // One checkable entry per column after the tick column, checked when the column is visible.
    for (int c = 1; c <= ColumnLayout::LAST_COLUMN; ++c) {
        QAction* a = menu.addAction(TABLE_HEADER_LABELS().at(c));
        a->setCheckable(true);
        a->setChecked(!_w.table->isColumnHidden(c));
        // Toggling an entry hides or shows that column at once, refits and saves the layout.
        connect(a, &QAction::toggled, this, [this, c](bool on) { _toggle_column_visibility(c, on); });
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("Pokaż wszystkie"), this, &InvoiceTablePart::_show_all_columns);
    menu.addAction(QStringLiteral("Resetuj szerokości"), this, &InvoiceTablePart::_reset_column_widths);
    // exec blocks until the menu closes, and the menu is destroyed when this method returns.
    menu.exec(_w.table->horizontalHeader()->mapToGlobal(pos));
}

void InvoiceTablePart::_toggle_column_visibility(int column, bool visible)
{
    _columns.set_hidden(column, !visible);
    _w.table->setColumnHidden(column, !visible);
    _fit_columns_to_viewport();
    _save_column_state();
}

void InvoiceTablePart::_show_all_columns()
{
    _columns.show_all();
    for (int c = 1; c <= ColumnLayout::LAST_COLUMN; ++c)
        _w.table->setColumnHidden(c, false);
    _fit_columns_to_viewport();
    _save_column_state();
}

void InvoiceTablePart::_reset_column_widths()
{
    _columns.reset_weights();
    _fit_columns_to_viewport();
    _save_column_state();
}

void InvoiceTablePart::_save_column_state()
{
    // Widths and hidden columns are saved together, so the next start restores both in
    // _setup_table_column_state.
    _ctx.settings().set(setting_key::table_column_widths, _columns.widths_json());
    _ctx.settings().set(setting_key::table_hidden_columns, _columns.hidden_json());
}

void InvoiceTablePart::_save_filter_state()
{
    _ctx.settings().set(setting_key::saved_filters, _w.filter_bar->get_filters().to_json());
}

void InvoiceTablePart::_restore_filter_state()
{
    const Json saved = _ctx.settings().get(setting_key::saved_filters);
    // Only a non-empty object is restored; anything else keeps the filter bar's defaults.
    if (saved.is_object() && !saved.empty())
        _w.filter_bar->set_filters(FilterState::from_json(saved));
}

} // namespace mirelund

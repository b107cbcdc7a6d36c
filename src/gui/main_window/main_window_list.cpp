// The first page of the list: paging and cell filling. Filtering, sorting and the status actions
// are the list module's; until it lands every row passes and the load order stands.
#include "gui/drop_zone.h"
#include "gui/filter_bar.h"
#include "gui/glyph_icon.h"
#include "gui/main_window/main_window.h"
#include "gui/pagination_bar.h"
#include "gui/stats_card.h"
#include "gui/table_columns.h"
#include "platform/icon_font.h"
#include "utils/config_manager.h"
#include "utils/logger.h"

#include <QElapsedTimer>

#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>
#include <QLoggingCategory>

namespace mirelund {

namespace {

QString text_of(const InvoiceRow& row, InvoiceColumn column)
{
    return row.is_null(column) ? QString() : row.text(column);
}

bool is_set(const InvoiceRow& row, InvoiceColumn column)
{
    return !row.view(column).empty();
}

QString shorten_ksef_number(const QString& number)
{
    return number.size() > 13 ? number.left(4) + QStringLiteral(" : ") + number.right(8) : number;
}

} // namespace

void MainWindow::_take_rows(InvoiceRows rows)
{
    if (config->is_network_mode()) {
        // Custom statuses are per station in network mode: the settings map wins over the column.
        if (!config->get_bool("_custom_status_migrated")) {
            for (const InvoiceRowPtr& r : rows)
                if (const auto id = r->custom_status_id())
                    config->set_custom_status_assignment(r->ksef_number(), static_cast<int>(*id));
            config->set("_custom_status_migrated", true);
            qCInfo(lcMirelund) << "[NetDB] Migrated custom_status_id from DB to local config";
        }
        const Json map = config->get_custom_status_assignments();
        for (const InvoiceRowPtr& r : rows) {
            const std::string key(r->view(InvoiceColumn::ksef_number));
            std::optional<qint64> wanted;
            if (map.is_object() && map.contains(key) && map[key].is_number_integer())
                wanted = map[key].get<qint64>();
            if (r->custom_status_id() != wanted) // a rewrite copies the row's texts: only where it differs
                r->set_value(QStringLiteral("custom_status_id"), wanted ? QVariant(*wanted) : QVariant());
        }
    }
    _all_invoices = std::move(rows);
    _invoice_index.clear();
    _invoice_index.reserve(static_cast<qsizetype>(_all_invoices.size()));
    for (const InvoiceRowPtr& r : _all_invoices)
        _invoice_index.insert(r->ksef_number(), r);
}

void MainWindow::_refresh_data()
{
    QElapsedTimer t;
    t.start();
    DbResult<std::vector<InvoiceRow>> result = _services.load_invoices(*db);
    if (!result.success) {
        statusBar->showMessage(QStringLiteral("Błąd: ") + result.error);
        return;
    }
    _take_rows(share_rows(std::move(result.value)));
    qCInfo(lcMirelund).noquote()
        << QStringLiteral("[SYNC] db.get_all_invoices() → %1 rows (%2ms)").arg(_all_invoices.size()).arg(t.elapsed());
    filter_bar->refresh_recipients(recipient_list_entries(_all_invoices));
    _apply_all_filters();
}

void MainWindow::_apply_all_filters()
{
    const FilterState state = filter_bar->get_filters();
    _current_filter = state.status;
    card_total->set_active(_current_filter == QLatin1String("all"));
    card_new->set_active(_current_filter == QLatin1String("new"));
    card_printed->set_active(_current_filter == QLatin1String("printed"));
    _filtered_invoices = _all_invoices;
    _current_page = 1;
    _apply_sort();
}

void MainWindow::_apply_sort()
{
    _populate_page();
}

void MainWindow::_render_row(int r, const InvoiceRow& invoice)
{
    auto* tick = new QTableWidgetItem;
    tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    tick->setCheckState(Qt::Unchecked);
    table->setItem(r, COL_CHECKBOX, tick);
    const QString number = text_of(invoice, InvoiceColumn::ksef_number);
    auto* ksef = new QTableWidgetItem(shorten_ksef_number(number));
    ksef->setData(Qt::UserRole, number);
    table->setItem(r, COL_KSEF_NUMBER, ksef);
    table->setItem(r, COL_INVOICE_NUMBER, new QTableWidgetItem(text_of(invoice, InvoiceColumn::invoice_number)));
    table->setItem(r, COL_ISSUE_DATE, new QTableWidgetItem(text_of(invoice, InvoiceColumn::issue_date)));
    table->setItem(r, COL_PAYMENT_DATE, new QTableWidgetItem(text_of(invoice, InvoiceColumn::payment_date)));
    const QString net = text_of(invoice, InvoiceColumn::amount_net);
    for (auto [col, value] : {std::pair{COL_AMOUNT_NET, net.isEmpty() ? text_of(invoice, InvoiceColumn::amount) : net},
                              std::pair{COL_AMOUNT_GROSS, text_of(invoice, InvoiceColumn::amount)}}) {
        auto* item = new QTableWidgetItem(_format_amount(value));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(r, col, item);
    }
    const QString currency = text_of(invoice, InvoiceColumn::currency);
    table->setItem(r, COL_CURRENCY, new QTableWidgetItem(currency.isEmpty() ? QStringLiteral("PLN") : currency));
    table->setItem(r, COL_SELLER, new QTableWidgetItem(text_of(invoice, InvoiceColumn::seller_name)));
    table->setItem(r, COL_BUYER, new QTableWidgetItem(text_of(invoice, InvoiceColumn::buyer_name)));
    table->setItem(r, COL_BUYER_NIP, new QTableWidgetItem(text_of(invoice, InvoiceColumn::buyer_nip)));
    table->setItem(r, COL_RECIPIENT, new QTableWidgetItem(text_of(invoice, InvoiceColumn::recipient_name)));
    table->setItem(r, COL_RECIPIENT_NIP, new QTableWidgetItem(text_of(invoice, InvoiceColumn::recipient_nip)));

    const bool printed = is_set(invoice, InvoiceColumn::printed_at);
    const bool emailed = is_set(invoice, InvoiceColumn::emailed_at);
    const bool error = is_set(invoice, InvoiceColumn::error_at);
    const int custom_id = static_cast<int>(invoice.custom_status_id().value_or(0) & 7);
    auto* status = new QTableWidgetItem;
    status->setData(Qt::UserRole, (printed ? 1 : 0) | (emailed ? 2 : 0) | (error ? 4 : 0) | (custom_id << 3));
    table->setItem(r, COL_STATUS, status);
    if (!printed && !emailed && !error) {
        const Json nowa = config->get_nowa_status();
        const QString row_color =
            nowa.is_object() && nowa.contains("row_color") && nowa["row_color"].is_string()
                ? qstr(nowa["row_color"].get<std::string>())
                : QString();
        if (!row_color.isEmpty())
            for (int c = COL_KSEF_NUMBER; c <= COL_RECIPIENT_NIP; ++c)
                table->item(r, c)->setForeground(QColor(row_color));
    } else if (error) {
        for (int c = COL_CHECKBOX; c < COL_STATUS; ++c)
            table->item(r, c)->setForeground(QColor(_palette.text_tertiary));
    }
}

void MainWindow::_populate_page()
{
    _update_empty_state();
    const int total = static_cast<int>(_filtered_invoices.size());
    const PaginationView view = pagination_view(total, _current_page, _page_size);
    _current_page = view.page;
    const int first = _page_size <= 0 ? 0 : (view.page - 1) * _page_size;
    const int count = _page_size <= 0 ? total : std::max(0, std::min(_page_size, total - first));
    {
        const QSignalBlocker block(table);
        table->setUpdatesEnabled(false);
        if (table->rowCount() != count)
            table->setRowCount(count);
        for (int i = 0; i < count; ++i)
            _render_row(i, *_filtered_invoices[static_cast<size_t>(first + i)]);
        table->clearSelection();
        table->setUpdatesEnabled(true);
    }
    pagination_bar->update_state(total, _current_page, _page_size);
    _update_status();
    if (!_first_page_reported && _data_loaded) {
        _first_page_reported = true;
        Q_EMIT first_page_shown();
    }
}

void MainWindow::_update_status()
{
    const int total = static_cast<int>(_all_invoices.size());
    int printed = 0;
    for (const InvoiceRowPtr& r : _all_invoices)
        if (is_set(*r, InvoiceColumn::printed_at))
            ++printed;
    const int fresh = total - printed;
    card_total->set_value(QString::number(total));
    card_new->set_value(QString::number(fresh));
    card_printed->set_value(QString::number(printed));
    QString text = QStringLiteral("Gotowe  •  Faktury: %1  •  Nowe: %2  •  Wydrukowane: %3").arg(total).arg(fresh).arg(printed);
    const int filtered = static_cast<int>(_filtered_invoices.size());
    if (filtered != total)
        text += QStringLiteral("  •  Wyfiltrowane: %1").arg(filtered);
    statusBar->showMessage(text);
}

void MainWindow::_update_empty_state()
{
    QString glyph, title, subtitle;
    bool show_drop = false;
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
    _empty_state_widget->setGeometry(table->viewport()->geometry());
    _empty_state_widget->show();
    _empty_state_widget->raise();
}

void MainWindow::_filter_invoices(const QString& filter_type)
{
    _current_filter = filter_type;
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
    _current_page = 1;
    _populate_page();
}

} // namespace mirelund

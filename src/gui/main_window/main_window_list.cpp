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

#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>
#include <QLoggingCategory>

namespace mirelund {

namespace {

QString text_of(const QVariantMap& row, const char* key)
{
    const QVariant v = row.value(QLatin1String(key));
    return v.isNull() ? QString() : v.toString();
}

bool is_set(const QVariantMap& row, const char* key)
{
    return !text_of(row, key).isEmpty();
}

QString shorten_ksef_number(const QString& number)
{
    return number.size() > 13 ? number.left(4) + QStringLiteral(" : ") + number.right(8) : number;
}

} // namespace

void MainWindow::_refresh_data()
{
    InvoiceLoadResult result = db->get_all_invoices();
    if (!result.success) {
        statusBar->showMessage(QStringLiteral("Błąd: ") + result.error);
        return;
    }
    _all_invoices = std::move(result.rows);
    _invoice_index.clear();
    for (const InvoiceRowPtr& r : _all_invoices)
        _invoice_index.insert(r->value(QStringLiteral("ksef_number")).toString(), r);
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

void MainWindow::_render_row(int r, const QVariantMap& invoice)
{
    auto* tick = new QTableWidgetItem;
    tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    tick->setCheckState(Qt::Unchecked);
    table->setItem(r, COL_CHECKBOX, tick);
    const QString number = text_of(invoice, "ksef_number");
    auto* ksef = new QTableWidgetItem(shorten_ksef_number(number));
    ksef->setData(Qt::UserRole, number);
    table->setItem(r, COL_KSEF_NUMBER, ksef);
    table->setItem(r, COL_INVOICE_NUMBER, new QTableWidgetItem(text_of(invoice, "invoice_number")));
    table->setItem(r, COL_ISSUE_DATE, new QTableWidgetItem(text_of(invoice, "issue_date")));
    table->setItem(r, COL_PAYMENT_DATE, new QTableWidgetItem(text_of(invoice, "payment_date")));
    const QString net = text_of(invoice, "amount_net");
    for (auto [col, value] : {std::pair{COL_AMOUNT_NET, net.isEmpty() ? text_of(invoice, "amount") : net},
                              std::pair{COL_AMOUNT_GROSS, text_of(invoice, "amount")}}) {
        auto* item = new QTableWidgetItem(_format_amount(value));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(r, col, item);
    }
    const QString currency = text_of(invoice, "currency");
    table->setItem(r, COL_CURRENCY, new QTableWidgetItem(currency.isEmpty() ? QStringLiteral("PLN") : currency));
    table->setItem(r, COL_SELLER, new QTableWidgetItem(text_of(invoice, "seller_name")));
    table->setItem(r, COL_BUYER, new QTableWidgetItem(text_of(invoice, "buyer_name")));
    table->setItem(r, COL_BUYER_NIP, new QTableWidgetItem(text_of(invoice, "buyer_nip")));
    table->setItem(r, COL_RECIPIENT, new QTableWidgetItem(text_of(invoice, "recipient_name")));
    table->setItem(r, COL_RECIPIENT_NIP, new QTableWidgetItem(text_of(invoice, "recipient_nip")));

    const bool printed = is_set(invoice, "printed_at");
    const bool emailed = is_set(invoice, "emailed_at");
    const bool error = is_set(invoice, "error_at");
    const QVariant custom = invoice.value(QStringLiteral("custom_status_id"));
    const int custom_id = custom.isNull() ? 0 : custom.toInt() & 7;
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
        if (is_set(*r, "printed_at"))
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

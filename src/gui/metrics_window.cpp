/*
 * Builds the invoice's "Metryka faktury" dialog and its printed sheet. The constructor fills
 * grouped form rows from the row's fields and parses the invoice XML if the file exists. It leaves
 * "..." placeholders for the account and item count, which _fill_details replaces each time the
 * dialog is shown. The dialog keeps every value label under a "group/label" key, so tests and
 * _fill_details can find it through value_label. Printing renders metrics_print_html into a
 * QTextDocument, sends it to the printer from make_printer and reports the outcome through the
 * injected UserInteraction.
 */
#include "gui/metrics_window.h"

#include "parsers/pdf/pdf_generator.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QVBoxLayout>

namespace mirelund {

namespace {

// NA is field's default for a missing key. NO_DATA marks values the row or the parsed XML did not
// supply.
const char* NA = "N/A";
const char* NO_DATA = "brak danych";
const char* VALUE_STYLE = "font-size: 13px; color: #1e293b;";
const char* ITALIC_STYLE = "font-size: 13px; color: #94a3b8; font-style: italic;";
const char* ACCOUNT_STYLE = "font-size: 13px; color: #1e293b; font-family: 'Courier New', monospace;";

// The row's value, or def when the key is missing or null.
QString field(const InvoiceRow& row, const char* key, const QString& def = QString::fromLatin1(NA))
{
    // An invalid variant (key absent) or a null one gives def. An empty but non-null string comes
    // back as it is, not as def.
    const QVariant v = row.value(QString::fromLatin1(key));
    return v.isValid() && !v.isNull() ? v.toString() : def;
}

QString currency_of(const InvoiceRow& row)
{
    // A row without a currency, or with a null one, is shown in PLN.
    return field(row, "currency", QStringLiteral("PLN"));
}

// "name (12.3 KB)" of an existing file, empty otherwise.
QString file_text(const QString& path)
{
    // An empty path, a missing path and a directory all give an empty text, which the caller turns
    // into "Niedostępny".
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    if (!info.isFile())
        return QString();
    // The size is in KiB with one decimal: 1536 bytes gives "1.5 KB", and a 100-byte file gives
    // "0.1 KB".
    return QStringLiteral("%1 (%2 KB)").arg(info.fileName(), QString::number(info.size() / 1024.0, 'f', 1));
}

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

QString format_import_time(const QString& created_at, bool seconds)
{
    // Accepts a date alone, or a date followed by "T" or a space and HH:MM, with optional :SS, an
    // optional fraction and an optional Z or ±HH[:MM] zone. The zone is matched but never applied.
    // The expression is static, so it is compiled once.
    static const QRegularExpression iso(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T "
                       "](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?)?(?:Z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    const auto m = iso.match(created_at.trimmed());
    if (!m.hasMatch())
        return created_at;
    // Absent time groups capture empty strings, and toInt gives 0 for those. A date alone
    // therefore shows as 00:00, or 00:00:00 when seconds are asked for.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // A well-formed text with impossible values, such as month 13 or hour 25, fails here and is
    // returned unchanged.
    if (!date.isValid() || !time.isValid())
        return created_at;
    // The fraction and the zone are dropped, so a stored "…T14:05:09.123+02:00" shows as its date
    // followed by "14:05:09" or "14:05".
    return date.toString(QStringLiteral("dd.MM.yyyy")) + QLatin1Char(' ') +
           time.toString(seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QString metrics_print_html(const InvoiceRow& invoice, const InvoiceDetails& details, const QDateTime& now)
{
    const QString nodata = QString::fromLatin1(NO_DATA);
    const QString cur = esc(currency_of(invoice));
    // With empty_too, a blank or whitespace-only value also becomes NO_DATA. A missing or null key
    // always does. The currency is appended in every case, e.g. "brak danych PLN".
    auto money = [&](const char* key, bool empty_too) {
        QString v = field(invoice, key, nodata);
        if (empty_too && v.trimmed().isEmpty())
            v = nodata;
        return esc(v) + QLatin1Char(' ') + cur;
    };
    // value_html goes into the cell unescaped, so every caller escapes its text first. A class
    // name is added to "value", e.g. cls "mono" gives class="value mono".
    auto row = [](const QString& label, const QString& value_html, const char* cls = nullptr) {
        const QString cell = cls ? QStringLiteral("<td class=\"value %1\">").arg(QString::fromLatin1(cls))
                                 : QStringLiteral("<td class=\"value\">");
        return QStringLiteral("<tr><td class=\"label\">%1</td>%2%3</td></tr>").arg(label, cell, value_html);
    };
    // Each section is an h2 heading followed by one table holding its rows in the given order.
    auto section = [](const QString& heading, const QStringList& rows) {
        return QStringLiteral("<h2>%1</h2><table width=\"100%\" cellspacing=\"0\">%2</table>")
            .arg(heading, rows.join(QString()));
    };
    // line_items_count is optional. Both an absent count and a count of zero or less print as
    // NO_DATA.
    const QString lines =
        details.line_items_count && *details.line_items_count > 0 ? QString::number(*details.line_items_count) : nodata;
    const QString account =
        details.payment_account && !details.payment_account->isEmpty() ? *details.payment_account : nodata;

    QString html =
        QStringLiteral("<html><head><style>"
                       "body { font-family: Arial, sans-serif; margin: 20px; }"
                       "h1 { color: #1e293b; border-bottom: 3px solid #3b82f6; padding-bottom: 10px; }"
                       "h2 { font-size: 14px; color: #3b82f6; text-transform: uppercase; letter-spacing: 1px; "
                       "margin-top: 25px; margin-bottom: 10px; }"
                       "table { width: 100%; border-collapse: collapse; }"
                       "td { padding: 8px; border-bottom: 1px solid #e2e8f0; }"
                       "td.label { text-align: right; color: #475569; font-weight: 600; width: 35%; }"
                       "td.value { color: #1e293b; }"
                       "td.mono { font-family: 'Courier New', monospace; }"
                       "td.bold { font-weight: bold; }"
                       ".footer { font-size: 11px; color: #94a3b8; margin-top: 30px; border-top: 1px solid #e2e8f0; "
                       "padding-top: 10px; }"
                       "</style></head><body><h1>Metryka faktury</h1>");
    // The row's fields use field's NA default, so a missing key prints "N/A". Missing values from
    // the XML details print NO_DATA.
    html += section(QStringLiteral("Dane dokumentu"),
                    {row(QStringLiteral("Nr dokumentu:"), esc(field(invoice, "invoice_number"))),
                     row(QStringLiteral("Nr KSeF:"), esc(field(invoice, "ksef_number")), "mono"),
                     row(QStringLiteral("Rodzaj faktury:"), esc(field(invoice, "invoice_type"))),
                     row(QStringLiteral("Schemat:"), esc(field(invoice, "schema_version")))});
    html +=
        section(QStringLiteral("Sprzedawca"), {row(QStringLiteral("Nazwa:"), esc(field(invoice, "seller_name"))),
                                               row(QStringLiteral("NIP:"), esc(field(invoice, "seller_nip")), "mono")});
    html += section(QStringLiteral("Nabywca"), {row(QStringLiteral("Nazwa:"), esc(field(invoice, "buyer_name"))),
                                                row(QStringLiteral("NIP:"), esc(field(invoice, "buyer_nip")), "mono")});
    // Net and VAT treat a blank value as missing. The gross amount keeps a blank value, printing
    // only the currency after it.
    html += section(QStringLiteral("Wartości"), {row(QStringLiteral("Netto:"), money("amount_net", true)),
                                                 row(QStringLiteral("VAT:"), money("amount_vat", true)),
                                                 row(QStringLiteral("Brutto:"), money("amount", false), "bold")});
    html += section(QStringLiteral("Terminy"),
                    {row(QStringLiteral("Data wystawienia:"), esc(field(invoice, "issue_date"))),
                     row(QStringLiteral("Data dostawy:"), esc(field(invoice, "delivery_date"))),
                     row(QStringLiteral("Termin płatności:"), esc(field(invoice, "payment_date")))});
    // The account is printed as it was parsed, without the grouping the dialog applies through
    // _format_account_number.
    html += section(QStringLiteral("Płatność"), {row(QStringLiteral("Konto płatności:"), esc(account), "mono")});
    html += section(
        QStringLiteral("Informacje o imporcie"),
        {row(QStringLiteral("Kiedy zaimportowano:"), esc(format_import_time(field(invoice, "created_at"), true)))});
    html += section(QStringLiteral("Szczegóły"), {row(QStringLiteral("Liczba pozycji:"), esc(lines))});
    // The footer uses the caller's now, not the clock, so the sheet's content depends only on the
    // arguments.
    html += QStringLiteral("<p class=\"footer\">Wygenerowano: %1 | Mirelund</p></body></html>")
                .arg(now.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    return html;
}

// _ui is held by reference, so the UserInteraction passed in must outlive the dialog.
MetricsWindow::MetricsWindow(const InvoiceRow& invoice, QWidget* parent, UserInteraction& ui)
    : QDialog(parent), _ui(ui), _invoice(invoice)
{
    // The default printer factory fails with an error text when the system has no default printer.
    // Otherwise it returns a high-resolution QPrinter, which targets that default printer. The
    // member is public, so it can be replaced before print is called.
    make_printer = [](QString* error) -> std::unique_ptr<QPrinter> {
        if (QPrinterInfo::defaultPrinter().isNull()) {
            if (error)
                *error = QStringLiteral("Brak domyślnej drukarki w systemie.");
            return nullptr;
        }
        return std::make_unique<QPrinter>(QPrinter::HighResolution);
    };

    setWindowTitle(QStringLiteral("Metryka: ") + field(invoice, "invoice_number"));
    setMinimumWidth(680);
    setMaximumWidth(780);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(12, 10, 12, 20);

    auto* heading = new QLabel(QStringLiteral("Metryka faktury"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #1e293b;"));
    layout->addWidget(heading);

    // Every group is a styled QGroupBox owning a right-aligned QFormLayout. The pair is returned
    // so the caller can add rows to the form and place the box.
    auto group = [this](const QString& title) {
        auto* box = new QGroupBox(title, this);
        box->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid #e2e8f0; border-radius: 4px; margin-top: 10px; font-size: 12px; "
            "font-weight: bold; color: #3b82f6; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; color: #3b82f6; }"));
        auto* form = new QFormLayout(box);
        form->setSpacing(2);
        form->setContentsMargins(6, 2, 6, 4);
        form->setLabelAlignment(Qt::AlignRight);
        return std::make_pair(box, form);
    };
    // Both widgets get stretch 1, so the two groups share the row's width equally.
    auto side_by_side = [layout](QWidget* a, QWidget* b) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(a, 1);
        row->addWidget(b, 1);
        layout->addLayout(row);
    };
    const QString cur = currency_of(invoice);

    auto [doc, doc_form] = group(QStringLiteral("Dokument"));
    // The group text given to _add_row is only the lookup key prefix. It must match what
    // value_label callers pass, not necessarily the box's title.
    _add_row(doc_form, QStringLiteral("Dokument"), QStringLiteral("Nr:"), field(invoice, "invoice_number"));
    _add_row(doc_form, QStringLiteral("Dokument"), QStringLiteral("KSeF:"), field(invoice, "ksef_number"));
    layout->addWidget(doc);

    auto [seller, seller_form] = group(QStringLiteral("Sprzedawca"));
    _add_row(seller_form, QStringLiteral("Sprzedawca"), QStringLiteral("Nazwa:"), field(invoice, "seller_name"));
    _add_row(seller_form, QStringLiteral("Sprzedawca"), QStringLiteral("NIP:"), field(invoice, "seller_nip"));
    auto [buyer, buyer_form] = group(QStringLiteral("Nabywca"));
    _add_row(buyer_form, QStringLiteral("Nabywca"), QStringLiteral("Nazwa:"), field(invoice, "buyer_name"));
    _add_row(buyer_form, QStringLiteral("Nabywca"), QStringLiteral("NIP:"), field(invoice, "buyer_nip"));
    side_by_side(seller, buyer);

    auto [amounts, amounts_form] = group(QStringLiteral("Kwoty"));
    _add_row(amounts_form, QStringLiteral("Kwoty"), QStringLiteral("Netto:"), field(invoice, "amount_net") + ' ' + cur);
    _add_row(amounts_form, QStringLiteral("Kwoty"), QStringLiteral("VAT:"), field(invoice, "amount_vat") + ' ' + cur);
    _add_row(amounts_form, QStringLiteral("Kwoty"), QStringLiteral("Brutto:"), field(invoice, "amount") + ' ' + cur,
             true);
    auto [dates, dates_form] = group(QStringLiteral("Terminy"));
    _add_row(dates_form, QStringLiteral("Terminy"), QStringLiteral("Wystawiono:"), field(invoice, "issue_date"));
    _add_row(dates_form, QStringLiteral("Terminy"), QStringLiteral("Dostawa:"), field(invoice, "delivery_date"));
    _add_row(dates_form, QStringLiteral("Terminy"), QStringLiteral("Termin:"), field(invoice, "payment_date"));
    side_by_side(amounts, dates);

    auto [payment, payment_form] = group(QStringLiteral("Płatność"));
    // The account and item-count rows start as italic "..." placeholders, since the parsed details
    // are applied to them in _fill_details.
    _add_row(payment_form, QStringLiteral("Płatność"), QStringLiteral("Konto:"), QStringLiteral("..."))
        ->setStyleSheet(QString::fromLatin1(ITALIC_STYLE));
    auto [more, more_form] = group(QStringLiteral("Szczegóły"));
    _add_row(more_form, QStringLiteral("Szczegóły"), QStringLiteral("Typ:"), field(invoice, "invoice_type"));
    _add_row(more_form, QStringLiteral("Szczegóły"), QStringLiteral("Schemat:"), field(invoice, "schema_version"));
    _add_row(more_form, QStringLiteral("Szczegóły"), QStringLiteral("Pozycji:"), QStringLiteral("..."))
        ->setStyleSheet(QString::fromLatin1(ITALIC_STYLE));
    side_by_side(payment, more);

    auto [files, files_form] = group(QStringLiteral("Pliki"));
    // The path is read with an empty default, so a missing or null key reaches file_text as empty
    // and shows "Niedostępny" in italics.
    for (const auto& [label, key] :
         {std::pair{QStringLiteral("XML:"), "xml_path"}, std::pair{QStringLiteral("PDF:"), "pdf_path"}}) {
        const QString text = file_text(field(invoice, key, QString()));
        QLabel* value =
            _add_row(files_form, QStringLiteral("Pliki"), label, text.isEmpty() ? QStringLiteral("Niedostępny") : text);
        if (text.isEmpty())
            value->setStyleSheet(QString::fromLatin1(ITALIC_STYLE));
    }
    // The import time is shown here without seconds.
    _add_row(files_form, QStringLiteral("Pliki"), QStringLiteral("Import:"),
             format_import_time(field(invoice, "created_at"), false));
    layout->addWidget(files);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 12, 0, 4);
    buttons->addStretch();
    auto* print_button = new QPushButton(QStringLiteral("Drukuj metrykę"), this);
    print_button->setObjectName(QStringLiteral("btnSuccess"));
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    close->setObjectName(QStringLiteral("btnSecondary"));
    for (QPushButton* b : {print_button, close}) {
        b->setFixedHeight(36);
        b->setStyleSheet(QStringLiteral("font-size: 13px;"));
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(print_button, &QPushButton::clicked, this, &MetricsWindow::print);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // The XML is parsed once, during construction. Without an existing file, _details stays
    // default-constructed and both detail rows show NO_DATA.
    const QString xml = field(invoice, "xml_path", QString());
    if (!xml.isEmpty() && QFileInfo(xml).isFile())
        _details = parse_invoice_detailed(xml);
}

QLabel* MetricsWindow::_add_row(QFormLayout* form, const QString& group, const QString& label, const QString& value,
                                bool bold)
{
    // Both labels are created without a parent; addRow reparents them into the group box.
    auto* name = new QLabel(label);
    name->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600; color: #475569;"));
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* text = new QLabel;
    text->setTextFormat(Qt::PlainText); // invoice texts are never markup
    text->setText(value);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setStyleSheet(QString::fromLatin1(VALUE_STYLE) + (bold ? QStringLiteral(" font-weight: bold;") : QString()));
    form->addRow(name, text);
    // Rows are keyed "group/label", e.g. "Sprzedawca/NIP:". Adding the same pair again replaces
    // the earlier label in the map.
    _values.insert(group + QLatin1Char('/') + label, text);
    return text;
}

QLabel* MetricsWindow::value_label(const QString& group, const QString& label) const
{
    // QHash::value gives a null pointer for a key never added.
    return _values.value(group + QLatin1Char('/') + label);
}

// The base event runs first, then the detail rows are refreshed on every show, not only the first
// one.
void MetricsWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    _fill_details();
}

void MetricsWindow::_fill_details()
{
    // Both lookups rely on the exact group and label texts the constructor used. A mismatch would
    // give a null label here.
    QLabel* lines = value_label(QStringLiteral("Szczegóły"), QStringLiteral("Pozycji:"));
    if (_details.line_items_count && *_details.line_items_count > 0) {
        lines->setText(QString::number(*_details.line_items_count));
        lines->setStyleSheet(QString::fromLatin1(VALUE_STYLE));
    } else {
        lines->setText(QString::fromLatin1(NO_DATA));
        lines->setStyleSheet(QString::fromLatin1(ITALIC_STYLE));
    }
    QLabel* account = value_label(QStringLiteral("Płatność"), QStringLiteral("Konto:"));
    if (_details.payment_account && !_details.payment_account->isEmpty()) {
        account->setText(_format_account_number(*_details.payment_account));
        account->setStyleSheet(QString::fromLatin1(ACCOUNT_STYLE));
    } else {
        account->setText(QString::fromLatin1(NO_DATA));
        account->setStyleSheet(QString::fromLatin1(ITALIC_STYLE));
    }
}

// The sheet is rebuilt for each call, stamped with the current local time.
bool MetricsWindow::print_to(QPrinter& printer, QString* error) const
{
    QTextDocument document;
    document.setHtml(metrics_print_html(_invoice, _details, QDateTime::currentDateTime()));
    document.print(&printer);
    // QTextDocument::print reports nothing; the printer's state tells whether the job got through.
    if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted) {
        // The message names the printer, or the output file when the printer has no name.
        if (error)
            *error = QStringLiteral("Drukarka odrzuciła zadanie: %1")
                         .arg(printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName());
        return false;
    }
    return true;
}

void MetricsWindow::print()
{
    QString error;
    std::unique_ptr<QPrinter> printer = make_printer(&error);
    // A null printer skips print_to, keeping make_printer's error text for the notice.
    const bool ok = printer && print_to(*printer, &error);
    const QString text = ok ? QStringLiteral("✅ Metryka wysłana do drukarki.")
                            : QStringLiteral("Nie udało się wydrukować metryki:\n%1").arg(error);
    // Success and failure are both reported to the user, with this dialog as the notice's parent.
    _ui.notice(this, ok ? NoticeKind::Information : NoticeKind::Warning, QStringLiteral("Drukowanie"), text);
}

} // namespace mirelund

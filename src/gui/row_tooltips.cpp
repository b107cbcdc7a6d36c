/*
 * Builds HTML tooltip texts for invoice-table cells: a summary of the invoice, the KSeF number
 * with a copy hint, and a status listing whose order depends on the row's state.
 */
#include "gui/row_tooltips.h"

#include "utils/decimal.h"

#include <QStringList>

namespace mirelund {

QString row_summary_tooltip(const InvoiceRow& row, const ThemePalette& palette)
{
    // An empty value becomes an em dash; anything else is escaped before going into the HTML.
    auto shown = [](const QString& s) { return s.isEmpty() ? QStringLiteral("—") : s.toHtmlEscaped(); };
    // Falls back to the amount column when no net amount is formatted.
    QString net = format_amount(row.text(InvoiceColumn::amount_net));
    if (net.isEmpty())
        net = format_amount(row.text(InvoiceColumn::amount));
    QString currency = row.text(InvoiceColumn::currency);
    if (currency.isEmpty())
        currency = QStringLiteral("PLN");
    // label keeps the %2 marker for its caption. line adds %3 for the value, so
    // line.arg("Sprzedawca", name) fills %2 with the caption and %3 with the name.
    const QString label =
        QStringLiteral("<td style=\"color: %1; padding: 2px 12px 2px 0;\">%2</td>").arg(palette.text_tertiary);
    const QString line = QStringLiteral("<tr>") + label + QStringLiteral("<td>%3</td></tr>");
    // The first arg fills only the header's %1 and %2 before the rows are appended, so a "%" in
    // row text is never substituted again.
    return QStringLiteral("<div style=\"font-size: 13px;\">"
                          "<div style=\"font-size: 14px; font-weight: 600; margin-bottom: 6px;\">%1</div>"
                          "<div style=\"font-size: 11px; text-transform: uppercase; letter-spacing: 0.5px; "
                          "color: %2; opacity: 0.7; margin-bottom: 4px;\">Podsumowanie</div>"
                          "<table cellspacing=\"0\">")
               .arg(shown(row.text(InvoiceColumn::invoice_number)), palette.tooltip_text) +
           QStringLiteral("<tr>") + label.arg(QStringLiteral("Netto")) +
           QStringLiteral("<td style=\"font-weight: 600;\">%1</td></tr>")
               .arg(net.isEmpty() ? QStringLiteral("—") : (net + QLatin1Char(' ') + currency).toHtmlEscaped()) +
           line.arg(QStringLiteral("Sprzedawca"), shown(row.text(InvoiceColumn::seller_name))) +
           line.arg(QStringLiteral("Nabywca"), shown(row.text(InvoiceColumn::buyer_name))) +
           line.arg(QStringLiteral("Termin płat."), shown(row.text(InvoiceColumn::payment_date))) +
           QStringLiteral("</table></div>");
}

QString ksef_number_tooltip(const QString& number)
{
    return QStringLiteral("<div style=\"font-size: 15px; white-space: nowrap;\">%1</div>"
                          "<div style=\"font-size: 11px; opacity: 0.7; margin-top: 4px;\">Kliknij aby skopiować</div>")
        .arg(number.toHtmlEscaped());
}

// With an error date: error, printed, sent, custom. With a print or send date but no error: custom
// first, then printed and sent. With none: "Status: NOWA", then custom.
QString status_tooltip(const InvoiceRow& row, const std::function<QString(int id)>& custom_status_name)
{
    const QString printed = row.text(InvoiceColumn::printed_at);
    const QString emailed = row.text(InvoiceColumn::emailed_at);
    const QString error = row.text(InvoiceColumn::error_at);
    const std::optional<qint64> id = row.custom_status_id();
    // The custom name is looked up only when the row has an id and a callback was given. The id is
    // narrowed to int for the callback.
    const QString custom = id && custom_status_name ? custom_status_name(static_cast<int>(*id)) : QString();
    QStringList lines;
    auto add = [&](const char* label, const QString& value) {
        lines << QString::fromUtf8(label) + QLatin1Char(' ') + value.toHtmlEscaped();
    };
    if (!error.isEmpty()) {
        add("Oznaczono jako błędną:", error);
        if (!printed.isEmpty())
            add("Wydrukowano:", printed);
        if (!emailed.isEmpty())
            add("Wysłano:", emailed);
        if (!custom.isEmpty())
            add("Status:", custom);
    } else if (!printed.isEmpty() || !emailed.isEmpty()) {
        if (!custom.isEmpty())
            add("Status:", custom);
        if (!printed.isEmpty())
            add("Wydrukowano:", printed);
        if (!emailed.isEmpty())
            add("Wysłano:", emailed);
    } else {
        lines << QStringLiteral("Status: NOWA");
        if (!custom.isEmpty())
            add("Status:", custom);
    }
    return lines.join(QStringLiteral("<br>"));
}

} // namespace mirelund

/*
 * Runs one print over invoice rows. For each row it asks should_stop, resolves the stored XML
 * through the hooks and calls print_one, which parses the XML, draws a PDF into a temporary folder
 * and hands it to the print hook. Each failure becomes one text prefixed with the invoice's KSeF
 * number. Each success is reported through on_printed at once, and print_summary_text turns the
 * counts into the text of the closing box.
 */
#include "utils/print_batch.h"

#include "parsers/pdf/pdf_generator.h"
#include "parsers/xml_parser.h"

#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <exception>

namespace mirelund {

Q_LOGGING_CATEGORY(lcPrintBatch, "Mirelund.print")

namespace {

// Caps the error entries shown in the summary; the count in its heading still covers every error.
constexpr int SUMMARY_ERROR_LIMIT = 5;

// What happened to one invoice; an empty text means it was printed.
QString print_one(const QString& ksef, const QString& xml_path, const PrintBatchOptions& options,
                  const PrintBatchHooks& hooks)
{
    // Removed with everything in it on every way out of this function.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ml_print_XXXXXX"));
    // Without a temporary folder no PDF can be drawn, so the folder's own error text becomes this
    // invoice's error.
    if (!folder.isValid())
        return QStringLiteral("%1: %2").arg(ksef, folder.errorString());
    if (hooks.progress)
        hooks.progress(QStringLiteral("Drukowanie: %1...").arg(ksef));
    const InvoiceReading read = parse_invoice_and_details(xml_path);
    // A failed parse gives the same "błąd generowania PDF" text as a failed PDF drawing.
    if (!read.invoice)
        return QStringLiteral("%1: błąd generowania PDF").arg(ksef);
    const QString pdf = generate_invoice_pdf(read, xml_path, folder.path(), options.include_qr, true,
                                             options.template_path, options.qr_base_url);
    if (pdf.isEmpty())
        return QStringLiteral("%1: błąd generowania PDF").arg(ksef);
    if (!hooks.print(pdf))
        return QStringLiteral("%1: błąd drukowania PDF (szczegóły w logach --debug)").arg(ksef);
    return QString();
}

} // namespace

PrintBatchResult run_print_batch(const std::vector<InvoiceRow>& rows, const PrintBatchOptions& options,
                                 const PrintBatchHooks& hooks)
{
    PrintBatchResult result;
    for (const InvoiceRow& row : rows) {
        // Checked before each invoice, so a stop request keeps the invoices already printed in the
        // result and leaves the rest untouched.
        if (hooks.should_stop && hooks.should_stop()) {
            result.stopped = true;
            qCWarning(lcPrintBatch).noquote()
                << QStringLiteral("[PRINT] Run stopped after %1 printed invoices").arg(result.printed.size());
            break;
        }
        const QString ksef = row.ksef_number();
        const QString xml_path = hooks.resolve_xml(row.text(InvoiceColumn::xml_path));
        if (xml_path.isEmpty()) {
            result.errors << QStringLiteral("%1: brak pliku XML").arg(ksef);
            continue;
        }
        QString error;
        // Only std::exception is caught here; the invoice then counts as failed and the run goes
        // on with the next row.
        try {
            error = print_one(ksef, xml_path, options, hooks);
        } catch (const std::exception& e) {
            error = QStringLiteral("%1: %2").arg(ksef, QString::fromUtf8(e.what()));
            qCWarning(lcPrintBatch).noquote() << QStringLiteral("Print error for %1: %2").arg(ksef, e.what());
        }
        if (!error.isEmpty()) {
            result.errors << error;
            continue;
        }
        result.printed << ksef;
        if (hooks.on_printed)
            hooks.on_printed(ksef);
    }
    return result;
}

QString print_summary_text(int printed, const QStringList& errors)
{
    QStringList parts;
    if (printed > 0)
        parts << QStringLiteral("Wysłano do drukarki: %1").arg(printed);
    // Example: 2 printed and 7 errors give "Wysłano do drukarki: 2", a blank line, then "Błędy
    // (7):" followed by the first five entries.
    if (!errors.isEmpty())
        parts << QStringLiteral("\nBłędy (%1):\n").arg(errors.size()) + errors.mid(0, SUMMARY_ERROR_LIMIT).join('\n');
    return parts.isEmpty() ? QStringLiteral("Brak akcji.") : parts.join(QStringLiteral("\n\n"));
}

} // namespace mirelund

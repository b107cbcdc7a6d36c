/*
 * Rebuilds invoice PDFs from their stored XML, either one invoice at a time or as a batch on a
 * worker thread. pdf_regen_item copies the fields a row holds into a PdfRegenItem, so the batch
 * works from copies instead of rows. regenerate_invoice_pdf resolves the XML, checks that the KSeF
 * number can name a file, parses it, renders into the owner's folder and writes the new path into
 * the store. PdfRegenerationThread runs that function over its list and reports progress and
 * counts. pdfs_missing_on_large_scale samples up to ten rows to judge whether PDFs are missing on
 * a large scale.
 */
#include "gui/pdf_regeneration.h"

#include "database/db_manager.h"
#include "parsers/pdf/pdf_generator.h"
#include "parsers/xml_parser.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"
#include "utils/user_template.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>

Q_LOGGING_CATEGORY(lcPdfRegen, "Mirelund.gui.pdf_regeneration")

namespace mirelund {

namespace {

// The PDF is named after the KSeF number; a number that is no plain file name (rows can come from
// other stations and transfer packages) must not steer the file out of its folder.
bool usable_as_file_name(const QString& ksef_number)
{
    // Only an exact "." or ".." is refused, so "AB.CD" passes. "../x" passes the dot checks but
    // fails on its slash. A number of blanks alone is empty once trimmed and is refused.
    return !ksef_number.trimmed().isEmpty() && ksef_number != QLatin1String(".") &&
           ksef_number != QLatin1String("..") && !ksef_number.contains(QLatin1Char('/')) &&
           !ksef_number.contains(QLatin1Char('\\')) && !ksef_number.contains(QChar(0));
}

} // namespace

PdfRegenItem pdf_regen_item(const InvoiceRow& row)
{
    PdfRegenItem item;
    item.ksef_number = row.ksef_number();
    item.xml_path = row.text(InvoiceColumn::xml_path);
    item.owner_nip = row.text(InvoiceColumn::owner_nip);
    // The buyer's NIP is used when the row has no owner; when both are empty, owner_nip stays
    // empty.
    if (item.owner_nip.isEmpty())
        item.owner_nip = row.text(InvoiceColumn::buyer_nip);
    item.issue_date = row.text(InvoiceColumn::issue_date);
    return item;
}

QString regenerate_invoice_pdf(const PdfRegenItem& item, const ConfigManager& config, DatabaseManager& db,
                               QString* error)
{
    // Every failure path sets *error only when a pointer was given and returns an empty text,
    // which run() counts as an error.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    try {
        // The XML is resolved before the name is checked, so a row with no source file reports "no
        // source XML" even when its number is also unusable.
        const QString xml_path = StoragePaths(config).resolve_xml_path(item.xml_path);
        if (xml_path.isEmpty())
            return fail(QStringLiteral("no source XML"));
        // The number is checked before parsing, so a refused number never costs a parse.
        if (!usable_as_file_name(item.ksef_number)) {
            qCWarning(lcPdfRegen).noquote()
                << QStringLiteral("Refused to regenerate a PDF named by KSeF number: %1").arg(item.ksef_number);
            return fail(QStringLiteral("KSeF number is no file name"));
        }
        InvoiceReading read = parse_invoice_and_details(xml_path);
        if (!read.invoice) {
            qCWarning(lcPdfRegen).noquote() << QStringLiteral("Cannot parse XML for regeneration: %1").arg(xml_path);
            return fail(QStringLiteral("cannot parse XML"));
        }
        // The row's number names the file, also when the reader took another one from the file name.
        read.invoice->ksef_number = item.ksef_number;
        const QString output_dir = StoragePaths(config).get_pdf_nip_path(item.owner_nip, item.issue_date);
        const QString pdf = generate_invoice_pdf(read, xml_path, output_dir, true, true, get_pdf_template_path(config),
                                                 kod_i_base_url(config));
        // A non-empty path is not enough: it must name an existing regular file, so a path
        // returned without a written file counts as a failure.
        if (pdf.isEmpty() || !QFileInfo(pdf).isFile()) {
            qCWarning(lcPdfRegen).noquote()
                << QStringLiteral("PDF generator returned no file for %1").arg(item.ksef_number);
            return fail(QStringLiteral("no PDF produced"));
        }
        if (const DbStatus stored = db.update_pdf_path(item.ksef_number, pdf); !stored) {
            // The file is there and found again by name; the row keeps its old path until next time.
            qCWarning(lcPdfRegen).noquote()
                << QStringLiteral("PDF path of %1 not stored: %2").arg(item.ksef_number, stored.error);
        }
        qCInfo(lcPdfRegen).noquote() << QStringLiteral("Regenerated PDF for %1: %2").arg(item.ksef_number, pdf);
        return pdf;
    } catch (const std::exception& e) {
        qCWarning(lcPdfRegen).noquote()
            << QStringLiteral("PDF regeneration failed for %1: %2").arg(item.ksef_number, QString::fromUtf8(e.what()));
        return fail(QString::fromUtf8(e.what()));
    }
}

bool pdfs_missing_on_large_scale(const InvoiceRows& rows, const std::function<bool(const InvoiceRow&)>& has_pdf,
                                 QRandomGenerator& random)
{
    const size_t n = rows.size();
    if (n == 0)
        return false;
    // With 3 rows all three are checked; with 500 rows, ten.
    const size_t k = std::min<size_t>(10, n);
    // Distinct rows by drawing again on a repeat: cheap however long the list is.
    std::vector<size_t> drawn;
    size_t missing = 0;
    while (drawn.size() < k) {
        // bounded(n) gives an index in [0, n). Since k never exceeds n, enough distinct indices
        // exist and the loop ends.
        const auto i = static_cast<size_t>(random.bounded(static_cast<quint64>(n)));
        if (std::find(drawn.begin(), drawn.end(), i) != drawn.end())
            continue;
        drawn.push_back(i);
        if (!has_pdf(*rows[i]))
            ++missing;
    }
    // With k = 10, five missing gives 5 >= 5.0, which is true, and four gives false. With 3 rows,
    // 2 missing gives 2 >= 1.5, which is true. With one row, it is true only when that one is
    // missing (1 >= 0.5).
    return static_cast<double>(missing) >= static_cast<double>(k) * 0.5;
}

PdfRegenerationThread::PdfRegenerationThread(std::vector<PdfRegenItem> items, const ConfigManager* config,
                                             DatabaseManager* db, QObject* parent)
    : QThread(parent), _items(std::move(items)), _config(config), _db(db)
{
}

// Cancels and then blocks until run() returns, so the thread object is not destroyed while it is
// running. The invoice being processed is finished first.
PdfRegenerationThread::~PdfRegenerationThread()
{
    cancel();
    wait();
}

void PdfRegenerationThread::run()
{
    const int n = static_cast<int>(_items.size());
    int success = 0;
    int errors = 0;
    for (int i = 0; i < n; ++i) {
        // Checked only between items, so an invoice already started is never cut short.
        if (_cancel || isInterruptionRequested()) // the button, or the window stopping its workers
            break;
        const PdfRegenItem& item = _items[static_cast<size_t>(i)];
        // Emitted before the work, with a 1-based position: the first invoice reports 1 of n.
        Q_EMIT progress(i + 1, n, item.ksef_number);
        try {
            if (regenerate_invoice_pdf(item, *_config, *_db).isEmpty())
                ++errors;
            else
                ++success;
        } catch (...) {
            // Also counts anything thrown that is not a std::exception, which
            // regenerate_invoice_pdf does not catch.
            ++errors;
        }
    }
    // Also emitted after a cancel, with the counts so far, so success plus errors can be less than
    // n.
    Q_EMIT finished(success, errors);
}

} // namespace mirelund

/*
 * Files invoices brought in by hand. import_zip unpacks an archive through ZipHandler, while
 * import_xmls takes loose paths; both pass each XML path through _import_files to _import_one and
 * gather the outcomes in one ImportReport. _import_one screens a file by size and namespace,
 * parses it, skips numbers already stored, copies it into the storage layout and inserts the row.
 * The free functions then work on report.imported: render_imported_pdfs makes and stores the PDFs,
 * auto_assign_imported matches buyers to JST recipients, and import_summary_text builds the
 * closing text.
 */
#include "importer/invoice_importer.h"

#include "database/assignment_manager.h"
#include "database/db_manager.h"
#include "database/jst_recipients_manager.h"
#include "parsers/pdf/pdf_generator.h"
#include "parsers/zip_handler.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"
#include "utils/user_template.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcImport, "Mirelund.importer")

constexpr int LISTED = 5; // numbers or names shown per list in the summary

QString file_name_of(const QString& path)
{
    // Cuts after the last slash or backslash, whichever is later. "a\b/c.xml" gives "c.xml"; with
    // neither separator, lastIndexOf gives -1 and the whole path is kept.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

void append_list(QString& text, const QString& heading, const QStringList& items)
{
    // An empty list adds nothing. Otherwise a heading with the count is followed by at most LISTED
    // items, and "..." when there are more, so 7 items show 5 and the dots.
    if (items.isEmpty())
        return;
    text += QStringLiteral("\n\n%1 (%2):\n").arg(heading).arg(items.size());
    text += items.mid(0, LISTED).join(QLatin1Char('\n'));
    if (items.size() > LISTED)
        text += QStringLiteral("\n...");
}

} // namespace

bool is_invoice_namespace(const QString& ns)
{
    // Exact, case-sensitive comparison with each entry of KNOWN_NAMESPACES.
    for (const KnownNamespace& k : KNOWN_NAMESPACES)
        if (ns == QLatin1String(k.uri))
            return true;
    return false;
}

QString file_stem(const QString& path)
{
    const QString name = file_name_of(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name whose only dot is its first character whole: ".xml" stays ".xml", while
    // "a.b.xml" gives "a.b".
    return dot > 0 ? name.left(dot) : name;
}

InvoiceImporter::InvoiceImporter(DatabaseManager& db, QString xml_root, QString pdf_root)
    : _db(db), _xml_root(std::move(xml_root)), _pdf_root(std::move(pdf_root))
{
}

ImportReport InvoiceImporter::import_zip(const QString& zip_path)
{
    ImportReport report;
    ZipHandler handler(_xml_root, _pdf_root); // no default tax ID: each invoice is filed under its buyer
    const ZipExtractResult extracted = handler.extract_zip(zip_path);
    if (!extracted.success) {
        // The report then carries only the handler's error and imports nothing.
        report.success = false;
        report.error = extracted.error;
        return report; // the handler removes whatever it unpacked
    }
    if (!extracted.refused.isEmpty())
        qCWarning(lcImport).noquote() << "ZIP import: left out" << extracted.refused.size() << "unsafe entries of"
                                      << zip_path;
    // Refused entries keep their archive names; too_large entries are cut to bare file names.
    report.refused = extracted.refused;
    for (const QString& name : extracted.too_large)
        report.too_large << file_name_of(name);
    const auto names_xml = [](const QString& name) {
        return name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
    };
    // True only when no XML-named entry was seen at all. An archive whose XML files were all too
    // large or refused is therefore not called empty; refused names count by a case-insensitive
    // ".xml" ending.
    report.archive_without_xml = extracted.xml_paths.isEmpty() && extracted.too_large.isEmpty() &&
                                 std::none_of(extracted.refused.begin(), extracted.refused.end(), names_xml);
    _import_files(handler, extracted.xml_paths, report);
    // Reached after the loop, whether it ended normally, was cancelled or stopped on a filing
    // error.
    handler.cleanup();
    return report;
}

ImportReport InvoiceImporter::import_xmls(const QStringList& paths)
{
    ImportReport report;
    // A handler is still needed here, because copy_to_storage files each XML under the two roots.
    ZipHandler handler(_xml_root, _pdf_root);
    _import_files(handler, paths, report);
    return report;
}

void InvoiceImporter::_import_files(ZipHandler& handler, const QStringList& paths, ImportReport& report)
{
    const int total = static_cast<int>(paths.size());
    for (int i = 0; i < total; ++i) {
        // The stop check comes before the progress call. A stop seen at i = 3 of 10 logs "after 3
        // of 10" and reports no progress for the fourth file.
        if (should_stop && should_stop()) {
            report.cancelled = true;
            qCInfo(lcImport).noquote() << QStringLiteral("Import cancelled after %1 of %2 files").arg(i).arg(total);
            return;
        }
        if (on_progress)
            on_progress(i + 1, total);
        // False means filing failed and report.error is set; the remaining files are left unread.
        if (!_import_one(handler, paths[i], report))
            return;
    }
}

bool InvoiceImporter::_import_one(ZipHandler& handler, const QString& path, ImportReport& report)
{
    // Measured before any of it is read: an oversized file is no invoice to load into memory.
    if (QFileInfo(path).size() > MAX_INVOICE_XML_SIZE) {
        qCWarning(lcImport).noquote() << "Import: left out" << path << "larger than" << MAX_INVOICE_XML_SIZE << "bytes";
        report.too_large << file_name_of(path);
        return true;
    }
    // Only the two invoice schemas count; any other XML (another schema, a request, a broken file)
    // would otherwise become an empty row under "_inne".
    if (!is_invoice_namespace(_detect_namespace(path))) {
        report.not_invoices << file_name_of(path);
        return true;
    }
    // A parse failure is reported the same way as a foreign namespace, under not_invoices.
    std::optional<Invoice> parsed = parse_invoice(path);
    if (!parsed) {
        report.not_invoices << file_name_of(path);
        return true;
    }
    Invoice inv = std::move(*parsed);
    // Without a number in the XML, the file stem is used: "ABC.xml" is stored as "ABC".
    if (inv.ksef_number.isEmpty())
        inv.ksef_number = file_stem(path);

    // A stored invoice keeps its row and its files: nothing is filed for it again.
    const DbResult<std::optional<InvoiceRow>> existing = _db.get_invoice(inv.ksef_number);
    // A failed lookup does not stop the import; the insert below then decides the outcome.
    if (existing.success && existing.value) {
        report.duplicates << inv.ksef_number;
        return true;
    }

    // The buyer becomes the owner, matching the buyer tax ID that copy_to_storage files the copy
    // under.
    inv.owner_nip = inv.buyer_nip;
    const StoredFiles stored = handler.copy_to_storage(path, QString(), inv.issue_date, inv.buyer_nip);
    if (!stored.success) {
        // A failed copy stops the whole run; invoices inserted earlier in the run stay stored.
        report.success = false;
        report.error = stored.error;
        return false;
    }
    inv.xml_path = stored.xml_path;
    inv.pdf_path = QString("");

    // The insert's outcome decides the list. Only inserted invoices go on to PDF rendering and JST
    // matching; the others appear only in the summary.
    switch (_db.add_invoice(inv, QStringLiteral("import"))) {
    case InsertStatus::inserted:
        report.imported.push_back(std::move(inv));
        break;
    case InsertStatus::already_present:
        // Stored meanwhile (another station, or the same number twice in one archive): the copy just
        // made is ours alone and is taken back.
        QFile::remove(stored.xml_path);
        report.duplicates << inv.ksef_number;
        break;
    case InsertStatus::failed:
        // The run goes on after a failed insert; only the number is noted.
        report.failed << inv.ksef_number;
        break;
    }
    return true;
}

QStringList render_imported_pdfs(DatabaseManager& db, const ConfigManager& config, std::vector<Invoice>& records,
                                 const std::function<void(int, int, const Invoice&)>& before_each)
{
    QStringList errors;
    // The template path and QR base address are read once for the whole batch.
    const QString template_path = get_pdf_template_path(config);
    const QString qr_base = kod_i_base_url(config);
    const int count = static_cast<int>(records.size());
    for (int i = 0; i < count; ++i) {
        Invoice& inv = records[static_cast<size_t>(i)];
        // A record whose XML is gone is skipped with no callback and no error entry.
        if (inv.xml_path.isEmpty() || !QFileInfo::exists(inv.xml_path))
            continue;
        if (before_each)
            before_each(i, count, inv);
        // A set, non-empty owner_nip chooses the PDF folder; otherwise buyer_nip does.
        const QString owner = inv.owner_nip && !inv.owner_nip->isEmpty() ? *inv.owner_nip : inv.buyer_nip;
        const QString folder = StoragePaths(config).get_pdf_nip_path(owner, inv.issue_date);
        const QString pdf = generate_invoice_pdf(inv, inv.xml_path, folder, true, false, template_path, qr_base);
        // Success needs both a non-empty returned path and the file on disk. A failed database
        // update is only logged, and the record's pdf_path is set all the same.
        if (!pdf.isEmpty() && QFileInfo::exists(pdf)) {
            inv.pdf_path = pdf;
            if (const DbStatus st = db.update_pdf_path(inv.ksef_number, pdf); !st.success)
                qCWarning(lcImport).noquote() << "Could not store the PDF path of" << inv.ksef_number << st.error;
        } else {
            errors << inv.ksef_number;
            qCWarning(lcImport).noquote() << QStringLiteral("PDF generation failed for %1").arg(inv.ksef_number);
        }
    }
    return errors;
}

int auto_assign_imported(DatabaseManager& db, const std::vector<Invoice>& records)
{
    // Returns 0 early when there are no records, the recipients cannot be read or there are none.
    if (records.empty())
        return 0;
    JSTRecipientsManager recipients_store(db);
    const DbResult<std::vector<RecipientRow>> recipients = recipients_store.get_all_recipients();
    if (!recipients.success || recipients.value.empty())
        return 0;
    std::vector<MatchCandidate> candidates;
    candidates.reserve(records.size());
    // Each candidate pairs the KSeF number with the buyer tax ID; auto_match_recipients does the
    // matching.
    for (const Invoice& inv : records)
        candidates.push_back({inv.ksef_number, inv.buyer_nip});
    AssignmentManager assignments(db);
    const DbResult<int> matched = assignments.auto_match_recipients(candidates, recipients.value);
    if (!matched.success) {
        // A failure is logged at debug level only and counts as zero assignments.
        qCDebug(lcImport).noquote() << "JST auto-assignment after import failed:" << matched.error;
        return 0;
    }
    return matched.value;
}

QString import_summary_text(const ImportReport& report, const QString& source, const QStringList& pdf_errors,
                            int assigned)
{
    QString text;
    // The cancel notice comes first, then the imported count and the empty-archive note, then the
    // skipped lists in a fixed order.
    if (report.cancelled)
        text = QStringLiteral("Import przerwany.\n\n");
    text += QStringLiteral("Zaimportowano %1 faktur z %2.").arg(report.imported.size()).arg(source);
    if (report.archive_without_xml)
        text += QStringLiteral("\n\nArchiwum ZIP nie zawiera żadnych plików XML.");
    append_list(text, QStringLiteral("Pominięto faktury już zapisane w bazie"), report.duplicates);
    append_list(text, QStringLiteral("Pominięto pliki, które nie są fakturą FA (2)/FA (3)"), report.not_invoices);
    append_list(text, QStringLiteral("Pominięto pliki większe niż %1").arg(data_size_text(MAX_INVOICE_XML_SIZE)),
                report.too_large);
    append_list(text,
                QStringLiteral("Pominięto niebezpieczne wpisy archiwum ZIP (ścieżka z „..”, ścieżka bezwzględna, "
                               "dowiązanie lub powtórzona nazwa)"),
                report.refused);
    append_list(text, QStringLiteral("Błędy zapisu do bazy"), report.failed);
    // PDF errors are listed with at most LISTED numbers, and no "..." is added after them.
    if (!pdf_errors.isEmpty()) {
        text += QStringLiteral("\n\nBłędy generowania PDF (%1):\n").arg(pdf_errors.size());
        text += pdf_errors.mid(0, LISTED).join(QLatin1Char('\n'));
    }
    // Only a positive count adds the assignment line.
    if (assigned > 0)
        text += QStringLiteral("\n\nAutomatycznie przypisano odbiorców do %1 faktur.").arg(assigned);
    return text;
}

} // namespace mirelund

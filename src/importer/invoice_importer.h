#pragma once
// Import of invoice files brought in by hand (one ZIP archive or loose XML files): reading, filing in
// the NIP storage layout and storing, then the PDFs, the JST matching and the summary text. Widget-free,
// so the workers and the window only drive it.
#include "parsers/xml_parser.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace mirelund {

class ConfigManager;
class DatabaseManager;
class ZipHandler;

// What one import run did. `imported` holds only invoices that are new to the store.
struct ImportReport
{
    bool success = true;
    QString error; // failure text when !success; what was stored before the failure stays
    std::vector<Invoice> imported;
    QStringList duplicates;           // KSeF numbers already stored: row and files left as they were
    QStringList not_invoices;         // file names that are no FA (2)/FA (3) invoice
    QStringList too_large;            // file names larger than an invoice may be, left unread
    QStringList refused;              // archive entries left out: unsafe path, link or repeated name
    bool archive_without_xml = false; // the archive holds no XML file at all
    QStringList failed;               // KSeF numbers whose insert failed
    bool cancelled = false;           // stopped between two files
};

// True for the target namespace of the FA (2) or FA (3) schema.
bool is_invoice_namespace(const QString& ns);

// The number an imported file is stored under when its name is no KSeF number: the file name without
// its extension (a leading dot does not start an extension).
QString file_stem(const QString& path);

class InvoiceImporter
{
public:
    InvoiceImporter(DatabaseManager& db, QString xml_root, QString pdf_root);

    // Called before each file is read, current counting from 1.
    std::function<void(int current, int total)> on_progress;
    // Asked before each file; true stops the run there.
    std::function<bool()> should_stop;

    ImportReport import_zip(const QString& zip_path);
    ImportReport import_xmls(const QStringList& paths);

private:
    void _import_files(ZipHandler& handler, const QStringList& paths, ImportReport& report);
    // False with report.error set when filing failed (the run stops).
    bool _import_one(ZipHandler& handler, const QString& path, ImportReport& report);

    DatabaseManager& _db;
    QString _xml_root;
    QString _pdf_root;
};

// Renders the PDF of each imported record into its owner's PDF folder (an existing PDF of that number is
// reused), stores its path and sets the record's pdf_path. `before_each` runs before each record that
// still has its XML (index from 0, count). Returns the KSeF numbers whose PDF could not be made.
QStringList render_imported_pdfs(DatabaseManager& db, const ConfigManager& config, std::vector<Invoice>& records,
                                 const std::function<void(int index, int count, const Invoice&)>& before_each = {});

// Assigns each imported invoice without an assignment to the active JST recipient with its buyer's tax
// ID. The number of new assignments; any failure counts as none.
int auto_assign_imported(DatabaseManager& db, const std::vector<Invoice>& records);

// The text of the closing information box.
QString import_summary_text(const ImportReport& report, const QString& source, const QStringList& pdf_errors,
                            int assigned);

} // namespace mirelund

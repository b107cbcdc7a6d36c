#pragma once
// The PDF step of an import, off the GUI thread: a large invoice must not freeze the window.
#include "importer/invoice_importer.h"

#include <QMetaType>
#include <QStringList>
#include <QThread>
#include <vector>

namespace mirelund {

class ConfigManager;
class DatabaseManager;

// What the PDF step did. `records` are the imported records with pdf_path set where a PDF exists.
struct ImportPdfResult
{
    std::vector<Invoice> records;
    QStringList errors;       // KSeF numbers whose PDF could not be made
    QStringList not_rendered; // KSeF numbers left without a try because the step was cancelled
    bool cancelled = false;
};

// Renders the PDFs of imported records one after another and stores their paths. A cancel
// (requestInterruption) takes effect before the next invoice; `pdfs_finished` comes exactly once.
class ImportPdfThread : public QThread
{
    Q_OBJECT
public:
    ImportPdfThread(std::vector<Invoice> records, DatabaseManager* db, const ConfigManager* config,
                    QObject* parent = nullptr);
    // A worker still running when its owner goes away is stopped before its next invoice and waited for.
    ~ImportPdfThread() override;

Q_SIGNALS:
    // Before each invoice; current counts from 1.
    void progress(int current, int total, const QString& ksef_number);
    void pdfs_finished(const mirelund::ImportPdfResult& result);

protected:
    void run() override;

private:
    std::vector<Invoice> _records;
    DatabaseManager* _db;
    const ConfigManager* _config;
};

} // namespace mirelund

Q_DECLARE_METATYPE(mirelund::ImportPdfResult)

/*
 * Renders the PDFs of imported records on a worker thread, one record at a time, and reports
 * failures, unrendered records and cancellation in a single result. The constructor takes the
 * records by value, run writes each rendered copy back over its record, and the finished records
 * travel out inside the result.
 */
#include "gui/import_pdf_thread.h"

#include <QLoggingCategory>

namespace mirelund {

namespace {
Q_LOGGING_CATEGORY(lcImportPdf, "Mirelund.gui.import")
}

ImportPdfThread::ImportPdfThread(std::vector<Invoice> records, DatabaseManager* db, const ConfigManager* config,
                                 QObject* parent)
    : QThread(parent), _records(std::move(records)), _db(db), _config(config)
{
    // Function-local static, so the result type is registered for queued signals once, at the
    // first construction.
    static const int registered = qRegisterMetaType<mirelund::ImportPdfResult>("mirelund::ImportPdfResult");
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("ImportPdfThread"));
}

ImportPdfThread::~ImportPdfThread()
{
    requestInterruption();
    wait();
}

void ImportPdfThread::run()
{
    ImportPdfResult result;
    const int total = static_cast<int>(_records.size());
    for (int i = 0; i < total; ++i) {
        Invoice& inv = _records[static_cast<size_t>(i)];
        if (isInterruptionRequested()) {
            result.cancelled = true;
            // After a cancel the loop keeps going only to list every remaining KSeF number as not
            // rendered.
            result.not_rendered << inv.ksef_number;
            continue;
        }
        Q_EMIT progress(i + 1, total, inv.ksef_number);
        // One record at a time, so a cancel is honoured between two invoices.
        std::vector<Invoice> one{inv};
        try {
            result.errors << render_imported_pdfs(*_db, *_config, one);
            // The rendered copy replaces the record so its PDF path reaches the result; on an
            // exception the record keeps its earlier state.
            inv = std::move(one.front());
        } catch (const std::exception& e) {
            result.errors << inv.ksef_number;
            qCWarning(lcImportPdf).noquote() << "PDF generation failed for" << inv.ksef_number << e.what();
        }
    }
    if (result.cancelled)
        qCInfo(lcImportPdf).noquote() << "PDF step cancelled;" << result.not_rendered.size()
                                      << "invoices left without a PDF";
    result.records = std::move(_records);
    Q_EMIT pdfs_finished(result);
}

} // namespace mirelund

/*
 * Shared worker body for ZIP and XML imports: each subclass passes a job that calls one importer
 * method, and run executes it on the worker thread with the importer's progress and stop hooks
 * tied to Qt signals and thread interruption. A run ends with either import_finished or error,
 * never both.
 */
#include "gui/import_threads.h"

#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QLoggingCategory>

namespace mirelund {

namespace {
Q_LOGGING_CATEGORY(lcImportThread, "Mirelund.gui.import")
}

// Storage roots are resolved from the config here, on the constructing thread; the config pointer
// itself is not kept.
ImportThread::ImportThread(Job job, DatabaseManager* db, ConfigManager* config, QObject* parent)
    : QThread(parent), _job(std::move(job)), _db(db), _xml_root(StoragePaths(*config).get_xml_storage_path()),
      _pdf_root(StoragePaths(*config).get_pdf_storage_path())
{
    static const int registered = qRegisterMetaType<mirelund::ImportReport>("mirelund::ImportReport");
    Q_UNUSED(registered);
}

ImportThread::~ImportThread()
{
    requestInterruption();
    wait();
}

void ImportThread::run()
{
    InvoiceImporter importer(*_db, _xml_root, _pdf_root);
    importer.on_progress = [this](int current, int total) { Q_EMIT progress(current, total); };
    // The importer polls this, so requestInterruption, which the destructor also sends, stops it
    // at the next file.
    importer.should_stop = [this] { return isInterruptionRequested(); };
    ImportReport report;
    try {
        report = _job(importer);
    } catch (const std::exception& e) {
        report.success = false;
        report.error = QString::fromUtf8(e.what());
    }
    if (!report.success) {
        qCWarning(lcImportThread).noquote() << objectName() << "failed:" << report.error;
        Q_EMIT error(report.error);
        return;
    }
    Q_EMIT import_finished(report);
}

LoadingThread::LoadingThread(const QString& zip_path, DatabaseManager* db, ConfigManager* config, QObject* parent)
    : ImportThread([zip_path](InvoiceImporter& importer) { return importer.import_zip(zip_path); }, db, config, parent)
{
    setObjectName(QStringLiteral("LoadingThread"));
}

XmlLoadingThread::XmlLoadingThread(const QStringList& xml_paths, DatabaseManager* db, ConfigManager* config,
                                   QObject* parent)
    : ImportThread([xml_paths](InvoiceImporter& importer) { return importer.import_xmls(xml_paths); }, db, config,
                   parent)
{
    setObjectName(QStringLiteral("XmlLoadingThread"));
}

} // namespace mirelund

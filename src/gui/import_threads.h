#pragma once
// The workers of a ZIP or XML import: read, file and store off the GUI thread, report back by signals.
#include "importer/invoice_importer.h"

#include <QMetaType>
#include <QThread>
#include <functional>

namespace mirelund {

class ConfigManager;
class DatabaseManager;

// Shared run of both workers. `import_finished` carries the whole report (the imported records and
// what was skipped); `error` is sent instead when the run stops on a failure. Each at most once.
class ImportThread : public QThread
{
    Q_OBJECT
public:
    // A worker still running when its owner goes away is stopped at the next file and waited for.
    ~ImportThread() override;

Q_SIGNALS:
    void progress(int current, int total);
    void import_finished(const mirelund::ImportReport& report);
    void error(const QString& message);

protected:
    using Job = std::function<ImportReport(InvoiceImporter&)>;
    // The job holds its own copy of the input, so the run never reaches into a subclass being destroyed.
    ImportThread(Job job, DatabaseManager* db, ConfigManager* config, QObject* parent);
    void run() override;

private:
    Job _job;
    DatabaseManager* _db;
    QString _xml_root;
    QString _pdf_root;
};

// Imports the invoice XML files of one ZIP archive.
class LoadingThread : public ImportThread
{
    Q_OBJECT
public:
    LoadingThread(const QString& zip_path, DatabaseManager* db, ConfigManager* config, QObject* parent = nullptr);
};

// Imports a list of invoice XML files, in the given order.
class XmlLoadingThread : public ImportThread
{
    Q_OBJECT
public:
    XmlLoadingThread(const QStringList& xml_paths, DatabaseManager* db, ConfigManager* config,
                     QObject* parent = nullptr);
};

} // namespace mirelund

Q_DECLARE_METATYPE(mirelund::ImportReport)

/*
 * Runs the start-up invoice read off the GUI thread. run() reports half-way progress, then calls
 * the injected loader on the database manager. On failure it logs and emits error, and
 * finished_loading is not emitted. On success it wraps the rows for sharing, logs the elapsed
 * milliseconds, reports completion and emits finished_loading.
 */
#include "gui/main_window/data_loading_thread.h"
#include "utils/logger.h"

#include <QElapsedTimer>

namespace mirelund {

DataLoadingThread::DataLoadingThread(DatabaseManager* db, InvoiceLoader load, QObject* parent)
    : QThread(parent), _db(db), _load(std::move(load))
{
    setObjectName(QStringLiteral("DataLoadingThread"));
}

void DataLoadingThread::run()
{
    Q_EMIT progress(QStringLiteral("Ładowanie faktur z bazy..."), 50, 100);
    QElapsedTimer t;
    t.start();
    DbResult<std::vector<InvoiceRow>> result = _load(*_db);
    if (!result.success) {
        qCCritical(lcMirelund).noquote() << "Data loading failed in thread: " + result.error;
        Q_EMIT error(result.error);
        return;
    }
    // The loaded vector is moved into the shared row form, so the rows are handed to the signal
    // without a second copy of the vector.
    InvoiceRows rows = share_rows(std::move(result.value));
    qCInfo(lcMirelund).noquote()
        << QStringLiteral("[PERF] DataLoadingThread: %1 invoices loaded in %2ms").arg(rows.size()).arg(t.elapsed());
    Q_EMIT progress(QStringLiteral("Gotowe"), 100, 100);
    Q_EMIT finished_loading(rows);
}

} // namespace mirelund

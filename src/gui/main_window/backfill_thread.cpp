/*
 * Runs DatabaseManager::backfill_recipient_data on a worker thread and reports the number of
 * updated rows through done. It passes a callback that parses each XML path into a partial
 * InvoiceRecord.
 */
#include "gui/main_window/backfill_thread.h"
#include "database/db_manager.h"
#include "parsers/xml_parser.h"
#include "utils/logger.h"

#include <QElapsedTimer>

namespace mirelund {

BackfillThread::BackfillThread(DatabaseManager* db, QObject* parent) : QThread(parent), _db(db)
{
    setObjectName(QStringLiteral("BackfillThread"));
}

void BackfillThread::run()
{
    QElapsedTimer t;
    t.start();
    const DbResult<int> updated = _db->backfill_recipient_data([](const QString& xml_path) {
        // A file that does not parse gives an empty optional.
        std::optional<InvoiceRecord> record;
        if (const std::optional<Invoice> inv = parse_invoice(xml_path)) {
            // The back-fill reads only the recipient and the seller's address.
            record.emplace();
            record->ksef_number = inv->ksef_number;
            record->recipient_name = inv->recipient_name;
            record->recipient_nip = inv->recipient_nip;
            record->seller_address = inv->seller_address;
        }
        return record;
    });
    // done still fires on failure, with 0, so a listener always gets exactly one signal per run.
    if (!updated.success) {
        qCWarning(lcMirelund).noquote() << "[DB] Backfill skipped (will retry next start): " + updated.error;
        Q_EMIT done(0);
        return;
    }
    // The timing is logged only when at least one row changed.
    if (updated.value > 0)
        qCInfo(lcMirelund).noquote()
            << QStringLiteral("[PERF] Backfill: %1 invoices updated in %2ms").arg(updated.value).arg(t.elapsed());
    Q_EMIT done(updated.value);
}

} // namespace mirelund

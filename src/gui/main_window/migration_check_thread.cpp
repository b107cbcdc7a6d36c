/*
 * Runs the storage-migration check off the GUI thread. run() asks check_storage_migrations for an
 * offer and turns the offer's JSON info into a QVariantMap: "count" becomes a 64-bit integer and
 * "nips" becomes a string list. It then emits migration_needed. An exception is only logged.
 */
#include "gui/main_window/migration_check_thread.h"
#include "database/db_manager.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_migration.h"

namespace mirelund {

MigrationCheckThread::MigrationCheckThread(DatabaseManager* db, ConfigManager* config, QObject* parent)
    : QThread(parent), _db(db), _config(config)
{
    setObjectName(QStringLiteral("MigrationCheckThread"));
}

void MigrationCheckThread::run()
{
    try {
        // An empty optional means no migration is due; in that case only check_complete goes out.
        if (const std::optional<MigrationOffer> offer = check_storage_migrations(*_db, *_config)) {
            QVariantMap data;
            if (offer->info.contains("count"))
                data.insert(QStringLiteral("count"), offer->info["count"].get<qint64>());
            if (offer->info.contains("nips")) {
                QStringList nips;
                for (const Json& n : offer->info["nips"])
                    nips << json_text(n);
                data.insert(QStringLiteral("nips"), nips);
            }
            Q_EMIT migration_needed(offer->kind, data);
        }
    } catch (const std::exception& e) {
        qCWarning(lcMirelund).noquote() << "Migration check failed in thread:" << e.what();
    }
    // This sits outside the try, so listeners get it after a found offer, after no offer and after
    // a failure alike.
    Q_EMIT check_complete();
}

} // namespace mirelund

#pragma once
#include <QThread>
#include <QVariantMap>

namespace mirelund {

class ConfigManager;
class DatabaseManager;

// Tests which storage-layout migration is due; reports "migration_needed" for the first one, then
// "check_complete" exactly once. Uses its own connection of the store (one per thread).
class MigrationCheckThread : public QThread
{
    Q_OBJECT
public:
    MigrationCheckThread(DatabaseManager* db, ConfigManager* config, QObject* parent = nullptr);

Q_SIGNALS:
    void migration_needed(const QString& kind, const QVariantMap& data);
    void check_complete();

protected:
    void run() override;

private:
    DatabaseManager* _db;
    ConfigManager* _config;
};

} // namespace mirelund

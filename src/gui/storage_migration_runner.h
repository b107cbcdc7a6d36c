#pragma once
#include "utils/json.h"
#include "utils/storage_migration.h"

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace mirelund {

class ConfigManager;
class DatabaseManager;

// The user-facing side of the migrations: confirmation, progress box, summary. Runs on the GUI thread.
class StorageMigrationRunner
{
public:
    // ask: (title, text) -> true for "Tak"; overridable so tests answer without a box.
    using AskFn = std::function<bool(const QString&, const QString&)>;

    StorageMigrationRunner(QWidget* parent, DatabaseManager& db, ConfigManager& config,
                           std::function<void()> reload_list);

    void run(const QString& kind, const Json& info);

    void _migrate_to_yyyymm_structure();
    void _migrate_to_split_storage();
    void _migrate_to_nip_structure();
    void _migrate_network_files_to_local();
    void _migrate_pdf_to_subfolder(const QStringList& nips);

    AskFn ask;
    std::function<void(const QString&, const QString&, bool warning)> inform;
    bool show_progress = true;

private:
    QWidget* _parent;
    DatabaseManager& _db;
    ConfigManager& _config;
    std::function<void()> _reload;
};

} // namespace mirelund

Q_DECLARE_METATYPE(mirelund::Json)

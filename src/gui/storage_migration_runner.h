#pragma once
#include "gui/user_interaction.h"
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
    StorageMigrationRunner(QWidget* parent, DatabaseManager& db, ConfigManager& config,
                           std::function<void()> reload_list, UserInteraction& ui = desktop_user_interaction());

    void run(const QString& kind, const Json& info);

    void _migrate_to_yyyymm_structure();
    void _migrate_to_split_storage();
    void _migrate_to_nip_structure();
    void _migrate_network_files_to_local();
    void _migrate_pdf_to_subfolder(const QStringList& nips);

    bool show_progress = true;

private:
    // The confirmation before a migration: information icon, "Tak" the default.
    bool _ask(const QString& title, const QString& text);

    QWidget* _parent;
    UserInteraction& _ui;
    DatabaseManager& _db;
    ConfigManager& _config;
    std::function<void()> _reload;
};

} // namespace mirelund

Q_DECLARE_METATYPE(mirelund::Json)

#pragma once
// Start-up after the window is built and the way out: the start-up workers (migration check, first
// load with its retries, backfill) and the barrier that releases the splash, the storage-migration
// offer, the tell-once notice about a damaged settings file, the workers that hold the store and how
// they are stopped, the close (to the tray or a real quit) with its shutdown steps, and the restart.
// It fills the invoice table through InvoiceTablePart; everything else of the window it reaches
// through WindowContext and its Needs.
#include "database/db_manager.h"
#include "gui/main_window/backfill_thread.h"
#include "gui/main_window/data_loading_thread.h"
#include "gui/main_window/main_window_services.h"
#include "gui/main_window/migration_check_thread.h"
#include "gui/main_window/shutdown_steps.h"
#include "gui/main_window/startup_logic.h"
#include "gui/main_window/window_context.h"

#include <QObject>
#include <QVariantMap>
#include <functional>

class QCloseEvent;
class QSystemTrayIcon;

namespace mirelund {

class InvoiceTablePart;
class SplashScreen;

// Shows message on the splash while it is up (processes pending events).
void show_splash_message(SplashScreen* splash, const QString& message);

class LifecyclePart : public QObject
{
    Q_OBJECT
public:
    struct Needs
    {
        // Counts the stores the window adopted: a worker's result of an older store is left out.
        std::function<int()> store_generation;
        // The workers of the other parts that hold the store (import, PDF batch).
        std::function<QList<NamedThread>()> part_workers;
        // After the first load: the command-line file, then the files handed over meanwhile.
        std::function<void(const QString& auto_load_file)> open_first_files;
        std::function<void()> ksef_auto_start;
        std::function<void()> stop_polling;
        // The tray icon; null without a tray host (closing the window then quits).
        std::function<QSystemTrayIcon*()> tray;
        // Window geometry, columns and filters kept for the next run.
        std::function<void()> save_view_state;
    };

    LifecyclePart(WindowContext context, const MainWindowServices& services, SplashScreen* splash,
                  const QString& auto_load_file, InvoiceTablePart& table, Needs needs, QObject* parent = nullptr);

    // Tells the user once, over the shown window, that the settings file was damaged and kept aside.
    void _tell_settings_file_problem();
    void _start_background_init();
    static void _extract_pomoc_folder(const std::function<void()>& ensure);
    void _check_init_complete();
    void _force_init_complete();
    void _check_loading_ready();
    void _on_data_loaded(const InvoiceRows& rows);
    void _on_data_error(const QString& error);
    void _retry_data_load();
    void _on_backfill_done(int count);
    void _on_migration_complete();
    void _handle_migration_request(const QString& migration_type, const QVariantMap& data);

    // Every worker thread that reads or writes the store, running or not. A new worker that holds the
    // store is added here, and the quit, the storage change and the window's end then stop it.
    QList<NamedThread> _store_workers() const;
    // Asks each store worker to stop and waits for it; wait_ms < 0 waits until it has ended.
    void _stop_store_workers(int wait_ms = -1);

    // A real quit: the window closes without going to the tray.
    void _quit_app();
    // A new process of the program, then the real quit.
    void _restart_app();
    // The window's close: to the tray when there is one and the settings ask for it, else the
    // shutdown steps and the end of the process.
    void close_event(QCloseEvent* event);

    bool init_complete() const { return _init_complete; }
    bool data_loaded() const { return _data_loaded; }
    int pending_threads() const { return _pending_threads; }
    int data_load_retries() const { return _data_load_retries; }
    // Set by a real quit (and the update hand-off): the next close does not go to the tray.
    void set_force_quit() { _force_quit = true; }
    // True once the shutdown steps began: print runs stop before their next invoice.
    bool quitting() const { return _quitting; }

private:
    void _close_splash();
    void _release_load_share();
    void _start_backfill();
    UserInteraction& _ui() const { return *_services.ui; }

    WindowContext _ctx;
    const MainWindowServices& _services;
    SplashScreen* _splash;
    QString _auto_load_file;
    InvoiceTablePart& _table;
    Needs _needs;

    StartupBarrier _barrier;
    LoadRetryPolicy _retry_policy;
    bool _init_complete = false;
    bool _force_quit = false;
    bool _quitting = false;
    int _pending_threads = StartupBarrier::JOBS;
    bool _data_loaded = false;
    int _data_load_retries = 0;
    MigrationCheckThread* _migration_thread = nullptr;
    DataLoadingThread* _data_thread = nullptr;
    BackfillThread* _backfill_thread = nullptr;
};

} // namespace mirelund

// Start-up workers and their barrier, the first load, the migration offer, and the way out.
#include "gui/main_window/lifecycle_part.h"
#include "gui/main_window/invoice_table_part.h"
#include "gui/splash_screen.h"
#include "gui/storage_migration_runner.h"
#include "utils/config_manager.h"
#include "utils/logger.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <thread>

namespace mirelund {

// Callers may pass a null splash or one that has already closed; in both cases the message is
// dropped, so later steps of the start can call this without checking.
void show_splash_message(SplashScreen* splash, const QString& message)
{
    if (splash && splash->isVisible())
        splash->show_message(message); // processes pending events
}

// The table is held by reference and must outlive this part; the start-up splash may be null.
LifecyclePart::LifecyclePart(WindowContext context, const MainWindowServices& services, SplashScreen* splash,
                             const QString& auto_load_file, InvoiceTablePart& table, Needs needs, QObject* parent)
    : QObject(parent), _ctx(context), _services(services), _splash(splash), _auto_load_file(auto_load_file),
      _table(table), _needs(std::move(needs))
{
}

void LifecyclePart::_tell_settings_file_problem()
{
    // Empty when the settings file was read without trouble, and then nothing is logged or shown.
    const auto problem = _ctx.settings().file_problem();
    if (!problem)
        return;
    // An empty kept-copy path is logged as "(no copy)".
    qCWarning(lcMirelund).noquote() << "Settings file unusable or partly of the wrong type, kept as"
                                    << (problem->kept_copy.isEmpty() ? QStringLiteral("(no copy)")
                                                                     : problem->kept_copy);
    const auto [title, text] = settings_problem_notice(*problem);
    _ui().warn(_ctx.window, title, text);
}

void LifecyclePart::_extract_pomoc_folder(const std::function<void()>& ensure)
{
    // Runs on a detached std::thread, where an exception left uncaught would call std::terminate,
    // so every std::exception is caught and only logged at debug level. A null ensure does
    // nothing.
    try {
        if (ensure)
            ensure();
    } catch (const std::exception& e) {
        qCDebug(lcMirelund).noquote() << "_extract_pomoc_folder: " + QString::fromLocal8Bit(e.what());
    }
}

// ----- start-up workers and the barrier ----------------------------------------------------------

void LifecyclePart::_start_background_init()
{
    // The count of start-up jobs still outstanding; each release below refreshes it from the
    // barrier.
    _pending_threads = StartupBarrier::JOBS;
    // The workers belong to the window, as long as the store they read.
    QObject* owner = _ctx.window;
    show_splash_message(_splash, QStringLiteral("Sprawdzanie migracji..."));
    _migration_thread = new MigrationCheckThread(&_ctx.db(), &_ctx.settings(), owner);
    // Results of a store that was replaced meanwhile are left out, or read again from the store in use.
    const int generation = _needs.store_generation();
    connect(_migration_thread, &MigrationCheckThread::migration_needed, this,
            [this, generation](const QString& kind, const QVariantMap& data) {
                // A migration request from a replaced store is dropped, not read again.
                if (generation == _needs.store_generation())
                    _handle_migration_request(kind, data);
            });
    // The completion signal carries no generation check, so the migration share of the barrier is
    // always released.
    connect(_migration_thread, &MigrationCheckThread::check_complete, this, &LifecyclePart::_on_migration_complete);
    _migration_thread->start();

    show_splash_message(_splash, QStringLiteral("Ładowanie faktur..."));
    _data_thread = new DataLoadingThread(&_ctx.db(), _services.load_invoices, owner);
    connect(_data_thread, &DataLoadingThread::progress, this,
            [this](const QString& message, int, int) { show_splash_message(_splash, message); });
    // Rows from a replaced store are thrown away, and _retry_data_load reads the store in use
    // synchronously.
    connect(_data_thread, &DataLoadingThread::finished_loading, this, [this, generation](const InvoiceRows& rows) {
        if (generation == _needs.store_generation())
            _on_data_loaded(rows);
        else
            _retry_data_load();
    });
    connect(_data_thread, &DataLoadingThread::error, this, [this, generation](const QString& error) {
        if (generation == _needs.store_generation())
            _on_data_error(error);
        else
            _retry_data_load();
    });
    _data_thread->start();

    // A daemon thread: the start never waits for it and it does not keep the process alive.
    std::thread([ensure = _services.ensure_pomoc_extracted] {
        QThread::currentThread()->setObjectName(QStringLiteral("PomocExtract"));
        _extract_pomoc_folder(ensure);
    }).detach();

    _table.show_start_controls();
    // A negative delay turns KSeF auto-start off; zero or more schedules it.
    if (_services.ksef_auto_start_ms >= 0)
        QTimer::singleShot(_services.ksef_auto_start_ms, this, [this] { _needs.ksef_auto_start(); });
    // A fallback after 10 s, so the splash closes and the table shows even when a worker never
    // reports.
    QTimer::singleShot(10000, this, &LifecyclePart::_force_init_complete);
}

void LifecyclePart::_check_init_complete()
{
    // _init_complete latches, so this body runs at most once, and only after the barrier reports
    // that it is complete.
    if (_init_complete || !_barrier.take_completion())
        return;
    _init_complete = true;
    // The splash closes 300 ms later rather than at once.
    if (_splash)
        QTimer::singleShot(300, this, &LifecyclePart::_close_splash);
}

void LifecyclePart::_close_splash()
{
    if (_splash && _splash->isVisible())
        _splash->finish(_ctx.window);
}

void LifecyclePart::_force_init_complete()
{
    // On timeout the barrier is forced complete and its completion consumed, so a later
    // _check_init_complete finds _init_complete set and does nothing.
    if (!_init_complete) {
        qCWarning(lcMirelund) << "Init timeout - forcing complete";
        _barrier.force();
        _barrier.take_completion();
        _init_complete = true;
        if (_splash)
            _splash->finish(_ctx.window);
    }
    // This runs even when the start finished in time: a table still on its loading screen after 10
    // s is shown and marked loaded, and filters are applied only when rows exist.
    if (_table.loading_shown()) {
        _table.show_table();
        _data_loaded = true;
        if (!_table.model().all_rows().empty())
            _table._apply_all_filters();
    }
}

void LifecyclePart::_check_loading_ready()
{
    if (!_data_loaded)
        return;
    if (_table.loading_shown()) {
        _table.show_table();
        qCInfo(lcMirelund) << "[PERF] Table revealed (data loaded)";
    }
    // Filters are applied on each load, including retries, even when the table was already
    // showing.
    _table._apply_all_filters();
}

void LifecyclePart::_release_load_share()
{
    // The pending count is refreshed only when release returns true; the barrier is rechecked
    // either way. This path runs again after each retry, so repeated releases of first_load reach
    // the barrier.
    if (_barrier.release(StartupBarrier::first_load))
        _pending_threads = _barrier.pending();
    _check_init_complete();
}

void LifecyclePart::_on_data_loaded(const InvoiceRows& rows)
{
    qCInfo(lcMirelund).noquote() << QStringLiteral("[PERF] _on_data_loaded: %1 invoices received").arg(rows.size());
    show_splash_message(_splash, QStringLiteral("Renderowanie tabeli..."));
    _table.take_loaded_rows(rows);
    _data_loaded = true;
    _check_loading_ready();

    // The member is cleared before scheduling, so a second _on_data_loaded after a retry passes an
    // empty path and the file is not imported twice.
    const QString path = _auto_load_file;
    _auto_load_file.clear(); // imported at most once
    // The command-line file first, then any file a later start handed over meanwhile.
    QTimer::singleShot(500, this, [this, path] { _needs.open_first_files(path); });
    // Backfill waits for the first load; _start_backfill's guard keeps retries from starting a
    // second one.
    _start_backfill();
    _release_load_share();
}

void LifecyclePart::_start_backfill()
{
    if (_backfill_thread)
        return; // once per start
    _backfill_thread = new BackfillThread(&_ctx.db(), _ctx.window);
    connect(_backfill_thread, &BackfillThread::done, this, &LifecyclePart::_on_backfill_done);
    _backfill_thread->start();
}

void LifecyclePart::_on_data_error(const QString& error)
{
    qCCritical(lcMirelund).noquote() << "Data loading failed: " + error;
    // Only errors the policy accepts are retried, and the policy's retry count is copied for the
    // log line.
    if (_retry_policy.should_retry(error)) {
        _data_load_retries = _retry_policy.retries;
        qCInfo(lcMirelund).noquote()
            << QStringLiteral("[NetDB] Data load locked, scheduling retry %1/3 in 3s").arg(_data_load_retries);
        // The load share is released even while a retry is pending, so the splash can close before
        // the retry finishes.
        _release_load_share();
        QTimer::singleShot(LoadRetryPolicy::DELAY_MS, this, &LifecyclePart::_retry_data_load);
        return;
    }
    // When no retry is allowed, the table is emptied and marked loaded so the loading screen goes
    // away, and the error appears in the status bar.
    _table.clear_rows();
    _data_loaded = true;
    _check_loading_ready();
    _ctx.status_bar->showMessage(QStringLiteral("Błąd: ") + error);
    _release_load_share();
}

void LifecyclePart::_retry_data_load()
{
    // This load runs synchronously on the calling thread rather than on a worker.
    DbResult<std::vector<InvoiceRow>> result = _services.load_invoices(_ctx.db());
    if (!result.success) {
        qCWarning(lcMirelund).noquote() << "[NetDB] Data load retry failed: " + result.error;
        // A failed retry goes back through _on_data_error, which may schedule yet another retry as
        // the policy allows.
        _on_data_error(result.error);
        return;
    }
    const InvoiceRows rows = share_rows(std::move(result.value));
    _on_data_loaded(rows);
    qCInfo(lcMirelund).noquote() << QStringLiteral("[NetDB] Data load retry succeeded: %1 invoices").arg(rows.size());
}

void LifecyclePart::_on_backfill_done(int count)
{
    // A count of zero leaves the table as it is; any positive count reloads it.
    if (count > 0) {
        qCInfo(lcMirelund).noquote()
            << QStringLiteral("[DB] Backfill updated %1 invoices — refreshing table").arg(count);
        _table._refresh_data();
    }
}

void LifecyclePart::_on_migration_complete()
{
    // The share is released even when the migration check found work to do; the migration itself
    // runs later, outside the barrier.
    if (_barrier.release(StartupBarrier::migration_check))
        _pending_threads = _barrier.pending();
    _check_init_complete();
}

void LifecyclePart::_handle_migration_request(const QString& migration_type, const QVariantMap& data)
{
    // Kinds outside this list are ignored silently.
    static const QStringList known = {"yyyymm", "split_storage", "nip_storage", "local_files", "pdf_subfolder"};
    if (!known.contains(migration_type))
        return;
    QTimer::singleShot(500, this, [this, migration_type, data] {
        qCInfo(lcWindow).noquote() << "Storage migration due:" << migration_type;
        Json info = Json::object();
        // Only the "nips" entry of data is passed on, as a JSON array of strings; every other key
        // is dropped.
        if (data.contains(QStringLiteral("nips"))) {
            Json nips = Json::array();
            for (const QString& n : data.value(QStringLiteral("nips")).toStringList())
                nips.push_back(ustr(n));
            info["nips"] = nips;
        }
        // The runner refreshes the table through its callback when a migration changes stored
        // files.
        StorageMigrationRunner runner(_ctx.window, _ctx.db(), _ctx.settings(), [this] { _table._refresh_data(); },
                                      _ctx.user());
        runner.run(migration_type, info);
    });
}

// ----- the store's workers -----------------------------------------------------------------------

QList<NamedThread> LifecyclePart::_store_workers() const
{
    // Stopping follows this order: the migration check, the data load, the other parts' workers,
    // then backfill.
    QList<NamedThread> workers = {{QStringLiteral("_migration_thread"), _migration_thread},
                                  {QStringLiteral("_data_thread"), _data_thread}};
    workers.append(_needs.part_workers());
    workers.append({QStringLiteral("_backfill_thread"), _backfill_thread});
    return workers;
}

void LifecyclePart::_stop_store_workers(int wait_ms)
{
    const QList<NamedThread> workers = _store_workers();
    // With no worker running, stop_threads is skipped and nothing is logged.
    if (std::none_of(workers.begin(), workers.end(),
                     [](const NamedThread& n) { return n.thread && n.thread->isRunning(); }))
        return;
    stop_threads(workers, wait_ms,
                 [](const QString& line) { qCInfo(lcWindow).noquote() << QStringLiteral("[STORE] ") + line; });
}

// ----- close, quit, restart ----------------------------------------------------------------------

void LifecyclePart::_quit_app()
{
    // Setting _force_quit makes close_event skip the minimise-to-tray path.
    _force_quit = true;
    _ctx.window->close();
}

void LifecyclePart::close_event(QCloseEvent* event)
{
    QSystemTrayIcon* tray = _needs.tray();
    qCInfo(lcMirelund).noquote() << QStringLiteral("[SHUTDOWN] closeEvent ENTER (force_quit=%1, has_tray=%2)")
                                        .arg(_force_quit ? "True" : "False", tray ? "True" : "False");
    // The window goes to the tray only when the close is not forced, a tray icon exists and the
    // setting is on, which it is by default.
    if (!_force_quit && tray && _ctx.settings().get_bool(setting_key::minimize_to_tray_on_close, true)) {
        QElapsedTimer t;
        t.start();
        // The close is ignored and the window hidden, so the process keeps running behind the tray
        // icon.
        event->ignore();
        _ctx.window->hide();
        tray->showMessage(QStringLiteral("Mirelund"),
                          QStringLiteral("Aplikacja działa w tle. Kliknij ikonę aby przywrócić."),
                          QSystemTrayIcon::Information, 2000);
        qCInfo(lcMirelund).noquote() << QStringLiteral("[SHUTDOWN] minimized to tray in %1ms").arg(t.elapsed());
        return;
    }
    // A second close during shutdown is accepted at once, without repeating the steps below.
    if (_quitting) { // the process is already on its way out
        event->accept();
        return;
    }
    _quitting = true;
    const ShutdownLog log;
    log(QStringLiteral("START closeEvent"));
    DatabaseManager* store = _ctx.store->get();
    // A failure to log the stop event is swallowed so shutdown continues.
    try {
        if (store)
            store->log_event(QStringLiteral("app_stop"));
    } catch (...) {
    }
    if (tray)
        tray->hide();
    _needs.save_view_state();
    log(QStringLiteral("save state done"));
    // Polling stops before the workers do, so no new download starts while they are stopping.
    _needs.stop_polling();
    log(QStringLiteral("timers stopped"));

    // Each store worker gets 100 ms to stop.
    stop_threads(_store_workers(), 100, log);

    // Writes already queued (a printed batch being marked) must land, or the batch prints again.
    if (store) {
        // Closing the store is bounded by db_drain_limit_ms; drained is false when that limit runs
        // out.
        const bool drained = run_bounded(
            QStringLiteral("ShutdownDrain"), [store] { store->close_all(); },
            std::chrono::milliseconds(_services.db_drain_limit_ms));
        log(QStringLiteral("database writes drained=%1").arg(drained ? "True" : "False"));
    }
    log(QStringLiteral("accepting close"));
    event->accept();
    log(QStringLiteral("close accepted"));
    // Flushes every C output stream, since terminate_process may end the process without
    // returning.
    std::fflush(nullptr);
    if (_services.terminate_process)
        _services.terminate_process(0);
}

void LifecyclePart::_restart_app()
{
    // The new process must find the guard free, or it takes us for the running instance and ends.
    if (_services.release_single_instance)
        _services.release_single_instance();
    // The error text stays empty when no start_process is provided; that case counts as a failed
    // start.
    QString error;
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList args = QCoreApplication::arguments().mid(1);
    const bool started = _services.start_process ? _services.start_process(program, args, &error) : false;
    if (!started)
        qCWarning(lcMirelund).noquote() << "Restart failed: " + error;
    // The app quits whether or not the new process started.
    _quit_app();
}

} // namespace mirelund

// Construction in two stages around the password gate, the start-up workers and their barrier.
#include "gui/main_window/main_window.h"
#include "gui/import_pdf_thread.h"
#include "gui/import_threads.h"
#include "gui/storage_migration_runner.h"
#include "security/security_settings.h"
#include "utils/storage_migration.h"

#include "gui/filter_bar.h"
#include "gui/loading_overlay.h"
#include "gui/splash_screen.h"
#include "gui/table_columns.h"
#include "gui/tooltips.h"
#include "main/app_version.h"
#include "main/resources.h"
#include "parsers/xml_parser.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

Q_LOGGING_CATEGORY(lcWindow, "Mirelund.gui")

namespace mirelund {

// ----- stand-ins for neighbouring services -------------------------------------------------------

MainWindowServices default_main_window_services()
{
    MainWindowServices s;
    s.password_login = [](ConfigManager&, const ThemePalette&) {
        // Without the login dialog nobody can prove the password: stay closed rather than open.
        qCWarning(lcWindow) << "Password login dialog not available; start refused";
        return false;
    };
    s.load_invoices = [](DatabaseManager& db) { return db.get_all_invoices(); };
    s.expire_stale_tickets = [](const QString&, int) { return 0; };
    s.ensure_pomoc_extracted = [] {};
    s.start_process = [](const QString& program, const QStringList& args, QString* error) {
        if (QProcess::startDetached(program, args))
            return true;
        if (error)
            *error = QStringLiteral("could not start %1").arg(program);
        return false;
    };
    // A real quit ends at once: worker threads are not waited for beyond their short grace.
    s.terminate_process = [](int code) { std::_Exit(code); };
    return s;
}

// ----- construction ------------------------------------------------------------------------------

MainWindow::MainWindow(const QString& auto_load, SplashScreen* splash_screen, bool ksef_demo, bool debug,
                       const QString& log_dir, MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), splash(splash_screen), _auto_load_file(auto_load), _ksef_demo(ksef_demo), _debug(debug),
      _log_dir(log_dir), _services(std::move(services))
{
    qRegisterMetaType<mirelund::InvoiceRows>("mirelund::InvoiceRows");
    // Stage 1.
    connect(this, &MainWindow::_async_callback, this, [](const std::function<void()>& f) {
        if (f)
            f();
    });
    connect(this, &MainWindow::_restore_requested, this, &MainWindow::_restore_from_tray);
    setAcceptDrops(true);
    _update_splash(QStringLiteral("Inicjalizacja..."));

    QElapsedTimer stage;
    stage.start();
    config = std::make_unique<ConfigManager>();
    security::apply_security_settings(*config);
    // Network mode works on this station's local copy beside the shared database.
    const QString store_path = StoragePaths(*config).is_network_mode_fast()
                                   ? StoragePaths(*config).get_local_primary_db_path()
                                   : StoragePaths(*config).get_database_path();
    _open_store(store_path);
    _migrate_old_database();
    _page_size = config->get_int(setting_key::default_page_size, 50);
    try {
        const int closed = _services.expire_stale_tickets(db->db_path, 48);
        if (closed > 0)
            qCInfo(lcWindow, "Expired %d stale support ticket(s)", closed);
    } catch (...) {
    }
    const InitialSort sort = initial_sort_from_setting(config->get(setting_key::default_filter_column, 2));
    _sort_column = sort.column;
    _sort_ascending = sort.ascending;

    logger = &setup_logger(debug, log_dir);
    qCInfo(lcMirelund).noquote() << QStringLiteral("[PERF] STAGE 1 (config+db+tickets) completed in %1s")
                                        .arg(stage.elapsed() / 1000.0, 0, 'f', 2);
    if (debug)
        log_startup_config(config.get(), StartupDbInfo{db->db_path, db->is_network()});
    try {
        config->migrate_to_multi_nip();
    } catch (const std::exception& e) {
        qCCritical(lcMirelund).noquote() << "Multi-NIP migration failed: " + QString::fromLocal8Bit(e.what());
    }
    if (!_check_password_gate()) {
        if (splash)
            splash->finish(nullptr);
        throw ExitRequested{0};
    }

    // Stage 2.
    _update_splash(QStringLiteral("Budowanie interfejsu..."));
    setWindowTitle(QStringLiteral("Mirelund v") + QString::fromLatin1(APP_VERSION));
    if (!_restore_window_geometry()) {
        std::optional<QRect> available;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            available = screen->availableGeometry();
        setGeometry(default_window_geometry(available));
    }
    setMinimumSize(1200, 600);
    QString icon = get_resource_path(QStringLiteral("assets/icon.ico"));
    if (!QFileInfo::exists(icon))
        icon = get_resource_path(QStringLiteral("assets/icon.png"));
    if (QFileInfo::exists(icon))
        setWindowIcon(QIcon(icon));

    _current_theme = valid_theme_key(config->get_string(setting_key::theme, QString::fromLatin1(DEFAULT_THEME)));
    _palette = theme_palette(_current_theme);
    _tooltip_filter = new GlobalTooltipFilter(_palette, qApp);
    qApp->installEventFilter(_tooltip_filter);
    QTimer::singleShot(0, this, [this, palette = _palette] { setStyleSheet(generate_stylesheet(palette)); });

    stage.restart();
    _setup_ui();
    const WindowContext context = _context();
    _ksef = std::make_unique<KsefPart>(context, _last_sync_label);
    _ksef->set_demo(_ksef_demo);
    _ksef->attach_nip_selector({_nip_selector, _nip_label,
                                [this] {
                                    if (_data_loaded)
                                        _apply_all_filters();
                                },
                                [this] { return _palette; }});
    _ksef->_update_last_sync_label();
    _mail = std::make_unique<MailPart>(context);
    _coordination = std::make_unique<CoordinationPart>(context);
    _print = std::make_unique<PrintPart>(context, _print_needs());
    _import = std::make_unique<ImportPart>(context, _import_needs());
    _files = std::make_unique<FilesPart>(context, *this, _palette);
    _status = std::make_unique<StatusPart>(context, *this, *table, _palette, *_files, *_print, _status_needs());
    _setup_menu_bar();
    _apply_inline_styles();
    _setup_tray();
    qCInfo(lcMirelund).noquote()
        << QStringLiteral("[PERF] STAGE 2 (UI creation) completed in %1s").arg(stage.elapsed() / 1000.0, 0, 'f', 2);
    show();
    QApplication::processEvents();
    QTimer::singleShot(0, this, &MainWindow::_tell_settings_file_problem);

    if (StoragePaths(*config).is_network_mode_fast())
        _coordination->_start_netdb_init_async();
    _start_background_init();
    QTimer::singleShot(0, this, [this] { db->log_event(QStringLiteral("app_start")); });
}

MainWindow::~MainWindow()
{
    if (_tooltip_filter) {
        qApp->removeEventFilter(_tooltip_filter);
        delete _tooltip_filter;
    }
    // Workers read the store: let them finish before it goes.
    _stop_store_workers();
    if (db)
        db->close_all();
}

WindowContext MainWindow::_context()
{
    return WindowContext{this, _services.ui, config.get(), &db, QMainWindow::statusBar()};
}

PrintPart::Needs MainWindow::_print_needs()
{
    PrintPart::Needs n;
    n.selected_numbers = [this] { return _selected_ksef_numbers_for_action(); };
    n.printed_mark_pending = [this](const QString& k) { return _status_overlay.has_pending_printed(k); };
    n.mark_printed = [this](const QString& k) {
        DatabaseManager* store = db.get();
        const QStringList one{k};
        _write_status_change(
            one, {{QStringLiteral("printed_at"), local_iso_text(_status_clock())}},
            [store, one] { return store->mark_multiple_as_printed(one); }, QStringLiteral("print"));
    };
    n.write_async = [this](std::function<DbStatus()> operation, std::function<void()> on_success,
                           std::function<void(const QString&)> on_error) {
        _db_write_async(std::move(operation), std::move(on_success), std::move(on_error));
    };
    n.reload = [this] { _load_invoices(); };
    n.quitting = [this] { return _quitting; };
    n.print_claim = [this](const QStringList& k) { return _coordination->_check_print_claim(k); };
    return n;
}

ImportPart::Needs MainWindow::_import_needs()
{
    ImportPart::Needs n;
    n.reload = [this] { _load_invoices(); };
    n.bring_forward = [this] { _restore_from_tray(); };
    n.print_imported = [this](const std::vector<Invoice>& invoices) { _print->_print_invoices_auto(invoices); };
    n.signed_auth_request = [this](const QString& path, const std::optional<QString>& nip) {
        _ksef->_handle_signed_auth_xml(path, nip);
    };
    return n;
}

StatusPart::Needs MainWindow::_status_needs()
{
    StatusPart::Needs n;
    n.write_status_change = [this](const QStringList& ksef_numbers, const QVariantMap& updates,
                                   std::function<DbStatus()> write, const QString& context,
                                   std::function<void()> on_success, std::function<void(const QString&)> on_failure) {
        _write_status_change(ksef_numbers, updates, std::move(write), context, std::move(on_success),
                             std::move(on_failure));
    };
    n.incremental_status_update = [this](const QStringList& ksef_numbers, const QVariantMap& updates) {
        _incremental_status_update(ksef_numbers, updates);
    };
    n.has_assignment = [this](const QString& k) { return _assignments_dict.contains(k); };
    n.custom_statuses_changed = [this] {
        filter_bar->refresh_custom_statuses(config->get_custom_statuses(), config->get_nowa_status());
        _refresh_data();
    };
    n.run_assignment_dialog = [this](const QStringList& ksef_numbers) -> std::optional<bool> {
        if (!_dialogs.recipient_assignment)
            return std::nullopt;
        return _dialogs.recipient_assignment(ksef_numbers);
    };
    n.clock = [this] { return _status_clock(); };
    return n;
}

// ----- the store and its workers -------------------------------------------------------------------

void MainWindow::_adopt_store(std::unique_ptr<DatabaseManager> store)
{
    const auto same_file = [](const QString& a, const QString& b) {
        return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
    };
    _is_local_first = StoragePaths(*config).is_network_mode_fast() &&
                      same_file(store->db_path, StoragePaths(*config).get_local_primary_db_path());
    _samba_db_path = _is_local_first ? StoragePaths(*config).get_database_path() : QString();
    store->set_samba_db_path(_samba_db_path);
    db = std::move(store);
    ++_store_generation;
}

void MainWindow::_open_store(const QString& path)
{
    QString error;
    std::unique_ptr<DatabaseManager> store = DatabaseManager::open_checked(path, &error);
    if (!store) // a window on a store it cannot read would lose every later write
        throw std::runtime_error(error.toStdString());
    _adopt_store(std::move(store));
}

QList<NamedThread> MainWindow::_store_workers() const
{
    QList<NamedThread> workers = {{QStringLiteral("_migration_thread"), _migration_thread},
                                  {QStringLiteral("_data_thread"), _data_thread}};
    if (_import)
        workers.append(_import->workers());
    workers.append({QStringLiteral("_backfill_thread"), _backfill_thread});
    if (_files)
        workers.append(_files->worker());
    return workers;
}

void MainWindow::_stop_store_workers(int wait_ms)
{
    const QList<NamedThread> workers = _store_workers();
    if (std::none_of(workers.begin(), workers.end(),
                     [](const NamedThread& n) { return n.thread && n.thread->isRunning(); }))
        return;
    stop_threads(workers, wait_ms,
                 [](const QString& line) { qCInfo(lcWindow).noquote() << QStringLiteral("[STORE] ") + line; });
}

bool MainWindow::_replace_store(const QString& path, QString* error)
{
    // Opened first: a file that cannot be used leaves the window on the store it has.
    QString open_error;
    std::unique_ptr<DatabaseManager> store = DatabaseManager::open_checked(path, &open_error);
    if (!store) {
        qCCritical(lcWindow).noquote() << QStringLiteral("Store change to %1 failed: %2").arg(path, open_error);
        if (error)
            *error = open_error;
        return false;
    }
    _stop_store_workers();
    const QString old_path = db ? db->db_path : QString();
    _adopt_store(std::move(store)); // the old store drains its writes and closes as it goes
    qCInfo(lcWindow).noquote() << QStringLiteral("Store changed from %1 to %2 (local_first=%3)")
                                      .arg(old_path, db->db_path, _is_local_first ? "True" : "False");
    return true;
}

bool MainWindow::_check_password_gate()
{
    if (!config->get_bool(setting_key::password_enabled, false))
        return true;
    if (config->get_string(setting_key::password_hash).isEmpty() ||
        config->get_string(setting_key::password_salt).isEmpty()) {
        qCWarning(lcMirelund) << "Hasło aplikacji jest włączone, ale brak skrótu lub soli — pomijam logowanie";
        return true;
    }
    const ThemePalette& palette =
        theme_palette(config->get_string(setting_key::theme, QString::fromLatin1(DEFAULT_THEME)));
    if (splash)
        splash->hide();
    if (!_services.password_login(*config, palette))
        return false;
    if (splash)
        splash->show();
    QApplication::processEvents();
    return true;
}

void MainWindow::_update_splash(const QString& message)
{
    if (splash && splash->isVisible())
        splash->show_message(message); // processes pending events
}

void MainWindow::_tell_settings_file_problem()
{
    const auto problem = config->file_problem();
    if (!problem)
        return;
    qCWarning(lcMirelund).noquote() << "Settings file unusable or partly of the wrong type, kept as"
                                    << (problem->kept_copy.isEmpty() ? QStringLiteral("(no copy)")
                                                                     : problem->kept_copy);
    const auto [title, text] = settings_problem_notice(*problem);
    _ui().warn(this, title, text);
}

void MainWindow::_extract_pomoc_folder(const std::function<void()>& ensure)
{
    try {
        if (ensure)
            ensure();
    } catch (const std::exception& e) {
        qCDebug(lcMirelund).noquote() << "_extract_pomoc_folder: " + QString::fromLocal8Bit(e.what());
    }
}

void MainWindow::_start_background_init()
{
    _pending_threads = StartupBarrier::JOBS;
    _update_splash(QStringLiteral("Sprawdzanie migracji..."));
    _migration_thread = new MigrationCheckThread(db.get(), config.get(), this);
    // Results of a store that was replaced meanwhile are left out, or read again from the store in use.
    const int generation = _store_generation;
    connect(_migration_thread, &MigrationCheckThread::migration_needed, this,
            [this, generation](const QString& kind, const QVariantMap& data) {
                if (generation == _store_generation)
                    _handle_migration_request(kind, data);
            });
    connect(_migration_thread, &MigrationCheckThread::check_complete, this, &MainWindow::_on_migration_complete);
    _migration_thread->start();

    _update_splash(QStringLiteral("Ładowanie faktur..."));
    _data_thread = new DataLoadingThread(db.get(), _services.load_invoices, this);
    connect(_data_thread, &DataLoadingThread::progress, this, &MainWindow::_on_data_progress);
    connect(_data_thread, &DataLoadingThread::finished_loading, this, [this, generation](const InvoiceRows& rows) {
        if (generation == _store_generation)
            _on_data_loaded(rows);
        else
            _retry_data_load();
    });
    connect(_data_thread, &DataLoadingThread::error, this, [this, generation](const QString& error) {
        if (generation == _store_generation)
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

    _populate_nip_selector();
    _nip_selector->show();
    _nip_label->show();
    filter_bar->enable_jst_mode();
    QTimer::singleShot(3000, _ksef.get(), &KsefPart::_ksef_auto_start);
    QTimer::singleShot(10000, this, &MainWindow::_force_init_complete);
}

void MainWindow::_check_init_complete()
{
    if (_init_complete || !_barrier.take_completion())
        return;
    _init_complete = true;
    if (splash)
        QTimer::singleShot(300, this, &MainWindow::_close_splash);
}

void MainWindow::_close_splash()
{
    if (splash && splash->isVisible())
        splash->finish(this);
}

void MainWindow::_force_init_complete()
{
    if (!_init_complete) {
        qCWarning(lcMirelund) << "Init timeout - forcing complete";
        _barrier.force();
        _barrier.take_completion();
        _init_complete = true;
        if (splash)
            splash->finish(this);
    }
    if (_table_stack->currentIndex() == 0) {
        _loading_overlay->stop();
        _table_stack->setCurrentIndex(1);
        _data_loaded = true;
        if (!_all_invoices.empty())
            _apply_all_filters();
    }
}

void MainWindow::_check_loading_ready()
{
    if (!_data_loaded)
        return;
    if (_table_stack->currentIndex() == 0) {
        _loading_overlay->stop();
        _table_stack->setCurrentIndex(1);
        qCInfo(lcMirelund) << "[PERF] Table revealed (data loaded)";
    }
    _apply_all_filters();
}

void MainWindow::_on_data_progress(const QString& message, int, int)
{
    _update_splash(message);
}

void MainWindow::_release_load_share()
{
    if (_barrier.release(StartupBarrier::first_load))
        _pending_threads = _barrier.pending();
    _check_init_complete();
}

void MainWindow::_on_data_loaded(const InvoiceRows& rows)
{
    qCInfo(lcMirelund).noquote() << QStringLiteral("[PERF] _on_data_loaded: %1 invoices received").arg(rows.size());
    _update_splash(QStringLiteral("Renderowanie tabeli..."));
    _take_rows(rows);
    filter_bar->refresh_recipients(recipient_list_entries(_all_invoices));
    _data_loaded = true;
    _check_loading_ready();

    const QString path = _auto_load_file;
    _auto_load_file.clear(); // imported at most once
    // The command-line file first, then any file a later start handed over meanwhile.
    QTimer::singleShot(500, _import.get(), [this, path] { _import->open_first_files(path); });
    _start_backfill();
    _release_load_share();
}

void MainWindow::_start_backfill()
{
    if (_backfill_thread)
        return; // once per start
    _backfill_thread = new BackfillThread(db.get(), this);
    connect(_backfill_thread, &BackfillThread::done, this, &MainWindow::_on_backfill_done);
    _backfill_thread->start();
}

void MainWindow::_on_data_error(const QString& error)
{
    qCCritical(lcMirelund).noquote() << "Data loading failed: " + error;
    if (_retry_policy.should_retry(error)) {
        _data_load_retries = _retry_policy.retries;
        qCInfo(lcMirelund).noquote()
            << QStringLiteral("[NetDB] Data load locked, scheduling retry %1/3 in 3s").arg(_data_load_retries);
        _release_load_share();
        QTimer::singleShot(LoadRetryPolicy::DELAY_MS, this, &MainWindow::_retry_data_load);
        return;
    }
    _all_invoices.clear();
    _invoice_index.clear();
    _data_loaded = true;
    _check_loading_ready();
    statusBar->showMessage(QStringLiteral("Błąd: ") + error);
    _release_load_share();
}

void MainWindow::_retry_data_load()
{
    DbResult<std::vector<InvoiceRow>> result = _services.load_invoices(*db);
    if (!result.success) {
        qCWarning(lcMirelund).noquote() << "[NetDB] Data load retry failed: " + result.error;
        _on_data_error(result.error);
        return;
    }
    const InvoiceRows rows = share_rows(std::move(result.value));
    _on_data_loaded(rows);
    qCInfo(lcMirelund).noquote() << QStringLiteral("[NetDB] Data load retry succeeded: %1 invoices").arg(rows.size());
}

void MainWindow::_on_backfill_done(int count)
{
    if (count > 0) {
        qCInfo(lcMirelund).noquote()
            << QStringLiteral("[DB] Backfill updated %1 invoices — refreshing table").arg(count);
        _refresh_data();
    }
}

void MainWindow::_on_migration_complete()
{
    if (_barrier.release(StartupBarrier::migration_check))
        _pending_threads = _barrier.pending();
    _check_init_complete();
}

void MainWindow::_handle_migration_request(const QString& migration_type, const QVariantMap& data)
{
    static const QStringList known = {"yyyymm", "split_storage", "nip_storage", "local_files", "pdf_subfolder"};
    if (!known.contains(migration_type))
        return;
    QTimer::singleShot(500, this, [this, migration_type, data] {
        qCInfo(lcWindow).noquote() << "Storage migration due:" << migration_type;
        Json info = Json::object();
        if (data.contains(QStringLiteral("nips"))) {
            Json nips = Json::array();
            for (const QString& n : data.value(QStringLiteral("nips")).toStringList())
                nips.push_back(ustr(n));
            info["nips"] = nips;
        }
        StorageMigrationRunner runner(this, *db, *config, [this] { _load_invoices(); });
        runner.run(migration_type, info);
    });
}

void MainWindow::_restore_from_tray()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (_import->accepts_drop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!_import->accepts_drop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    _import->drop(event->mimeData());
}

} // namespace mirelund

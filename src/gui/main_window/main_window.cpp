// Construction in two stages around the password gate, the parts, the store and the hand-over of
// each part's needs.
#include "gui/main_window/main_window.h"

#include "gui/settings/password_dialogs.h"
#include "gui/status_indicators.h"
#include "security/security_settings.h"
#include "utils/storage_migration.h"

#include "gui/splash_screen.h"
#include "mail/oauth_manager.h"
#include "main/app_version.h"
#include "main/resources.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <cstdlib>
#include <stdexcept>

namespace mirelund {

// ----- stand-ins for neighbouring services -------------------------------------------------------

MainWindowServices default_main_window_services()
{
    // The defaults use the desktop user interaction for login and read every invoice at load.
    // Ticket expiry reports that none were closed, and the help-folder extraction does nothing.
    MainWindowServices s;
    s.password_login = [](ConfigManager& config, const ThemePalette& palette) {
        return run_password_login(config, palette, nullptr, desktop_user_interaction());
    };
    s.load_invoices = [](DatabaseManager& db) { return db.get_all_invoices(); };
    s.config_dialog = default_config_dialog_services();
    s.expire_stale_tickets = [](const QString&, int) { return 0; };
    s.ensure_pomoc_extracted = [] {};
    s.start_process = [](const QString& program, const QStringList& args, QString* error) {
        if (QProcess::startDetached(program, args))
            return true;
        // The error text is written only when the caller passes a place for it.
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
    : QMainWindow(parent), _ksef_demo(ksef_demo), _debug(debug), _log_dir(log_dir), _services(std::move(services))
{
    // Registered by name so that InvoiceRows can be carried by queued signal connections between
    // threads.
    qRegisterMetaType<mirelund::InvoiceRows>("mirelund::InvoiceRows");
    // Stage 1.
    connect(this, &MainWindow::_async_callback, this, [](const std::function<void()>& f) {
        // _db_write_async emits this from the writer thread. The receiver is this window on the
        // GUI thread, so Qt queues the call and f runs on the GUI thread. An empty function is
        // skipped instead of being called.
        if (f)
            f();
    });
    // Lets any thread ask for the window to come forward. The request goes through the event loop.
    connect(this, &MainWindow::_restore_requested, this, &MainWindow::_restore_from_tray);
    setAcceptDrops(true);
    show_splash_message(splash_screen, QStringLiteral("Inicjalizacja..."));

    QElapsedTimer stage;
    stage.start();
    // The settings are created first because the security setup, the OAuth setup and the choice of
    // store path all read them.
    config = std::make_unique<ConfigManager>();
    security::apply_security_settings(*config);
    apply_oauth_settings(*config);
    // Network mode works on this station's local copy beside the shared database.
    const QString store_path = StoragePaths(*config).is_network_mode_fast()
                                   ? StoragePaths(*config).get_local_primary_db_path()
                                   : StoragePaths(*config).get_database_path();
    // Throws when the store cannot be opened, so the constructor fails before any part exists.
    _open_store(store_path);
    // Must follow _open_store, because the plan reads _is_local_first, which _adopt_store sets.
    _migrate_old_database();
    // Any failure of the ticket expiry is swallowed and start-up goes on. A count is logged only
    // when it is above zero.
    try {
        const int closed = _services.expire_stale_tickets(db->db_path, 48);
        if (closed > 0)
            qCInfo(lcWindow, "Expired %d stale support ticket(s)", closed);
    } catch (...) {
    }
    logger = &setup_logger(debug, log_dir);
    qCInfo(lcMirelund).noquote() << QStringLiteral("[PERF] STAGE 1 (config+db+tickets) completed in %1s")
                                        .arg(stage.elapsed() / 1000.0, 0, 'f', 2);
    // The start-up configuration is logged only in debug mode.
    if (debug)
        log_startup_config(config.get(), StartupDbInfo{db->db_path, db->is_network()});
    // A failed multi-NIP migration is logged and start-up continues.
    try {
        config->migrate_to_multi_nip();
    } catch (const std::exception& e) {
        qCCritical(lcMirelund).noquote() << "Multi-NIP migration failed: " + QString::fromLocal8Bit(e.what());
    }
    // A refused login finishes the splash and ends construction by throwing ExitRequested with
    // code 0, so no window is built.
    if (!_check_password_gate(splash_screen)) {
        if (splash_screen)
            splash_screen->finish(nullptr);
        throw ExitRequested{0};
    }

    // Stage 2.
    show_splash_message(splash_screen, QStringLiteral("Budowanie interfejsu..."));
    setWindowTitle(QStringLiteral("Mirelund v") + QString::fromLatin1(APP_VERSION));
    // Without a usable saved geometry, the default is derived from the primary screen's available
    // area, or from no area when there is no screen.
    if (!_restore_window_geometry()) {
        std::optional<QRect> available;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            available = screen->availableGeometry();
        setGeometry(default_window_geometry(available));
    }
    setMinimumSize(1200, 600);
    // The .ico file is preferred, then the .png. With neither, the window keeps no icon of its
    // own.
    QString icon = get_resource_path(QStringLiteral("assets/icon.ico"));
    if (!QFileInfo::exists(icon))
        icon = get_resource_path(QStringLiteral("assets/icon.png"));
    if (QFileInfo::exists(icon))
        setWindowIcon(QIcon(icon));

    // An unknown theme key is replaced by a valid one before its palette is taken. Every part gets
    // this palette.
    const QString theme = valid_theme_key(config->get_string(setting_key::theme, QString::fromLatin1(DEFAULT_THEME)));
    _palette = theme_palette(theme);

    stage.restart();
    // The same context is copied into each part.
    const WindowContext context = _context();
    // The table must exist before LifecyclePart, which keeps a reference to it. The KSeF needs
    // read the indicator pointers as they stand after _setup_ui.
    _table = std::make_unique<InvoiceTablePart>(context, _palette, _table_needs());
    _lifecycle =
        std::make_unique<LifecyclePart>(context, _services, splash_screen, auto_load, *_table, _lifecycle_needs());
    _setup_ui();
    KsefPart::Needs ksef_needs;
    ksef_needs.status_pill = ksef_status_indicator;
    ksef_needs.sync_pill = _sync_indicator;
    ksef_needs.last_sync_label = _last_sync_label;
    ksef_needs.load_invoices = [this] { _table->_refresh_data(); };
    ksef_needs.notify_sync_result = [this](int downloaded, int total, int errors, const QStringList& details) {
        _notify_tray_sync_result(downloaded, total, errors, details);
    };
    ksef_needs.palette = [this] { return _palette; };
    ksef_needs.hooks = _services.ksef;
    _ksef = std::make_unique<KsefPart>(context, std::move(ksef_needs));
    _ksef->set_demo(_ksef_demo);
    connect(_sync_indicator, &SyncStatusIndicator::cancel_requested, _ksef.get(), &KsefPart::_on_sync_cancel_requested);
    // A change of the NIP selector reapplies the filters only after the first load; before that
    // there are no rows to filter.
    _ksef->attach_nip_selector({_table->widgets().nip_selector, _table->widgets().nip_label, [this] {
                                    if (_lifecycle->data_loaded())
                                        _table->_apply_all_filters();
                                }});
    _ksef->_update_last_sync_label();
    _coordination = std::make_unique<CoordinationPart>(context);
    _mail = std::make_unique<MailPart>(context, _mail_needs());
    _print = std::make_unique<PrintPart>(context, _print_needs());
    _import = std::make_unique<ImportPart>(context, _import_needs());
    // FilesPart and PrintPart are built before StatusPart, which keeps references to both.
    _files = std::make_unique<FilesPart>(context, *_table, _palette);
    _status =
        std::make_unique<StatusPart>(context, *_table, _table->table(), _palette, *_files, *_print, _status_needs());
    connect(_table.get(), &InvoiceTablePart::row_double_clicked, _files.get(), &FilesPart::_preview_pdf);
    connect(_table.get(), &InvoiceTablePart::context_menu_requested, _status.get(), &StatusPart::_show_context_menu);
    connect(_table.get(), &InvoiceTablePart::first_page_shown, this, &MainWindow::first_page_shown);
    // ChromePart takes references to every other part, so it is built last.
    _chrome = std::make_unique<ChromePart>(
        context, *this, theme, _palette,
        ChromePart::Parts{*_table, *_import, *_files, *_print, *_status, *_ksef, *_coordination}, _chrome_needs());
    // The settings dialog runs modally and reports true only when it is accepted.
    _chrome->dialogs().config = [this](const ConfigDialogRequest& request) {
        ConfigDialog dialog(*config, _palette, request, *_services.ui, _services.config_dialog, this);
        return dialog.exec() == QDialog::Accepted;
    };
    _apply_inline_styles();
    qCInfo(lcMirelund).noquote()
        << QStringLiteral("[PERF] STAGE 2 (UI creation) completed in %1s").arg(stage.elapsed() / 1000.0, 0, 'f', 2);
    // processEvents lets the window paint before the work below. The settings notice is queued so
    // that it appears over the window once the event loop runs.
    show();
    QApplication::processEvents();
    QTimer::singleShot(0, _lifecycle.get(), &LifecyclePart::_tell_settings_file_problem);

    // The shared-database preparation runs only in network mode.
    if (StoragePaths(*config).is_network_mode_fast())
        _coordination->_start_netdb_init_async();
    _lifecycle->_start_background_init();
    // Queued, so the start event is logged from the event loop and not during construction.
    QTimer::singleShot(0, this, [this] { db->log_event(QStringLiteral("app_start")); });
}

MainWindow::~MainWindow()
{
    // Workers read the store: let them finish before it goes.
    _lifecycle->_stop_store_workers();
    // The store is closed only after its workers have stopped.
    if (db)
        db->close_all();
}

WindowContext MainWindow::_context()
{
    // Parts get the address of the store's owner, not the store itself, so after _replace_store
    // each part reaches the new store.
    return WindowContext{this, _services.ui, config.get(), &db, QMainWindow::statusBar()};
}

InvoiceTablePart::Needs MainWindow::_table_needs()
{
    InvoiceTablePart::Needs n;
    n.load_invoices = _services.load_invoices;
    n.write_async = [this](std::function<DbStatus()> operation, std::function<void()> on_success,
                           std::function<void(const QString&)> on_error) {
        _db_write_async(std::move(operation), std::move(on_success), std::move(on_error));
    };
    // The table is built before LifecyclePart, so this check may run while _lifecycle is still
    // null; that case counts as not loaded.
    n.data_loaded = [this] { return _lifecycle && _lifecycle->data_loaded(); };
    n.populate_nip_selector = [this] {
        // KsefPart is built after the table, so the call is skipped until it exists.
        if (_ksef)
            _ksef->_populate_nip_selector();
    };
    return n;
}

PrintPart::Needs MainWindow::_print_needs()
{
    // A plain pointer to the table, which the window owns for as long as the parts live.
    InvoiceTablePart* table = _table.get();
    PrintPart::Needs n;
    n.selected_numbers = [table] { return table->_selected_ksef_numbers_for_action(); };
    n.printed_mark_pending = [table](const QString& k) { return table->pending_status().has_pending_printed(k); };
    n.mark_printed = [table](const QString& k) { table->mark_printed(k); };
    n.write_async = [this](std::function<DbStatus()> operation, std::function<void()> on_success,
                           std::function<void(const QString&)> on_error) {
        _db_write_async(std::move(operation), std::move(on_success), std::move(on_error));
    };
    n.reload = [this] { _load_invoices(); };
    // Print runs ask this before each invoice and stop once the shutdown steps have begun.
    n.quitting = [this] { return _lifecycle->quitting(); };
    n.print_claim = [this](const QStringList& k) { return _coordination->_check_print_claim(k); };
    return n;
}

ImportPart::Needs MainWindow::_import_needs()
{
    ImportPart::Needs n;
    n.reload = [this] { _load_invoices(); };
    n.bring_forward = [this] { _restore_from_tray(); };
    // Imported invoices go straight to the print part's automatic printing.
    n.print_imported = [this](const std::vector<Invoice>& invoices) { _print->_print_invoices_auto(invoices); };
    n.signed_auth_request = [this](const QString& path, const std::optional<QString>& nip) {
        _ksef->_handle_signed_auth_xml(path, nip);
    };
    return n;
}

StatusPart::Needs MainWindow::_status_needs()
{
    InvoiceTablePart* table = _table.get();
    StatusPart::Needs n;
    n.write_status_change = [table](const QStringList& ksef_numbers, const QVariantMap& updates,
                                    std::function<DbStatus()> write, const QString& context,
                                    std::function<void()> on_success, std::function<void(const QString&)> on_failure) {
        table->_write_status_change(ksef_numbers, updates, std::move(write), context, std::move(on_success),
                                    std::move(on_failure));
    };
    n.incremental_status_update = [table](const QStringList& ksef_numbers, const QVariantMap& updates) {
        table->_incremental_status_update(ksef_numbers, updates);
    };
    n.has_assignment = [table](const QString& k) { return table->assignments().contains(k); };
    n.custom_statuses_changed = [table] { table->custom_statuses_changed(); };
    // nullopt means that ChromePart has no assignment dialog set, as opposed to the user
    // cancelling one.
    n.run_assignment_dialog = [this](const QStringList& ksef_numbers) -> std::optional<bool> {
        const auto& run = _chrome->dialogs().recipient_assignment;
        if (!run)
            return std::nullopt;
        return run(ksef_numbers);
    };
    // Status changes and mail take the time from the table, so they share one clock.
    n.clock = [table] { return table->now(); };
    n.send_email = [this](const QStringList& ksef_numbers) { _mail->_send_email_from_context(ksef_numbers); };
    n.add_email_entries = [this](QMenu* menu, const QStringList& ksef_numbers) {
        _mail->_add_email_context_action(menu, ksef_numbers);
    };
    return n;
}

MailPart::Needs MainWindow::_mail_needs()
{
    InvoiceTablePart* table = _table.get();
    MailPart::Needs n;
    // The compose dialog and the "new" filter work on the whole list, not only on its visible
    // rows.
    n.all_invoices = [table] { return table->model().all_rows(); };
    n.filters = [table] { return table->widgets().filter_bar->get_filters(); };
    n.selector_nip = [table] { return table->_active_nip(); };
    n.assignments = [table] { return table->assignments(); };
    n.email_claim = [this](const QStringList& ksef_numbers) { return _coordination->_check_email_claim(ksef_numbers); };
    n.write_status_change = [table](const QStringList& ksef_numbers, const QVariantMap& updates,
                                    std::function<DbStatus()> write, const QString& context,
                                    std::function<void()> on_success, std::function<void(const QString&)> on_failure) {
        table->_write_status_change(ksef_numbers, updates, std::move(write), context, std::move(on_success),
                                    std::move(on_failure));
    };
    n.palette = [this] { return _palette; };
    n.clock = [table] { return table->now(); };
    n.dialog_services = _services.mail_dialog;
    return n;
}

ChromePart::Needs MainWindow::_chrome_needs()
{
    ChromePart::Needs n;
    n.quit = [this] { _lifecycle->_quit_app(); };
    n.restart = [this] { _lifecycle->_restart_app(); };
    n.bring_forward = [this] { _restore_from_tray(); };
    n.replace_store = [this](const QString& path, QString* error) { return _replace_store(path, error); };
    // The workers stop first, so that no new writes arrive while the queue drains. waitForFinished
    // blocks the GUI thread until then.
    n.quiesce_store = [this] {
        _lifecycle->_stop_store_workers();
        // Everything queued before this empty job has been written when it runs.
        if (db)
            db->submit_write([] { return WriteResult{}; }).waitForFinished();
    };
    // The shared path is known only in local-first mode; otherwise it is empty.
    n.shared_db_path = [this] { return _is_local_first ? _samba_db_path : QString(); };
    n.restyle = [this] { _apply_inline_styles(); };
    return n;
}

LifecyclePart::Needs MainWindow::_lifecycle_needs()
{
    LifecyclePart::Needs n;
    // Read at each call, so a result is compared with the current generation.
    n.store_generation = [this] { return _store_generation; };
    // Each part is checked because the lifecycle may ask before that part is built.
    n.part_workers = [this] {
        QList<NamedThread> workers;
        if (_import)
            workers.append(_import->workers());
        if (_files)
            workers.append(_files->worker());
        if (_ksef)
            workers.append(_ksef->store_workers());
        return workers;
    };
    n.open_first_files = [this](const QString& path) { _import->open_first_files(path); };
    n.ksef_auto_start = [this] { _ksef->_ksef_auto_start(); };
    n.stop_polling = [this] { _ksef->shutdown(); };
    n.tray = [this] { return _chrome->tray(); };
    // Window geometry, columns and filters are all saved by this one call.
    n.save_view_state = [this] {
        _save_window_geometry();
        _table->_save_column_state();
        _table->_save_filter_state();
    };
    return n;
}

// ----- the store and its workers -------------------------------------------------------------------

void MainWindow::_adopt_store(std::unique_ptr<DatabaseManager> store)
{
    // Compares cleaned absolute paths, so "dir/../dir/x.db" and "dir/x.db" match.
    const auto same_file = [](const QString& a, const QString& b) {
        return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
    };
    // Local-first applies only when network mode is on and the opened file is this station's local
    // copy. The shared database path is then passed on to the store; otherwise the path is empty.
    _is_local_first = StoragePaths(*config).is_network_mode_fast() &&
                      same_file(store->db_path, StoragePaths(*config).get_local_primary_db_path());
    _samba_db_path = _is_local_first ? StoragePaths(*config).get_database_path() : QString();
    store->set_samba_db_path(_samba_db_path);
    db = std::move(store);
    // Each adopted store raises the generation, so results that workers computed for an earlier
    // store are left out.
    ++_store_generation;
}

void MainWindow::_open_store(const QString& path)
{
    QString error;
    std::unique_ptr<DatabaseManager> store = DatabaseManager::open_checked(path, &error);
    // The runtime_error carries the store's own error text.
    if (!store) // a window on a store it cannot read would lose every later write
        throw std::runtime_error(error.toStdString());
    _adopt_store(std::move(store));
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
    // Workers are stopped only after the new file has opened, and before the old store is released
    // by the move below.
    _lifecycle->_stop_store_workers();
    // Taken before the move, which replaces db.
    const QString old_path = db ? db->db_path : QString();
    _adopt_store(std::move(store)); // the old store drains its writes and closes as it goes
    qCInfo(lcWindow).noquote() << QStringLiteral("Store changed from %1 to %2 (local_first=%3)")
                                      .arg(old_path, db->db_path, _is_local_first ? "True" : "False");
    return true;
}

void MainWindow::_db_write_async(std::function<DbStatus()> operation, std::function<void()> on_success,
                                 std::function<void(const QString&)> on_error)
{
    // If the window is gone when a write finishes, its callbacks are dropped.
    QPointer<MainWindow> self(this);
    // Runs on the writer thread: it only hands callables to the GUI thread.
    auto deliver = [self](std::function<void()> f) {
        if (self && f)
            Q_EMIT self->_async_callback(f);
    };
    // An exception from the operation becomes a failure status with code 0, so it reaches the
    // error path instead of escaping on the writer thread.
    db->submit_write(
        [op = std::move(operation)]() -> WriteResult {
            DbStatus status;
            try {
                status = op();
            } catch (const std::exception& e) {
                status = DbStatus::failure(QString::fromUtf8(e.what()), 0);
            }
            return WriteResult(status);
        },
        [deliver, on_success](const WriteResult&) { deliver(on_success); },
        [deliver, on_error](const WriteResult& result) {
            // Every failure is logged. on_error is delivered to the GUI thread only when it is
            // set.
            qCWarning(lcStatus).noquote() << QStringLiteral("[DB] Async write failed: %1").arg(result.error);
            if (on_error)
                deliver([on_error, error = result.error] { on_error(error); });
        });
}

bool MainWindow::_check_password_gate(SplashScreen* splash)
{
    // With protection off there is no login at all.
    if (!config->get_bool(setting_key::password_enabled, false))
        return true;
    if (config->get_string(setting_key::password_hash).isEmpty() ||
        config->get_string(setting_key::password_salt).isEmpty()) {
        qCWarning(lcMirelund) << "Password protection is on but no hash or salt is stored; starting without login";
        return true;
    }
    const ThemePalette& palette =
        theme_palette(config->get_string(setting_key::theme, QString::fromLatin1(DEFAULT_THEME)));
    // The splash is hidden while the login dialog runs. It comes back only after a successful
    // login; after a refusal the constructor finishes it.
    if (splash)
        splash->hide();
    if (!_services.password_login(*config, palette))
        return false;
    if (splash)
        splash->show();
    QApplication::processEvents();
    return true;
}

void MainWindow::_migrate_old_database()
{
    LegacyCopyPlan plan;
    // In local-first mode the current count is not read and stays at its default.
    plan.network_mode = _is_local_first;
    plan.legacy_path = legacy_database_path();
    plan.target_path = StoragePaths(*config).get_database_path();
    if (!plan.network_mode && db) {
        const auto count = db->get_total_count();
        plan.current_invoice_count = count.success ? count.value : 1; // unknown: leave it alone
    }
    // The copy step may close the store through this callback. Only then is a store reopened, on
    // the target path, which also raises the store generation.
    const LegacyCopyResult r = copy_legacy_database(plan, [this] { db->close_all(); });
    if (r.store_closed) {
        // The closed store is replaced by one on the target: the copy, or the still empty file.
        _open_store(plan.target_path);
    }
}

void MainWindow::_save_window_geometry()
{
    // The binary geometry is stored as Base64 text.
    config->set(setting_key::window_geometry, QString::fromLatin1(saveGeometry().toBase64()));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Whether the window goes to the tray or quits is decided by LifecyclePart.
    _lifecycle->close_event(event);
}

void MainWindow::_restore_from_tray()
{
    // A minimized window is restored first. raise and activateWindow then bring it to the front.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Only data that the import part accepts enables dropping.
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
    // Checked again at the drop itself, and anything the import part refuses is ignored.
    if (!_import->accepts_drop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    _import->drop(event->mimeData());
}

} // namespace mirelund

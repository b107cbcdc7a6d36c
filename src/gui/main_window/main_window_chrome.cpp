// Window chrome and lifecycle: menu bar and theme switch, tray and toast, the real quit and the
// restart, the legacy database copy, column layout and the view state kept between runs.
#include "build_settings.h"
#include "gui/app_log_dialog.h"
#include "gui/filter_bar.h"
#include "gui/glyph_icon.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/shutdown_steps.h"
#include "gui/pagination_bar.h"
#include "gui/sync_toast_text.h"
#include "gui/table_columns.h"
#include "gui/tooltips.h"
#include "main/resources.h"
#include "remote_help/ticket_manager.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_migration.h"
#include "utils/storage_paths.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

// Builds and runs the main window's chrome: menus whose entries forward to the parts or to
// optional subsystem dialogs, the theme switch, the tray icon and download toast, the close path,
// the restart, the legacy database copy, the column layout and the saved view state. Menu entries
// reach optional dialogs through `_dialogs` callables, and an empty callable turns the entry into
// a not-available notice on the status bar. Column fitting sets widths under `_fitting_columns`,
// so `_on_section_resized` records only the user's own drags as weights. The close path either
// hides to the tray or saves view state, stops polling and store workers, drains queued writes and
// ends the process through `_services`.
Q_LOGGING_CATEGORY(lcChrome, "Mirelund.gui.chrome")

namespace mirelund {

namespace {

// Wraps one UTF-16 code unit as a one-character string for the icon builder; a code outside the
// basic plane cannot be passed in a single char16_t.
QString glyph(char16_t code)
{
    return QString(QChar(code));
}

// Hands the named function to tell_not_available on the given bar; menu entries whose dialog is
// not provided end here.
void stand_in(QStatusBar* bar, const char* what)
{
    tell_not_available(bar, QString::fromUtf8(what));
}

} // namespace

// ----- menu bar and theme -------------------------------------------------------------------------

void MainWindow::_setup_menu_bar()
{
    // Builds the menus in order; only the actions used elsewhere are kept in members, such as the
    // two ticket entries that _refresh_help_menu_state relabels and shows or hides.
    _menu_bar = menuBar();
    // Adds one entry with a coloured icon and an optional shortcut; the handler is copied into the
    // connection, and because the slot runs in this window's context the connection is dropped
    // with the window.
    auto add = [this](QMenu* menu, const QString& text, char16_t code, const char* color, auto handler,
                      const QKeySequence& shortcut = {}) {
        QAction* a = menu->addAction(_create_segoe_icon(glyph(code), QString::fromLatin1(color)), text);
        if (!shortcut.isEmpty())
            a->setShortcut(shortcut);
        connect(a, &QAction::triggered, this, [this, handler] { handler(); });
        return a;
    };
    // Captured by the Help runners below so that a missing module can still be reported.
    QStatusBar* bar = statusBar;

    QMenu* file = _menu_bar->addMenu(QStringLiteral("Plik"));
    open_action = add(
        file, QStringLiteral("Otwórz plik..."), 0xE160, "#6b7280", [this] { _import->_open_file_dialog(); },
        QKeySequence(QStringLiteral("Ctrl+O")));
    file->addSeparator();
    add(
        file, QStringLiteral("Przeglądaj PDFy..."), 0xE838, "#d97706", [this] { _files->_browse_pdfs(); },
        QKeySequence(QStringLiteral("Ctrl+B")));
    add(
        file, QStringLiteral("Podgląd PDF..."), 0xE8A1, "#2563eb", [this] { _files->_open_pdf_browser(); },
        QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    file->addSeparator();
    add(file, QStringLiteral("Książka adresowa..."), 0xE779, "#6b7280", [this] { _show_address_book_dialog(); });
    add(file, QStringLiteral("Logi aplikacji..."), 0xE7BA, "#6b7280", [this] { _show_app_log_dialog(); });
    file->addSeparator();
    _transfer_export_action = add(file, QStringLiteral("Przeniesienie na inny komputer..."), 0xE74E, "#2563eb",
                                  [this] { _on_transfer_export(); });
    _transfer_import_action = add(file, QStringLiteral("Importuj dane z innego komputera..."), 0xE74D, "#6b7280",
                                  [this] { _on_transfer_import(); });
    file->addSeparator();
    add(file, QStringLiteral("Konfiguracja..."), 0xE115, "#6b7280", [this] { _show_config_dialog(0); });
    file->addSeparator();
    _quit_action = add(
        file, QStringLiteral("Wyjście"), 0xEA39, "#6b7280", [this] { _quit_app(); },
        QKeySequence(QStringLiteral("Ctrl+Q")));

    QMenu* look = _menu_bar->addMenu(QStringLiteral("Wygląd"));
    // Exclusive group: checking one theme unchecks the others.
    _theme_group = new QActionGroup(this);
    _theme_group->setExclusive(true);
    for (const QString& key : THEME_ORDER()) {
        QAction* a = look->addAction(_create_segoe_icon(THEME_ICONS().at(key), QStringLiteral("#6b7280")),
                                     THEME_LABELS().at(key));
        a->setCheckable(true);
        a->setData(key);
        // Only the theme in use starts checked.
        a->setChecked(key == _current_theme);
        _theme_group->addAction(a);
        // All theme entries share one slot, which reads the theme key from the sending action's
        // data.
        connect(a, &QAction::triggered, this, &MainWindow::_on_theme_changed);
    }

    QMenu* print = _menu_bar->addMenu(QStringLiteral("Drukuj"));
    print_new_action = add(
        print, QStringLiteral("Drukuj nowe"), 0xE749, "#8b5cf6", [this] { on_print_new(); },
        QKeySequence(QStringLiteral("Ctrl+P")));
    print_selected_action = add(
        print, QStringLiteral("Drukuj zaznaczone"), 0xE749, "#6b7280", [this] { on_print_selected(); },
        QKeySequence(QStringLiteral("Ctrl+Alt+P")));

    QMenu* statuses = _menu_bar->addMenu(QStringLiteral("Moje statusy"));
    add(statuses, QStringLiteral("Zarządzaj statusami..."), 0xE73E, "#22c55e",
        [this] { _status->_show_custom_status_dialog(); });

    ksef_menu = _menu_bar->addMenu(QStringLiteral("KSeF"));
    // The KSeF entries call the part through this pointer, taken once here.
    KsefPart* k = _ksef.get();
    ksef_generate_cert_action = add(ksef_menu, QStringLiteral("Wygeneruj certyfikat KSeF..."), 0xE72E, "#d97706",
                                    [k] { k->_show_cert_gen_wizard(); });
    ksef_config_action = add(ksef_menu, QStringLiteral("Konfiguracja certyfikatu..."), 0xE713, "#6b7280",
                             [k] { k->_show_ksef_wizard(); });
    ksef_menu->addSeparator();
    // The entry's checked state is not handed on: a download without a start date.
    ksef_download_action =
        add(ksef_menu, QStringLiteral("Pobierz nowe z KSeF"), 0xE7B8, "#3b82f6", [k] { k->_ksef_download_now(); });
    ksef_sync_missing_action =
        add(ksef_menu, QStringLiteral("Synchronizuj brakujące"), 0xE895, "#6b7280", [k] { k->_ksef_sync_missing(); });
    ksef_connection_info_action = add(ksef_menu, QStringLiteral("Informacje o połączeniu"), 0xE946, "#3b82f6",
                                      [k] { k->_show_connection_info_dialog(); });
    ksef_manage_nips_action = add(ksef_menu, QStringLiteral("Zarządzaj NIPami..."), 0xE716, "#6b7280",
                                  [k] { k->_show_nip_manager_dialog(); });
    ksef_menu->addSeparator();
    jst_summary_action =
        add(ksef_menu, QStringLiteral("Zestawienie JST"), 0xE9D2, "#6b7280", [this] { _show_jst_summary(); });
    jst_recipients_action = add(ksef_menu, QStringLiteral("Zarządzanie podległym JST"), 0xE716, "#6b7280",
                                [this] { _show_jst_recipients_dialog(); });
    ksef_menu->addSeparator();
    smtp_config_action = add(ksef_menu, QStringLiteral("Konfiguracja poczty e-mail"), 0xE715, "#3b82f6",
                             [this] { _show_smtp_config_dialog(); });
    email_log_action = add(ksef_menu, QStringLiteral("Historia wysyłek e-mail"), 0xE715, "#6b7280",
                           [this] { _show_email_log_dialog(); });

    QMenu* help = _menu_bar->addMenu(QStringLiteral("Pomoc"));
    // Runs the runner when the module is linked in, else says the function is missing.
    auto run = [this, bar](std::function<void()> SubsystemDialogs::*runner, const char* what) {
        // The member is tested at each click, not while the menu is built, so a runner set after
        // this point is still used.
        return [this, bar, runner, what] {
            if (_dialogs.*runner)
                (_dialogs.*runner)();
            else
                stand_in(bar, what);
        };
    };
    _register_ticket_action = add(help, QStringLiteral("Zarejestruj zgłoszenie"), 0xE134, "#6b7280",
                                  run(&SubsystemDialogs::remote_help, "pomoc zdalna"));
    _close_ticket_action =
        add(help, QStringLiteral("Zamknij zgłoszenie"), 0xE10B, "#22c55e", [this] { _close_active_ticket(); });
    // Hidden until an active ticket is found when the Help menu opens.
    _close_ticket_action->setVisible(false);
    add(help, QStringLiteral("Połącz z technikiem"), 0xEC4E, "#3b82f6",
        run(&SubsystemDialogs::connect_only, "pomoc zdalna"));
    help->addSeparator();
    add(help, QStringLiteral("Poradniki"), 0xE11F, "#6b7280", [this] { _open_guides_page(); });
    add(help, QStringLiteral("Wyślij wiadomość"), 0xE122, "#3b82f6",
        run(&SubsystemDialogs::support_message, "wiadomość do wsparcia"));
    help->addSeparator();
    add(help, QStringLiteral("O programie"), 0xF167, "#6b7280", run(&SubsystemDialogs::about, "o programie"));
    // The ticket entries are refreshed each time the Help menu is about to open, so they follow
    // the ticket store at that moment.
    connect(help, &QMenu::aboutToShow, this, &MainWindow::_refresh_help_menu_state);
}

void MainWindow::_open_guides_page()
{
    // The guides address is the configured base with a fixed path appended; a failure to open it
    // is only logged.
    const QString site = config->get_string(setting_key::guides_base_url, QStringLiteral("https://mirelund.pl"));
    QString error;
    if (!_ui().open_url(site + QStringLiteral("/blog/"), &error))
        qCWarning(lcChrome).noquote() << "Guides page not opened:" << error;
}

void MainWindow::_on_theme_changed()
{
    // When the slot is called directly, sender() is null or not an action, and nothing happens.
    if (auto* a = qobject_cast<QAction*>(sender()))
        _switch_theme(a->data().toString());
}

void MainWindow::_switch_theme(const QString& key)
{
    // Reselecting the current theme, or asking for an unknown key, changes nothing, not even the
    // saved setting.
    if (key == _current_theme || !THEME_ORDER().contains(key))
        return;
    _current_theme = key;
    // The palette is replaced in place, so the references other parts hold stay valid and see the
    // new colours.
    _palette = theme_palette(key);
    // Saved before the styles are applied, so the next start uses this theme.
    config->set(setting_key::theme, key);
    setStyleSheet(generate_stylesheet(_palette));
    if (_tooltip_filter)
        _tooltip_filter->update_theme(_palette);
    // Re-syncs the checks by key for switches that do not come from the menu.
    if (_theme_group)
        for (QAction* a : _theme_group->actions())
            a->setChecked(a->data().toString() == key);
    // Redone last, once the palette and the window style sheet are in place.
    _apply_inline_styles();
}

// ----- tray and toast ---------------------------------------------------------------------------

void MainWindow::_setup_tray()
{
    // With no system tray `_tray` stays null, and closeEvent then shuts down instead of hiding.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        _tray = nullptr; // closing the window then quits
        return;
    }
    QString icon = get_resource_path(QStringLiteral("assets/icon.ico"));
    // Falls back to the PNG icon when the ICO file is absent.
    if (!QFileInfo::exists(icon))
        icon = get_resource_path(QStringLiteral("assets/icon.png"));
    _tray = new QSystemTrayIcon(QIcon(icon), this);
    _tray->setToolTip(QStringLiteral("Mirelund"));
    // With a tray the program must not end when its window hides; after this, only the real quit
    // path ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Otwórz Mirelund"), this, &MainWindow::_restore_from_tray);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Zamknij"), this, &MainWindow::_quit_app);
    _tray->setContextMenu(menu);
    connect(_tray, &QSystemTrayIcon::activated, this, &MainWindow::_on_tray_activated);
    _tray->show();
}

void MainWindow::_on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click restores the window; the context menu is served by setContextMenu.
    if (reason == QSystemTrayIcon::Trigger)
        _restore_from_tray();
}

void MainWindow::_notify_tray_sync_result(int downloaded, int total, int errors, const QStringList& error_details)
{
    // Title, body, level, duration and the sound flag all come from sync_toast_text for these
    // counts.
    const SyncToastText t = sync_toast_text(downloaded, total, errors, error_details);
    // A toast still on screen is closed before the new one is made.
    if (_sync_toast)
        _sync_toast->close();
    // Clicking the toast restores the window.
    _sync_toast = new SyncToastWidget(t.title, t.body, t.level, t.duration_ms, [this] { _restore_from_tray(); });
    // A beep needs both the text's sound flag and the sound setting, which is on by default.
    if (t.play_sound && config->get_bool(setting_key::ksef_sound_on_new, true))
        QApplication::beep();
}

// ----- real quit, restart, legacy copy ----------------------------------------------------------

void MainWindow::_quit_app()
{
    // Set first, so closeEvent skips the hide-to-tray branch and shuts down.
    _force_quit = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    qCInfo(lcMirelund).noquote() << QStringLiteral("[SHUTDOWN] closeEvent ENTER (force_quit=%1, has_tray=%2)")
                                        .arg(_force_quit ? "True" : "False", _tray ? "True" : "False");
    // Hides instead of closing when the quit is not forced, a tray exists and the setting, on by
    // default, allows it; ignoring the event keeps the window alive.
    if (!_force_quit && _tray && config->get_bool(setting_key::minimize_to_tray_on_close, true)) {
        QElapsedTimer t;
        t.start();
        event->ignore();
        hide();
        _tray->showMessage(QStringLiteral("Mirelund"),
                           QStringLiteral("Aplikacja działa w tle. Kliknij ikonę aby przywrócić."),
                           QSystemTrayIcon::Information, 2000);
        qCInfo(lcMirelund).noquote() << QStringLiteral("[SHUTDOWN] minimized to tray in %1ms").arg(t.elapsed());
        return;
    }
    if (_quitting) { // the process is already on its way out
        event->accept();
        return;
    }
    // Set before any shutdown step runs, so a second close arriving during them is accepted at
    // once.
    _quitting = true;
    const ShutdownLog log;
    log(QStringLiteral("START closeEvent"));
    // Logging the stop event is best effort: any exception is swallowed so that the saves and
    // stops below still run.
    try {
        if (db)
            db->log_event(QStringLiteral("app_stop"));
    } catch (...) {
    }
    if (_tray)
        _tray->hide();
    // View state is saved while the widgets still exist.
    _save_window_geometry();
    _save_column_state();
    _save_filter_state();
    log(QStringLiteral("save state done"));
    _ksef->stop_polling();
    log(QStringLiteral("timers stopped"));

    stop_threads(_store_workers(), 100, log);

    // Writes already queued (a printed batch being marked) must land, or the batch prints again.
    if (db) {
        // close_all runs under a limit of `_services.db_drain_limit_ms` milliseconds; its result
        // is only logged, and the close goes on either way.
        DatabaseManager* store = db.get();
        const bool drained = run_bounded(
            QStringLiteral("ShutdownDrain"), [store] { store->close_all(); },
            std::chrono::milliseconds(_services.db_drain_limit_ms));
        log(QStringLiteral("database writes drained=%1").arg(drained ? "True" : "False"));
    }
    log(QStringLiteral("accepting close"));
    // The base handler accepts the event.
    QMainWindow::closeEvent(event);
    log(QStringLiteral("close accepted"));
    // Flushes every open C output stream so buffered log lines are written before
    // terminate_process, when set, ends the process with code 0.
    std::fflush(nullptr);
    if (_services.terminate_process)
        _services.terminate_process(0);
}

void MainWindow::_restart_app()
{
    // The new process must find the guard free, or it takes us for the running instance and ends.
    if (_services.release_single_instance)
        _services.release_single_instance();
    QString error;
    // Starts the same executable with the same arguments, leaving out the program name.
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList args = QCoreApplication::arguments().mid(1);
    // With no start_process service the restart counts as failed.
    const bool started = _services.start_process ? _services.start_process(program, args, &error) : false;
    if (!started)
        qCWarning(lcMirelund).noquote() << "Restart failed: " + error;
    // The quit runs even when the start failed, so a failed restart leaves the program closed.
    _quit_app();
}

void MainWindow::_migrate_old_database()
{
    LegacyCopyPlan plan;
    // `_is_local_first` marks this station's local working copy in network mode; in that mode no
    // invoice count is put in the plan.
    plan.network_mode = _is_local_first;
    plan.legacy_path = legacy_database_path();
    plan.target_path = StoragePaths(*config).get_database_path();
    if (!plan.network_mode && db) {
        // Read only outside network mode and with a store open; otherwise current_invoice_count
        // keeps its default.
        const auto count = db->get_total_count();
        plan.current_invoice_count = count.success ? count.value : 1; // unknown: leave it alone
    }
    // The callback lets copy_legacy_database close the current store before it writes over that
    // file; store_closed reports whether it did.
    const LegacyCopyResult r = copy_legacy_database(plan, [this] { db->close_all(); });
    if (r.store_closed) {
        // The closed store is replaced by one on the target: the copy, or the still empty file.
        _open_store(plan.target_path);
    }
}

// ----- column layout ----------------------------------------------------------------------------

void MainWindow::_setup_table_column_state()
{
    // Columns are user-resizable except the checkbox and status columns, which are fixed; with no
    // stretch and no horizontal scroll bar, the fitting below is what makes the widths fill the
    // viewport.
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(30);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header->setSectionResizeMode(COL_CHECKBOX, QHeaderView::Fixed);
    header->setSectionResizeMode(COL_STATUS, QHeaderView::Fixed);
    table->setColumnWidth(COL_CHECKBOX, ColumnLayout::CHECKBOX_WIDTH);
    table->setColumnWidth(COL_STATUS, ColumnLayout::_MIN_STATUS_WIDTH);

    _columns.load(config->get(setting_key::table_column_widths), config->get(setting_key::table_hidden_columns));
    // Column 0 is the checkbox and keeps its fixed width; saved weights apply to columns 1 to
    // LAST_FITTED_COLUMN, hidden flags to columns 1 to LAST_COLUMN.
    _fitting_columns = true;
    for (int c = 1; c <= ColumnLayout::LAST_FITTED_COLUMN; ++c)
        table->setColumnWidth(c, _columns.weight(c));
    for (int c = 1; c <= ColumnLayout::LAST_COLUMN; ++c)
        table->setColumnHidden(c, _columns.is_hidden(c));
    _fitting_columns = false;

    // Connected only after the first widths are set.
    connect(header, &QHeaderView::sectionResized, this, &MainWindow::_on_section_resized);
    table->viewport()->installEventFilter(this);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, &MainWindow::_show_header_context_menu);
}

void MainWindow::_fit_columns_to_viewport(int skip_column)
{
    if (!table)
        return;
    // The resized column and its current width are passed on so fit can hold them; -1 means no
    // column is held.
    const int skip_width = skip_column >= 0 ? table->columnWidth(skip_column) : 0;
    const QMap<int, int> widths =
        _columns.fit(table->viewport()->width(), table->columnWidth(COL_STATUS), skip_column, skip_width);
    // An empty map means nothing is to change.
    if (widths.isEmpty())
        return;
    // Each setColumnWidth emits sectionResized; the flag keeps _on_section_resized from storing
    // these widths as user weights and from refitting again.
    _fitting_columns = true;
    for (auto it = widths.begin(); it != widths.end(); ++it)
        table->setColumnWidth(it.key(), it.value());
    _fitting_columns = false;
}

void MainWindow::_on_section_resized(int column, int, int new_size)
{
    // Example: a drag of column 3 to 180 px stores weight 180 for column 3, then refits the others
    // with column 3 held at 180. Drags made by fitting, of the checkbox column or past LAST_COLUMN
    // are ignored.
    if (_fitting_columns || column == COL_CHECKBOX || column > ColumnLayout::LAST_COLUMN)
        return;
    _columns.set_weight(column, new_size);
    _fit_columns_to_viewport(column);
}

bool MainWindow::_handle_viewport_event(QEvent* event)
{
    // On resize the columns refit and the empty-state overlay, when shown, is laid over the
    // viewport again; returning false lets the table handle the resize too.
    if (event->type() == QEvent::Resize) {
        _fit_columns_to_viewport();
        if (_empty_state_widget && _empty_state_widget->isVisible())
            _empty_state_widget->setGeometry(table->viewport()->geometry());
        return false;
    }
    const QEvent::Type type = event->type();
    // Only mouse presses, releases and double clicks are looked at further; every other event
    // passes on.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    const auto* me = static_cast<QMouseEvent*>(event);
    const QModelIndex index = table->indexAt(me->position().toPoint());
    if (!index.isValid() || index.column() != COL_CHECKBOX)
        return false;
    // The check toggles on press only; release and double click on the checkbox column are still
    // consumed by the true below, so the table does not act on them by itself.
    if (type == QEvent::MouseButtonPress) {
        if (QTableWidgetItem* item = table->item(index.row(), COL_CHECKBOX)) {
            const bool check = item->checkState() != Qt::Checked;
            item->setCheckState(check ? Qt::Checked : Qt::Unchecked);
            // `_syncing_selection` is set only around this select and put back to its earlier
            // value, so a nested call leaves an outer sync's flag intact.
            const bool was_syncing = _syncing_selection;
            _syncing_selection = true;
            // The whole row is selected or deselected to match the new check.
            table->selectionModel()->select(index,
                                            (check ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                                QItemSelectionModel::Rows);
            _syncing_selection = was_syncing;
            // The header checkbox is updated after each toggle.
            _update_checkbox_header();
        }
    }
    return true;
}

void MainWindow::_show_header_context_menu(const QPoint& pos)
{
    // Column 0, the checkbox, is not listed, so it cannot be hidden from here.
    QMenu menu(this);
    for (int c = 1; c <= ColumnLayout::LAST_COLUMN; ++c) {
        QAction* a = menu.addAction(TABLE_HEADER_LABELS().at(c));
        a->setCheckable(true);
        a->setChecked(!table->isColumnHidden(c));
        // Connected after setChecked above, so the initial check fires no toggled handler.
        connect(a, &QAction::toggled, this, [this, c](bool on) { _toggle_column_visibility(c, on); });
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("Pokaż wszystkie"), this, &MainWindow::_show_all_columns);
    menu.addAction(QStringLiteral("Resetuj szerokości"), this, &MainWindow::_reset_column_widths);
    // exec blocks until the menu closes; the menu lives on the stack and goes with this call.
    menu.exec(table->horizontalHeader()->mapToGlobal(pos));
}

void MainWindow::_toggle_column_visibility(int column, bool visible)
{
    // Each visibility change updates `_columns` and the table together, refits and is saved at
    // once.
    _columns.set_hidden(column, !visible);
    table->setColumnHidden(column, !visible);
    _fit_columns_to_viewport();
    _save_column_state();
}

void MainWindow::_show_all_columns()
{
    // Hidden flags are cleared in `_columns` and on the table so both agree.
    _columns.show_all();
    for (int c = 1; c <= ColumnLayout::LAST_COLUMN; ++c)
        table->setColumnHidden(c, false);
    _fit_columns_to_viewport();
    _save_column_state();
}

void MainWindow::_reset_column_widths()
{
    // The weights go back to their defaults; the refit applies them and the save keeps them.
    _columns.reset_weights();
    _fit_columns_to_viewport();
    _save_column_state();
}

void MainWindow::_save_column_state()
{
    // Saved as JSON under two settings, read back by _setup_table_column_state.
    config->set(setting_key::table_column_widths, _columns.widths_json());
    config->set(setting_key::table_hidden_columns, _columns.hidden_json());
}

void MainWindow::_save_window_geometry()
{
    // The geometry is stored as base64 text.
    config->set(setting_key::window_geometry, QString::fromLatin1(saveGeometry().toBase64()));
}

void MainWindow::_save_filter_state()
{
    // Without a filter bar nothing is saved.
    if (filter_bar)
        config->set(setting_key::saved_filters, filter_bar->get_filters().to_json());
}

void MainWindow::_restore_filter_state()
{
    const Json saved = config->get(setting_key::saved_filters);
    // Only a non-empty JSON object replaces the filters; a missing or other value leaves the bar
    // as it is.
    if (filter_bar && saved.is_object() && !saved.empty())
        filter_bar->set_filters(FilterState::from_json(saved));
}

// ----- openers of other subsystems' dialogs --------------------------------------------------------

void MainWindow::_show_address_book_dialog()
{
    if (_dialogs.address_book)
        _dialogs.address_book();
    else
        stand_in(statusBar, "książka adresowa");
}

void MainWindow::_show_app_log_dialog()
{
    // The shared database path is given only for the local working copy in network mode; otherwise
    // the string is empty.
    const QString shared = _is_local_first ? _samba_db_path : QString();
    if (_dialogs.app_log) {
        _dialogs.app_log(shared);
        return;
    }
    // Without a provided log dialog, the built-in one reads the current store.
    AppLogDialog dialog(db.get(), _palette, shared, this);
    dialog.exec();
}

void MainWindow::_on_transfer_export()
{
    if (!_dialogs.transfer_export) {
        stand_in(statusBar, "przeniesienie danych");
        return;
    }
    // A declined or failed export leaves the program running.
    if (!_dialogs.transfer_export())
        return;
    _ui().inform(this, QStringLiteral("Przeniesienie zakończone"),
                 QStringLiteral("Dane zostały wyeksportowane. Aplikacja zostanie zamknięta.\n\n"
                                "Na nowym komputerze użyj:\nPlik → Importuj dane z innego komputera"));
    // After a finished export the program quits for real, skipping the tray.
    _quit_app();
}

void MainWindow::_on_transfer_import()
{
    if (!_dialogs.transfer_import) {
        stand_in(statusBar, "import danych");
        return;
    }
    if (!_dialogs.transfer_import())
        return;
    _ui().inform(this, QStringLiteral("Import zakończony"),
                 QStringLiteral("Dane zostały zaimportowane pomyślnie.\n\n"
                                "Aplikacja zostanie uruchomiona ponownie, aby zastosować zmiany.\n"));
    // A finished import is followed by a restart of the program.
    _restart_app();
}

void MainWindow::_show_config_dialog(int initial_tab)
{
    if (!_dialogs.config) {
        stand_in(statusBar, "konfiguracja");
        return;
    }
    // The page size is read before and after the dialog to see whether it changed.
    const int page_size_before = config->get_int(setting_key::default_page_size, 50);
    auto data_folder = [this] { return config->get_string(setting_key::data_folder_path, QString()); };
    QString folder_in_effect;
    ConfigDialogRequest request;
    request.initial_tab = initial_tab;
    // These callbacks let the dialog move the PDF folder, swap the store and announce a migration
    // through this window.
    request.migrate_pdf_callback = [this](const QString& old_path, const QString& new_path) {
        return _migrate_pdf_storage(old_path, new_path);
    };
    request.replace_store = [this](const QString& db_path, QString* error) { return _replace_store(db_path, error); };
    request.netdb_migrated = [this, &folder_in_effect, data_folder] {
        // The dialog announced its own storage change; only a later change is ours to follow.
        folder_in_effect = data_folder();
        _on_netdb_migrated();
    };
    // Taken before the dialog runs; netdb_migrated updates this local by reference while the
    // dialog is open.
    folder_in_effect = data_folder();
    // When the dialog returns false, none of the follow-up below runs: no page size, no polling
    // restart, no storage swap.
    if (!_dialogs.config(request))
        return;

    const int page_size = config->get_int(setting_key::default_page_size, 50);
    if (page_size != page_size_before) {
        _page_size = page_size;
        if (pagination_bar)
            pagination_bar->set_page_size_from_config(page_size);
    }
    // Called after every dialog that returned true.
    _ksef->restart_polling_if_active();
    const QString folder = data_folder();
    // Example: the folder was empty before and the dialog set a shared folder without announcing a
    // migration; the folder now differs and is not empty, so the store on its database path
    // replaces the current one. An emptied folder causes no swap.
    if (folder != folder_in_effect && !folder.isEmpty()) {
        // Joined a folder that already holds a shared database: work on that one from now on.
        QString error;
        if (_replace_store(StoragePaths(*config).get_database_path(), &error))
            _on_netdb_migrated();
        else
            _ui().critical(this, QStringLiteral("Błąd"),
                           QStringLiteral("Nie udało się otworzyć bazy danych:\n\n") + error);
    }
}

void MainWindow::_show_jst_recipients_dialog()
{
    if (!_dialogs.jst_recipients) {
        stand_in(statusBar, "odbiorcy JST");
        return;
    }
    // The list reloads only when the dialog reports a change.
    if (_dialogs.jst_recipients())
        _refresh_data();
}

void MainWindow::_show_jst_summary()
{
    // The summary always ends in the not-available notice.
    stand_in(statusBar, "JST");
}

void MainWindow::_show_smtp_config_dialog()
{
    // Opens the settings dialog on tab 3.
    _show_config_dialog(3);
}

void MainWindow::_show_email_log_dialog()
{
    if (_dialogs.email_log)
        _dialogs.email_log();
    else
        stand_in(statusBar, "historia e-mail");
}

// ----- help menu: support ticket entries ----------------------------------------------------------

void MainWindow::_refresh_help_menu_state()
{
    // Nothing to update before the menu has been built.
    if (!_register_ticket_action || !_close_ticket_action)
        return;
    std::optional<TicketRow> active;
    // A new TicketManager on the database path is made at each opening; a failed create_status or
    // lookup counts as no active ticket.
    if (config) {
        TicketManager tickets(StoragePaths(*config).get_database_path());
        if (tickets.create_status().success) {
            DbResult<std::optional<TicketRow>> found = tickets.get_active();
            if (found.success)
                active = std::move(found.value);
        }
    }
    if (active) {
        // The number is trimmed, and a blank one shows a generic active label instead.
        const QString number = active->osticket_id.trimmed();
        _register_ticket_action->setText(number.isEmpty() ? QStringLiteral("📋  Zgłoszenie aktywne")
                                                          : QStringLiteral("📋  Zgłoszono: #") + number);
        // While a ticket is active, registering is disabled and the close entry is shown.
        _register_ticket_action->setEnabled(false);
        _close_ticket_action->setVisible(true);
    } else {
        _register_ticket_action->setText(QStringLiteral("📋  Zarejestruj zgłoszenie"));
        _register_ticket_action->setEnabled(true);
        _close_ticket_action->setVisible(false);
    }
}

void MainWindow::_close_active_ticket()
{
    // Declining the question leaves the ticket open.
    if (!_ui().ask_yes_no(this, QStringLiteral("Zamknij zgłoszenie"),
                          QStringLiteral("Czy technik zakończył sesję wsparcia?\n\nZgłoszenie zostanie zamknięte.")))
        return;
    QString backend_number;
    {
        // The ticket store lives only for this block.
        TicketManager tickets(StoragePaths(*config).get_database_path());
        DbResult<std::optional<TicketRow>> found = tickets.get_active();
        // closed starts as the lookup's status, so a failed lookup is logged; with no active
        // ticket it stays successful and nothing is closed.
        DbStatus closed = found;
        if (found.success && found.value) {
            backend_number = found.value->osticket_id.trimmed();
            closed = tickets.close(found.value->ticket_id);
        }
        if (!closed.success)
            qCWarning(lcMirelund).noquote() << "_close_active_ticket error: " + closed.error;
    }
    // The backend is told only when the closed ticket had a number.
    if (!backend_number.isEmpty()) {
        const Json group = config->get(setting_key::remote_help);
        // The close address comes from the remote_help setting group when it holds a string there;
        // otherwise a built-in address is used.
        QString url = group.is_object() && group.contains(setting_key::remote_help_field::close_ticket_url) &&
                              group[setting_key::remote_help_field::close_ticket_url].is_string()
                          ? qstr(group[setting_key::remote_help_field::close_ticket_url].get<std::string>())
                          : QString();
        if (url.isEmpty())
            url = QStringLiteral("https://") + QStringLiteral(MIRELUND_BUILD_SUPPORT_HOST) +
                  QStringLiteral("/v1/support/ticket/close");
        QString error;
        // error ends empty on success, takes a generic text when the call fails without a message,
        // and is also set when no client is provided; any failure is only logged.
        if (!_dialogs.notify_ticket_closed)
            error = QStringLiteral("support backend client not available");
        else if (_dialogs.notify_ticket_closed(backend_number, url, &error))
            error.clear();
        else if (error.isEmpty())
            error = QStringLiteral("unknown error");
        if (!error.isEmpty())
            qCWarning(lcMirelund).noquote() << "_close_active_ticket: OSTicket notify failed: " + error;
    }
    // Relabels the Help entries from the store after the close.
    _refresh_help_menu_state();
}

void MainWindow::_on_netdb_migrated()
{
    // The assignment store is built on the current `db` at each use, so nothing holds the old one.
    if (StoragePaths(*config).is_network_mode())
        _coordination->_start_netdb_init_async();
    _load_invoices();
    _update_status();
    qCInfo(lcMirelund) << "[NetDB] Migration complete, UI refreshed";
}

int MainWindow::_migrate_pdf_storage(const QString& old_path, const QString& new_path)
{
    // Works on the current store and the two folder paths given by the dialog.
    const PdfRelocation r = relocate_pdf_storage(*db, old_path, new_path);
    if (!r.error.isEmpty()) // the settings dialog shows it and keeps the old folder
        throw std::runtime_error(r.error.toStdString());
    // The list reloads only when files were relocated; the count of copied files goes back to the
    // dialog.
    if (r.relocated)
        _load_invoices();
    return r.copied;
}

} // namespace mirelund

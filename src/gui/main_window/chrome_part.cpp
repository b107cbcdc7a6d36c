// Window chrome: menu bar and theme switch, tray and toast, the openers of other modules' dialogs and
// the support-ticket entries.
#include "gui/main_window/chrome_part.h"

#include "build_settings.h"
#include "gui/app_log_dialog.h"
#include "gui/glyph_icon.h"
#include "gui/mail/smtp_config_dialog.h"
#include "gui/main_window/coordination_part.h"
#include "gui/main_window/files_part.h"
#include "gui/main_window/import_part.h"
#include "gui/main_window/invoice_table_part.h"
#include "gui/mail/address_book_dialog.h"
#include "gui/mail/email_log_dialog.h"
#include "gui/main_window/ksef_part.h"
#include "gui/main_window/print_part.h"
#include "gui/main_window/status_part.h"
#include "gui/sync_toast_text.h"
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
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

Q_LOGGING_CATEGORY(lcChrome, "Mirelund.gui.chrome")

namespace mirelund {

namespace {

// Turns one icon-font code point into the one-character text that _create_segoe_icon draws.
QString glyph(char16_t code)
{
    return QString(QChar(code));
}

// Passes the feature name to tell_not_available on the given status bar. Entries whose handler is
// absent report through this.
void stand_in(QStatusBar* bar, const char* what)
{
    tell_not_available(bar, QString::fromUtf8(what));
}

} // namespace

// ----- construction ------------------------------------------------------------------------------

ChromePart::ChromePart(WindowContext context, QMainWindow& window, const QString& theme, ThemePalette& palette,
                       Parts parts, Needs needs, QObject* parent)
    : QObject(parent), _ctx(context), _window(window), _current_theme(theme), _palette(palette), _parts(parts),
      _needs(std::move(needs))
{
    // The filter is installed on the whole application, so every widget's tooltips pass through
    // it. The destructor removes it before deleting it.
    _tooltip_filter = new GlobalTooltipFilter(_palette, qApp);
    qApp->installEventFilter(_tooltip_filter);
    // The stylesheet is applied once the event loop turns, using a palette copied at construction
    // time rather than read when the lambda runs.
    QTimer::singleShot(0, this, [this, palette = _palette] { _window.setStyleSheet(generate_stylesheet(palette)); });
    _setup_menu_bar();
    _setup_tray();
}

ChromePart::~ChromePart()
{
    // Removal comes before delete so that qApp never calls into a freed filter.
    qApp->removeEventFilter(_tooltip_filter);
    delete _tooltip_filter;
}

// ----- menu bar and theme -------------------------------------------------------------------------

void ChromePart::_setup_menu_bar()
{
    QMenuBar* menu_bar = _window.menuBar();
    // Builds one menu entry: an icon from a glyph code and colour, an optional shortcut, and a
    // handler copied into the triggered slot. It returns the action so callers can keep it, as the
    // ticket entries do.
    auto add = [this](QMenu* menu, const QString& text, char16_t code, const char* color, auto handler,
                      const QKeySequence& shortcut = {}) {
        QAction* a = menu->addAction(_create_segoe_icon(glyph(code), QString::fromLatin1(color)), text);
        if (!shortcut.isEmpty())
            a->setShortcut(shortcut);
        // The handler is copied into the slot, so each lambda passed in must hold everything it
        // needs. Those here capture only this or the KsefPart pointer.
        connect(a, &QAction::triggered, this, [this, handler] { handler(); });
        return a;
    };

    QMenu* file = menu_bar->addMenu(QStringLiteral("Plik"));
    add(
        file, QStringLiteral("Otwórz plik..."), 0xE160, "#6b7280", [this] { _parts.imports._open_file_dialog(); },
        QKeySequence(QStringLiteral("Ctrl+O")));
    file->addSeparator();
    add(
        file, QStringLiteral("Przeglądaj PDFy..."), 0xE838, "#d97706", [this] { _parts.files._browse_pdfs(); },
        QKeySequence(QStringLiteral("Ctrl+B")));
    add(
        file, QStringLiteral("Podgląd PDF..."), 0xE8A1, "#2563eb", [this] { _parts.files._open_pdf_browser(); },
        QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    file->addSeparator();
    add(file, QStringLiteral("Książka adresowa..."), 0xE779, "#6b7280", [this] { _show_address_book_dialog(); });
    add(file, QStringLiteral("Logi aplikacji..."), 0xE7BA, "#6b7280", [this] { _show_app_log_dialog(); });
    file->addSeparator();
    add(file, QStringLiteral("Przeniesienie na inny komputer..."), 0xE74E, "#2563eb",
        [this] { _on_transfer_export(); });
    add(file, QStringLiteral("Importuj dane z innego komputera..."), 0xE74D, "#6b7280",
        [this] { _on_transfer_import(); });
    file->addSeparator();
    add(file, QStringLiteral("Konfiguracja..."), 0xE115, "#6b7280", [this] { _show_config_dialog(0); });
    file->addSeparator();
    add(
        file, QStringLiteral("Wyjście"), 0xEA39, "#6b7280", [this] { _needs.quit(); },
        QKeySequence(QStringLiteral("Ctrl+Q")));

    QMenu* look = menu_bar->addMenu(QStringLiteral("Wygląd"));
    // Exclusive: checking one theme unchecks the rest. _switch_theme re-syncs the checks itself
    // for switches that do not come from a click.
    _theme_group = new QActionGroup(this);
    _theme_group->setExclusive(true);
    for (const QString& key : THEME_ORDER()) {
        QAction* a = look->addAction(_create_segoe_icon(THEME_ICONS().at(key), QStringLiteral("#6b7280")),
                                     THEME_LABELS().at(key));
        a->setCheckable(true);
        // The theme key rides on the action so that _on_theme_changed can read it back from
        // sender().
        a->setData(key);
        a->setChecked(key == _current_theme);
        _theme_group->addAction(a);
        connect(a, &QAction::triggered, this, &ChromePart::_on_theme_changed);
    }

    QMenu* print = menu_bar->addMenu(QStringLiteral("Drukuj"));
    add(
        print, QStringLiteral("Drukuj nowe"), 0xE749, "#8b5cf6", [this] { _parts.print.on_print_new(); },
        QKeySequence(QStringLiteral("Ctrl+P")));
    add(
        print, QStringLiteral("Drukuj zaznaczone"), 0xE749, "#6b7280", [this] { _parts.print.on_print_selected(); },
        QKeySequence(QStringLiteral("Ctrl+Alt+P")));

    QMenu* statuses = menu_bar->addMenu(QStringLiteral("Moje statusy"));
    add(statuses, QStringLiteral("Zarządzaj statusami..."), 0xE73E, "#22c55e",
        [this] { _parts.status._show_custom_status_dialog(); });

    _ksef_menu = menu_bar->addMenu(QStringLiteral("KSeF"));
    // The KSeF handlers capture this part's address, taken once while the menu is built.
    KsefPart* k = &_parts.ksef;
    add(_ksef_menu, QStringLiteral("Wygeneruj certyfikat KSeF..."), 0xE72E, "#d97706",
        [k] { k->_show_cert_gen_wizard(); });
    add(_ksef_menu, QStringLiteral("Konfiguracja certyfikatu..."), 0xE713, "#6b7280", [k] { k->_show_ksef_wizard(); });
    _ksef_menu->addSeparator();
    // The entry's checked state is not handed on: a download without a start date.
    add(_ksef_menu, QStringLiteral("Pobierz nowe z KSeF"), 0xE7B8, "#3b82f6", [k] { k->_ksef_download_now(); });
    add(_ksef_menu, QStringLiteral("Synchronizuj brakujące"), 0xE895, "#6b7280", [k] { k->_ksef_sync_missing(); });
    add(_ksef_menu, QStringLiteral("Informacje o połączeniu"), 0xE946, "#3b82f6",
        [k] { k->_show_connection_info_dialog(); });
    add(_ksef_menu, QStringLiteral("Zarządzaj NIPami..."), 0xE716, "#6b7280", [k] { k->_show_nip_manager_dialog(); });
    _ksef_menu->addSeparator();
    add(_ksef_menu, QStringLiteral("Zestawienie JST"), 0xE9D2, "#6b7280", [this] { _show_jst_summary(); });
    add(_ksef_menu, QStringLiteral("Zarządzanie podległym JST"), 0xE716, "#6b7280",
        [this] { _show_jst_recipients_dialog(); });
    _ksef_menu->addSeparator();
    add(_ksef_menu, QStringLiteral("Konfiguracja poczty e-mail"), 0xE715, "#3b82f6",
        [this] { _show_smtp_config_dialog(); });
    add(_ksef_menu, QStringLiteral("Historia wysyłek e-mail"), 0xE715, "#6b7280", [this] { _show_email_log_dialog(); });

    QMenu* help = menu_bar->addMenu(QStringLiteral("Pomoc"));
    // Runs the runner when the module is linked in, else says the function is missing.
    auto run = [this](std::function<void()> SubsystemDialogs::*runner, const char* what) {
        // runner is a pointer to a SubsystemDialogs member and is read on each click, so the entry
        // calls whatever _dialogs holds at that moment.
        return [this, runner, what] { _run_or_stand_in(runner, what); };
    };
    _register_ticket_action = add(help, QStringLiteral("Zarejestruj zgłoszenie"), 0xE134, "#6b7280",
                                  run(&SubsystemDialogs::remote_help, "pomoc zdalna"));
    _close_ticket_action =
        add(help, QStringLiteral("Zamknij zgłoszenie"), 0xE10B, "#22c55e", [this] { _close_active_ticket(); });
    // Hidden until _refresh_help_menu_state finds an active ticket.
    _close_ticket_action->setVisible(false);
    add(help, QStringLiteral("Połącz z technikiem"), 0xEC4E, "#3b82f6",
        run(&SubsystemDialogs::connect_only, "pomoc zdalna"));
    help->addSeparator();
    add(help, QStringLiteral("Poradniki"), 0xE11F, "#6b7280", [this] { _open_guides_page(); });
    add(help, QStringLiteral("Wyślij wiadomość"), 0xE122, "#3b82f6",
        run(&SubsystemDialogs::support_message, "wiadomość do wsparcia"));
    help->addSeparator();
    add(help, QStringLiteral("O programie"), 0xF167, "#6b7280", run(&SubsystemDialogs::about, "o programie"));
    // The ticket entries are re-read from the database each time the Help menu opens.
    connect(help, &QMenu::aboutToShow, this, &ChromePart::_refresh_help_menu_state);
}

void ChromePart::_open_guides_page()
{
    // The site comes from settings with a built-in default, and "/blog/" is appended. A failed
    // open is only logged, with no message to the user.
    const QString site =
        _ctx.settings().get_string(setting_key::guides_base_url, QStringLiteral("https://mirelund.pl"));
    QString error;
    if (!_ui().open_url(site + QStringLiteral("/blog/"), &error))
        qCWarning(lcChrome).noquote() << "Guides page not opened:" << error;
}

void ChromePart::_on_theme_changed()
{
    // Only triggers from a QAction are handled; any other sender does nothing.
    if (auto* a = qobject_cast<QAction*>(sender()))
        _switch_theme(a->data().toString());
}

void ChromePart::_switch_theme(const QString& key)
{
    // The current theme and keys missing from THEME_ORDER are ignored, so clicking the checked
    // entry again, or passing an unknown key, changes nothing.
    if (key == _current_theme || !THEME_ORDER().contains(key))
        return;
    // The key, palette and stored setting are updated before the stylesheet and tooltip filter
    // read the new palette.
    _current_theme = key;
    _palette = theme_palette(key);
    _ctx.settings().set(setting_key::theme, key);
    _window.setStyleSheet(generate_stylesheet(_palette));
    if (_tooltip_filter)
        _tooltip_filter->update_theme(_palette);
    if (_theme_group)
        for (QAction* a : _theme_group->actions())
            a->setChecked(a->data().toString() == key);
    // The owner's restyle callback runs last, after the palette and the window stylesheet are both
    // new.
    _needs.restyle();
}

// ----- tray and toast ---------------------------------------------------------------------------

void ChromePart::_setup_tray()
{
    // Without a system tray, no icon is made and quit-on-last-window is left as it was.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        _tray = nullptr; // closing the window then quits
        return;
    }
    QString icon = get_resource_path(QStringLiteral("assets/icon.ico"));
    // The .ico file is used when present; otherwise the .png is loaded.
    if (!QFileInfo::exists(icon))
        icon = get_resource_path(QStringLiteral("assets/icon.png"));
    _tray = new QSystemTrayIcon(QIcon(icon), this);
    _tray->setToolTip(QStringLiteral("Mirelund"));
    // With a tray, closing the last window leaves the app running in the tray. Quitting then goes
    // through the tray's or the File menu's quit entry.
    QApplication::setQuitOnLastWindowClosed(false);
    auto* menu = new QMenu(_ctx.window);
    menu->addAction(QStringLiteral("Otwórz Mirelund"), this, [this] { _needs.bring_forward(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Zamknij"), this, [this] { _needs.quit(); });
    _tray->setContextMenu(menu);
    connect(_tray, &QSystemTrayIcon::activated, this, &ChromePart::_on_tray_activated);
    _tray->show();
}

void ChromePart::_on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click (Trigger) brings the window forward; double clicks and context clicks are
    // ignored here.
    if (reason == QSystemTrayIcon::Trigger)
        _needs.bring_forward();
}

void ChromePart::_notify_tray_sync_result(int downloaded, int total, int errors, const QStringList& error_details)
{
    const SyncToastText t = sync_toast_text(downloaded, total, errors, error_details);
    // Any toast still open is closed first, so only the newest sync result is shown.
    if (_sync_toast)
        _sync_toast->close();
    _sync_toast = new SyncToastWidget(t.title, t.body, t.level, t.duration_ms, [this] { _needs.bring_forward(); });
    // The beep needs both the toast text's play_sound and the ksef_sound_on_new setting, which
    // counts as on when unset.
    if (t.play_sound && _ctx.settings().get_bool(setting_key::ksef_sound_on_new, true))
        QApplication::beep();
}

// ----- openers of other subsystems' dialogs --------------------------------------------------------

void ChromePart::_run_or_stand_in(std::function<void()> SubsystemDialogs::*runner, const char* what)
{
    // Calls the member through the pointer-to-member only when it holds a callable; otherwise the
    // status bar says the feature is missing.
    if (_dialogs.*runner)
        (_dialogs.*runner)();
    else
        stand_in(_ctx.status_bar, what);
}

void ChromePart::_show_address_book_dialog()
{
    if (_dialogs.address_book) {
        _dialogs.address_book();
        return;
    }
    // Without an injected runner, the dialog is built here on the current store and run modally.
    AddressBookDialog dialog(_ctx.settings(), _palette, _ctx.store->get(), _ctx.window);
    dialog.exec();
}

void ChromePart::_show_app_log_dialog()
{
    // The shared database path is read once, before the branch, so both routes get the same value.
    const QString shared = _needs.shared_db_path();
    if (_dialogs.app_log) {
        _dialogs.app_log(shared);
        return;
    }
    AppLogDialog dialog(&_ctx.db(), _palette, shared, _ctx.window);
    dialog.exec();
}

void ChromePart::_run_transfer(const std::function<bool()>& run, const char* what, const QString& title,
                               const QString& text, const std::function<void()>& then)
{
    // An empty run function means no transfer module is present. A run that returns false shows no
    // box and does not call then.
    if (!run) {
        stand_in(_ctx.status_bar, what);
        return;
    }
    if (!run())
        return;
    _ui().inform(_ctx.window, title, text);
    // then is the quit or restart callback from _needs, so it runs only after inform returns.
    then();
}

void ChromePart::_on_transfer_export()
{
    _run_transfer(_dialogs.transfer_export, "przeniesienie danych", QStringLiteral("Przeniesienie zakończone"),
                  QStringLiteral("Dane zostały wyeksportowane. Aplikacja zostanie zamknięta.\n\n"
                                 "Na nowym komputerze użyj:\nPlik → Importuj dane z innego komputera"),
                  _needs.quit);
}

void ChromePart::_on_transfer_import()
{
    _run_transfer(_dialogs.transfer_import, "import danych", QStringLiteral("Import zakończony"),
                  QStringLiteral("Dane zostały zaimportowane pomyślnie.\n\n"
                                 "Aplikacja zostanie uruchomiona ponownie, aby zastosować zmiany.\n"),
                  _needs.restart);
}

void ChromePart::_show_config_dialog(int initial_tab)
{
    if (!_dialogs.config) {
        stand_in(_ctx.status_bar, "konfiguracja");
        return;
    }
    // The page size before the dialog is kept so that only a change is applied. Example: 50 before
    // and 100 after calls apply_page_size_setting(100); 50 and 50 does nothing.
    const int page_size_before = _ctx.settings().get_int(setting_key::default_page_size, 50);
    // A lambda, so the data folder is read from settings again at each point that needs it.
    auto data_folder = [this] { return _ctx.settings().get_string(setting_key::data_folder_path, QString()); };
    QString folder_in_effect;
    ConfigDialogRequest request;
    request.initial_tab = initial_tab;
    request.migrate_pdf_callback = [this](const QString& old_path, const QString& new_path) {
        return _migrate_pdf_storage(old_path, new_path);
    };
    request.replace_store = [this](const QString& db_path, QString* error) {
        return _needs.replace_store(db_path, error);
    };
    request.netdb_migrated = [this, &folder_in_effect, data_folder] {
        // The dialog announced its own storage change; only a later change is ours to follow.
        folder_in_effect = data_folder();
        _on_netdb_migrated();
    };
    request.ksef_info = _parts.ksef.connection_info();
    bool polling_stopped = false;
    // Each call stops polling and the store. The flag only ever turns true, so it records whether
    // polling ran before the first call, even when the dialog quiesces more than once.
    request.quiesce_store = [this, &polling_stopped] {
        polling_stopped = polling_stopped || _parts.ksef.polling_active();
        _parts.ksef.stop_polling();
        _needs.quiesce_store();
    };
    // Recorded just before the dialog opens. netdb_migrated overwrites it when the dialog moves
    // storage itself.
    folder_in_effect = data_folder();
    const bool accepted = _dialogs.config(request);
    // Polling is resumed whether or not the dialog was accepted, but only if quiescing stopped it
    // and it is not already running again.
    if (polling_stopped && !_parts.ksef.polling_active())
        _parts.ksef._ksef_start_polling();
    if (!accepted)
        return;

    const int page_size = _ctx.settings().get_int(setting_key::default_page_size, 50);
    if (page_size != page_size_before)
        _parts.table.apply_page_size_setting(page_size);
    // Runs after every accepted dialog, whether or not any KSeF setting changed.
    _parts.ksef.restart_polling_if_active();
    // Example: folder A before; the dialog saves B without calling netdb_migrated, so
    // folder_in_effect is still A and B's database path is opened. If netdb_migrated had reported
    // B, the two match and nothing reopens.
    const QString folder = data_folder();
    if (folder != folder_in_effect && !folder.isEmpty()) {
        // Joined a folder that already holds a shared database: work on that one from now on.
        QString error;
        if (_needs.replace_store(StoragePaths(_ctx.settings()).get_database_path(), &error))
            _on_netdb_migrated();
        else
            _ui().critical(_ctx.window, QStringLiteral("Błąd"),
                           QStringLiteral("Nie udało się otworzyć bazy danych:\n\n") + error);
    }
}

void ChromePart::_show_jst_recipients_dialog()
{
    if (!_dialogs.jst_recipients) {
        stand_in(_ctx.status_bar, "odbiorcy JST");
        return;
    }
    // The table is refreshed only when the runner returns true.
    if (_dialogs.jst_recipients())
        _parts.table._refresh_data();
}

void ChromePart::_show_jst_summary()
{
    // Always reports through stand_in that the summary is not available.
    stand_in(_ctx.status_bar, "JST");
}

void ChromePart::_show_smtp_config_dialog()
{
    // Without the settings dialog the entry opens the e-mail form of its own, which edits the same
    // settings.
    if (!_dialogs.config) {
        // Only settings, palette, parent window and user interaction are passed, so the form uses
        // its default connection test and credential store.
        SMTPConfigDialog dialog(_ctx.settings(), _palette, _ctx.window, &_ctx.user());
        dialog.exec();
        return;
    }
    // 3 is handed to the settings dialog as its initial tab.
    _show_config_dialog(3);
}

void ChromePart::_show_email_log_dialog()
{
    if (_dialogs.email_log) {
        _dialogs.email_log();
        return;
    }
    // With no open store, the log dialog gets an empty path.
    DatabaseManager* store = _ctx.store->get();
    EmailLogDialog dialog(store ? store->db_path : QString(), _palette, _ctx.window);
    dialog.exec();
}

// ----- help menu: support ticket entries ----------------------------------------------------------

void ChromePart::_refresh_help_menu_state()
{
    // Both actions exist only after _setup_menu_bar has run; before that there is nothing to
    // update.
    if (!_register_ticket_action || !_close_ticket_action)
        return;
    std::optional<TicketRow> active;
    {
        // A TicketManager is opened on the current database path each time and closed at the end
        // of this scope. Any failure leaves active empty, which shows the register entry.
        TicketManager tickets(StoragePaths(_ctx.settings()).get_database_path());
        if (tickets.create_status().success) {
            DbResult<std::optional<TicketRow>> found = tickets.get_active();
            if (found.success)
                active = std::move(found.value);
        }
    }
    if (active) {
        const QString number = active->osticket_id.trimmed();
        // An empty backend number gives a generic label. Otherwise the trimmed number is shown,
        // for example " 123 " becomes "#123".
        _register_ticket_action->setText(number.isEmpty() ? QStringLiteral("📋  Zgłoszenie aktywne")
                                                          : QStringLiteral("📋  Zgłoszono: #") + number);
        _register_ticket_action->setEnabled(false);
        _close_ticket_action->setVisible(true);
    } else {
        _register_ticket_action->setText(QStringLiteral("📋  Zarejestruj zgłoszenie"));
        _register_ticket_action->setEnabled(true);
        _close_ticket_action->setVisible(false);
    }
}

void ChromePart::_close_active_ticket()
{
    // Declining the question leaves the ticket and the menu as they are.
    if (!_ui().ask_yes_no(_ctx.window, QStringLiteral("Zamknij zgłoszenie"),
                          QStringLiteral("Czy technik zakończył sesję wsparcia?\n\nZgłoszenie zostanie zamknięte.")))
        return;
    QString backend_number;
    {
        TicketManager tickets(StoragePaths(_ctx.settings()).get_database_path());
        DbResult<std::optional<TicketRow>> found = tickets.get_active();
        // closed starts as the lookup's own status, so a failed lookup is logged by the same
        // check. When no ticket is active it stays successful and nothing is logged.
        DbStatus closed = found;
        if (found.success && found.value) {
            backend_number = found.value->osticket_id.trimmed();
            closed = tickets.close(found.value->ticket_id);
        }
        if (!closed.success)
            qCWarning(lcMirelund).noquote() << "_close_active_ticket error: " + closed.error;
    }
    // The backend is told only when the ticket carried a number. This happens whether or not the
    // local close succeeded, since backend_number is set before close runs.
    if (!backend_number.isEmpty()) {
        const Json group = _ctx.settings().get(setting_key::remote_help);
        // The URL is taken from the remote_help settings object only when that key holds a string.
        // Otherwise it is built from the build's support host.
        QString url = group.is_object() && group.contains(setting_key::remote_help_field::close_ticket_url) &&
                              group[setting_key::remote_help_field::close_ticket_url].is_string()
                          ? qstr(group[setting_key::remote_help_field::close_ticket_url].get<std::string>())
                          : QString();
        if (url.isEmpty())
            url = QStringLiteral("https://") + QStringLiteral(MIRELUND_BUILD_SUPPORT_HOST) +
                  QStringLiteral("/v1/support/ticket/close");
        QString error;
        // error is empty only after a successful notify. A missing client, or a failure that gives
        // no text, each get a fixed message, and any error is only logged.
        if (!_dialogs.notify_ticket_closed)
            error = QStringLiteral("support backend client not available");
        else if (_dialogs.notify_ticket_closed(backend_number, url, &error))
            error.clear();
        else if (error.isEmpty())
            error = QStringLiteral("unknown error");
        if (!error.isEmpty())
            qCWarning(lcMirelund).noquote() << "_close_active_ticket: OSTicket notify failed: " + error;
    }
    // Re-reads the ticket state so the Help menu shows the register entry again once the close
    // took effect.
    _refresh_help_menu_state();
}

void ChromePart::_on_netdb_migrated()
{
    // The assignment store is built on the current `db` at each use, so nothing holds the old one.
    if (StoragePaths(_ctx.settings()).is_network_mode())
        _parts.coordination._start_netdb_init_async();
    _parts.table._refresh_data();
    _parts.table._update_status();
    qCInfo(lcMirelund) << "[NetDB] Migration complete, UI refreshed";
}

int ChromePart::_migrate_pdf_storage(const QString& old_path, const QString& new_path)
{
    // An error becomes an exception for the settings dialog's callback. Otherwise the table
    // reloads only when files were relocated, and the number of copied files is returned.
    const PdfRelocation r = relocate_pdf_storage(_ctx.db(), old_path, new_path);
    if (!r.error.isEmpty()) // the settings dialog shows it and keeps the old folder
        throw std::runtime_error(r.error.toStdString());
    if (r.relocated)
        _parts.table._refresh_data();
    return r.copied;
}

} // namespace mirelund

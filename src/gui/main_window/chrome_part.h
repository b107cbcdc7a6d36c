#pragma once
// The window's chrome: the menu bar and its entries, the theme and its switch, the tray icon and the
// download toast, the openers of the other modules' dialogs (address book, logs, transfer, settings,
// JST recipients, e-mail), the support-ticket entries of the help menu and what the settings dialog
// may call back (the PDF-folder move, a storage change). Menu entries call the parts that do the
// work (handed in as Parts); the quit, the restart, the storage change and the restyle go through
// its Needs.
#include "gui/main_window/window_context.h"
#include "gui/settings/config_dialog_request.h"
#include "gui/sync_toast.h"
#include "gui/themes.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>

class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;

namespace mirelund {

class CoordinationPart;
class FilesPart;
class GlobalTooltipFilter;
class ImportPart;
class InvoiceTablePart;
class KsefPart;
class PrintPart;
class StatusPart;

class ChromePart : public QObject
{
    Q_OBJECT
public:
    using ConfigDialogRequest = mirelund::ConfigDialogRequest;
    // Runners of the dialogs of other modules, each given what the opener hands over. An empty runner
    // stands in with a notice in the status bar and counts as closed without OK.
    struct SubsystemDialogs
    {
        std::function<void()> address_book;
        std::function<void(const QString& samba_db_path)> app_log;
        std::function<void()> email_log;
        std::function<bool()> transfer_export;                                     // accepted
        std::function<bool()> transfer_import;                                     // accepted
        std::function<bool(const ConfigDialogRequest&)> config;                    // accepted
        std::function<bool()> jst_recipients;                                      // recipients_changed
        std::function<bool(const QStringList& ksef_numbers)> recipient_assignment; // accepted
        std::function<void()> remote_help;
        std::function<void()> connect_only;
        std::function<void()> support_message;
        std::function<void()> about;
        // Tells the support backend that a ticket was closed; false with error set on failure.
        std::function<bool(const QString& osticket_id, const QString& url, QString* error)> notify_ticket_closed;
    };
    // The parts the menu entries call.
    struct Parts
    {
        InvoiceTablePart& table;
        ImportPart& imports;
        FilesPart& files;
        PrintPart& print;
        StatusPart& status;
        KsefPart& ksef;
        CoordinationPart& coordination;
    };
    struct Needs
    {
        std::function<void()> quit;
        std::function<void()> restart;
        // The window out of the tray and to the front.
        std::function<void()> bring_forward;
        // Storage change (the window's `_replace_store`).
        std::function<bool(const QString& db_path, QString* error)> replace_store;
        // Stops the store's background workers and waits for its queued writes.
        std::function<void()> quiesce_store;
        // The shared database path the log dialog reads beside the local one; empty outside network mode.
        std::function<QString()> shared_db_path;
        // Restyles the widgets that take the palette inline.
        std::function<void()> restyle;
    };

    // theme: the valid theme key in use; palette: the window's colours, which a theme switch replaces.
    ChromePart(WindowContext context, QMainWindow& window, const QString& theme, ThemePalette& palette, Parts parts,
               Needs needs, QObject* parent = nullptr);
    ~ChromePart() override;

    // The runners of the other modules' dialogs (the entry point and tests set them).
    SubsystemDialogs& dialogs() { return _dialogs; }
    const QString& current_theme() const { return _current_theme; }
    QSystemTrayIcon* tray() const { return _tray; }
    SyncToastWidget* sync_toast() const { return _sync_toast; }
    QAction* register_ticket_action() const { return _register_ticket_action; }
    QAction* close_ticket_action() const { return _close_ticket_action; }
    QMenu* ksef_menu() const { return _ksef_menu; }

    void _switch_theme(const QString& key);
    void _notify_tray_sync_result(int downloaded, int total, int errors, const QStringList& error_details);

    void _show_address_book_dialog();
    void _show_app_log_dialog();
    void _on_transfer_export();
    void _on_transfer_import();
    void _show_config_dialog(int initial_tab = 0);
    void _show_jst_recipients_dialog();
    void _show_smtp_config_dialog();
    void _show_email_log_dialog();
    void _show_jst_summary();
    void _on_netdb_migrated();
    // Copies the PDF files to the new folder and rebases the stored paths; throws with the reason when
    // a copy fails (the settings dialog shows it and keeps the old folder).
    int _migrate_pdf_storage(const QString& old_path, const QString& new_path);
    void _open_guides_page();
    void _refresh_help_menu_state();
    void _close_active_ticket();

private:
    void _setup_menu_bar();
    void _on_theme_changed();
    void _setup_tray();
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    // Runs the runner when its module is linked in, else says in the status bar that it is missing.
    void _run_or_stand_in(std::function<void()> SubsystemDialogs::*runner, const char* what);
    // A transfer dialog: stands in without its module; after OK tells the user and goes on with then.
    void _run_transfer(const std::function<bool()>& run, const char* what, const QString& title, const QString& text,
                       const std::function<void()>& then);
    UserInteraction& _ui() const { return _ctx.user(); }

    WindowContext _ctx;
    QMainWindow& _window;
    QString _current_theme;
    ThemePalette& _palette;
    Parts _parts;
    Needs _needs;
    SubsystemDialogs _dialogs;
    GlobalTooltipFilter* _tooltip_filter = nullptr;
    QSystemTrayIcon* _tray = nullptr;
    QPointer<SyncToastWidget> _sync_toast;
    QActionGroup* _theme_group = nullptr;
    QMenu* _ksef_menu = nullptr;
    QAction* _register_ticket_action = nullptr;
    QAction* _close_ticket_action = nullptr;
};

} // namespace mirelund

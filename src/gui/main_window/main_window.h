#pragma once
// The application's one window: a frame that owns the settings, the invoice store and one part per
// concern, lays out the widgets and hands each part what it needs of the others.
//
// The parts and how they talk:
// - every part gets a WindowContext (the window as parent of dialogs, the user, the settings, the
//   store in use, the status bar) and a Needs struct of callables that the frame fills with what it
//   may ask of the frame or of another part (parts with nothing to ask take no Needs);
// - InvoiceTablePart is the InvoiceListView that the files and status parts read rows and
//   selections through; its signals (row double click, context menu, first page shown) are connected
//   here to the files part, the status part and the window's own signal;
// - ChromePart gets references to the parts its menu entries call (ChromePart::Parts) and the
//   window itself for its menu bar and style sheet; a theme switch replaces the window's `_palette`,
//   which the other parts hold by reference;
// - LifecyclePart fills the table through InvoiceTablePart and reaches the tray, the other parts'
//   workers and the view state through its Needs;
// - the store belongs to the frame: `_replace_store` stops every store worker (LifecyclePart) before
//   the swap, and parts read the store through the context at each use.
#include "database/db_manager.h"
#include "gui/main_window/chrome_part.h"
#include "gui/main_window/coordination_part.h"
#include "gui/main_window/files_part.h"
#include "gui/main_window/import_part.h"
#include "gui/main_window/invoice_table_part.h"
#include "gui/main_window/ksef_part.h"
#include "gui/main_window/lifecycle_part.h"
#include "gui/main_window/mail_part.h"
#include "gui/main_window/main_window_services.h"
#include "gui/main_window/print_part.h"
#include "gui/main_window/status_part.h"
#include "gui/main_window/window_context.h"
#include "gui/themes.h"

#include <QMainWindow>
#include <functional>
#include <memory>

class QCloseEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QPushButton;

namespace mirelund {

class ImportDropButton;
class KSeFStatusIndicator;
class NetDBIndicator;
class SplashScreen;
class SyncStatusIndicator;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int _WM_RESTORE_FROM_TRAY = 20307;

    MainWindow(const QString& auto_load, SplashScreen* splash, bool ksef_demo, bool debug, const QString& log_dir,
               MainWindowServices services = default_main_window_services(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- the parts of the window ---
    InvoiceTablePart& invoice_table() const { return *_table; }
    ChromePart& chrome() const { return *_chrome; }
    LifecyclePart& lifecycle() const { return *_lifecycle; }
    KsefPart& ksef() const { return *_ksef; }
    MailPart& mail() const { return *_mail; }
    PrintPart& print() const { return *_print; }
    ImportPart& imports() const { return *_import; }
    FilesPart& files() const { return *_files; }
    StatusPart& status() const { return *_status; }
    CoordinationPart& coordination() const { return *_coordination; }

    // --- what the entry point, the menus and the neighbouring subsystems call ---
    void _restore_from_tray();
    // A file handed over by a later start of the program (the import part).
    void open_handed_file(const QString& path) { _import->open_handed_file(path); }
    // The list entry points and the optimistic status interface that downloads, sent e-mails and
    // other stations' events use (the table part).
    void _refresh_data() { _table->_refresh_data(); }
    void _load_invoices() { _table->_refresh_data(); }
    void _apply_all_filters() { _table->_apply_all_filters(); }
    void _update_status() { _table->_update_status(); }
    void _incremental_status_update(const QStringList& ksef_numbers, const QVariantMap& updates)
    {
        _table->_incremental_status_update(ksef_numbers, updates);
    }
    void _apply_incremental_changes(const std::vector<ChangeLogRow>& changes)
    {
        _table->_apply_incremental_changes(changes);
    }
    // Runs a store write on the writer thread; the callbacks come back on the GUI thread.
    void _db_write_async(std::function<DbStatus()> operation, std::function<void()> on_success = {},
                         std::function<void(const QString&)> on_error = {});
    // The end of a download run, told through the tray's toast (the chrome part).
    void _notify_tray_sync_result(int downloaded, int total, int errors, const QStringList& error_details)
    {
        _chrome->_notify_tray_sync_result(downloaded, total, errors, error_details);
    }
    void on_print_new() { _print->on_print_new(); }
    void on_print_selected() { _print->on_print_selected(); }
    void on_delete_selected() { _print->on_delete_selected(); }
    void _quit_app() { _lifecycle->_quit_app(); }
    void _show_config_dialog(int initial_tab = 0) { _chrome->_show_config_dialog(initial_tab); }

    // --- the store ---
    // Makes store the window's `db`; `_is_local_first` and `_samba_db_path` follow from whether it is
    // this station's local working copy in network mode.
    void _adopt_store(std::unique_ptr<DatabaseManager> store);
    // Opens and adopts the store on path during the construction; throws when its file cannot be
    // opened or brought up to date, which ends the start.
    void _open_store(const QString& path);
    // Storage change: opens the store on path, then stops the old store's workers and swaps. False with
    // error set when the new file cannot be opened; the old store then stays in use.
    bool _replace_store(const QString& path, QString* error = nullptr);

    // --- attributes other modules rely on ---
    bool _ksef_demo;
    bool _debug;
    QString _log_dir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<DatabaseManager> db;
    QString _samba_db_path;
    bool _is_local_first = false;
    int _store_generation = 0; // counts the stores adopted, so workers' results name the store they read
    const QLoggingCategory* logger = nullptr;
    // The colours of the theme in use, handed to every part and dialog; a theme switch replaces them.
    ThemePalette _palette;

    // Toolbar buttons and status-bar indicators built by _setup_ui.
    ImportDropButton* btn_import = nullptr;
    QPushButton* btn_ksef_download = nullptr;
    QPushButton* btn_print_new = nullptr;
    QPushButton* btn_print_selected = nullptr;
    QPushButton* btn_email_new = nullptr;
    QPushButton* btn_browse_pdfs = nullptr;
    QPushButton* btn_preview_pdf = nullptr;
    QPushButton* btn_jst_summary = nullptr;
    SyncStatusIndicator* _sync_indicator = nullptr;
    KSeFStatusIndicator* ksef_status_indicator = nullptr;
    NetDBIndicator* _netdb_indicator = nullptr;

Q_SIGNALS:
    void _async_callback(const std::function<void()>& callable);
    void _restore_requested();
    // Emitted once the table shows its first page of rows (start-up measurement).
    void first_page_shown();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool _check_password_gate(SplashScreen* splash);
    // Stage 1: a legacy database copied into an empty local store.
    void _migrate_old_database();
    bool _restore_window_geometry();
    void _save_window_geometry();
    void _setup_ui();
    QFrame* _toolbar_sep();
    void _apply_inline_styles();
    WindowContext _context();
    InvoiceTablePart::Needs _table_needs();
    PrintPart::Needs _print_needs();
    ImportPart::Needs _import_needs();
    StatusPart::Needs _status_needs();
    MailPart::Needs _mail_needs();
    ChromePart::Needs _chrome_needs();
    LifecyclePart::Needs _lifecycle_needs();

    MainWindowServices _services;
    QFrame* _toolbar_sep1 = nullptr;
    QFrame* _toolbar_sep3 = nullptr;
    QLabel* _last_sync_label = nullptr;

    // The parts; declared after the store, so they go before it.
    std::unique_ptr<InvoiceTablePart> _table;
    std::unique_ptr<LifecyclePart> _lifecycle;
    std::unique_ptr<KsefPart> _ksef;
    std::unique_ptr<MailPart> _mail;
    std::unique_ptr<PrintPart> _print;
    std::unique_ptr<ImportPart> _import;
    std::unique_ptr<FilesPart> _files; // a running PDF batch ends before the store goes
    std::unique_ptr<StatusPart> _status;
    std::unique_ptr<CoordinationPart> _coordination;
    std::unique_ptr<ChromePart> _chrome;
};

} // namespace mirelund

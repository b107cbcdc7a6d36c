#pragma once
#include "database/db_manager.h"
#include "gui/column_layout.h"
#include "gui/main_window/backfill_thread.h"
#include "gui/main_window/coordination_part.h"
#include "gui/main_window/data_loading_thread.h"
#include "gui/main_window/files_part.h"
#include "gui/main_window/import_part.h"
#include "gui/main_window/invoice_list_view.h"
#include "gui/main_window/ksef_part.h"
#include "gui/main_window/mail_part.h"
#include "gui/main_window/migration_check_thread.h"
#include "gui/main_window/print_part.h"
#include "gui/main_window/shutdown_steps.h"
#include "gui/main_window/startup_logic.h"
#include "gui/main_window/status_part.h"
#include "gui/main_window/window_context.h"
#include "gui/pdf_regeneration.h"
#include "gui/status_actions.h"
#include "gui/status_overlay.h"
#include "gui/sync_toast.h"
#include "gui/themes.h"
#include "gui/user_interaction.h"
#include "importer/invoice_importer.h"
#include "invoice_list/invoice_list.h"
#include "utils/open_guard.h"
#include "utils/time_text.h"

#include <QPointer>
#include <QSystemTrayIcon>

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QSet>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QCloseEvent;
class QMenu;
class QMenuBar;
class QProgressDialog;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QComboBox;
class QFrame;
class QLabel;
class QPrinter;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QItemSelection;
class QLoggingCategory;
class QDialog;

namespace mirelund {

class CheckboxDelegate;
class CheckboxHeaderView;
class ConfigManager;
class DropZone;
class FilterBar;
class GlobalTooltipFilter;
class ImportThread;
struct ImportPdfResult;
class ImportDropButton;
class KSeFStatusIndicator;
class LoadingOverlay;
class NetDBIndicator;
class PaginationBar;
class SplashScreen;
class StatsCard;
class SyncStatusIndicator;
class MetricsWindow;
class PdfBrowserDialog;

// Hooks for neighbouring subsystems that are not part of the shell; each has a stand-in default.
struct MainWindowServices
{
    // Application password gate: true to go on. Receives the settings store and the start-up palette.
    std::function<bool(ConfigManager&, const ThemePalette&)> password_login;
    // Reads every invoice of the store (default: get_all_invoices).
    InvoiceLoader load_invoices;
    // Closes support tickets older than the given hours in the store's file; returns how many.
    std::function<int(const QString& db_path, int hours)> expire_stale_tickets;
    // Copies the remote-help files (runs on the "PomocExtract" thread).
    std::function<void()> ensure_pomoc_extracted;
    // Gives up the single-instance guard (set by the entry point) so a restarted process can take it.
    std::function<void()> release_single_instance;
    // Starts a detached process; false with error set when it could not start.
    std::function<bool(const QString& program, const QStringList& args, QString* error)> start_process;
    // Ends the process at once with the code; the real quit's last step.
    std::function<void(int code)> terminate_process;
    // Every notice, question, file chooser and hand-off to the desktop (default: the desktop's own).
    UserInteraction* ui = &desktop_user_interaction();
    // Longest wait of a real quit for queued database writes.
    int db_drain_limit_ms = 5000;
};
MainWindowServices default_main_window_services();

// The application's one window. Its operations are split by concern over main_window*.cpp.
class MainWindow : public QMainWindow, public InvoiceListView
{
    Q_OBJECT
public:
    static constexpr int _WM_RESTORE_FROM_TRAY = 20307;

    MainWindow(const QString& auto_load, SplashScreen* splash, bool ksef_demo, bool debug, const QString& log_dir,
               MainWindowServices services = default_main_window_services(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- construction and start-up ---
    bool _check_password_gate();
    void _update_splash(const QString& message);
    // Tells the user once, over the shown window, that the settings file was damaged and kept aside.
    void _tell_settings_file_problem();
    void _start_background_init();
    static void _extract_pomoc_folder(const std::function<void()>& ensure);
    void _check_init_complete();
    void _close_splash();
    void _force_init_complete();
    void _check_loading_ready();
    void _on_data_progress(const QString& message, int current, int total);
    void _on_data_loaded(const InvoiceRows& rows);
    void _on_data_error(const QString& error);
    void _retry_data_load();
    void _on_backfill_done(int count);
    void _on_migration_complete();
    void _handle_migration_request(const QString& migration_type, const QVariantMap& data);
    void _restore_from_tray();
    void restore_from_tray() { _restore_from_tray(); }

    // --- the store and the workers that use it ---
    // Makes store the window's `db`; `_is_local_first` and `_samba_db_path` follow from whether it is
    // this station's local working copy in network mode.
    void _adopt_store(std::unique_ptr<DatabaseManager> store);
    // Opens and adopts the store on path during the construction; throws when its file cannot be
    // opened or brought up to date, which ends the start.
    void _open_store(const QString& path);
    // Every worker thread that reads or writes `db`, running or not. A new worker that holds the store
    // is added here, and the quit, the storage change and the window's end then stop it.
    QList<NamedThread> _store_workers() const;
    // Asks each store worker to stop and waits for it; wait_ms < 0 waits until it has ended.
    void _stop_store_workers(int wait_ms = -1);
    // Storage change: opens the store on path, then stops the old store's workers and swaps. False with
    // error set when the new file cannot be opened; the old store then stays in use.
    bool _replace_store(const QString& path, QString* error = nullptr);

    // --- layout ---
    void _setup_ui();
    void _apply_inline_styles();
    bool _restore_window_geometry();

    // --- list pipeline: load, filter, sort, page fill ---
    void _refresh_data() override;
    void _load_invoices() { _refresh_data(); }
    void _apply_all_filters();
    void _apply_sort();
    void _populate_page();
    void _update_status() override;
    void _update_empty_state();
    InvoiceRows _get_nip_context_invoices() const;
    void _filter_invoices(const QString& filter_type);
    void _on_page_changed(int page);
    void _on_page_size_changed(int size);
    void _on_header_clicked(int column);
    void _on_item_changed(QTableWidgetItem* item);
    void _on_selection_changed(const QItemSelection& selected, const QItemSelection& deselected);
    void _on_cell_clicked(int row, int column);
    void _on_cell_double_clicked(int row, int column);
    QString _get_ksef_number(int row) const override;
    int first_selected_row() const override;
    InvoiceRowPtr cached_row(const QString& ksef_number) const override { return _invoice_index.value(ksef_number); }
    const InvoiceRows& filtered_rows() const override { return _filtered_invoices; }
    QString _active_nip() const override;
    QSet<int> _get_checked_rows() const;
    void _toggle_all_checkboxes();
    void _update_checkbox_header();
    void _update_header_labels();
    void _render_status_cell(int row, const InvoiceRow& invoice);
    // The JST assignments of the store (the assignment store's get_all_assignments).
    DbResult<AssignmentMap> _read_assignments();
    // The tax-ID selector from the settings' list, the active one chosen.
    void _populate_nip_selector();

    // --- status changes: optimistic updates, context menu, status actions, custom statuses ---
    void _incremental_status_update(const QStringList& ksef_numbers, const QVariantMap& updates);
    // Runs a store write on the writer thread; the callbacks come back on the GUI thread.
    void _db_write_async(std::function<DbStatus()> operation, std::function<void()> on_success = {},
                         std::function<void(const QString&)> on_error = {});
    void _rollback_status_update(const QStringList& ksef_numbers, const QString& context = QString());
    void _apply_incremental_changes(const std::vector<ChangeLogRow>& changes);
    bool _is_status_dependent_view() const;
    void _update_visible_rows(const QSet<QString>& ksef_numbers);
    // The optimistic change, kept in the pending overlay until its write ends; a failed write
    // reloads (rollback) and reports through on_failure.
    void _write_status_change(const QStringList& ksef_numbers, const QVariantMap& updates,
                              std::function<DbStatus()> write, const QString& context,
                              std::function<void()> on_success = {},
                              std::function<void(const QString&)> on_failure = {});
    // Lays the still pending changes over freshly loaded rows.
    void _reapply_pending_status();
    // Ticked rows when any, else the selected ones; ascending.
    QList<int> _context_row_set() const override;
    const InvoiceRow* _get_invoice_for_row(int row) const;
    QStringList _get_selected_ksef_numbers(const QList<int>& rows) const;
    StatusOverlay _status_overlay;
    SystemClock _status_clock = [] { return std::chrono::system_clock::now(); };

    // --- printing and deleting (the print part; menus and shortcuts come here) ---
    void on_print_new() { _print->on_print_new(); }
    void on_print_selected() { _print->on_print_selected(); }
    void on_delete_selected() { _print->on_delete_selected(); }
    // Ticked rows when any, else rows with a highlighted cell; their KSeF numbers in row order.
    QStringList _selected_ksef_numbers_for_action() const;

    // --- the parts of the window ---
    KsefPart& ksef() const { return *_ksef; }
    MailPart& mail() const { return *_mail; }
    PrintPart& print() const { return *_print; }
    ImportPart& imports() const { return *_import; }
    FilesPart& files() const { return *_files; }
    StatusPart& status() const { return *_status; }
    CoordinationPart& coordination() const { return *_coordination; }

    // --- attributes other modules rely on ---
    SplashScreen* splash;
    QString _auto_load_file;
    bool _ksef_demo;
    bool _debug;
    QString _log_dir;
    bool _init_complete = false;
    bool _force_quit = false;
    int _pending_threads = StartupBarrier::JOBS;
    bool _data_loaded = false;
    int _data_load_retries = 0;
    MigrationCheckThread* _migration_thread = nullptr;
    DataLoadingThread* _data_thread = nullptr;
    BackfillThread* _backfill_thread = nullptr;

    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<DatabaseManager> db;
    QString _samba_db_path;
    bool _is_local_first = false;
    int _store_generation = 0; // counts the stores adopted, so workers' results name the store they read
    const QLoggingCategory* logger = nullptr;

    QString _current_filter = QStringLiteral("all");
    std::optional<int> _sort_column;
    bool _sort_ascending = true;
    InvoiceRows _all_invoices;
    QHash<QString, InvoiceRowPtr> _invoice_index;
    InvoiceRows _filtered_invoices;
    int _current_page = 1;
    int _page_size = 50;
    AssignmentMap _assignments_dict;
    bool _syncing_selection = false;

    QString _current_theme;
    ThemePalette _palette;
    GlobalTooltipFilter* _tooltip_filter = nullptr;

    // Widgets built by _setup_ui.
    StatsCard* card_total = nullptr;
    StatsCard* card_new = nullptr;
    StatsCard* card_printed = nullptr;
    ImportDropButton* btn_import = nullptr;
    DropZone* drop_zone = nullptr;
    QPushButton* btn_ksef_download = nullptr;
    QPushButton* btn_print_new = nullptr;
    QPushButton* btn_print_selected = nullptr;
    QPushButton* btn_email_new = nullptr;
    QPushButton* btn_browse_pdfs = nullptr;
    QPushButton* btn_preview_pdf = nullptr;
    QPushButton* btn_jst_summary = nullptr;
    QFrame* _toolbar_sep1 = nullptr;
    QFrame* _toolbar_sep3 = nullptr;
    QLabel* _nip_label = nullptr;
    QComboBox* _nip_selector = nullptr;
    FilterBar* filter_bar = nullptr;
    QTableWidget* table = nullptr;
    CheckboxHeaderView* _checkbox_header = nullptr;
    CheckboxDelegate* _checkbox_delegate = nullptr;
    QWidget* _empty_state_widget = nullptr;
    QLabel* _empty_state_icon = nullptr;
    QLabel* _empty_state_title = nullptr;
    QLabel* _empty_state_subtitle = nullptr;
    PaginationBar* pagination_bar = nullptr;
    LoadingOverlay* _loading_overlay = nullptr;
    QStackedWidget* _table_stack = nullptr;
    QStatusBar* statusBar = nullptr;
    SyncStatusIndicator* _sync_indicator = nullptr;
    QLabel* _last_sync_label = nullptr;
    KSeFStatusIndicator* ksef_status_indicator = nullptr;
    NetDBIndicator* _netdb_indicator = nullptr;

    // --- window chrome and lifecycle: menus, theme, tray, toast, quit/restart, column and view state ---
    void _setup_menu_bar();
    void _on_theme_changed();
    void _switch_theme(const QString& key);
    void _setup_tray();
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void _notify_tray_sync_result(int downloaded, int total, int errors, const QStringList& error_details);
    void _quit_app();
    void _restart_app();
    void _migrate_old_database();
    void _setup_table_column_state();
    void _fit_columns_to_viewport(int skip_column = -1);
    void _on_section_resized(int column, int old_size, int new_size);
    bool _handle_viewport_event(QEvent* event);
    void _show_header_context_menu(const QPoint& pos);
    void _toggle_column_visibility(int column, bool visible);
    void _show_all_columns();
    void _reset_column_widths();
    void _save_column_state();
    void _save_window_geometry();
    void _save_filter_state();
    void _restore_filter_state();
    void _show_address_book_dialog();
    void _show_app_log_dialog();
    void _on_transfer_export();
    void _on_transfer_import();
    void _show_config_dialog(int initial_tab = 0);
    void _show_jst_recipients_dialog();
    void _show_smtp_config_dialog();
    void _show_email_log_dialog();
    void _on_netdb_migrated();
    int _migrate_pdf_storage(const QString& old_path, const QString& new_path);
    void _open_guides_page();
    void _refresh_help_menu_state();
    void _close_active_ticket();
    void _show_jst_summary();

    // What the settings dialog is handed and may call back while it runs.
    struct ConfigDialogRequest
    {
        int initial_tab = 0;
        std::function<int(const QString& old_path, const QString& new_path)> migrate_pdf_callback;
        // Puts the window on the store at db_path (`_replace_store`); the dialog's storage moves use it.
        std::function<bool(const QString& db_path, QString* error)> replace_store;
        // The dialog's netdb_migrated signal.
        std::function<void()> netdb_migrated;
    };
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
    SubsystemDialogs _dialogs;

    QSystemTrayIcon* _tray = nullptr;
    QPointer<SyncToastWidget> _sync_toast;
    ColumnLayout _columns;
    bool _fitting_columns = false;
    bool _quitting = false;
    QMenuBar* _menu_bar = nullptr;
    QActionGroup* _theme_group = nullptr;
    QAction* open_action = nullptr;
    QAction* print_new_action = nullptr;
    QAction* print_selected_action = nullptr;
    QAction* _transfer_export_action = nullptr;
    QAction* _transfer_import_action = nullptr;
    QMenu* ksef_menu = nullptr;
    QAction* ksef_generate_cert_action = nullptr;
    QAction* ksef_config_action = nullptr;
    QAction* ksef_download_action = nullptr;
    QAction* ksef_sync_missing_action = nullptr;
    QAction* ksef_connection_info_action = nullptr;
    QAction* ksef_manage_nips_action = nullptr;
    QAction* jst_summary_action = nullptr;
    QAction* jst_recipients_action = nullptr;
    QAction* smtp_config_action = nullptr;
    QAction* email_log_action = nullptr;
    QAction* _register_ticket_action = nullptr;
    QAction* _close_ticket_action = nullptr;
    QAction* _quit_action = nullptr;
    // --- end of window chrome and lifecycle ---

    // --- import of ZIP and XML files (the import part; a later start hands files here) ---
    void open_handed_file(const QString& path) { _import->open_handed_file(path); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // --- end of import of ZIP and XML files ---

Q_SIGNALS:
    void _async_callback(const std::function<void()>& callable);
    void _restore_requested();
    // Emitted once the table shows its first page of rows (start-up measurement).
    void first_page_shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QFrame* _toolbar_sep();
    void _release_load_share();
    void _render_row(int row, const InvoiceRow& invoice);
    void _start_backfill();
    // Makes rows the in-memory list: the network-mode custom-status overlay, then the index.
    void _take_rows(InvoiceRows rows);

    UserInteraction& _ui() const { return *_services.ui; }
    WindowContext _context();
    PrintPart::Needs _print_needs();
    ImportPart::Needs _import_needs();
    StatusPart::Needs _status_needs();

    MainWindowServices _services;
    StartupBarrier _barrier;
    LoadRetryPolicy _retry_policy;
    bool _first_page_reported = false;

    // The parts, built with the layout; declared after the store, so they go before it.
    std::unique_ptr<KsefPart> _ksef;
    std::unique_ptr<MailPart> _mail;
    std::unique_ptr<PrintPart> _print;
    std::unique_ptr<ImportPart> _import;
    std::unique_ptr<FilesPart> _files; // a running PDF batch ends before the store goes
    std::unique_ptr<StatusPart> _status;
    std::unique_ptr<CoordinationPart> _coordination;
};

} // namespace mirelund

#pragma once
// The KSeF side of the window: connecting a few seconds after start, downloading at once and then on
// a timer, the status and download pills, the last-synchronisation label, the certificate wizard,
// the tax-ID manager and the active tax-ID selector. Connecting and downloading run on worker threads
// (KSeFAuthThread, KSeFDownloadThread); their results come back as queued signals. A session is opened
// for one tax ID and a run files under the tax ID of its session, so every change of the active tax ID
// drops the session and connects again.
#include "gui/main_window/window_context.h"
#include "gui/themes.h"
#include "ksef/cert_request_thread.h"
#include "ksef/ksef_threads.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QTimer;

namespace mirelund {

class ConfigManager;
class KSeFStatusIndicator;
class SyncStatusIndicator;
struct NamedThread;
struct GeneratedCertFiles;

// Reads the stored certificate password on its own thread and reports it once.
class PasswordLoader : public QThread
{
    Q_OBJECT
public:
    PasswordLoader(const ConfigManager& config, QObject* parent) : QThread(parent), _config(config) {}
Q_SIGNALS:
    void loaded(const std::optional<QString>& password);

protected:
    void run() override;

private:
    const ConfigManager& _config;
};

class KsefPart : public QObject
{
    Q_OBJECT
public:
    // The two coordination timers that a download pauses; null on a single station.
    struct CoordinationTimers
    {
        QTimer* refresh = nullptr;
        QTimer* heartbeat = nullptr;
    };

    struct Needs
    {
        KSeFStatusIndicator* status_pill = nullptr;
        SyncStatusIndicator* sync_pill = nullptr;
        QLabel* last_sync_label = nullptr;
        std::function<void()> load_invoices; // reload the list from the store
        std::function<void(int downloaded, int total, int errors, const QStringList& details)> notify_sync_result;
        // Network mode with another station as master: that master's host name ("?" when unknown).
        // Nothing: this station downloads.
        std::function<std::optional<QString>()> master_elsewhere;
        std::function<CoordinationTimers()> coordination_timers;
        std::function<ThemePalette()> palette; // the window's current palette
        KSeFLoopHooks hooks;
    };

    // The toolbar's tax-ID selector as the shell built it, and what a switch asks of the window.
    struct NipSelectorView
    {
        QComboBox* selector = nullptr;
        QLabel* label = nullptr;
        std::function<void()> apply_filters; // the invoice list filtered anew
    };

    KsefPart(WindowContext context, Needs needs, QObject* parent = nullptr);
    ~KsefPart() override;

    void attach_nip_selector(NipSelectorView view);
    // Command-line demo mode: the "demo" environment.
    void set_demo(bool demo) { _ksef_demo = demo; }

    // --- tax-ID selector and manager ---
    // The selector refilled from the settings, the active tax ID current; visible only with tax IDs.
    void _populate_nip_selector();
    void _on_nip_selected(int index);
    void _on_nip_manager_changed(const QString& nip);
    void _show_nip_manager_dialog();

    // --- connection ---
    KSeFSession* ksef_session() const { return _ksef_session.get(); }
    // Start-up step (3 s after the window is ready), after a tax-ID switch and after a certificate set-up:
    // connects when the certificate, key, tax ID, a stored password and auto-connect are all there.
    void _ksef_auto_start();
    void _ksef_connect(const QString& cert_path, const QString& key_path, const QString& password,
                       const QString& nip);
    void _ksef_disconnect();
    // Drops the session, cancels and parks a running download and connects again after delay_ms: the
    // session always belongs to the active tax ID.
    void reconnect(int delay_ms = 0);

    // --- downloads ---
    void _ksef_download_now(const std::optional<QDateTime>& since = std::nullopt);
    void _ksef_sync_missing();
    void _on_sync_cancel_requested();
    void _cancel_running_sync();
    // (Re)starts the polling timer with the interval now in the settings.
    void _ksef_start_polling();
    // Restarts polling after a settings change, when it runs.
    void restart_polling_if_active();
    // Null until polling first started.
    QTimer* polling_timer() const { return _ksef_polling_timer; }
    void _update_last_sync_label();

    // --- dialogs ---
    void _show_cert_gen_wizard();
    void _show_ksef_wizard();
    void _show_cert_choice_dialog();
    // The live session's status record; empty without a session.
    std::optional<KSeFConnectionInfo> connection_info() const;
    void _show_connection_info_dialog();
    void _on_ksef_status_clicked();
    void _show_ksef_error_dialog();

    // --- certificate enrolment ---
    // The short road: the tax-ID prompt, then the request worker writes the request to sign.
    void _generate_cert_request();
    void _on_request_finished(bool success, const QString& text);
    // The signing page, the file manager on the request and the wait for the signed file.
    void _on_cert_request_ready(const QString& xml_path, const QString& nip);
    void _open_explorer_select(const QString& file_path);
    void _show_signed_xml_import_dialog(const QString& nip);
    // Certificate enrolment for a signed KSeF authorisation request (nip: the one the request names, or
    // the one the user chose; the worker refuses a request signed for another tax ID).
    void _handle_signed_auth_xml(const QString& path, const std::optional<QString>& nip);
    // The new certificate, key and tax ID in the settings, its key password stored.
    void _save_cert_config(const GeneratedCertFiles& result, const QString& nip);
    // The tax ID of the last request made in this run.
    std::optional<QString> pending_cert_nip() const { return _pending_cert_nip; }
    CertRequestThread* cert_request_thread() const { return _cert_request_thread; }

    // --- workers, for the store swap and the shutdown ---
    KSeFAuthThread* auth_thread() const { return _ksef_auth_thread; }
    KSeFDownloadThread* download_thread() const { return _ksef_download_thread; }
    int stale_auth_threads() const { return static_cast<int>(_stale_auth_threads.size()); }
    KSeFDownloadThread* stale_download_thread() const
    {
        return _stale_download_threads.isEmpty() ? nullptr : _stale_download_threads.last().data();
    }
    // The download workers (current and parked) that read the store.
    QList<NamedThread> store_workers() const;
    // Shutdown: polls no more, every download asked to stop, every worker asked to quit (100 ms each).
    bool polling_active() const;
    void stop_polling();
    void shutdown();

private:
    void _on_ksef_auth_status(KSeFAuthThread* thread, const QString& status, const QString& detail);
    void _on_ksef_auth_finished(KSeFAuthThread* thread, bool success, const QString& error_msg,
                                const KSeFSessionPtr& session);
    void _cleanup_stale_auth(KSeFAuthThread* thread);
    void _park_auth_thread();
    void _on_ksef_download_progress(KSeFDownloadThread* thread, int current, int total, const QString& message);
    void _on_ksef_download_finished(KSeFDownloadThread* thread, const DownloadRunResult& result);
    void _on_stale_sync_finished(KSeFDownloadThread* thread, const DownloadRunResult& result);
    void _ensure_sync_date_saved(const DownloadRunResult& result);
    void _pause_coordination();
    void _resume_coordination(bool heartbeat_first);
    void _set_pill(KSeFSessionStatus status, const QString& detail = QString());
    QString _environment() const;
    KSeFClientOptions _client_options(const QString& environment) const;
    ThemePalette _palette() const;
    // A wizard saved a certificate: the selector and label refreshed, then connected anew.
    void _after_cert_setup();
    // The NIP prompt of the short road; empty when the user left it.
    QString _ask_request_nip();

    WindowContext _ctx;
    Needs _needs;
    NipSelectorView _nip_view;
    bool _ksef_demo = false;

    KSeFSessionPtr _ksef_session;
    QPointer<KSeFAuthThread> _ksef_auth_thread;
    QList<QPointer<KSeFAuthThread>> _stale_auth_threads;
    QPointer<KSeFDownloadThread> _ksef_download_thread;
    // Parked by a tax-ID switch; each runs to its end, and a second parking keeps the first.
    QList<QPointer<KSeFDownloadThread>> _stale_download_threads;
    bool _download_result_pending = false;
    QPointer<PasswordLoader> _password_loader;
    QTimer* _ksef_polling_timer = nullptr;
    // Connects since the last disconnect: a first download scheduled for an older one finds it gone.
    quint64 _connection_generation = 0;

    std::optional<QString> _pending_cert_nip;
    QPointer<CertRequestThread> _cert_request_thread;
    QPointer<QProgressDialog> _cert_progress;
};

// The number of listing queries and the time estimate of the missing-invoices dialog for a span of days.
struct SyncMissingEstimate
{
    int days = 0;
    int chunks = 1;
    QString text; // the three lines of the dialog
};
SyncMissingEstimate sync_missing_estimate(int days);

} // namespace mirelund

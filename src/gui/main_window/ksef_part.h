#pragma once
// The KSeF side of the window: connecting, downloading, polling, the status pill and the certificate
// flows, the certificate wizard, the tax-ID manager and the active tax-ID selector. Connecting and
// downloading are not in this build yet: those entries say so and change nothing.
#include "gui/main_window/window_context.h"
#include "gui/themes.h"

#include <QObject>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QTimer;

namespace mirelund {

class KSeFSession;

class KsefPart : public QObject
{
    Q_OBJECT
public:
    // The toolbar's tax-ID selector as the shell built it, and what a switch asks of the window.
    struct NipSelectorView
    {
        QComboBox* selector = nullptr;
        QLabel* label = nullptr;
        std::function<void()> apply_filters;   // the invoice list filtered anew
        std::function<ThemePalette()> palette; // the window's current palette
    };

    KsefPart(WindowContext context, QLabel* last_sync_label, QObject* parent = nullptr);

    void attach_nip_selector(NipSelectorView view);
    // Command-line demo mode: the wizards set up the demo environment.
    void set_demo(bool demo) { _ksef_demo = demo; }
    // The selector refilled from the settings, the active tax ID current; visible only with tax IDs.
    void _populate_nip_selector();
    void _on_nip_selected(int index);
    void _on_nip_manager_changed(const QString& nip);
    // The window's live session; none until connecting is built.
    KSeFSession* ksef_session() const { return _ksef_session; }
    // Drops the session and connects again after delay_ms. Until connecting is built it only records
    // the request and runs the (skipping) auto-start.
    void reconnect(int delay_ms = 0);
    int reconnect_requests() const { return _reconnect_requests; }

    // Start-up step, a few seconds after the window is built.
    void _ksef_auto_start();
    void _ksef_download_now();
    void _ksef_sync_missing();
    void _show_cert_gen_wizard();
    void _show_ksef_wizard();
    void _show_connection_info_dialog();
    void _show_nip_manager_dialog();
    void _on_ksef_status_clicked();
    void _update_last_sync_label();
    // Certificate enrolment for a signed KSeF authorisation request (nip: the one the request names).
    void _handle_signed_auth_xml(const QString& path, const std::optional<QString>& nip);

    // (Re)starts the polling timer with the interval now in the settings.
    void _ksef_start_polling();
    // Restarts polling after a settings change, when it runs.
    void restart_polling_if_active();
    // Null until polling first started.
    QTimer* polling_timer() const { return _ksef_polling_timer; }
    // Shutdown: polls no more.
    void stop_polling();

private:
    WindowContext _ctx;
    QLabel* _last_sync_label;
    QTimer* _ksef_polling_timer = nullptr;
    NipSelectorView _nip_view;
    bool _ksef_demo = false;
    KSeFSession* _ksef_session = nullptr;
    int _reconnect_requests = 0;
};

} // namespace mirelund

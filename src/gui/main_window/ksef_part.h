#pragma once
// The KSeF side of the window: connecting, downloading, polling, the status pill and the certificate
// flows. The KSeF client is not in this build yet: each entry says so and changes nothing.
#include "gui/main_window/window_context.h"

#include <QObject>
#include <optional>

class QLabel;
class QTimer;

namespace mirelund {

class KsefPart : public QObject
{
    Q_OBJECT
public:
    KsefPart(WindowContext context, QLabel* last_sync_label, QObject* parent = nullptr);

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
};

} // namespace mirelund

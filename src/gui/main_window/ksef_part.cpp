#include "gui/main_window/ksef_part.h"
#include "utils/config_manager.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

namespace mirelund {

KsefPart::KsefPart(WindowContext context, QLabel* last_sync_label, QObject* parent)
    : QObject(parent), _ctx(context), _last_sync_label(last_sync_label)
{
}

void KsefPart::_ksef_auto_start()
{
    qCInfo(lcWindowServices) << "KSeF auto-connect skipped: the KSeF connection is not available in this build";
}

void KsefPart::_ksef_download_now()
{
    _ctx.status_bar->showMessage(QStringLiteral("⚠️ Brak aktywnej sesji KSeF"), 3000);
}

void KsefPart::_ksef_sync_missing()
{
    tell_not_available(_ctx.status_bar, QStringLiteral("KSeF"));
}

void KsefPart::_show_cert_gen_wizard()
{
    tell_not_available(_ctx.status_bar, QStringLiteral("KSeF"));
}

void KsefPart::_show_ksef_wizard()
{
    tell_not_available(_ctx.status_bar, QStringLiteral("KSeF"));
}

void KsefPart::_show_connection_info_dialog()
{
    tell_not_available(_ctx.status_bar, QStringLiteral("KSeF"));
}

void KsefPart::_show_nip_manager_dialog()
{
    tell_not_available(_ctx.status_bar, QStringLiteral("KSeF"));
}

void KsefPart::_on_ksef_status_clicked()
{
    tell_not_available(_ctx.status_bar, QStringLiteral("KSeF"));
}

void KsefPart::_update_last_sync_label()
{
    _last_sync_label->hide();
}

void KsefPart::_handle_signed_auth_xml(const QString& path, const std::optional<QString>& nip)
{
    qCInfo(lcWindowServices).noquote() << "Signed KSeF authorisation request" << path << "(NIP"
                                       << nip.value_or(QStringLiteral("-"))
                                       << ") not imported: certificate enrolment is not available in this build";
    _ctx.status_bar->showMessage(
        QStringLiteral("Podpisany wniosek autoryzacyjny KSeF — rejestracja certyfikatu niedostępna w tej wersji"),
        5000);
}

void KsefPart::_ksef_start_polling()
{
    const int minutes = std::clamp(_ctx.settings().get_int(setting_key::ksef_polling_minutes, 60), 5, 1440);
    if (!_ksef_polling_timer) {
        _ksef_polling_timer = new QTimer(this);
        connect(_ksef_polling_timer, &QTimer::timeout, this, [this] { _ksef_download_now(); });
    }
    _ksef_polling_timer->start(minutes * 60 * 1000);
}

void KsefPart::restart_polling_if_active()
{
    if (_ksef_polling_timer && _ksef_polling_timer->isActive())
        _ksef_start_polling();
}

void KsefPart::stop_polling()
{
    if (_ksef_polling_timer)
        _ksef_polling_timer->stop();
}

} // namespace mirelund

#include "gui/main_window/ksef_part.h"

#include "gui/ksef/certificate_wizard_dialog.h"
#include "gui/ksef/nip_manager_dialog.h"
#include "gui/user_interaction.h"
#include "utils/config_manager.h"
#include "utils/logger.h"

#include <QComboBox>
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
    CertificateWizardDialog wizard(_ctx.settings(), _ctx.window, _ctx.user());
    if (_ksef_demo)
        wizard.set_environment(QStringLiteral("demo"));
    if (wizard.exec() != QDialog::Accepted)
        return;
    // The wizard may have added the tax ID.
    _populate_nip_selector();
    reconnect();
}

void KsefPart::_show_connection_info_dialog()
{
    tell_not_available(_ctx.status_bar, QStringLiteral("KSeF"));
}

void KsefPart::_show_nip_manager_dialog()
{
    const ThemePalette palette = _nip_view.palette ? _nip_view.palette() : theme_palette(QString());
    NIPManagerDialog dialog(
        _ctx.settings(), palette, _ksef_session, [this] { return _ksef_session; }, _ctx.window, _ctx.user());
    connect(&dialog, &NIPManagerDialog::nip_changed, this, &KsefPart::_on_nip_manager_changed);
    dialog.exec();
    _populate_nip_selector();
    _update_last_sync_label();
}

void KsefPart::attach_nip_selector(NipSelectorView view)
{
    _nip_view = std::move(view);
    connect(_nip_view.selector, &QComboBox::currentIndexChanged, this, &KsefPart::_on_nip_selected);
}

void KsefPart::_populate_nip_selector()
{
    QComboBox* selector = _nip_view.selector;
    if (!selector)
        return;
    const QStringList nips = _ctx.settings().get_nip_list();
    {
        const QSignalBlocker block(selector);
        selector->clear();
        for (const QString& nip : nips)
            selector->addItem(format_nip(nip, _ctx.settings().get_nip_label(nip)), nip);
        const int active = selector->findData(_ctx.settings().get_active_nip());
        if (active >= 0)
            selector->setCurrentIndex(active);
    }
    selector->setVisible(!nips.isEmpty());
    if (_nip_view.label)
        _nip_view.label->setVisible(!nips.isEmpty());
    if (_nip_view.apply_filters)
        _nip_view.apply_filters();
}

void KsefPart::_on_nip_selected(int index)
{
    if (index < 0 || !_nip_view.selector)
        return;
    const QString nip = _nip_view.selector->itemData(index).toString();
    if (nip.isEmpty() || nip == _ctx.settings().get_active_nip())
        return;
    Question q;
    q.title = QStringLiteral("Zmiana NIPu");
    q.text = QStringLiteral("Zmienić aktywny NIP na %1?\n\nPołączenie z KSeF zostanie rozłączone i nawiązane ponownie.")
                 .arg(format_nip(nip, _ctx.settings().get_nip_label(nip)));
    q.default_yes = true;
    if (!_ctx.user().ask(_ctx.window, q)) {
        _populate_nip_selector();
        return;
    }
    _ctx.settings().set_active_nip(nip);
    _update_last_sync_label();
    if (_nip_view.apply_filters)
        _nip_view.apply_filters();
    qCInfo(lcWindowServices).noquote() << "Switched active NIP to " + mask_nip(nip);
    reconnect(500);
}

void KsefPart::_on_nip_manager_changed(const QString& nip)
{
    if (nip.isEmpty())
        return;
    qCInfo(lcWindowServices).noquote() << "NIP changed via manager: " + mask_nip(nip);
    if (_nip_view.apply_filters)
        _nip_view.apply_filters();
    if (_ksef_session)
        reconnect(500);
}

void KsefPart::reconnect(int delay_ms)
{
    ++_reconnect_requests;
    qCInfo(lcWindowServices) << "KSeF reconnect requested";
    QTimer::singleShot(delay_ms, this, &KsefPart::_ksef_auto_start);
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

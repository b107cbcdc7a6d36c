// Entry points that belong to neighbouring subsystems (KSeF, e-mail, printing, coordination,
// updates). The shell wires its widgets to them; their flows land with those subsystems.
#include "gui/filter_bar.h"
#include "gui/main_window/main_window.h"
#include "utils/config_manager.h"

#include <QComboBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QStatusBar>

Q_LOGGING_CATEGORY(lcWindowServices, "Mirelund.gui.services")

namespace mirelund {

namespace {
// Logs at info level and, only when a status bar is given, shows a "feature unavailable" notice
// naming the feature for 3000 ms; with a null bar the call just logs.
void not_available(QStatusBar* bar, const char* what)
{
    qCInfo(lcWindowServices) << what << "is not available in this build";
    if (bar)
        bar->showMessage(QStringLiteral("Funkcja niedostępna: ") + QString::fromUtf8(what), 3000);
}
} // namespace

// Rebuilds the tax-ID selector from the settings: each item shows the NIP, or "NIP (label)" when
// it has a label, and keeps the bare NIP as item data so findData can match the active NIP.
void MainWindow::_populate_nip_selector()
{
    {
        // Clearing and refilling the combo changes its current index several times; the blocker
        // keeps those changes from reaching selection handlers, and it is released at the closing
        // brace before filters run.
        const QSignalBlocker block(_nip_selector);
        _nip_selector->clear();
        const QStringList nips = config->get_nip_list();
        for (const QString& nip : nips) {
            const QString label = config->get_nip_label(nip);
            _nip_selector->addItem(label.isEmpty() ? nip : QStringLiteral("%1 (%2)").arg(nip, label), nip);
        }
        // An active NIP that is not in the list gives -1, so the index stays where addItem left
        // it, the first item.
        const int active = _nip_selector->findData(config->get_active_nip());
        if (active >= 0)
            _nip_selector->setCurrentIndex(active);
        // With no NIPs configured, both the selector and its label are hidden.
        _nip_selector->setVisible(!nips.isEmpty());
        _nip_label->setVisible(!nips.isEmpty());
    }
    // Filters are reapplied only once invoice data is loaded.
    if (_data_loaded)
        _apply_all_filters();
}

void MainWindow::_on_nip_selected(int) {}
void MainWindow::_ksef_auto_start()
{
    qCInfo(lcWindowServices) << "KSeF auto-connect skipped: the KSeF connection is not available in this build";
}
void MainWindow::_ksef_download_now()
{
    statusBar->showMessage(QStringLiteral("⚠️ Brak aktywnej sesji KSeF"), 3000);
}
void MainWindow::_update_last_sync_label()
{
    _last_sync_label->hide();
}
void MainWindow::_on_sync_cancel_requested() {}
void MainWindow::_on_ksef_status_clicked()
{
    not_available(statusBar, "KSeF");
}
void MainWindow::_on_netdb_indicator_clicked() {}
void MainWindow::_start_netdb_init_async()
{
    // The flag is cleared and set again within this one call, so start-up counts as finished as
    // soon as it returns.
    _netdb_init_done = false;
    qCInfo(lcWindowServices) << "[NetDB] Network start-up is not available in this build";
    _netdb_init_done = true;
}
void MainWindow::on_email_new()
{
    not_available(statusBar, "e-mail");
}
void MainWindow::_show_jst_summary()
{
    not_available(statusBar, "JST");
}
void MainWindow::_start_background_update_check() {}

} // namespace mirelund

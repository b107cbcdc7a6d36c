/*
 * Builds a simple main window that sets up logging and the settings store, migrates the settings,
 * shows the title, an optional file name and a close button, then hands the splash screen over to
 * itself.
 */
#include "gui/placeholder_window.h"

#include "gui/splash_screen.h"
#include "main/app_version.h"
#include "utils/config_manager.h"
#include "utils/logger.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace mirelund {

PlaceholderWindow::PlaceholderWindow(const QString& auto_load, SplashScreen* splash, bool ksef_demo, bool debug,
                                     const QString& log_dir)
{
    if (splash)
        splash->show_message(QStringLiteral("Inicjalizacja..."));
    auto config = std::make_shared<ConfigManager>();
    setup_logger(debug, log_dir);
    // The startup configuration is logged only in debug mode, after the logger exists, so those
    // lines go through the set-up logger.
    if (debug)
        log_startup_config(config.get());
    // Runs on every construction of this window.
    config->migrate_to_multi_nip();

    setWindowTitle(QStringLiteral("Mirelund v") + QString::fromLatin1(APP_VERSION));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* label = new QLabel(QStringLiteral("Mirelund — import i drukowanie faktur z KSeF%1")
                                 .arg(ksef_demo ? QStringLiteral(" (DEMO)") : QString()),
                             central);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    if (!auto_load.isEmpty())
        layout->addWidget(new QLabel(QStringLiteral("Plik do wczytania: %1").arg(auto_load), central));
    auto* close = new QPushButton(QStringLiteral("Zamknij"), central);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close);
    setCentralWidget(central);
    resize(900, 600);
    show();
    if (splash) {
        splash->show_message(QStringLiteral("Gotowe"));
        // The 300 ms delay keeps "Gotowe" visible before the splash finishes against the shown
        // window.
        QTimer::singleShot(300, splash, [splash, this] { splash->finish(this); });
    }
}

// showNormal brings the window back from minimized or hidden. raise and activateWindow put it in
// front and give it focus.
void PlaceholderWindow::restore_from_tray()
{
    showNormal();
    raise();
    activateWindow();
}

} // namespace mirelund

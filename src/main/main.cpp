/*
 * Program entry. It parses the command line and handles the modes that finish before any window:
 * help, errors, POMOC extraction and the resets. It then builds the QApplication from the
 * arguments left for Qt. Unless --multi is given, the single-instance guard must be acquired
 * before the main window is made, and a refused acquire ends the process with 0. The guard's
 * pending restore and file requests are served once after the window exists and again on each
 * later signal.
 */
#include "gui/main_window/main_window.h"
#include "gui/splash_screen.h"
#include "gui/user_interaction.h"
#include "ksef/ksef_environments.h"
#include "main/app_version.h"
#include "main/command_line.h"
#include "main/qt_translation.h"
#include "main/resets.h"
#include "main/resources.h"
#include "main/single_instance_log.h"
#include "parsers/zip_handler.h"
#include "platform/single_instance.h"
#include "remote_help/rustdesk_launcher.h"
#include "utils/logger.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QUrl>

#include <iostream>
#include <memory>
#include <vector>

using namespace mirelund;

namespace {

Q_LOGGING_CATEGORY(lcEntry, "mirelund")

QImage splash_image()
{
    // Prefers the large icon and falls back to the small one. A missing or unreadable image gives
    // a transparent 400×400 square, so the splash still shows.
    QString path = get_resource_path("assets/icon800x800.png");
    if (!QFileInfo::exists(path))
        path = get_resource_path("assets/icon.png");
    QImage image(path);
    if (image.isNull()) {
        image = QImage(400, 400, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        return image;
    }
    // Example: an 800×800 icon becomes 400×400, and an 800×400 one becomes 400×200.
    return image.scaled(400, 400, Qt::KeepAspectRatio, Qt::FastTransformation);
}

} // namespace

int main(int argc, char** argv)
{
    // This start's time, which is passed to the stale-folder cleanup below.
    const QDateTime started = QDateTime::currentDateTime();
    install_early_log_handler();

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Only the host part of the demo API address goes into the help text.
    const QString demo_host = QUrl(QString::fromLatin1(KSEF_DEMO_API)).host();
    const CommandLine cl = parse_command_line(args, demo_host);
    if (cl.help) {
        std::cout << help_text(demo_host).toStdString();
        return 0;
    }
    if (!cl.error.isEmpty()) {
        std::cerr << error_text(cl.error).toStdString();
        return 2;
    }
    // These modes run before QApplication exists and end the process without a window.
    if (cl.extract_pomoc) {
        _ensure_pomoc_extracted();
        return 0;
    }
    try {
        // --reset-all runs the certificate reset itself, so --reset adds nothing to it. A reset
        // that throws ends the process with 1.
        if (cl.reset_all) {
            _reset_all();
            return 0;
        }
        if (cl.reset)
            _reset_ksef_certificates();
    } catch (const std::exception& e) {
        std::cerr << "Reset failed: " << e.what() << std::endl;
        return 1;
    }

    // Qt gets the program's own path followed by every argument this program did not take.
    std::vector<QByteArray> qt_storage{QByteArray(argv[0])};
    for (const QString& a : cl.qt_args)
        qt_storage.push_back(a.toLocal8Bit());
    // qt_storage owns the bytes behind these pointers and is not grown after they are taken, so
    // they stay valid for as long as app keeps its argc and argv references.
    std::vector<char*> qt_argv;
    for (QByteArray& a : qt_storage)
        qt_argv.push_back(a.data());
    qt_argv.push_back(nullptr);
    int qt_argc = static_cast<int>(qt_storage.size());

    QApplication app(qt_argc, qt_argv.data());
    QApplication::setApplicationName(QStringLiteral("Mirelund"));
    QApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));
    install_qt_translation(app);

    platform::SingleInstance guard;
    if (!cl.multi) {
        // The guard logs to a file with --debug or with a non-empty --log folder. An empty --log
        // only turns on debug_enabled for the window.
        const bool to_file = cl.debug || !cl.log_dir.isEmpty();
        auto log = [&](const QString& m) { single_instance_log(m, to_file, cl.log_dir); };
        log(QStringLiteral("Guard started. debug=%1, multi=%2").arg(cl.debug ? "True" : "False", "False"));
        // The file to auto-load goes to the guard with the request. False ends this process with 0
        // before any window is made.
        if (!guard.acquire(log, cl.auto_load_file()))
            return 0;
    }
    // Extraction folders of an import that was killed; running instances keep theirs locked.
    remove_stale_extraction_folders(started, QDir::tempPath());

    QString icon = get_resource_path("assets/icon.ico");
    if (!QFileInfo::exists(icon))
        icon = get_resource_path("assets/icon.png");
    if (QFileInfo::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));

    SplashScreen splash(splash_image());
    splash.show();
    // Events are processed so the splash paints before the slow window construction.
    QApplication::processEvents();
    splash.show_message(QStringLiteral("Ładowanie modułów..."));
    QApplication::processEvents();

    std::unique_ptr<MainWindow> window;
    try {
        MainWindowServices services = default_main_window_services();
        // Lets the window let go of the guard through this callback.
        services.release_single_instance = [&guard] { guard.release(); };
        window = std::make_unique<MainWindow>(cl.auto_load_file(), &splash, cl.demo, cl.debug_enabled(), cl.log_dir,
                                              std::move(services));
    } catch (const ExitRequested& exit) {
        splash.close();
        return exit.code;
    } catch (const std::exception& e) {
        splash.close();
        const QString error = QString::fromLocal8Bit(e.what());
        qCCritical(lcEntry).noquote() << "Startup failed: " + error;
        desktop_user_interaction().critical(nullptr, QStringLiteral("Błąd Krytyczny"),
                                            QStringLiteral("Nie udało się uruchomić aplikacji:\n\n") + error);
        return 1;
    }

    // Start-up measurement: one stdout line once the first page of invoices is in the table, and the
    // window's state after each request of a later start.
    const bool markers = qEnvironmentVariableIsSet("MIRELUND_STARTUP_MARKER");
    if (markers)
        QObject::connect(window.get(), &MainWindow::first_page_shown,
                         [] { std::cout << "MIRELUND_FIRST_PAGE_SHOWN" << std::endl; });
    auto report_window_state = [&] {
        if (markers)
            std::cout << "MIRELUND_WINDOW_STATE visible=" << window->isVisible()
                      << " minimized=" << window->isMinimized() << std::endl;
    };

    // take_pending_restore is called to clear the pending flag, even though the signal itself asks
    // for the restore.
    QObject::connect(&guard, &platform::SingleInstance::restore_requested, window.get(), [&] {
        guard.take_pending_restore();
        qCInfo(lcMirelund) << "[SingleInstance] Named Event signaled — emitting _restore_requested";
        window->_restore_from_tray();
        report_window_state();
    });
    QObject::connect(&guard, &platform::SingleInstance::file_requested, window.get(), [&] {
        for (const QString& path : guard.take_pending_files())
            window->open_handed_file(path);
        report_window_state();
    });
    // Requests that arrived before these connections existed are served here once.
    if (guard.take_pending_restore())
        window->_restore_from_tray();
    for (const QString& path : guard.take_pending_files())
        window->open_handed_file(path);

    return QApplication::exec();
}

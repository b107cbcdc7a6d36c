/*
 * Routes every Qt log message through one handler whose mode is shared process state. In Early
 * mode warnings and worse go to stderr; after setup_logger either nothing is kept (Discard) or
 * each message is formatted, appended to a per-day, per-host file and flushed (File).
 * install_early_log_handler belongs at start, setup_logger switches the mode once, and
 * reset_logger_for_tests returns to Early. The rest are formatting and masking helpers, a
 * sectioned startup dump of settings and paths, and a direct stdout writer.
 */
#include "utils/logger.h"

#include "main/app_version.h"
#include "platform/platform_paths.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"
#include "utils/user_only.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QMutex>
#include <QSysInfo>
#include <QThread>

#include <cstdio>
#include <iostream>

namespace mirelund {

Q_LOGGING_CATEGORY(lcMirelund, "Mirelund")
Q_LOGGING_CATEGORY(lcStartup, "Mirelund.startup")

namespace {

enum class Mode { Early, Discard, File };

// The mutex guards mode and file and is held while the handler writes, so lines from different
// threads do not interleave.
struct LogState
{
    QMutex mutex;
    Mode mode = Mode::Early;
    QFile file;
};

LogState& state()
{
    static LogState s;
    return s;
}

// Critical maps to ERROR and fatal to CRITICAL; the final return covers values outside the enum.
const char* level_name(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "CRITICAL";
    }
    return "INFO";
}

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    switch (s.mode) {
    case Mode::Discard:
        return;
    case Mode::Early:
        // In Early mode only warnings and worse are printed, as "category LEVEL - text"; debug and
        // info are dropped.
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
            const QString line = QStringLiteral("%1 %2 - %3\n")
                                     .arg(context.category ? context.category : "default", level_name(type), message);
            std::fputs(line.toUtf8().constData(), stderr);
        }
        return;
    case Mode::File: {
        const QString line = format_log_line(QDateTime::currentDateTime(), current_thread_name(),
                                             context.category ? QString::fromUtf8(context.category) : "root", type,
                                             message);
        s.file.write(line.toUtf8() + '\n');
        // Flushed per line, so the file holds everything written so far even if the process ends
        // abruptly.
        s.file.flush();
        return;
    }
    }
}

// Called by setup_logger with the state mutex held; it points the shared QFile at folder/name and
// opens it through open_user_only_for_append.
bool open_log_file(const QString& folder, const QString& name)
{
    if (!QDir().mkpath(folder))
        return false;
    LogState& s = state();
    s.file.setFileName(QDir(folder).filePath(name));
    return open_user_only_for_append(s.file);
}

} // namespace

// The application's main thread is "MainThread", a named QThread gives its objectName, and
// anything else gives "Thread-" plus the native thread id as a number.
QString current_thread_name()
{
    QThread* t = QThread::currentThread();
    if (QCoreApplication::instance() && t == QCoreApplication::instance()->thread())
        return QStringLiteral("MainThread");
    const QString name = t ? t->objectName() : QString();
    if (!name.isEmpty())
        return name;
    return QStringLiteral("Thread-%1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

QString format_log_line(const QDateTime& when, const QString& thread, const QString& logger, QtMsgType type,
                        const QString& message)
{
    // Gives "<yyyy-MM-dd HH:mm:ss.zzz> [MainThread] Mirelund INFO - text" for an info line of
    // lcMirelund.
    return QStringLiteral("%1 [%2] %3 %4 - %5")
        .arg(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), thread, logger,
             QString::fromLatin1(level_name(type)), message);
}

QString sanitize_host_for_filename(const QString& host)
{
    QString out;
    out.reserve(host.size());
    // Each character outside ASCII letters, digits, '_' and '-' becomes '_', so the length is
    // kept: "pc.local" gives "pc_local".
    for (QChar c : host) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                        u == '-';
        out.append(ok ? c : QChar('_'));
    }
    return out;
}

QString mask_nip(const QString& nip)
{
    // "1234567890" gives "123***"; a shorter text is kept whole before the stars.
    return nip.left(3) + QStringLiteral("***");
}

QString mask_secret(const QString& secret)
{
    return secret.left(2) + QStringLiteral("***");
}

void install_early_log_handler()
{
    qInstallMessageHandler(message_handler);
}

const QLoggingCategory& setup_logger(bool debug, const QString& log_dir)
{
    LogState& s = state();
    {
        // The lock is scoped to this block and released before the qCInfo calls at the end, which
        // re-enter message_handler and lock the same non-recursive QMutex.
        QMutexLocker lock(&s.mutex);
        // A second call after the file is open changes nothing.
        if (s.mode == Mode::File)
            return lcMirelund();
        if (!debug) {
            // Without debug all messages are dropped, including the warnings Early mode would
            // print.
            s.mode = Mode::Discard;
            qInstallMessageHandler(message_handler);
            return lcMirelund();
        }
        // One file per day and host, opened for append, so several runs on one day share it:
        // mirelund_<yyyyMMdd>_<host>.log.
        const QString name = QStringLiteral("mirelund_%1_%2.log")
                                 .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")),
                                      sanitize_host_for_filename(platform::host_name()));
        QString folder = log_dir.isEmpty() ? platform::program_folder() + "/log" : log_dir;
        if (!open_log_file(folder, name)) {
            // A read-only program folder or an unreachable share must not stop the start.
            const QString fallback = platform::app_data_base() + "/Mirelund/log";
            std::cout << "[DEBUG] Log folder not writable: " << folder.toStdString() << ", using "
                      << fallback.toStdString() << std::endl;
            folder = fallback;
            make_user_only_dir(folder);
            // If the fallback fails too, logging is turned off rather than stopping the start.
            if (!open_log_file(folder, name)) {
                s.mode = Mode::Discard;
                qInstallMessageHandler(message_handler);
                return lcMirelund();
            }
        }
        s.mode = Mode::File;
        qInstallMessageHandler(message_handler);
        // Printed with std::cout so the path shows even though the handler now writes only to the
        // file.
        std::cout << "[DEBUG] Log: " << s.file.fileName().toStdString() << std::endl;
    }
    // Turns on debug output for categories starting with Mirelund or mirelund, which covers
    // lcStartup too.
    QLoggingCategory::setFilterRules(QStringLiteral("Mirelund*.debug=true\nmirelund*.debug=true"));
    qCInfo(lcMirelund) << "=== DEBUG LOGGING ENABLED ===";
    qCInfo(lcMirelund).noquote() << "Log file:" << s.file.fileName();
    return lcMirelund();
}

QString log_file_path()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    // Empty in Early and Discard mode.
    return s.mode == Mode::File ? s.file.fileName() : QString();
}

void reset_logger_for_tests()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    // The handler stays installed and now behaves as in Early mode.
    if (s.file.isOpen())
        s.file.close();
    s.mode = Mode::Early;
}

void log_startup_config(ConfigManager* config, std::optional<StartupDbInfo> db, const QString& hw_id)
{
    // Each section runs in its own try, so a throw in one is logged as a warning and the later
    // sections still run.
    auto section = [](const char* name, auto&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            qCWarning(lcStartup, "[CONFIG] %s section failed: %s", name, e.what());
        }
    };
    qCInfo(lcStartup) << "[CONFIG] === STARTUP CONFIG DUMP ===";
    section("App", [] {
        // Counted as development when CMakeCache.txt lies in the program folder or its parent.
        const bool installed = !QFileInfo::exists(platform::program_folder() + "/CMakeCache.txt") &&
                               !QFileInfo::exists(platform::program_folder() + "/../CMakeCache.txt");
        qCInfo(lcStartup).noquote() << QStringLiteral("[CONFIG] App: version=%1, qt=%2, mode=%3, PID=%4, CWD=%5")
                                           .arg(QString::fromLatin1(APP_VERSION), QString::fromLatin1(qVersion()),
                                                installed ? "installed" : "development")
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(QDir::currentPath());
    });
    section("Station", [&] {
        QStringList ips;
        // A blocking lookup of the own host name; only distinct IPv4 addresses are listed,
        // "unknown" when there are none.
        const QHostInfo info = QHostInfo::fromName(platform::host_name());
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !ips.contains(a.toString()))
                ips << a.toString();
        }
        if (ips.isEmpty())
            ips << "unknown";
        qCInfo(lcStartup).noquote() << QStringLiteral("[CONFIG] Station: hostname=%1, hw_id=%2, IPs=[%3]")
                                           .arg(platform::host_name(), hw_id.isEmpty() ? "N/A" : hw_id.left(8),
                                                ips.join(", "));
    });
    section("DB", [&] {
        if (db)
            qCInfo(lcStartup).noquote() << QStringLiteral("[CONFIG] DB: path=%1, is_network=%2")
                                               .arg(db->db_path, db->is_network ? "True" : "False");
        if (config) {
            // The configured database path and, when local_first holds, the local primary path
            // both come from StoragePaths over the same config.
            const StoragePaths paths(*config);
            const bool local_first = paths.is_network_mode_fast();
            qCInfo(lcStartup).noquote() << QStringLiteral("[CONFIG] DB: config_db_path=%1, local_first=%2")
                                               .arg(paths.get_database_path(), local_first ? "True" : "False");
            if (local_first)
                qCInfo(lcStartup).noquote() << QStringLiteral("[CONFIG] DB: local_primary=%1, samba=%2")
                                                   .arg(paths.get_local_primary_db_path(), paths.get_database_path());
        }
    });
    section("Drive", [&] {
        if (db && !db->db_path.isEmpty())
            qCInfo(lcStartup).noquote() << QStringLiteral("[CONFIG] Drive: path=%1, network=%2")
                                               .arg(db->db_path,
                                                    platform::is_network_path(db->db_path) ? "True" : "False");
    });
    section("Config", [&] {
        if (!config)
            return;
        // An absent key yields the string "default", which prints as is; a present non-string
        // value such as null prints as "None".
        const Json folder = config->get(setting_key::data_folder_path, "default");
        qCInfo(lcStartup).noquote() << QStringLiteral("[CONFIG] Config: data_folder=%1, workstation=%2")
                                           .arg(folder.is_string() ? QString::fromStdString(folder.get<std::string>())
                                                                   : QStringLiteral("None"),
                                                StoragePaths(*config).get_workstation_name());
        QStringList legacy;
        // Legacy netdb keys are listed only when set to a non-null value, each as its JSON text.
        for (const char* key : {setting_key::netdb_enabled, setting_key::netdb_path,
                                setting_key::netdb_workstation_name, setting_key::netdb_local_first}) {
            const Json v = config->get(key);
            if (!v.is_null())
                legacy << QStringLiteral("%1=%2").arg(key, QString::fromStdString(v.dump()));
        }
        if (!legacy.isEmpty())
            qCInfo(lcStartup).noquote() << "[CONFIG] NetDB keys:" << legacy.join(", ");
    });
    section("OS", [] {
        qCInfo(lcStartup).noquote() << QStringLiteral("[CONFIG] OS: platform=%1, machine=%2, node=%3")
                                           .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(),
                                                platform::host_name());
    });
    qCInfo(lcStartup) << "[CONFIG] === END STARTUP CONFIG ===";
}

void print_stdout_line(const QString& line)
{
    // Written as raw UTF-8 bytes past the Qt message handler and flushed at once, so it appears
    // even when logging is discarded.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace mirelund

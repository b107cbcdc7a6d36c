#pragma once
#include <QLoggingCategory>
#include <QString>
#include <optional>

namespace mirelund {

class ConfigManager;

// The root of the logger tree. Components log on categories named "Mirelund.<area>".
Q_DECLARE_LOGGING_CATEGORY(lcMirelund)
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

// Until setup_logger runs: warnings and worse go to standard error, the rest is dropped.
void install_early_log_handler();

// Chooses once per process where log lines go. Without debug everything is discarded; with debug
// one file "mirelund_<YYYYMMDD>_<host>.log" in log_dir (or "log" beside the executable) gets every
// line. A folder that cannot be created falls back to the per-user data folder. A second call keeps
// an existing file. Returns the "Mirelund" category.
const QLoggingCategory& setup_logger(bool debug = false, const QString& log_dir = QString());

// Path of the open log file, empty when not logging to a file.
QString log_file_path();

// File name rule: every character other than ASCII letters, digits, '_' and '-' becomes '_'.
QString sanitize_host_for_filename(const QString& host);

// Formats one line the way the log file holds it (without the line feed).
QString format_log_line(const QDateTime& when, const QString& thread, const QString& logger, QtMsgType type,
                        const QString& message);

// Name of the calling thread as log lines show it.
QString current_thread_name();

// Tax IDs show only their first three digits; secrets at most their first two characters.
QString mask_nip(const QString& nip);
QString mask_secret(const QString& secret);

struct StartupDbInfo
{
    QString db_path;
    bool is_network = false;
};

// Facts support staff read first; called right after setup_logger in debug mode.
void log_startup_config(ConfigManager* config = nullptr, std::optional<StartupDbInfo> db = std::nullopt,
                        const QString& hw_id = QString());

// One line to standard output, for the few messages that go there instead of the log.
void print_stdout_line(const QString& line);

// Restores the state before setup_logger; for tests only.
void reset_logger_for_tests();

} // namespace mirelund

/*
 * Writes the single-instance guard's trace lines to standard output and, when asked, to a dated
 * file.
 */
#include "main/single_instance_log.h"

#include "platform/platform_paths.h"
#include "utils/user_only.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <iostream>
#include <unistd.h>

namespace mirelund {

void single_instance_log(const QString& message, bool to_file, const QString& log_dir)
{
    // Example: the message "Guard started" at 09:05:03.007 in process 4120 gives "[SingleInstance]
    // 09:05:03.007 PID=4120 Guard started".
    const QString line = QStringLiteral("[SingleInstance] %1 PID=%2 %3")
                             .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")))
                             .arg(::getpid())
                             .arg(message);
    std::cout << line.toStdString() << std::endl;
    if (!to_file)
        return;
    // An empty log_dir selects the log folder beside the program. If the folder cannot be made,
    // the file is skipped silently.
    const QString folder = log_dir.isEmpty() ? platform::program_folder() + "/log" : log_dir;
    if (!QDir().mkpath(folder))
        return;
    QFile file(QDir(folder).filePath(
        QStringLiteral("single_instance_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))));
    // The file is opened for appending on each call, so all lines written on one calendar day
    // collect in the same file.
    if (open_user_only_for_append(file))
        file.write((line + '\n').toUtf8());
}

} // namespace mirelund

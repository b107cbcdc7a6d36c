/*
 * Runs the CUPS lp command as a separate process, passing the printer and the file as arguments,
 * and waits up to a minute for it to finish. Each failure returns false and fills the optional
 * error text.
 */
#include "platform/system_print.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace mirelund {

namespace {
constexpr int SPOOL_TIMEOUT_MS = 60000;
}

bool spool_pdf_file(const QString& pdf_path, const QString& printer_name, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QString program = QStandardPaths::findExecutable(QStringLiteral("lp"));
    if (program.isEmpty())
        return fail(QStringLiteral("lp not found"));
    QStringList args;
    if (!printer_name.isEmpty())
        args << QStringLiteral("-d") << printer_name;
    // "--" and an absolute path: a file name starting with '-' is never read as an option.
    args << QStringLiteral("--") << QFileInfo(pdf_path).absoluteFilePath();
    QProcess lp;
    // Merging stderr into stdout lets the failure message further down read lp's complaint from a
    // single stream.
    lp.setProcessChannelMode(QProcess::MergedChannels);
    lp.start(program, args);
    if (!lp.waitForStarted())
        return fail(lp.errorString());
    if (!lp.waitForFinished(SPOOL_TIMEOUT_MS)) {
        // Killing alone leaves the process unreaped; the second wait collects it before the
        // QProcess is destroyed.
        lp.kill();
        lp.waitForFinished();
        return fail(QStringLiteral("lp did not finish"));
    }
    if (lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0) {
        const QString out = QString::fromLocal8Bit(lp.readAll()).trimmed();
        return fail(QStringLiteral("lp exit code %1: %2").arg(lp.exitCode()).arg(out));
    }
    return true;
}

} // namespace mirelund

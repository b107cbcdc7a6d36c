#pragma once
#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QString>

namespace mirelund::test {

// Debian's interpreter, the one that sees python3-cryptography and the other packaged modules.
inline const QString SYSTEM_PYTHON = QStringLiteral("/usr/bin/python3");

struct PythonRun
{
    bool finished = false;
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a script under the system interpreter with the given standard input.
inline PythonRun run_system_python(const QString& script, const QByteArray& input = QByteArray())
{
    PythonRun r;
    QProcess p;
    p.start(SYSTEM_PYTHON, {QStringLiteral("-c"), script});
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    r.finished = p.waitForFinished(60000);
    r.exit_code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace mirelund::test

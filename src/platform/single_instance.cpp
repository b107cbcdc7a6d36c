/*
 * Keeps one running instance per user. acquire tries a lock file in the runtime folder without
 * waiting: the holder listens on a local socket, while a losing process sends "restore" and an
 * optional encoded path, then returns false. Incoming lines set a pending flag or append an
 * accepted canonical path and emit a signal, and the main code drains both through the take_
 * methods. release, also run by the destructor, closes the server and then unlocks.
 */
#include "platform/single_instance.h"

#include "platform/platform_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QThread>

#include <utility>

namespace mirelund::platform {

namespace {
Q_LOGGING_CATEGORY(lcSingleInstance, "Mirelund.platform")

// A request line is "restore" or "open <base64 of the UTF-8 path>" (base64: a file name may hold a
// line break).
constexpr QByteArrayView restore_line = "restore";
constexpr QByteArrayView open_prefix = "open ";
// Longer lines are no request of ours; the peer is dropped before it fills memory.
constexpr qint64 max_line = 64 * 1024;
} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent), _key(key) {}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::runtime_dir()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir())
        return xdg;
    // The fallback folder is created when needed and set to owner-only read, write and search.
    const QString dir = app_data_base() + "/Mirelund/run";
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

QString SingleInstance::lock_path() const
{
    return runtime_dir() + "/" + _key + ".lock";
}

QString SingleInstance::socket_path() const
{
    return runtime_dir() + "/" + _key + ".sock";
}

bool SingleInstance::acquire(const LogFn& log, const QString& file)
{
    auto say = [&](const QString& m) {
        if (log)
            log(m);
    };
    _lock = std::make_unique<QLockFile>(lock_path());
    _lock->setStaleLockTime(0); // a lock is stale only when its process is gone
    const bool locked = _lock->tryLock(0);
    say(QStringLiteral("Lock file %1 acquired=%2, error=%3")
            .arg(lock_path())
            .arg(locked ? "true" : "false")
            .arg(int(_lock->error())));

    // LockFailedError means another process holds the lock; any other error goes to the branch
    // below.
    if (!locked && _lock->error() == QLockFile::LockFailedError) {
        say(QStringLiteral("Another instance detected — asking it to restore its window..."));
        const QString handed = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
        if (!handed.isEmpty())
            say(QStringLiteral("Handing file '%1' to the running instance").arg(handed));
        // Retries every 100 ms for up to 2000 ms, because the first instance may not be listening
        // yet.
        const bool sent = send_restore(socket_path(), 2000, handed);
        if (sent)
            say(QStringLiteral("Restore request sent to '%1' — signaled first instance").arg(socket_path()));
        else
            say(QStringLiteral("Restore socket '%1' not reachable (app may still be starting)").arg(socket_path()));
        say(QStringLiteral("Exiting — another instance is running."));
        _lock.reset();
        return false;
    }
    if (!locked) {
        // The guard itself failed (unwritable folder and the like): go on as the first instance.
        _lock.reset();
        say(QStringLiteral("Lock file unavailable — continuing as first instance."));
        return true;
    }

    say(QStringLiteral("First instance — lock acquired, continuing startup."));
    QLocalServer::removeServer(socket_path()); // a socket left behind by a crashed process
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // A failed listen still returns true: this process stays the first instance, and only later
    // starts cannot reach it.
    const bool listening = _server->listen(socket_path());
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_on_new_connection);
    say(QStringLiteral("Restore socket '%1' listening=%2").arg(socket_path()).arg(listening ? "true" : "false"));
    return true;
}

void SingleInstance::release()
{
    // Both members are cleared, so a second call, such as the destructor's after an explicit
    // release, does nothing.
    if (_server) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
    if (_lock) {
        _lock->unlock();
        _lock.reset();
    }
}

bool SingleInstance::take_pending_restore()
{
    const bool was = _pending;
    _pending = false;
    return was;
}

QStringList SingleInstance::take_pending_files()
{
    return std::exchange(_pending_files, {});
}

QString SingleInstance::accepted_file(const QString& path)
{
    const QFileInfo info(path);
    // Relative paths are refused before resolution, so they are never resolved against the
    // receiver's working folder.
    if (path.isEmpty() || !info.isAbsolute())
        return QString();
    const QString canonical = info.canonicalFilePath(); // empty when missing
    // Directories and broken links fail here; a link to a file yields the target's path.
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return QString();
    return canonical;
}

bool SingleInstance::send_restore(const QString& socket_path, int timeout_ms, const QString& file)
{
    QElapsedTimer clock;
    clock.start();
    // Each attempt uses a fresh socket. The timeout is checked only after a failed 500 ms connect,
    // so the total can overrun timeout_ms by up to one attempt.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socket_path);
        if (socket.waitForConnected(500)) {
            // With a file, the request is "restore\n" followed by "open ", the base64 of the
            // path's UTF-8 bytes and "\n".
            QByteArray request = restore_line.toByteArray() + '\n';
            if (!file.isEmpty())
                request += open_prefix.toByteArray() + file.toUtf8().toBase64() + '\n';
            socket.write(request);
            // Success means the bytes were written within a second, not that the receiver acted on
            // them.
            const bool ok = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return ok;
        }
        if (clock.elapsed() >= timeout_ms)
            return false;
        QThread::msleep(100);
    }
}

void SingleInstance::_on_new_connection()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        // Each accepted socket deletes itself when it disconnects, so no list of peers is kept.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                // readLine reads at most max_line bytes, and trimmed drops the newline; a line
                // that is neither request is ignored.
                const QByteArray line = socket->readLine(max_line).trimmed();
                if (line == restore_line) {
                    _pending = true;
                    Q_EMIT restore_requested();
                } else if (line.startsWith(open_prefix)) {
                    // Whatever decodes is checked by accepted_file, which refuses anything that is
                    // not an absolute path to an existing file.
                    const QByteArray raw = QByteArray::fromBase64(line.mid(open_prefix.size()));
                    const QString path = accepted_file(QString::fromUtf8(raw));
                    if (path.isEmpty()) {
                        qCWarning(lcSingleInstance).noquote()
                            << "Handed-over file refused (not an existing regular file):" << QString::fromUtf8(raw);
                        // A refused path skips only this line; later lines already buffered are
                        // still read.
                        continue;
                    }
                    _pending_files << path;
                    Q_EMIT file_requested();
                }
            }
            // More than max_line bytes with no newline means no complete line can follow within
            // the cap, so the peer is aborted.
            if (socket->bytesAvailable() > max_line) {
                qCWarning(lcSingleInstance) << "Single-instance peer sent an over-long line; dropped";
                socket->abort();
            }
        });
    }
}

} // namespace mirelund::platform

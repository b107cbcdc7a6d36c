#include "platform/single_instance.h"

#include "platform/platform_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace mirelund::platform {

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

bool SingleInstance::acquire(const LogFn& log)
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

    if (!locked && _lock->error() == QLockFile::LockFailedError) {
        say(QStringLiteral("Another instance detected — asking it to restore its window..."));
        const bool sent = send_restore(socket_path());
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
    const bool listening = _server->listen(socket_path());
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_on_new_connection);
    say(QStringLiteral("Restore socket '%1' listening=%2").arg(socket_path()).arg(listening ? "true" : "false"));
    return true;
}

void SingleInstance::release()
{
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

bool SingleInstance::send_restore(const QString& socket_path, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socket_path);
        if (socket.waitForConnected(500)) {
            socket.write("restore\n");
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
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine().trimmed() == "restore") {
                    _pending = true;
                    Q_EMIT restore_requested();
                }
            }
        });
    }
}

} // namespace mirelund::platform

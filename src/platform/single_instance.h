#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLockFile;
class QLocalServer;

namespace mirelund::platform {

// One running instance per user. The first process holds a lock file and listens on a
// user-only local socket; a later start sends it "restore" and ends. A restore that arrives
// before anyone listens for it stays pending until taken, like an auto-reset event.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    using LogFn = std::function<void(const QString&)>;

    explicit SingleInstance(const QString& key = QStringLiteral("Mirelund-SingleInstance"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance (or the guard could not be set up);
    // false when another instance runs and has been asked to restore its window.
    bool acquire(const LogFn& log = {});

    // Gives up the lock and the socket, so a process started next becomes the first one.
    void release();

    // Takes a restore request that arrived while nobody was connected; clears it.
    bool take_pending_restore();

    QString lock_path() const;
    QString socket_path() const;

    // Folder for the lock and socket: $XDG_RUNTIME_DIR, or a private folder in the user's data folder.
    static QString runtime_dir();

    // Second-instance side on its own: asks a running instance to restore. False when none answers.
    static bool send_restore(const QString& socket_path, int timeout_ms = 2000);

Q_SIGNALS:
    void restore_requested();

private:
    void _on_new_connection();

    QString _key;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
    bool _pending = false;
};

} // namespace mirelund::platform

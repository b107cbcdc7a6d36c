#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLockFile;
class QLocalServer;

namespace mirelund::platform {

// One running instance per user. The first process holds a lock file and listens on a
// user-only local socket; a later start sends it "restore" (and the file it was asked to open, as
// an absolute path) and ends. A restore or file that arrives before anyone listens for it stays
// pending until taken, like an auto-reset event.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    using LogFn = std::function<void(const QString&)>;

    explicit SingleInstance(const QString& key = QStringLiteral("Mirelund-SingleInstance"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance (or the guard could not be set up);
    // false when another instance runs and has been asked to restore its window and to open
    // `file` (made absolute here) when one is given.
    bool acquire(const LogFn& log = {}, const QString& file = {});

    // Gives up the lock and the socket, so a process started next becomes the first one.
    void release();

    // Takes a restore request that arrived while nobody was connected; clears it.
    bool take_pending_restore();
    // Takes the files handed over so far, in arrival order; clears them.
    QStringList take_pending_files();

    QString lock_path() const;
    QString socket_path() const;

    // Folder for the lock and socket: $XDG_RUNTIME_DIR, or a private folder in the user's data folder.
    static QString runtime_dir();

    // Second-instance side on its own: asks a running instance to restore, and to open `file` (an
    // absolute path) when given. False when none answers.
    static bool send_restore(const QString& socket_path, int timeout_ms = 2000, const QString& file = {});

    // Receiving side of a handed-over file: the canonical path when `path` is absolute and names an
    // existing regular file (through links too), else empty. Whether the import takes its kind is
    // the window's to decide.
    static QString accepted_file(const QString& path);

Q_SIGNALS:
    void restore_requested();
    // A later start handed over a file that passed accepted_file; it is pending until taken.
    void file_requested();

private:
    void _on_new_connection();

    QString _key;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
    bool _pending = false;
    QStringList _pending_files;
};

} // namespace mirelund::platform

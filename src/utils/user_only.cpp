#include "utils/user_only.h"

#include "utils/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mirelund {

bool make_user_only_dir(const QString& path)
{
    // Remember which levels are missing: only those are ours to restrict.
    QStringList missing;
    for (QString level = QDir::cleanPath(QFileInfo(path).absoluteFilePath()); !QFileInfo::exists(level);) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).absolutePath();
        if (parent == level)
            break;
        level = parent;
    }
    if (!QDir().mkpath(path))
        return false;
    for (const QString& level : missing)
        QFile::setPermissions(level, USER_ONLY_FOLDER);
    return QFileInfo(path).isDir();
}

bool make_user_only_file(const QString& path)
{
    QFile file(path);
    if (file.exists())
        return file.setPermissions(USER_ONLY_FILE);
    // NewOnly: the file is created with these rights in one step, or not at all.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, USER_ONLY_FILE))
        return true;
    return file.exists() && file.setPermissions(USER_ONLY_FILE); // created meanwhile by another writer
}

bool open_user_only_for_append(QFile& file)
{
    // A new file is created with these rights; an older one is restricted now.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, USER_ONLY_FILE))
        return false;
    file.setPermissions(USER_ONLY_FILE);
    return true;
}

QString write_user_only_file_atomically(const QString& path, const QByteArray& content)
{
    // The replacement takes over the rights of the file it replaces, so restrict that one first.
    if (!make_user_only_file(path))
        return QStringLiteral("cannot restrict access to %1").arg(path);
    return write_file_atomically(path, content);
}

} // namespace mirelund

/*
 * Resolves per-user and program folders from environment variables with Linux fallbacks, names the
 * host, and tells whether a path lies on a network file system from its statfs type.
 */
#include "platform/platform_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <sys/vfs.h>

namespace mirelund::platform {

QString app_data_base()
{
    // APPDATA is checked first, so setting it redirects all per-user data; cleanPath turns
    // "/tmp/x/" into "/tmp/x".
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty())
        return QDir::cleanPath(appdata);
    QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty())
        return QDir::cleanPath(xdg);
    return QDir::homePath() + "/.local/share";
}

QString documents_folder()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A documents location equal to home counts as unset.
    if (!docs.isEmpty() && docs != QDir::homePath())
        return docs;
    return QDir::homePath() + "/Documents";
}

QString host_name()
{
    QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

QString program_folder()
{
    // Without an application object, the /proc/self/exe link still gives the executable's folder.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath();
}

QString resource_folder()
{
    const QString overridden = qEnvironmentVariable("MIRELUND_RESOURCE_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return program_folder();
}

bool is_network_path(const QString& path)
{
    // Walk up to the nearest existing folder; statfs needs a real path.
    QFileInfo info(path);
    QString probe = info.absoluteFilePath();
    // For "/mnt/share/new/a.txt" where only "/mnt/share" exists, the loop climbs to "/mnt/share";
    // at "/" the parent equals the probe and the loop stops.
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            break;
        probe = parent;
    }
    struct statfs st {};
    // A failing statfs counts as a local path.
    if (statfs(QFile::encodeName(probe).constData(), &st) != 0)
        return false;
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0xFF534D42UL: // cifs
    case 0xFE534D42UL: // smb2/smb3
    case 0x517BUL:     // smb
    case 0x6969UL:     // nfs
    case 0x65735546UL: // fuse (sshfs and other network fuse mounts)
        return true;
    default:
        return false;
    }
}

} // namespace mirelund::platform

#include "platform/shell_open.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcShellOpen, "Mirelund.platform.shell")

namespace mirelund::platform {

bool open_with_default_application(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        if (error)
            *error = QStringLiteral("Plik nie istnieje: %1").arg(path);
        return false;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath())))
        return true;
    if (error)
        *error = QStringLiteral("Brak programu, który otwiera plik %1").arg(info.fileName());
    qCWarning(lcShellOpen).noquote() << "No application opened" << info.absoluteFilePath();
    return false;
}

bool show_in_file_manager(const QString& path, bool select_file, QString* error)
{
    // Linux file managers have no common way to pre-select a file: the file's folder is shown.
    const QFileInfo info(path);
    const QString folder = select_file || info.isFile() ? info.absolutePath() : info.absoluteFilePath();
    if (!QFileInfo(folder).isDir()) {
        if (error)
            *error = QStringLiteral("Folder nie istnieje: %1").arg(folder);
        return false;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return true;
    if (error)
        *error = QStringLiteral("Brak menedżera plików, który otworzy folder %1").arg(folder);
    qCWarning(lcShellOpen).noquote() << "No file manager opened" << folder;
    return false;
}

void ensure_file_manager_preview_pane()
{
    // Explorer's "DetailsContainer" registry value has no counterpart on Linux desktops.
}

void raise_file_manager_window()
{
    // The desktop's window manager raises a newly opened file-manager window itself.
}

} // namespace mirelund::platform

/*
 * Resolves shipped files against the platform's resource folder.
 */
#include "main/resources.h"

#include "platform/platform_paths.h"

#include <QDir>

namespace mirelund {

QString get_resource_path(const QString& relative_path)
{
    return QDir(platform::resource_folder()).filePath(relative_path);
}

} // namespace mirelund

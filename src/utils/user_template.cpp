/*
 * Locates the user's own PDF layout, user.json in the template folder. The folder comes from
 * StoragePaths and is created owner-only on every call, and the default layout is exported there
 * when the file is missing.
 */
#include "utils/user_template.h"

#include "parsers/pdf/pdf_template.h"
#include "utils/config_manager.h"
#include "utils/setting_keys.h"
#include "utils/storage_paths.h"

#include <QFileInfo>

namespace mirelund {

namespace {
QString user_template_file(const ConfigManager& config)
{
    return StoragePaths(config).get_template_dir() + "/user.json";
}
} // namespace

QString get_pdf_template_path(const ConfigManager& config)
{
    // Any setting other than "user" means no user template: a null QString.
    if (config.get_string(setting_key::pdf_template) != "user")
        return QString();
    const QString path = user_template_file(config);
    return QFileInfo(path).isFile() ? path : QString();
}

QString ensure_user_template(const ConfigManager& config, QString* error)
{
    const QString path = user_template_file(config);
    // An existing file is kept as it is and never overwritten; when the export fails, the answer
    // is null and error is passed on to export_default_template.
    if (!QFileInfo(path).isFile() && !export_default_template(path, error))
        return QString();
    return path;
}

} // namespace mirelund

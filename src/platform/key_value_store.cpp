/*
 * Stores named values in an INI file, by default in the per-user data base folder. Each call opens
 * its own QSettings on the path, so nothing is held between calls and every name sits under the
 * Software/Mirelund/ group.
 */
#include "platform/key_value_store.h"

#include "platform/platform_paths.h"
#include "utils/user_only.h"

#include <QDir>
#include <QSettings>

namespace mirelund::platform {

KeyValueStore::KeyValueStore(const QString& file_path)
    : _file_path(file_path.isEmpty() ? app_data_base() + "/Mirelund/registry.ini" : file_path)
{
}

QVariant KeyValueStore::value(const QString& name) const
{
    QSettings s(_file_path, QSettings::IniFormat);
    return s.value("Software/Mirelund/" + name);
}

void KeyValueStore::set_value(const QString& name, const QVariant& value)
{
    // It caches the machine identity: created owner-only, and QSettings keeps the rights it finds.
    make_user_only_dir(QFileInfo(_file_path).absolutePath());
    make_user_only_file(_file_path);
    QSettings s(_file_path, QSettings::IniFormat);
    s.setValue("Software/Mirelund/" + name, value);
    // sync writes the change now, so another store or process reading the same file sees it at
    // once.
    s.sync();
}

void KeyValueStore::remove(const QString& name)
{
    QSettings s(_file_path, QSettings::IniFormat);
    s.remove("Software/Mirelund/" + name);
    s.sync();
}

} // namespace mirelund::platform

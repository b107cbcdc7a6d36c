#include "platform/key_value_store.h"

#include "platform/platform_paths.h"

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
    QDir().mkpath(QFileInfo(_file_path).absolutePath());
    QSettings s(_file_path, QSettings::IniFormat);
    s.setValue("Software/Mirelund/" + name, value);
    s.sync();
}

void KeyValueStore::remove(const QString& name)
{
    QSettings s(_file_path, QSettings::IniFormat);
    s.remove("Software/Mirelund/" + name);
    s.sync();
}

} // namespace mirelund::platform

#pragma once
#include <QString>
#include <QVariant>

namespace mirelund::platform {

// Stand-in for the program's registry key: a small INI file in the per-user data folder.
// Holds only the install path (read) and the machine-identity cache.
class KeyValueStore
{
public:
    explicit KeyValueStore(const QString& file_path = QString());

    QVariant value(const QString& name) const;
    void set_value(const QString& name, const QVariant& value);
    void remove(const QString& name);
    QString file_path() const { return _file_path; }

private:
    QString _file_path;
};

} // namespace mirelund::platform

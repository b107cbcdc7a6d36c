#pragma once
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <utility>
#include <vector>

namespace mirelund::test {

// Points APPDATA, HOME and XDG_RUNTIME_DIR at a fresh temporary folder for the life of the object,
// so a test never touches the user's real settings or another test's files.
class TempAppEnv
{
public:
    TempAppEnv()
    {
        root = _dir.path();
        _save("APPDATA");
        _save("HOME");
        _save("XDG_RUNTIME_DIR");
        _save("XDG_DATA_HOME");
        QDir().mkpath(root + "/appdata");
        QDir().mkpath(root + "/home/Documents");
        QDir().mkpath(root + "/run");
        qputenv("APPDATA", QFile::encodeName(root + "/appdata"));
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run"));
        qunsetenv("XDG_DATA_HOME");
    }
    ~TempAppEnv()
    {
        for (const auto& [name, value] : _saved) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }
    TempAppEnv(const TempAppEnv&) = delete;
    TempAppEnv& operator=(const TempAppEnv&) = delete;

    QString app_folder() const { return root + "/appdata/Mirelund"; }
    QString path(const QString& relative) const { return root + "/" + relative; }

    QString root;

private:
    void _save(const char* name)
    {
        _saved.push_back({QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    }
    QTemporaryDir _dir;
    std::vector<std::pair<QByteArray, QByteArray>> _saved;
};

// Path of one of the shared example invoices, e.g. fixture_invoice("fa3", "FA3_example_1.xml").
inline QString shared_fixture(const QString& relative)
{
    return QStringLiteral(MIRELUND_SHARED_FIXTURES) + "/" + relative;
}

// Creates a file (and its folders) holding content; returns its path.
inline QString touch_file(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

// The whole content of a file; empty when it cannot be read.
inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString test_data(const QString& relative)
{
    return QStringLiteral(MIRELUND_TEST_DATA) + "/" + relative;
}

} // namespace mirelund::test

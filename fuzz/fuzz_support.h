// Shared set-up of the fuzz targets: a Qt core application, a private scratch folder and a quiet log.
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mirelund::fuzz {

// A scratch folder for the life of the process.
inline const QString& scratch()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

// Called once from LLVMFuzzerInitialize. The settings and storage folders point into the scratch
// folder, so no input reaches the user's own files. Messages are dropped: formatting the readers'
// warnings for every input would cost most of the run, and a fault shows through the sanitizers.
inline void init(int* argc, char*** argv)
{
    for (const char* name : {"HOME", "APPDATA", "XDG_RUNTIME_DIR"}) {
        const QString dir = scratch() + "/" + QString::fromLatin1(name).toLower();
        QDir().mkpath(dir);
        qputenv(name, QFile::encodeName(dir));
    }
    qunsetenv("XDG_DATA_HOME");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static std::unique_ptr<QCoreApplication> app;
    if (!app)
        app = std::make_unique<QCoreApplication>(*argc, *argv);
}

// Writes the input to `name` inside the scratch folder; returns its path.
inline QString write_input(const QString& name, const uint8_t* data, size_t size)
{
    const QString path = scratch() + "/" + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

} // namespace mirelund::fuzz

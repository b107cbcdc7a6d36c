// A decrypted KSeF export package: unpacked from memory into a scratch folder (only invoice XML files,
// never outside it), its _metadata.json read in memory.
#include "fuzz_support.h"
#include "ksef/export_package.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    mirelund::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = mirelund::fuzz::scratch() + "/export";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray package = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)mirelund::unpack_export_package(package, folder);
    return 0;
}

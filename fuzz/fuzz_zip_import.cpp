// An imported archive: unpacked into the handler's private temporary folder, then removed.
#include "fuzz_support.h"
#include "parsers/zip_handler.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    mirelund::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString zip = mirelund::fuzz::write_input(QStringLiteral("input.zip"), data, size);
    const QString store = mirelund::fuzz::scratch() + "/store";
    mirelund::ZipHandler handler(store, store);
    // Small limits keep one input from filling the disk; the limit checks are exercised as well.
    handler.max_total_size = 64 * 1024 * 1024;
    (void)handler.extract_zip(zip);
    handler.cleanup();
    return 0;
}

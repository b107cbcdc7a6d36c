// A config.json as found on disk: loaded, then read through the typed getters.
#include "fuzz_support.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    mirelund::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same folder is reused for every input; write_input truncates config.json, so no earlier
    // input is left in it.
    const QString dir = mirelund::fuzz::scratch() + "/cfg";
    QDir().mkpath(dir);
    mirelund::fuzz::write_input(QStringLiteral("cfg/config.json"), data, size);
    mirelund::ConfigManager config(dir);
    (void)config.load();
    namespace keys = mirelund::setting_key;
    // Every key goes through all three getters, so a value read as the wrong type, such as a theme
    // through get_int, is covered too.
    for (const char* key :
         {keys::theme, keys::default_page_size, keys::ksef_nip_list, keys::smtp_port, keys::smtp_tls}) {
        (void)config.get_string(key);
        (void)config.get_int(key);
        (void)config.get_bool(key);
    }
    // Built from the config just loaded, so the path getters see the fuzzed values.
    const mirelund::StoragePaths paths(config);
    (void)paths.get_pdf_storage_path();
    (void)paths.get_xml_storage_path();
    return 0;
}

// Invoice XML as it arrives in an import: both readers over the same bytes.
#include "fuzz_support.h"
#include "parsers/xml_parser.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    mirelund::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = QStringLiteral("/nonexistent/fuzz.xml");
    (void)mirelund::parse_invoice_data(xml, path);
    (void)mirelund::parse_invoice_detailed_data(xml, path);
    return 0;
}

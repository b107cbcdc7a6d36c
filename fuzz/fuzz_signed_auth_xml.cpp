// A file the user brings back from the e-signature page, or any XML file handed to the import: checked
// for a signature and recognised (or not) as a signed KSeF authorisation request.
#include "fuzz_support.h"
#include "ksef/signed_auth_xml.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    mirelund::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)mirelund::detect_signed_auth_xml_data(bytes);
    (void)mirelund::validate_signed_xml(mirelund::fuzz::write_input(QStringLiteral("signed.xml"), data, size));
    return 0;
}

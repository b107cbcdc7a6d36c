#pragma once
#include <QString>

namespace mirelund {

// Default API addresses of the KSeF environments; the client reads them from the settings.
inline constexpr const char* KSEF_PROD_API = "https://api.ksef.mf.gov.pl/v2";
inline constexpr const char* KSEF_DEMO_API = "https://api-demo.ksef.mf.gov.pl/v2";
inline constexpr const char* KSEF_TEST_API = "https://api-test.ksef.mf.gov.pl/v2";

} // namespace mirelund

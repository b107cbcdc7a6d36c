#pragma once
#include <QString>

namespace mirelund {

// A plausible address: one '@', no white space, and a dot after the '@' with text on both sides.
bool is_valid_email(const QString& email);

// The form KSeF gives its invoice numbers: the seller's ten-digit NIP, the date as YYYYMMDD and two
// hexadecimal parts of twelve and two digits, joined by dashes (e.g. 5265877635-20250626-010080DD2B5E-26).
bool is_ksef_number(const QString& text);

} // namespace mirelund

#pragma once
#include <QString>

namespace mirelund {

// A plausible address: one '@', no white space, and a dot after the '@' with text on both sides.
bool is_valid_email(const QString& email);

// The form KSeF gives its invoice numbers: the seller's ten-digit NIP, the date as YYYYMMDD and two
// hexadecimal parts of twelve and two digits, joined by dashes (e.g. 5265877635-20250626-010080DD2B5E-26).
bool is_ksef_number(const QString& text);

// The published NIP checksum: ten digits once white space and dashes are removed, the weighted sum
// of the first nine (6, 5, 7, 2, 3, 4, 5, 6, 7) modulo 11 equal to the tenth; a remainder of 10 fails.
bool validate_nip(const QString& nip);

// Exactly ten ASCII digits once surrounding white space is removed; the only tax-ID text that may name a
// storage folder.
bool is_ten_digit_nip(const QString& text);

// A Polish postal code: two digits, a dash and three digits, white space around allowed.
bool validate_postal_code(const QString& postal_code);

} // namespace mirelund

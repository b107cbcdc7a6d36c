#pragma once
#include "utils/json.h"

#include <QByteArray>

namespace mirelund::security {

// Compact JSON with object keys sorted by code point at every level and no spaces (separators ","
// and ":"), escaped the way the maker's backend (a Python service) writes it: quotation mark,
// backslash, \b \f \n \r \t as two-character escapes, other controls below U+0020 as \u00xx.
// With ascii_only every character outside printable ASCII (DEL included) becomes \uxxxx (lower-case
// hex, surrogate pairs above U+FFFF); otherwise such characters are written as UTF-8.
// Invalid UTF-8 in a string is written as U+FFFD.
QByteArray compact_json(const Json& value, bool ascii_only);

} // namespace mirelund::security

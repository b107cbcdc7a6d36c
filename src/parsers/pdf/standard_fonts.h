#pragma once
// The PDF standard Helvetica faces, not embedded: a face whose outlines cannot be embedded (a Type 1 or bitmap
// substitute for Helvetica) is written as the matching standard face, so its text stays text. One single-byte
// encoding serves: WinAnsiEncoding with the Polish letters it lacks put at codes 1 to 16.

#include <QByteArray>

namespace mirelund::pdf {

// The code of a character in the encoding; 0 when it has none.
quint8 standard_code(char32_t c);
// The character of a code; 0 for an unused code.
char32_t standard_char(quint8 code);
// The /Encoding dictionary of the encoding.
const QByteArray& standard_encoding();
// "Helvetica", "Helvetica-Bold", "Helvetica-Oblique" or "Helvetica-BoldOblique".
QByteArray standard_helvetica(bool bold, bool italic);

} // namespace mirelund::pdf

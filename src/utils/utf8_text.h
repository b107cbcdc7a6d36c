#pragma once
#include <string>
#include <string_view>

namespace mirelund {

// Small UTF-8 routines for texts kept as UTF-8 (the invoice rows), so they need no QString round trip.

// Decodes the code point at s[i] and advances i; an invalid byte stands for itself.
char32_t utf8_next_code_point(std::string_view s, size_t& i);

// Writes the UTF-8 form of c at out; returns the end.
char* utf8_put(char* out, char32_t c);

// Writes the lower-cased text at out (room for 2 * s.size() bytes: a lower-case letter takes at most
// twice the bytes of its capital); returns the end. Lower-casing covers every script Qt knows.
char* utf8_lower_into(char* out, std::string_view s);

// Appends the lower-cased text of s to out.
void utf8_append_lower(std::string& out, std::string_view s);

// True when lower-casing would change nothing (no capital letter in the text).
bool utf8_is_lower(std::string_view s);

} // namespace mirelund

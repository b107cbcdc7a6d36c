/*
 * Lower-cases UTF-8 text and tests it for capitals by working on the bytes directly, with no
 * QString conversion. utf8_next_code_point reads one code point and moves the index past it, and
 * utf8_put writes one code point. utf8_lower_into and utf8_is_lower walk the text, handle ASCII
 * bytes inline and pass every other code point through QChar::toLower. utf8_append_lower sizes a
 * std::string for utf8_lower_into and then trims it to what was written.
 */
#include "utils/utf8_text.h"

#include <QChar>

namespace mirelund {

char32_t utf8_next_code_point(std::string_view s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    // cont(k) checks that byte k after the lead exists and has the 10xxxxxx form, so a sequence
    // cut short at the end of the text is never read past s.size(); bits(k) takes that byte's six
    // payload bits.
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto bits = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && cont(1)) {
        // In the two-byte form the lead gives five bits and the follower six; for the bytes C3 A9,
        // (0x03 << 6) | 0x29 gives U+00E9.
        const char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
        i += 2;
        return c;
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        i += 3;
        return c;
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        const char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        i += 4;
        return c;
    }
    // A lead byte that fits no form, or lacks its continuation bytes, comes back as its own value
    // and the index moves by one, so every loop over a text always advances.
    ++i;
    return b0;
}

char* utf8_put(char* out, char32_t c)
{
    // One byte below 0x80, two below 0x800, three below 0x10000 and four otherwise, so the caller
    // must leave room for up to four bytes.
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

char* utf8_lower_into(char* w, std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        // ASCII bytes are lower-cased here without a Qt call; only A to Z change.
        if (static_cast<unsigned char>(c) < 0x80) {
            *w++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            ++i;
        } else {
            // Other code points go through Qt's lower-casing and are written back in whatever
            // length their lower-case form needs.
            w = utf8_put(w, QChar::toLower(utf8_next_code_point(s, i)));
        }
    }
    return w;
}

void utf8_append_lower(std::string& out, std::string_view s)
{
    const size_t start = out.size();
    // Grows out by twice the input length first, which is the room utf8_lower_into expects, and
    // then shrinks it to where writing stopped.
    out.resize(start + 2 * s.size());
    out.resize(static_cast<size_t>(utf8_lower_into(out.data() + start, s) - out.data()));
}

bool utf8_is_lower(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (c >= 'A' && c <= 'Z')
                return false;
            ++i;
        } else {
            const char32_t cp = utf8_next_code_point(s, i);
            // Compares each code point with its lower-case form, so a capital in any cased script
            // fails the test, while caseless characters such as digits pass.
            if (QChar::toLower(cp) != cp)
                return false;
        }
    }
    return true;
}

} // namespace mirelund

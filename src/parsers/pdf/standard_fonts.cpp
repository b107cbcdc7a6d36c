/*
 * Maps characters to the one-byte codes used with the standard Helvetica faces, and back, through
 * one 256-entry table from code to character built on first use. The /Encoding dictionary names
 * the Polish glyphs at the same codes 1 to 16 that the table gives their characters, so text coded
 * with standard_code shows those letters.
 */
#include "parsers/pdf/standard_fonts.h"

#include <array>

namespace mirelund::pdf {

namespace {

struct Named
{
    char32_t c;
    const char* glyph;
};

// Codes 1 to 16: the Polish letters outside WinAnsiEncoding, with their standard glyph names.
constexpr Named POLISH[] = {{0x104, "Aogonek"}, {0x105, "aogonek"}, {0x106, "Cacute"},     {0x107, "cacute"},
                            {0x118, "Eogonek"}, {0x119, "eogonek"}, {0x141, "Lslash"},     {0x142, "lslash"},
                            {0x143, "Nacute"},  {0x144, "nacute"},  {0x15A, "Sacute"},     {0x15B, "sacute"},
                            {0x179, "Zacute"},  {0x17A, "zacute"},  {0x17B, "Zdotaccent"}, {0x17C, "zdotaccent"}};

// WinAnsiEncoding's codes 0x80 to 0x9F (0 where it has none).
constexpr char32_t WIN_ANSI_80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

const std::array<char32_t, 256>& chars()
{
    // Codes 0, 17 to 31, 0x7F and 0xA0 stay 0, as do the gaps of WIN_ANSI_80, so they count as
    // unused.
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        for (size_t i = 0; i < std::size(POLISH); ++i)
            t[i + 1] = POLISH[i].c;
        for (char32_t c = 0x20; c < 0x7F; ++c)
            t[c] = c;
        for (int i = 0; i < 32; ++i)
            t[size_t(0x80 + i)] = WIN_ANSI_80[i];
        for (char32_t c = 0xA1; c <= 0xFF; ++c)
            t[c] = c == 0xAD ? 0 : c; // the soft hyphen never reaches a page
        return t;
    }();
    return table;
}

} // namespace

quint8 standard_code(char32_t c)
{
    // Printable ASCII is its own code; anything else is found by a linear search of the table,
    // which returns the lowest matching code.
    if (c >= 0x20 && c < 0x7F)
        return static_cast<quint8>(c);
    const auto& t = chars();
    for (size_t code = 1; code < t.size(); ++code)
        if (t[code] == c)
            return static_cast<quint8>(code);
    return 0;
}

char32_t standard_char(quint8 code)
{
    return chars()[code];
}

const QByteArray& standard_encoding()
{
    static const QByteArray dict = [] {
        // Differences starting at 1 list the glyph names in POLISH order, so U+0141 (Lslash, the
        // seventh entry) is code 7, as in chars().
        QByteArray d = "<</Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [1";
        for (const Named& n : POLISH)
            d += QByteArray(" /") + n.glyph;
        return d + "]>>";
    }();
    return dict;
}

QByteArray standard_helvetica(bool bold, bool italic)
{
    QByteArray name = "Helvetica";
    if (bold || italic)
        name += '-';
    if (bold)
        name += "Bold";
    if (italic)
        name += "Oblique";
    return name;
}

} // namespace mirelund::pdf

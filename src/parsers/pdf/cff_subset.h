#pragma once
// Subsets of CFF-flavoured OpenType faces for embedding (FontFile3 /CIDFontType0C). The glyph numbers stay as
// they are, so a document can use them as its character codes: the bare CFF program of a name-keyed font maps
// codes straight to glyphs.

#include "parsers/pdf/truetype_font.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace mirelund::pdf {

// The "CFF " table of `tables` (an OpenType face with at least "CFF ", "head", "hhea", "hmtx" and "maxp") holding
// only the outlines of `glyphs` (.notdef always kept); the other glyphs remain as empty slots. Nullopt with an
// error when the program cannot be subset.
std::optional<QByteArray> subset_cff(const TrueTypeFont& tables, const std::vector<quint16>& glyphs,
                                     QString* error = nullptr);

// Whether a CFF program is CID-keyed (its Top DICT names a character collection); such a program maps codes
// through its charset, not to glyph numbers. Nullopt when the program is damaged.
std::optional<bool> cff_is_cid_keyed(const QByteArray& cff);

} // namespace mirelund::pdf

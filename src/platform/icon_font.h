#pragma once
#include <QChar>
#include <QFont>
#include <QString>

namespace mirelund::platform {

// Icons are stored and passed around as "Segoe MDL2 Assets" code points (settings files carry them too);
// they are drawn through one mapping table onto the free icon font shipped in assets/fonts.

// Family of the icon font, loaded once from the program's resource folder. Empty when it is missing.
QString icon_font_family();
// The icon font at a point size (pixel size when pixel_size is true).
QFont icon_font(double size, bool bold = false, bool pixel_size = false);
// The icon-font text for a stored glyph: a mapped MDL2 code point becomes its icon-font character;
// anything else (plain text, emoji, an unmapped code point) is returned as it is.
QString icon_text(const QString& mdl2_glyph);
// True when the code point has an entry in the mapping table.
bool has_icon_mapping(char32_t mdl2_code_point);

} // namespace mirelund::platform

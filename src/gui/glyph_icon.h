#pragma once
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace mirelund {

// An icon drawn from one "Segoe MDL2 Assets" glyph (through the platform icon mapping): a transparent
// (size + right_pad) x size pixmap, the glyph centred in the left size x size square at int(size * 0.7) pt.
QIcon _create_segoe_icon(const QString& glyph, const QString& color, int size = 20, bool bold = false,
                         int right_pad = 0);
QPixmap glyph_pixmap(const QString& glyph, const QString& color, int size, bool bold = false, int right_pad = 0);

// Point size the glyph icon of a pixel size is drawn at.
inline int glyph_point_size(int size) { return static_cast<int>(size * 0.7); }

} // namespace mirelund

/*
 * Draws one icon-font glyph into a transparent pixmap; the icon function only wraps that pixmap,
 * so both follow the same size and padding rules.
 */
#include "gui/glyph_icon.h"

#include "platform/icon_font.h"

#include <QColor>
#include <QPainter>

namespace mirelund {

QPixmap glyph_pixmap(const QString& glyph, const QString& color, int size, bool bold, int right_pad)
{
    QPixmap pm(size + right_pad, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(platform::icon_font(glyph_point_size(size), bold));
    p.setPen(QColor(color));
    // The glyph is centred in the left size x size square only, so right_pad stays blank on the
    // right; e.g. size 20, right_pad 6 gives a 26x20 pixmap with the glyph at 14 pt.
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, platform::icon_text(glyph));
    return pm;
}

QIcon _create_segoe_icon(const QString& glyph, const QString& color, int size, bool bold, int right_pad)
{
    return QIcon(glyph_pixmap(glyph, color, size, bold, right_pad));
}

} // namespace mirelund

#include "gui/glyph_icon.h"

#include "platform/icon_font.h"

#include <QColor>
#include <QPainter>
#include <cmath>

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
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, platform::icon_text(glyph));
    return pm;
}

QIcon _create_segoe_icon(const QString& glyph, const QString& color, int size, bool bold, int right_pad)
{
    return QIcon(glyph_pixmap(glyph, color, size, bold, right_pad));
}

QString _format_amount(const QString& value)
{
    if (value.isEmpty())
        return value;
    QString cleaned = value;
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    cleaned.remove(QLatin1Char(' '));
    bool ok = false;
    const double number = cleaned.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return value;
    const QString fixed = QString::number(std::fabs(number), 'f', 2);
    const qsizetype dot = fixed.indexOf(QLatin1Char('.'));
    const QString whole = fixed.left(dot);
    QString grouped;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += QLatin1Char(' ');
        grouped += whole[i];
    }
    // A value that rounds to zero keeps no minus sign ("-0.001" shows as "0,00").
    const bool negative = number < 0 && fixed != QLatin1String("0.00");
    return (negative ? QStringLiteral("-") : QString()) + grouped + QLatin1Char(',') + fixed.mid(dot + 1);
}

} // namespace mirelund

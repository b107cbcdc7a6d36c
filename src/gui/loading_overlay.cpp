/*
 * Paints a rounded card in the theme's card colour, with a 270 degree arc above a caption. Each 16
 * ms tick turns the arc by 6 degrees, a full turn every 960 ms. start and stop only drive the
 * timer, and update_palette recolours all three parts.
 */
#include "gui/loading_overlay.h"

#include "platform/fonts.h"

#include <QPainter>

namespace mirelund {

LoadingOverlay::LoadingOverlay(QWidget* parent) : QWidget(parent)
{
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 6) % 360;
        update();
    });
}

void LoadingOverlay::start()
{
    _timer.start();
}

void LoadingOverlay::stop()
{
    _timer.stop();
}

void LoadingOverlay::update_palette(const ThemePalette& palette)
{
    _bg = QColor(palette.bg_card);
    _spinner = QColor(palette.primary);
    _text = QColor(palette.text_secondary);
    update();
}

void LoadingOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_bg);
    p.drawRoundedRect(rect(), 12, 12);
    const int cx = width() / 2;
    // The arc is centred 20 px above the middle of the overlay, and the caption band starts 44 px
    // below the arc's centre.
    const int cy = height() / 2 - 20;
    p.setPen(QPen(_spinner, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRect(cx - 28, cy - 28, 56, 56), _angle * 16, 4320);
    p.setFont(platform::ui_font(14));
    p.setPen(_text);
    p.drawText(QRect(0, cy + 28 + 16, width(), 30), Qt::AlignCenter, QStringLiteral("Ładowanie dokumentów..."));
}

} // namespace mirelund

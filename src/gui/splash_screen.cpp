/*
 * Draws the start-up splash itself instead of using a splash pixmap: the base class gets a blank
 * transparent 500×600 pixmap for its size, and paintEvent draws the card, icon, ring and message.
 * A 16 ms timer advances the ring's angle by 6 degrees per tick, about one turn per second, until
 * the window closes. show_message repaints and pumps events at once, so text set during blocking
 * start-up work still appears.
 */
#include "gui/splash_screen.h"

#include "platform/fonts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace mirelund {

namespace {
QPixmap transparent_base()
{
    QPixmap base(500, 600);
    base.fill(Qt::transparent);
    return base;
}
} // namespace

SplashScreen::SplashScreen(const QImage& image)
    : QSplashScreen(transparent_base(), Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // A null image leaves _icon null; paintEvent then skips the icon but still centres the ring on
    // a 300×300 area.
    if (!image.isNull())
        _icon = image.scaled(300, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, &SplashScreen::_tick);
    _timer.start();
}

void SplashScreen::show_message(const QString& message)
{
    _message = message;
    repaint();
    QApplication::processEvents();
}

void SplashScreen::_tick()
{
    _angle = (_angle + 6) % 360;
    repaint();
}

void SplashScreen::closeEvent(QCloseEvent* event)
{
    _timer.stop();
    QSplashScreen::closeEvent(event);
}

void SplashScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 41, 59, 179));
    p.drawRoundedRect(rect(), 16, 16);

    // Example: width 500 with a 300-wide icon gives ix 100 and a ring centre of (250, 230).
    const int iw = _icon.isNull() ? 300 : _icon.width();
    const int ih = _icon.isNull() ? 300 : _icon.height();
    const int ix = (width() - iw) / 2;
    if (!_icon.isNull())
        p.drawImage(ix, 80, _icon);

    const QPointF centre(ix + iw / 2.0, 80 + ih / 2.0);
    const double a = qDegreesToRadians(double(_angle));
    const QPointF offset(170 * std::cos(a), 170 * std::sin(a));
    QLinearGradient gradient(centre + offset, centre - offset);
    gradient.setColorAt(0, QColor(99, 102, 241));
    gradient.setColorAt(1, QColor(139, 92, 246));
    QPen pen(QBrush(gradient), 8);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, so 4320 is a 270-degree arc that starts at the
    // current angle.
    p.drawArc(QRectF(centre.x() - 170, centre.y() - 170, 340, 340), _angle * 16, 4320);

    p.setPen(QColor(255, 255, 255));
    p.setFont(platform::ui_font(11));
    const QRect text_rect(20, height() - 100, width() - 40, 30);
    // The clip keeps a long message from drawing outside its 30-pixel strip.
    p.setClipRect(text_rect);
    p.drawText(text_rect, Qt::AlignCenter | Qt::TextSingleLine, _message);
}

} // namespace mirelund

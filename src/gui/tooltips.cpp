/*
 * Replaces the toolkit's tooltips with one frameless, rounded tooltip window shared by every
 * widget whose events the filter sees. GlobalTooltipFilter intercepts ToolTip events and finds the
 * text, trying an item view's per-item tooltip first and then the widget's own.
 * RoundedTooltip::show_at turns the text into markup, sizes the window and places it next to the
 * cursor, clamped to the screen by tooltip_position. Leave, mouse-press and key-press events hide
 * it, and update_theme restyles it when the palette changes.
 */
#include "gui/tooltips.h"

#include "platform/fonts.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QGuiApplication>
#include <QTextDocument>
#include <QVBoxLayout>

namespace mirelund {

namespace {
constexpr int OFFSET_X = 14;
constexpr int OFFSET_Y = 22;
constexpr int SCREEN_MARGIN = 4;
constexpr int MAX_WIDTH = 420;
} // namespace

// Offsets the tooltip from the cursor by (14, 22), then clamps it so it ends 4 pixels inside the
// area. With the cursor at (1800, 100), a size of 200x50 and a 1920x1040 area at the origin, x
// becomes 1716. Without an area, no clamping is done.
QPoint tooltip_position(const QPoint& global_pos, const QSize& size, const std::optional<QRect>& available_area)
{
    if (!available_area)
        return global_pos + QPoint(OFFSET_X, OFFSET_Y);
    const QRect& a = *available_area;
    // QRect::right() is the last pixel; the area's edge is one past it.
    int x = std::min(global_pos.x() + OFFSET_X, a.x() + a.width() - size.width() - SCREEN_MARGIN);
    int y = std::min(global_pos.y() + OFFSET_Y, a.y() + a.height() - size.height() - SCREEN_MARGIN);
    x = std::max(x, a.left());
    y = std::max(y, a.top());
    return {x, y};
}

QString tooltip_markup(const QString& text)
{
    // Plain text is escaped so that "<" shows literally. Newlines become <br> in both cases,
    // because rich text would fold them into spaces.
    QString html = Qt::mightBeRichText(text) ? text : text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

RoundedTooltip::RoundedTooltip() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
{
    // Per-pixel transparency from the start, so the rounded corners show what lies beneath.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _label = new QLabel(this);
    _label->setTextFormat(Qt::RichText);
    _label->setWordWrap(false);
    _label->setMaximumWidth(MAX_WIDTH);
    layout->addWidget(_label);
}

void RoundedTooltip::set_style(const QString& bg, const QString& fg, const QString& border)
{
    _label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; border: 1px solid %3; "
                                         "border-radius: 12px; padding: 12px 16px; font-size: 12px; "
                                         "font-family: '%4', 'Segoe UI Variable', 'Segoe UI', Arial, sans-serif; "
                                         "line-height: 1.5; }")
                              .arg(bg, fg, border, platform::ui_font_family()));
    if (isVisible())
        adjustSize();
}

void RoundedTooltip::show_at(const QPoint& global_pos, const QString& text)
{
    _label->setText(tooltip_markup(text));
    // The label and window are sized first, so tooltip_position clamps using the new text's size.
    // screenAt gives null when the point is off every screen, which leaves the position unclamped.
    _label->adjustSize();
    adjustSize();
    std::optional<QRect> area;
    if (QScreen* screen = QGuiApplication::screenAt(global_pos))
        area = screen->availableGeometry();
    move(tooltip_position(global_pos, size(), area));
    if (!isVisible())
        show();
}

void RoundedTooltip::hide_safe()
{
    if (isVisible())
        hide();
}

GlobalTooltipFilter::GlobalTooltipFilter(const ThemePalette& palette, QObject* parent)
    : QObject(parent), _tooltip(std::make_unique<RoundedTooltip>())
{
    update_theme(palette);
}

void GlobalTooltipFilter::update_theme(const ThemePalette& palette)
{
    _tooltip->set_style(palette.tooltip_bg, palette.tooltip_text, palette.border_medium);
}

QString GlobalTooltipFilter::_resolve_tooltip(QWidget* widget, const QPoint& pos)
{
    if (!widget)
        return QString();
    // Item views send the event to their viewport, with pos in viewport coordinates, which is what
    // indexAt expects. An empty item tooltip falls back to the widget's own.
    if (auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget()); view && view->viewport() == widget) {
        const QModelIndex index = view->indexAt(pos);
        if (index.isValid()) {
            const QString text = index.data(Qt::ToolTipRole).toString();
            if (!text.isEmpty())
                return text;
        }
    }
    return widget->toolTip();
}

bool GlobalTooltipFilter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = _resolve_tooltip(widget, help->pos());
        if (text.isEmpty())
            _tooltip->hide_safe();
        else
            _tooltip->show_at(QCursor::pos(), text);
        return true; // the toolkit's own tooltip never shows, and parents are not asked
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
        _tooltip->hide_safe();
        // Returns false so the widget still receives these events.
        return false;
    default:
        return false;
    }
}

} // namespace mirelund

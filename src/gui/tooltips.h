#pragma once
#include "gui/themes.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <optional>

class QLabel;

namespace mirelund {

// Where a tooltip of a size goes for a pointer position: 14 px right and 22 px below the pointer,
// pulled back so it ends 4 px inside the available screen area, never left of or above it.
// Without a screen the offset position is used as it is.
QPoint tooltip_position(const QPoint& global_pos, const QSize& size, const std::optional<QRect>& available_area);

// The text a tooltip label shows: rich text as it is, plain text escaped; line feeds become line breaks.
QString tooltip_markup(const QString& text);

// The application's one tooltip window: rounded, theme-coloured, with a transparent surround.
class RoundedTooltip : public QWidget
{
    Q_OBJECT
public:
    RoundedTooltip();

    void set_style(const QString& bg, const QString& fg, const QString& border);
    void show_at(const QPoint& global_pos, const QString& text);
    void hide_safe();
    QLabel* label() const { return _label; }

private:
    QLabel* _label;
};

// Takes every tooltip request of the application and shows it in the RoundedTooltip.
class GlobalTooltipFilter : public QObject
{
    Q_OBJECT
public:
    GlobalTooltipFilter(const ThemePalette& palette, QObject* parent);

    void update_theme(const ThemePalette& palette);
    static QString _resolve_tooltip(QWidget* widget, const QPoint& pos);
    bool eventFilter(QObject* watched, QEvent* event) override;
    RoundedTooltip* tooltip() const { return _tooltip.get(); }

private:
    std::unique_ptr<RoundedTooltip> _tooltip;
};

} // namespace mirelund

/*
 * Declares a clickable statistics card: a frame with value and title labels and an icon container
 * in a given colour (default "#3b82f6"), tied to a filter type (default "all") that the clicked
 * signal carries. set_active and is_active track a selected flag, and update_palette takes theme
 * colours.
 */
#pragma once
#include "gui/themes.h"

#include <QFrame>

class QLabel;

namespace mirelund {

// One clickable statistics card above the invoice table.
class StatsCard : public QFrame
{
    Q_OBJECT
public:
    StatsCard(const QString& title, const QString& value, const QString& icon, const QString& color = "#3b82f6",
              const QString& filter_type = "all", QWidget* parent = nullptr);

    void update_palette(const ThemePalette& palette);
    void set_value(const QString& value);
    void set_active(bool active);
    bool is_active() const { return _active; }
    QString value() const;
    QString filter_type() const { return _filter_type; }

Q_SIGNALS:
    void clicked(const QString& filter_type);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _apply_icon_bg(const QString& alpha);

    QString _color;
    QString _filter_type;
    // Cards start inactive until set_active(true) is called.
    bool _active = false;
    QLabel* _value_label;
    QLabel* _title_label;
    QFrame* _icon_container;
};

} // namespace mirelund

/*
 * Dashboard tile that shows an icon, a large value in the card colour and an upper-cased title. A
 * click on it emits the filter_type given at construction, and set_active outlines the chosen
 * card. The icon's background alpha starts at "20" and later comes from the palette.
 */
#include "gui/stats_card.h"

#include "gui/glyph_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace mirelund {

StatsCard::StatsCard(const QString& title, const QString& value, const QString& icon, const QString& color,
                     const QString& filter_type, QWidget* parent)
    : QFrame(parent), _color(color), _filter_type(filter_type)
{
    setObjectName(QStringLiteral("statsCard"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(13, 7, 13, 7);

    _icon_container = new QFrame(this);
    _icon_container->setFixedSize(35, 35);
    auto* icon_layout = new QHBoxLayout(_icon_container);
    icon_layout->setContentsMargins(0, 0, 0, 0);
    auto* icon_label = new QLabel(_icon_container);
    icon_label->setAlignment(Qt::AlignCenter);
    icon_label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    const QList<uint> cps = icon.toUcs4();
    // A single code point at or above 0xE000 becomes a 22-pixel glyph pixmap tinted with the card
    // colour. Any other string, such as an emoji or several characters, is shown as 18px label
    // text.
    if (cps.size() == 1 && cps.first() >= 0xE000) {
        icon_label->setFixedSize(22, 22);
        icon_label->setPixmap(glyph_pixmap(icon, color, 22));
    } else {
        icon_label->setText(icon);
        icon_label->setStyleSheet(QStringLiteral("background: transparent; border: none; font-size: 18px;"));
    }
    icon_layout->addWidget(icon_label, 0, Qt::AlignCenter);
    _apply_icon_bg(QStringLiteral("20"));
    row->addWidget(_icon_container);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    _value_label = new QLabel(value, this);
    _value_label->setObjectName(QStringLiteral("statsNumber"));
    _value_label->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold; color: %1;").arg(color));
    _title_label = new QLabel(title.toUpper(), this);
    _title_label->setObjectName(QStringLiteral("statsLabel"));
    _title_label->setStyleSheet(QStringLiteral("font-size: 12px; color: #475569;"));
    text->addWidget(_value_label);
    text->addWidget(_title_label);
    row->addLayout(text);
    row->addStretch();
}

void StatsCard::_apply_icon_bg(const QString& alpha)
{
    _icon_container->setStyleSheet(
        QStringLiteral("QFrame { background-color: %1; border-radius: 8px; border: none; }").arg(with_alpha(_color, alpha)));
}

void StatsCard::update_palette(const ThemePalette& palette)
{
    // The palette supplies the icon's alpha and the title colour. The value label keeps the card
    // colour.
    _apply_icon_bg(palette.icon_bg_alpha);
    _title_label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(palette.text_secondary));
    // The card is restyled only when it is active. Inactive cards keep their empty style sheet.
    if (_active)
        set_active(true);
}

void StatsCard::set_value(const QString& value)
{
    _value_label->setText(value);
}

QString StatsCard::value() const
{
    return _value_label->text();
}

void StatsCard::set_active(bool active)
{
    _active = active;
    if (active)
        setStyleSheet(QStringLiteral("QFrame#statsCard { background-color: %1; border: 2px solid %2; border-radius: 10px; }")
                          .arg(with_alpha(_color, QStringLiteral("15")), _color));
    else
        setStyleSheet(QString());
}

void StatsCard::mousePressEvent(QMouseEvent* event)
{
    // Every button press emits, with no check on which button was pressed. The signal fires before
    // the base class handles the event.
    Q_EMIT clicked(_filter_type);
    QFrame::mousePressEvent(event);
}

} // namespace mirelund

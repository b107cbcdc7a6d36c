/*
 * Implements the invoice table's custom painting. Most delegates first call prepared to fill the
 * option from the model without a focus frame, then draw_background so the style paints only the
 * cell's background and selection, and then draw their own text or shapes on top. draw_tick is
 * shared by the row tick box and the header's select-all box, so both show the same mark.
 */
#include "gui/invoice_table_painters.h"

#include "platform/icon_font.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTableWidget>

namespace mirelund {

namespace {

// initStyleOption is protected: reach it through a derived type.
struct OptionReader : QStyledItemDelegate
{
    // initStyleOption is protected, so a pointer to it is taken through this derived type and
    // applied to the other delegate; this fills text, font and colours from the model data.
    static void init(const QStyledItemDelegate* d, QStyleOptionViewItem* opt, const QModelIndex& index)
    {
        (d->*(&OptionReader::initStyleOption))(opt, index);
    }
};

QStyleOptionViewItem prepared(const QStyledItemDelegate* d, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    QStyleOptionViewItem opt(option);
    OptionReader::init(d, &opt, index);
    // Focus is stripped so no focus frame is drawn over the custom content.
    opt.state &= ~QStyle::State_HasFocus;
    return opt;
}

void draw_background(QPainter* painter, QStyleOptionViewItem opt)
{
    // Text and check indicator are removed so the style paints only background, hover and
    // selection, and the caller draws the content.
    opt.text.clear();
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
}

void draw_tick(QPainter* painter, const QPointF& c)
{
    // A three-point check mark around centre c, 9 px wide and 7 px high, drawn in white to stand
    // out on a filled box.
    QPainterPath tick;
    tick.moveTo(c.x() - 4, c.y());
    tick.lineTo(c.x() - 1, c.y() + 3);
    tick.lineTo(c.x() + 5, c.y() - 4);
    painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(tick);
}

QString field_text(const Json& obj, const char* key)
{
    // A non-object, a missing key or a non-string value all give an empty string, which callers
    // treat as "use the default".
    if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string())
        return QString();
    return QString::fromStdString(obj[key].get<std::string>());
}

} // namespace

void NoFocusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    opt.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, opt, index);
}

void KSeFNumberDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = prepared(this, option, index);
    const QString sep = QString::fromLatin1(SEP);
    // The first separator splits the text; e.g. "ABC : 12" gives prefix "ABC" and suffix "12".
    // Without a separator the cell is painted normally.
    const qsizetype at = opt.text.indexOf(sep);
    if (at < 0) {
        QStyledItemDelegate::paint(painter, opt, index);
        return;
    }
    const QString prefix = opt.text.left(at);
    const QString suffix = opt.text.mid(at + sep.size());
    draw_background(painter, opt);
    painter->save();
    const bool selected = opt.state & QStyle::State_Selected;
    // Selected cells use the highlighted text colour; otherwise a model foreground brush, when
    // present, overrides the palette text colour.
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Text));
    if (!selected) {
        const QVariant fg = index.data(Qt::ForegroundRole);
        if (fg.canConvert<QBrush>())
            painter->setPen(fg.value<QBrush>().color());
    }
    QRect r = opt.rect.adjusted(6, 0, -4, 0);
    QFont bold = opt.font;
    bold.setBold(true);
    painter->setFont(opt.font);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, prefix);
    // Each piece is measured with the font it was drawn in, so the wider bold separator shifts the
    // suffix by its true width.
    r.setLeft(r.left() + QFontMetrics(opt.font).horizontalAdvance(prefix));
    painter->setFont(bold);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, sep);
    r.setLeft(r.left() + QFontMetrics(bold).horizontalAdvance(sep));
    painter->setFont(opt.font);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, suffix);
    painter->restore();
}

void CheckboxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = prepared(this, option, index);
    draw_background(painter, opt);
    bool checked = false;
    // The checked state is read from the QTableWidgetItem, so in any other view, or with no item,
    // the box is drawn unchecked.
    if (auto* table = qobject_cast<const QTableWidget*>(opt.widget))
        if (QTableWidgetItem* item = table->item(index.row(), index.column()))
            checked = item->checkState() == Qt::Checked;
    const bool hover = opt.state & QStyle::State_MouseOver;
    QColor outline(_palette ? _palette->border_medium : QStringLiteral("#cbd5e1"));
    QColor fill = Qt::transparent;
    // Checked uses the palette primary colour, or a fixed blue without a palette; hover changes
    // the look only when a palette is set.
    if (checked && _palette) {
        outline = fill = QColor(_palette->primary);
    } else if (checked) {
        outline = fill = QColor(QStringLiteral("#3b82f6"));
    } else if (hover && _palette) {
        outline = QColor(_palette->primary);
        fill = QColor(_palette->bg_hover);
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(opt.rect).center();
    const QRectF box(c.x() - SIZE / 2.0, c.y() - SIZE / 2.0, SIZE, SIZE);
    painter->setPen(QPen(outline, 1.5));
    painter->setBrush(fill == Qt::transparent ? QBrush(Qt::NoBrush) : QBrush(fill));
    painter->drawRoundedRect(box, RADIUS, RADIUS);
    if (checked)
        draw_tick(painter, c);
    painter->restore();
}

StatusIconDelegate::StatusIconDelegate(std::function<Json()> custom_statuses_fn, std::function<bool()> bold_icons_fn,
                                       std::function<Json()> nowa_status_fn, QObject* parent)
    : QStyledItemDelegate(parent), _custom_statuses_fn(std::move(custom_statuses_fn)),
      _bold_icons_fn(std::move(bold_icons_fn)), _nowa_status_fn(std::move(nowa_status_fn))
{
}

Json StatusIconDelegate::_get_custom_status(int id) const
{
    const Json list = _custom_statuses_fn ? _custom_statuses_fn() : Json::array();
    if (list.is_array())
        for (const Json& s : list)
            if (s.is_object() && s.contains("id") && s["id"].is_number_integer() && s["id"].get<int>() == id)
                return s;
    return nullptr;
}

void StatusIconDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = prepared(this, option, index);
    bool ok = false;
    // A non-integer cell value counts as 0, which shows only the "new" icon.
    const int flags = index.data(Qt::UserRole).toInt(&ok);
    const int value = ok ? flags : 0;
    // E.g. value 19 gives system bits 3 (printed and emailed) and custom id 2.
    const int system = value & 7;
    const int custom_id = (value >> 3) & 7;
    const bool is_new = system == 0;
    const bool is_error = value & FLAG_ERROR;
    draw_background(painter, opt);

    painter->save();
    painter->setFont(platform::icon_font(14, _bold_icons_fn && _bold_icons_fn()));
    painter->setClipRect(opt.rect);
    painter->setRenderHint(QPainter::Antialiasing);
    const int group = 4 * ICON_W + 3 * GAP;
    const int spare = opt.rect.width() - group;
    // The four-slot group is centred with floor division, also when the cell is narrower; group =
    // 4*20 + 3*4 = 92 px, so width 100 gives spare 8 and offset 4, and width 87 gives spare -5 and
    // offset -3.
    const int left = opt.rect.left() + (spare >= 0 ? spare / 2 : -((1 - spare) / 2)); // rounded down
    auto slot = [&](int i, const QString& glyph, const QString& color) {
        painter->setPen(QColor(color));
        painter->drawText(QRect(left + (ICON_W + GAP) * i, opt.rect.top(), ICON_W, opt.rect.height()), Qt::AlignCenter,
                          platform::icon_text(glyph));
    };
    // Slot 0 stays empty when the id has no matching custom status.
    if (custom_id > 0) {
        const Json s = _get_custom_status(custom_id);
        if (!s.is_null()) {
            const QString glyph = field_text(s, "glyph");
            const QString color = field_text(s, "color");
            slot(0, glyph.isEmpty() ? QString(QChar(0xE73E)) : glyph, color.isEmpty() ? QStringLiteral("#64748b") : color);
        }
    }
    // Slot 1 shows either the error or the new icon; both cannot apply at once, since an error
    // flag makes the system bits non-zero.
    if (is_error) {
        slot(1, QString(QChar(ERROR_GLYPH)), QString::fromLatin1(COLOR_ERROR));
    } else if (is_new) {
        const Json nowa = _nowa_status_fn ? _nowa_status_fn() : Json::object();
        const QString glyph = field_text(nowa, "glyph");
        const QString color = field_text(nowa, "color");
        slot(1, glyph.isEmpty() ? QString(QChar(0xE00A)) : glyph, color.isEmpty() ? QStringLiteral("#ef4444") : color);
    }
    if (value & FLAG_EMAILED)
        slot(2, QString(QChar(MAIL_GLYPH)), QString::fromLatin1(COLOR_EMAIL));
    if (value & FLAG_PRINTED)
        slot(3, QString(QChar(PRINTER_GLYPH)), QString::fromLatin1(COLOR_PRINT));
    painter->restore();
}

QSize StatusIconDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // At least the 92 px icon group plus an 8 px margin, i.e. 100 px.
    s.setWidth(std::max(s.width(), 4 * ICON_W + 3 * GAP + 8));
    return s;
}

CheckboxHeaderView::CheckboxHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

void CheckboxHeaderView::update_palette(const ThemePalette& palette)
{
    _palette = palette;
    viewport()->update();
}

void CheckboxHeaderView::set_check_state(bool all, bool some)
{
    // all wins over some, so (true, true) gives checked.
    const CheckState next = all ? CheckState::checked : some ? CheckState::partial : CheckState::unchecked;
    // Repaints only on an actual change.
    if (next == _state)
        return;
    _state = next;
    viewport()->update();
}

void CheckboxHeaderView::paintSection(QPainter* painter, const QRect& rect, int logical_index) const
{
    painter->save();
    // save/restore keeps pen or brush changes made by the base painting out of the box drawn next.
    QHeaderView::paintSection(painter, rect, logical_index);
    painter->restore();
    // Only section 0 gets the box, and nothing is drawn over it until a palette is set.
    if (logical_index != 0 || !_palette)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect).center();
    const QRectF box(c.x() - 9, c.y() - 9, 18, 18);
    QColor primary(_palette->primary);
    if (_state == CheckState::checked) {
        painter->setPen(QPen(primary, 1.5));
        painter->setBrush(primary);
        painter->drawRoundedRect(box, 4, 4);
        draw_tick(painter, c);
    } else if (_state == CheckState::partial) {
        QColor fill = primary;
        // The partial state is a half-transparent primary box (alpha 140 of 255) with a white dash
        // instead of a tick.
        fill.setAlpha(140);
        painter->setPen(QPen(primary, 1.5));
        painter->setBrush(fill);
        painter->drawRoundedRect(box, 4, 4);
        painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(QPointF(c.x() - 4, c.y()), QPointF(c.x() + 4, c.y()));
    } else {
        painter->setPen(QPen(QColor(_palette->border_medium), 1.5));
        painter->setBrush(QColor(_palette->bg_card));
        painter->drawRoundedRect(box, 4, 4);
    }
    painter->restore();
}

} // namespace mirelund

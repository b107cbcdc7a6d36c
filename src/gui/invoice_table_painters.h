/*
 * Declares the painters of the invoice table: delegates for plain cells, KSeF numbers, row tick
 * boxes and status icons, plus a header with a select-all box. The tick box and header take an
 * optional theme palette and use fallbacks or skip drawing until one is set. The status delegate
 * pulls its custom-status list, bold setting and "new" look from callbacks at every paint, so
 * changes show on the next repaint.
 */
#pragma once
#include "gui/themes.h"
#include "utils/json.h"

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

namespace mirelund {

// Default cell painter of the invoice table: no focus frame.
class NoFocusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The shortened KSeF number with its " : " separator in bold.
class KSeFNumberDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr const char* SEP = " : ";
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The painted row tick box of column 0.
class CheckboxDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int SIZE = 20;
    static constexpr int RADIUS = 4;
    using QStyledItemDelegate::QStyledItemDelegate;
    void update_palette(const ThemePalette& palette) { _palette = palette; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // Empty until update_palette is called; paint then uses fixed fallback colours and shows no
    // hover look.
    std::optional<ThemePalette> _palette;
};

// Up to four status glyphs from the packed StatusFlags of a cell; reads the status look at every paint.
class StatusIconDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // These are the low three bits of the cell value; a value with none of them set counts as new,
    // and bits 3 to 5 hold a custom status id from 1 to 7.
    static constexpr int FLAG_PRINTED = 1;
    static constexpr int FLAG_EMAILED = 2;
    static constexpr int FLAG_ERROR = 4;
    static constexpr int ICON_W = 20;
    static constexpr int GAP = 4;
    static constexpr char16_t PRINTER_GLYPH = 0xE749;
    static constexpr char16_t MAIL_GLYPH = 0xE715;
    static constexpr char16_t ERROR_GLYPH = 0xE711;
    static constexpr const char* COLOR_PRINT = "#22c55e";
    static constexpr const char* COLOR_EMAIL = "#3b82f6";
    static constexpr const char* COLOR_ERROR = "#ef4444";

    StatusIconDelegate(std::function<Json()> custom_statuses_fn = {}, std::function<bool()> bold_icons_fn = {},
                       std::function<Json()> nowa_status_fn = {}, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Returns the first custom status whose integer "id" equals id, or a null Json when none
    // matches or no callback was given.
    Json _get_custom_status(int id) const;

private:
    std::function<Json()> _custom_statuses_fn;
    std::function<bool()> _bold_icons_fn;
    std::function<Json()> _nowa_status_fn;
};

// Horizontal header that paints a three-state select-all box in section 0.
class CheckboxHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    enum class CheckState { unchecked, partial, checked };
    explicit CheckboxHeaderView(QWidget* parent = nullptr);

    void update_palette(const ThemePalette& palette);
    void set_check_state(bool all, bool some);
    CheckState check_state() const { return _state; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;

private:
    CheckState _state = CheckState::unchecked;
    // Until set, paintSection draws only the plain header section.
    std::optional<ThemePalette> _palette;
};

} // namespace mirelund

#pragma once
#include <QString>
#include <QStringList>
#include <array>
#include <map>

namespace mirelund {

// The 44 named colours of a theme, in their fixed order. Colours are "#rrggbb"; the two *_alpha
// fields are two hexadecimal digits of opacity that a caller applies to a colour.
#define MIRELUND_THEME_FIELDS(X)                                                                                     \
    X(bg_main) X(bg_card) X(bg_input) X(bg_hover) X(bg_active) X(bg_header) X(text_primary) X(text_secondary)        \
    X(text_tertiary) X(text_inverse) X(border_light) X(border_medium) X(border_accent) X(primary) X(primary_hover)   \
    X(primary_pressed) X(primary_disabled) X(secondary_bg) X(secondary_text) X(secondary_border)                    \
    X(secondary_hover_bg) X(secondary_hover_border) X(success) X(success_hover) X(warning) X(warning_hover)          \
    X(danger) X(danger_hover) X(selection_bg) X(selection_text) X(tooltip_bg) X(tooltip_text)                       \
    X(dropzone_active_bg) X(dropzone_active_border) X(error_bg) X(error_text) X(gridline) X(icon_bg_alpha)          \
    X(icon_hover_alpha) X(scrollbar_bg) X(scrollbar_handle) X(scrollbar_handle_hover) X(progress_bg) X(bg_alt_row)

struct ThemePalette
{
#define MIRELUND_THEME_MEMBER(name) QString name;
    MIRELUND_THEME_FIELDS(MIRELUND_THEME_MEMBER)
#undef MIRELUND_THEME_MEMBER

    static constexpr int FIELD_COUNT = 44;
    static const std::array<const char*, FIELD_COUNT>& field_names();
    // Field value by position in the fixed order.
    const QString& field(int index) const;
    // Field value by name; empty for an unknown name.
    QString value(const QString& name) const;

    bool operator==(const ThemePalette&) const = default;
};

extern const ThemePalette THEME_LIGHT;
extern const ThemePalette THEME_DARK;
extern const ThemePalette THEME_MIXED;
extern const ThemePalette THEME_HIGH_CONTRAST;
extern const ThemePalette THEME_VERY_HIGH_CONTRAST;

inline constexpr const char* DEFAULT_THEME = "jasny";
const QStringList& THEME_ORDER();
const std::map<QString, ThemePalette>& THEMES();
const std::map<QString, QString>& THEME_LABELS();
// Glyphs are "Segoe MDL2 Assets" code points, drawn through the platform icon mapping.
const std::map<QString, QString>& THEME_ICONS();

// The palette of a stored theme key; an unknown key gives the default theme.
const ThemePalette& theme_palette(const QString& key);
// The key itself when THEMES holds it, else the default key.
QString valid_theme_key(const QString& key);

// "#rrggbb" with an opacity in two hex digits as a colour text the stylesheet and QColor accept.
QString with_alpha(const QString& color, const QString& alpha_hex);

// Path (forward slashes) of the 16 x 16 white tick drawn into the temporary folder; redrawn when missing.
QString _get_checkmark_path();

// The whole application stylesheet for a palette; the same palette always gives the same text.
QString generate_stylesheet(const ThemePalette& palette);

} // namespace mirelund

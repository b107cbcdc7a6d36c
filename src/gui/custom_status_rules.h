#pragma once
#include "utils/json.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace mirelund {

// A user-defined invoice status (ids 1..5 are fixed; the editor changes only its look and name).
struct CustomStatus
{
    int id = 0;
    QString name;
    QString color = QStringLiteral("#22c55e");
    QString glyph = QString(QChar(0xE73E));

    static CustomStatus from_json(const Json& j);
    Json to_json() const;
};

// The appearance of the built-in NOWA status; row_color is kept as stored.
struct NowaStatus
{
    QString name = QStringLiteral("NOWA");
    QString color = QStringLiteral("#ef4444");
    QString row_color = QStringLiteral("#ef4444");
    QString glyph = QString(QChar(0xE00A));

    static NowaStatus from_json(const Json& j);
    Json to_json() const;
};

std::vector<CustomStatus> custom_statuses_from_json(const Json& list);
Json custom_statuses_to_json(const std::vector<CustomStatus>& statuses);

inline constexpr int MAX_CUSTOM_STATUS_NAME = 32;
inline constexpr int MAX_CUSTOM_ICON_GLYPHS = 17;

using GlyphEntry = std::pair<QChar, const char*>; // code point, UTF-8 label
const std::vector<QString>& PRESET_COLORS();
const std::vector<GlyphEntry>& ICON_GLYPHS();
const std::vector<GlyphEntry>& EXTRA_GLYPHS();

// Why the edited statuses cannot be saved: the title and text of the warning box.
struct StatusValidationError
{
    QString title;
    QString text;
};
// Names are compared trimmed; an empty name fails first (first such row), then a name repeated
// ignoring letter case. The NOWA name takes no part.
std::optional<StatusValidationError> validate_custom_statuses(const std::vector<CustomStatus>& statuses);

// Size of the icon popup for a number of user-added glyphs: 6 columns of 36 px, spacing 6, margins 12;
// a "+" button while fewer than the maximum were added.
int icon_popup_button_count(int added);
std::pair<int, int> icon_popup_size(int added);

} // namespace mirelund

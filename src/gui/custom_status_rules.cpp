/*
 * Converts status settings to and from JSON, holds the fixed colour and glyph tables, checks
 * edited names, and computes the icon popup's size. Reading is forgiving: missing, mistyped or
 * empty fields keep the struct defaults instead of failing. Writing emits every field, so loading
 * and then saving normalises the stored entries.
 */
#include "gui/custom_status_rules.h"

#include <QSet>

namespace mirelund {

namespace {

// Yields the string only when j is an object holding key as a string. Any other shape gives an
// empty QString, which most readers treat as absent.
QString text_field(const Json& j, const char* key)
{
    return j.is_object() && j.contains(key) && j[key].is_string() ? qstr(j[key].get<std::string>()) : QString();
}

} // namespace

// id is taken only when it is an integer, otherwise it stays 0. name is copied even when empty,
// while an empty colour or glyph keeps its default.
CustomStatus CustomStatus::from_json(const Json& j)
{
    CustomStatus s;
    if (j.is_object() && j.contains("id") && j["id"].is_number_integer())
        s.id = j["id"].get<int>();
    s.name = text_field(j, "name");
    if (const QString c = text_field(j, "color"); !c.isEmpty())
        s.color = c;
    if (const QString g = text_field(j, "glyph"); !g.isEmpty())
        s.glyph = g;
    return s;
}

// Writes all four fields as they are, without trimming; StatusRowWidget::get_data has already
// trimmed the name.
Json CustomStatus::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = ustr(name);
    j["color"] = ustr(color);
    j["glyph"] = ustr(glyph);
    return j;
}

// Each field falls back to its default when missing or empty, so a non-object value gives the
// default NOWA look.
NowaStatus NowaStatus::from_json(const Json& j)
{
    NowaStatus s;
    if (const QString v = text_field(j, "name"); !v.isEmpty())
        s.name = v;
    if (const QString v = text_field(j, "color"); !v.isEmpty())
        s.color = v;
    if (const QString v = text_field(j, "row_color"); !v.isEmpty())
        s.row_color = v;
    if (const QString v = text_field(j, "glyph"); !v.isEmpty())
        s.glyph = v;
    return s;
}

// A blank or whitespace-only name is stored as "NOWA", any other name trimmed.
Json NowaStatus::to_json() const
{
    Json j = Json::object();
    const QString n = name.trimmed();
    j["name"] = ustr(n.isEmpty() ? QStringLiteral("NOWA") : n);
    j["color"] = ustr(color);
    j["row_color"] = ustr(row_color);
    j["glyph"] = ustr(glyph);
    return j;
}

// A non-array gives an empty list and non-object items are skipped, so the result may be shorter
// than the stored list.
std::vector<CustomStatus> custom_statuses_from_json(const Json& list)
{
    std::vector<CustomStatus> out;
    if (list.is_array())
        for (const Json& j : list)
            if (j.is_object())
                out.push_back(CustomStatus::from_json(j));
    return out;
}

Json custom_statuses_to_json(const std::vector<CustomStatus>& statuses)
{
    Json list = Json::array();
    for (const CustomStatus& s : statuses)
        list.push_back(s.to_json());
    return list;
}

// Built on first call and returned by reference afterwards; the colour popup shows them five per
// row.
const std::vector<QString>& PRESET_COLORS()
{
    static const std::vector<QString> colors{"#22c55e", "#3b82f6", "#ef4444", "#f59e0b", "#8b5cf6",
                                             "#ec4899", "#14b8a6", "#f97316", "#6366f1", "#64748b"};
    return colors;
}

// Their order is the order of the icon popup's first buttons, and their count feeds
// icon_popup_button_count.
const std::vector<GlyphEntry>& ICON_GLYPHS()
{
    static const std::vector<GlyphEntry> glyphs{
        {QChar(0xE001), "Zatwierdzenie"}, {QChar(0xE00A), "Gwiazdka"},    {QChar(0xE107), "Kosz"},
        {QChar(0xE094), "Szukaj"},        {QChar(0xE10A), "Zamknij"},     {QChar(0xE109), "Plus"},
        {QChar(0xE102), "Odtwórz"},       {QChar(0xE101), "Następny"},    {QChar(0xE100), "Poprzedni"},
        {QChar(0xE11B), "Pytanie"},       {QChar(0xE0AE), "Dalej"},       {QChar(0xE0A6), "Wstecz"},
        {QChar(0xE121), "Zegar"},         {QChar(0xE107), "Kopiuj"},      {QChar(0xE103), "Pauza"},
        {QChar(0xE129), "Przypnij"},      {QChar(0xE125), "Łącze"},       {QChar(0xE248), "Cofnij"},
        {QChar(0xE8E0), "Łapka w górę"},  {QChar(0xE8E1), "Łapka w dół"}, {QChar(0xE8F2), "Wyświetl"},
        {QChar(0xE8C9), "Wykrzyknik"},    {QChar(0xE13A), "Telefon"},
    };
    return glyphs;
}

const std::vector<GlyphEntry>& EXTRA_GLYPHS()
{
    static const std::vector<GlyphEntry> glyphs{
        {QChar(0xE008), "Znacznik"},      {QChar(0xE0B4), "Zaakceptowane"}, {QChar(0xE10B), "Anulowane"},
        {QChar(0xE114), "Filtr"},         {QChar(0xE115), "Sortowanie"},    {QChar(0xE14D), "Portfel"},
        {QChar(0xE1CB), "Moneta"},        {QChar(0xEB41), "Kalkulator"},    {QChar(0xE7BF), "Gotówka"},
        {QChar(0xE825), "Sklep"},         {QChar(0xE130), "Dokument"},      {QChar(0xE132), "Folder otwarty"},
        {QChar(0xE188), "Nowy dokument"}, {QChar(0xE10F), "Schowek"},       {QChar(0xE1A5), "Notatnik"},
        {QChar(0xE7C3), "Plik"},          {QChar(0xE8E5), "Kopia"},         {QChar(0xE161), "Kalendarz"},
        {QChar(0xE163), "Zaplanowane"},   {QChar(0xE2AD), "Alarm"},         {QChar(0xE170), "Timer"},
        {QChar(0xE81C), "Termin"},        {QChar(0xE12A), "Odpięte"},       {QChar(0xE131), "Archiwum"},
        {QChar(0xE1F6), "Wysyłanie"},     {QChar(0xE118), "Odświeżanie"},   {QChar(0xE11C), "Wiadomość"},
        {QChar(0xE119), "Ustawienia"},    {QChar(0xE113), "Ulubione"},      {QChar(0xE171), "Dzwonek"},
        {QChar(0xE1F7), "Ważne"},         {QChar(0xE7C1), "Ostrzeżenie"},   {QChar(0xE134), "Kontakt"},
        {QChar(0xE104), "Edycja"},        {QChar(0xE105), "Wyślij"},        {QChar(0xE111), "W górę"},
        {QChar(0xE110), "W dół"},         {QChar(0xE112), "Zaawansowane"},  {QChar(0xE1F4), "Zamknięta"},
        {QChar(0xE1F5), "Otwarta"},       {QChar(0xE83D), "Tarcza"},        {QChar(0xE8D7), "Klucz"},
        {QChar(0xE77B), "Osoba"},         {QChar(0xE779), "Grupa"},         {QChar(0xE8BD), "Czat"},
        {QChar(0xE116), "Udostępnij"},    {QChar(0xE128), "Nawigacja"},     {QChar(0xE12B), "Mapa"},
        {QChar(0xE0B7), "Koszyk"},        {QChar(0xE73E), "Haczyk"},
    };
    return glyphs;
}

// Only the first problem is returned, and empty names are checked in a full pass first. With names
// "A", "", "a", the empty second row is reported, not the clash between "A" and "a". The
// empty-name message names the status by its id.
std::optional<StatusValidationError> validate_custom_statuses(const std::vector<CustomStatus>& statuses)
{
    for (const CustomStatus& s : statuses)
        if (s.name.trimmed().isEmpty())
            return StatusValidationError{QStringLiteral("Błąd walidacji"),
                                         QStringLiteral("Status %1 nie ma nazwy. Uzupełnij nazwę.").arg(s.id)};
    QSet<QString> seen;
    for (const CustomStatus& s : statuses) {
        const QString key = s.name.trimmed().toLower();
        if (seen.contains(key))
            return StatusValidationError{QStringLiteral("Duplikat nazwy"),
                                         QStringLiteral("Nazwy statusów muszą być unikalne.")};
        seen.insert(key);
    }
    return std::nullopt;
}

// Counts built-in plus added glyphs, plus one for "+" below the limit: 3 added gives 23 + 3 + 1 =
// 27, and 17 added gives 23 + 17 = 40.
int icon_popup_button_count(int added)
{
    const int n = static_cast<int>(ICON_GLYPHS().size()) + added;
    return added < MAX_CUSTOM_ICON_GLYPHS ? n + 1 : n;
}

// Rows round the button count up over six columns, and the width is always 24 + 216 + 30 = 270.
// With 27 buttons, rows = 32 / 6 = 5, so the height is 24 + 180 + 24 = 228.
std::pair<int, int> icon_popup_size(int added)
{
    const int rows = (icon_popup_button_count(added) + 5) / 6;
    return {2 * 12 + 6 * 36 + 5 * 6, 2 * 12 + rows * 36 + (rows - 1) * 6};
}

} // namespace mirelund

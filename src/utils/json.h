#pragma once
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace mirelund {

// Settings and shared files keep their key order, so ordered_json is the one JSON type.
using Json = nlohmann::ordered_json;

inline QString qstr(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string ustr(const QString& s)
{
    return s.toUtf8().toStdString();
}

// Text of a JSON value: strings as they are, null as a null QString, anything else as its JSON text.
inline QString json_text(const Json& v)
{
    if (v.is_string())
        return qstr(v.get<std::string>());
    if (v.is_null())
        return QString();
    return qstr(v.dump());
}

// Deepest nesting of arrays and objects a file is read with. Real files are a few levels deep; far deeper
// input is hostile, and the recursive copy and dump of such a value would run out of stack.
inline constexpr int MAX_JSON_DEPTH = 100;

// Parses JSON text, refusing nesting deeper than MAX_JSON_DEPTH. nlohmann's parser does not recurse, and the
// refused levels are dropped as they come, so a hostile file costs neither stack nor memory.
// Throws nlohmann's parse errors; a file nested too deep throws JsonTooDeep.
struct JsonTooDeep : std::runtime_error
{
    JsonTooDeep() : std::runtime_error("nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels") {}
};
template <typename It> Json parse_json_limited(It begin, It end)
{
    bool too_deep = false;
    const Json::parser_callback_t refuse_deep = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= MAX_JSON_DEPTH) // depth counts the levels above this one
            too_deep = true;
        return !too_deep;
    };
    Json parsed = Json::parse(begin, end, refuse_deep);
    if (too_deep)
        throw JsonTooDeep();
    return parsed;
}

// Writes JSON the way every file of the program is written: indent 2, non-ASCII kept as UTF-8.
inline std::string dump_pretty(const Json& v)
{
    return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace mirelund

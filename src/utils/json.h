#pragma once
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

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

// Writes JSON the way every file of the program is written: indent 2, non-ASCII kept as UTF-8.
inline std::string dump_pretty(const Json& v)
{
    return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace mirelund

#include "security/compact_json.h"

#include <QString>

#include <algorithm>
#include <vector>

namespace mirelund::security {

namespace {

void append_unicode_escape(QByteArray& out, char16_t unit)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(unit >> 12) & 0xf];
    out += hex[(unit >> 8) & 0xf];
    out += hex[(unit >> 4) & 0xf];
    out += hex[unit & 0xf];
}

void append_string(QByteArray& out, const std::string& utf8, bool ascii_only)
{
    // Going through QString turns invalid UTF-8 into U+FFFD and gives UTF-16 units, which are exactly
    // what the \u escapes of characters above U+FFFF are made of.
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'\b':
            out += "\\b";
            continue;
        case u'\f':
            out += "\\f";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || (ascii_only && c > 0x7e)) {
            append_unicode_escape(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A surrogate pair is taken whole so it becomes one UTF-8 sequence.
            const qsizetype n = (QChar::isHighSurrogate(c) && i + 1 < text.size()) ? 2 : 1;
            out += text.mid(i, n).toUtf8();
            // Advancing by n - 1 moves past the low surrogate already written together with its
            // high surrogate.
            i += n - 1;
        }
    }
    out += '"';
}

void append_value(QByteArray& out, const Json& v, bool ascii_only)
{
    switch (v.type()) {
    case Json::value_t::object: {
        // std::string comparison of UTF-8 is code-point order.
        std::vector<const std::string*> keys;
        keys.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it)
            keys.push_back(&it.key());
        // Sorting pointers to the keys avoids copying them; each key's value is then looked up
        // again by name.
        std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        out += '{';
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i)
                out += ',';
            append_string(out, *keys[i], ascii_only);
            out += ':';
            append_value(out, v.at(*keys[i]), ascii_only);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : v) {
            if (!first)
                out += ',';
            first = false;
            append_value(out, item, ascii_only);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        append_string(out, v.get_ref<const std::string&>(), ascii_only);
        return;
    default:
        // Numbers, booleans and null: nlohmann writes them the way the backend does.
        out += QByteArray::fromStdString(v.dump());
        return;
    }
}

} // namespace

QByteArray compact_json(const Json& value, bool ascii_only)
{
    QByteArray out;
    // All nested values append to this one buffer, so no separate text is built for each container
    // level.
    append_value(out, value, ascii_only);
    return out;
}

} // namespace mirelund::security

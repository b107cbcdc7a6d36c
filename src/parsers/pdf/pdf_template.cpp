/*
 * Holds the default invoice template as JSON, lays a user template over it, and checks the result.
 * It also supplies the Polish label tables and the number formatters used when invoice text is
 * written. load_from_file reads the file, refuses a byte-order mark, parses it, merges it over
 * DEFAULT_TEMPLATE with _deep_merge, and hands the merged tree to _validate. _validate repairs bad
 * colours, font sizes and column widths in place, and returns error text only for faults it cannot
 * repair; any failure yields a default config. Sections are read through _section, which falls
 * back to the default section, and the formatters all rely on read_decimal.
 */
#include "parsers/pdf/pdf_template.h"

#include "utils/atomic_file.h"

#include <QFile>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mirelund {

// The category under which the template code and the styles code log their warnings and info.
Q_LOGGING_CATEGORY(lcPdf, "Mirelund.parsers.pdf_generator")

const Json& DEFAULT_TEMPLATE()
{
    // Built once on first call. The item column widths sum to 7+65+23+11+13+22+39 = 180, the total
    // _validate requires, and the VAT widths also sum to 180.
    static const Json t = [] {
        Json d = Json::object();
        d["meta"] = {{"name", "Domyślny"}, {"version", "1.0"}, {"description", "Domyślny szablon PDF faktur KSeF"}};
        d["page"] = {{"margin_mm", 15}, {"paper", "A4"}};
        d["colors"] = {{"text_primary", "#222222"},    {"text_secondary", "#444444"}, {"text_tertiary", "#666666"},
                       {"text_footer", "#888888"},     {"link", "#0000EE"},           {"accent_red", "red"},
                       {"table_header_bg", "#f0f0f0"}, {"table_grid", "#bbbbbb"},     {"text_items", "#222222"},
                       {"separator", "#cccccc"}};
        d["fonts"] = {{"title_size", 18},       {"invoice_number_size", 16}, {"section_header_size", 12},
                      {"body_size", 9},         {"table_header_size", 8},    {"table_cell_size", 9},
                      {"footer_size", 8},       {"total_size", 10},          {"type_label_size", 10},
                      {"header_label_size", 8}, {"qr_title_size", 12},       {"qr_text_size", 9},
                      {"qr_url_size", 8},       {"system_info_size", 8},     {"preferred_family", "Roboto"}};
        d["layout"] = {{"header_left_ratio", 0.45},
                       {"header_right_ratio", 0.55},
                       {"party_col_ratio", 0.5},
                       {"items_col_widths_mm", {7, 65, 23, 11, 13, 22, 39}},
                       {"vat_col_widths_mm", {10, 45, 40, 40, 45}},
                       {"payment_term_width_ratio", 0.35},
                       {"qr_image_size_mm", 40},
                       {"qr_col_width_mm", 45}};
        d["separator"] = {{"thickness", 0.5}, {"space_before", 6}, {"space_after", 6}};
        d["sections"] = {{"show_annotations", true},
                         {"show_payment", true},
                         {"show_footer", true},
                         {"footer_text", "Wygenerowano w: Mirelund"}};
        return d;
    }();
    return t;
}

Json _deep_merge(const Json& base, const Json& override_value)
{
    // The result starts as a copy of base, so keys found only in base survive and keys found only
    // in override are added.
    Json result = base;
    for (auto it = override_value.begin(); it != override_value.end(); ++it) {
        auto found = result.find(it.key());
        // Recursion happens only when both sides are objects. Arrays and scalars from override
        // replace the base value whole, so a user's items_col_widths_mm replaces the default list
        // rather than mixing with it.
        if (found != result.end() && found->is_object() && it.value().is_object())
            *found = _deep_merge(*found, it.value());
        else
            result[it.key()] = it.value();
    }
    return result;
}

PdfTemplateConfig::PdfTemplateConfig(const Json& data)
{
    // An empty object, or data that is not an object (null, an array, a number), gives the plain
    // defaults.
    if (data.is_object() && !data.empty())
        _data = _deep_merge(DEFAULT_TEMPLATE(), data);
    else
        _data = DEFAULT_TEMPLATE();
}

Json PdfTemplateConfig::_section(const char* name) const
{
    // A missing or non-object section returns a copy of the default one. at() throws for a name
    // that DEFAULT_TEMPLATE lacks.
    auto it = _data.find(name);
    if (it != _data.end() && it->is_object())
        return *it;
    return DEFAULT_TEMPLATE().at(name);
}

QString _normalize_hex_color(const QString& color)
{
    // For example, "#abc" becomes "#aabbcc". Six-digit values and colour names pass unchanged.
    if (color.size() == 4 && color.startsWith('#')) {
        QString out = QStringLiteral("#");
        for (int i = 1; i < 4; ++i)
            out += QString(2, color[i]);
        return out;
    }
    return color;
}

bool _is_valid_template_color(const Json& value)
{
    if (!value.is_string())
        return false;
    // Accepts 3 or 6 hex digits, or one of seven names. Names match case-insensitively but are
    // kept as written.
    static const QRegularExpression hex(QStringLiteral("^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$"));
    static const QStringList names = {"red", "blue", "gray", "grey", "black", "green", "white"};
    const QString text = qstr(value.get<std::string>());
    return hex.match(text).hasMatch() || names.contains(text.toLower());
}

namespace {

QString value_text(const Json& v)
{
    // Strings appear as they are; anything else as its JSON text, e.g. 12 as "12" and null as
    // "null".
    return v.is_string() ? qstr(v.get<std::string>()) : qstr(v.dump());
}

// Python-like text of a number: whole numbers without a fraction, others in shortest form.
QString number_text(double v)
{
    // The 1e15 bound keeps the cast within long long. For example, 170.0 gives "170" and 179.5
    // gives "179.5".
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 1e15)
        return QString::number(static_cast<long long>(v));
    return QString::number(v, 'g', 17);
}

} // namespace

QString _validate(Json& merged)
{
    const Json& defaults = DEFAULT_TEMPLATE();

    // Returns null for a missing section. The non-object case is already rejected by the loop
    // below, which runs before this is used.
    auto section = [&](const char* name) -> Json* {
        auto it = merged.find(name);
        if (it == merged.end())
            return nullptr;
        if (!it->is_object())
            return nullptr; // reported by the caller below
        return &*it;
    };
    // Structural faults return text, which makes load_from_file fall back to defaults. Bad values
    // inside the sections are repaired instead.
    for (const char* name : {"colors", "fonts", "layout"}) {
        auto it = merged.find(name);
        if (it != merged.end() && !it->is_object())
            return QStringLiteral("section '%1' is not an object").arg(name);
    }

    if (Json* colors = section("colors")) {
        for (auto it = colors->begin(); it != colors->end(); ++it) {
            // Valid values are written back normalised, so the stored config holds the six-digit
            // form.
            if (_is_valid_template_color(it.value())) {
                it.value() = ustr(_normalize_hex_color(qstr(it.value().get<std::string>())));
                continue;
            }
            const QString key = qstr(it.key());
            qCWarning(lcPdf).noquote() << QStringLiteral("Template: invalid color '%1' for '%2', using default")
                                              .arg(value_text(it.value()), key);
            const Json& def_colors = defaults.at("colors");
            // A key the defaults lack, such as an extra user colour, gets "#222222".
            it.value() = def_colors.contains(it.key()) ? def_colors.at(it.key()) : Json("#222222");
        }
    }

    if (Json* fonts = section("fonts")) {
        for (auto it = fonts->begin(); it != fonts->end(); ++it) {
            // preferred_family is the only non-size key in "fonts" and is skipped.
            if (it.key() == "preferred_family")
                continue;
            if (it.value().is_number() && it.value().get<double>() > 0)
                continue;
            qCWarning(lcPdf).noquote() << QStringLiteral("Template: invalid font size '%1' for '%2', using default")
                                              .arg(value_text(it.value()), qstr(it.key()));
            const Json& def_fonts = defaults.at("fonts");
            // A size key the defaults lack gets 9.
            it.value() = def_fonts.contains(it.key()) ? def_fonts.at(it.key()) : Json(9);
        }
    }

    if (Json* layout = section("layout")) {
        auto it = layout->find("items_col_widths_mm");
        if (it != layout->end()) {
            // A non-list, or an entry that is not a number, cannot be repaired, so validation
            // fails.
            if (!it->is_array())
                return QStringLiteral("items_col_widths_mm is not a list");
            double sum = 0;
            for (const Json& w : *it) {
                if (!w.is_number())
                    return QStringLiteral("items_col_widths_mm holds a value that is not a number");
                sum += w.get<double>();
            }
            // Allows 0.01 mm of drift; an empty list is kept as it is. For example, widths summing
            // to 175 are replaced by the default 180 mm list.
            if (!it->empty() && std::fabs(sum - 180.0) > 0.01) {
                qCWarning(lcPdf).noquote()
                    << QStringLiteral("Template: items_col_widths_mm sum=%1, expected 180 — using default")
                           .arg(number_text(sum));
                *it = defaults.at("layout").at("items_col_widths_mm");
            }
        }
    }
    // An empty string means the tree passed, possibly after repairs.
    return QString();
}

PdfTemplateConfig PdfTemplateConfig::load_from_file(const QString& path)
{
    // Every failure logs its reason and returns a default config, so callers always get a usable
    // config.
    auto fail = [&](const QString& why) {
        qCWarning(lcPdf).noquote()
            << QStringLiteral("Failed to load template from %1: %2 — using defaults").arg(path, why);
        return PdfTemplateConfig();
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray bytes = file.readAll();
    // A byte-order mark is not JSON; nlohmann would skip it silently, so refuse it here.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return fail(QStringLiteral("file starts with a byte-order mark"));
    Json parsed;
    try {
        // parse_json_limited throws JsonTooDeep, whose message is logged. Any other JSON error is
        // reported only as "invalid JSON".
        parsed = parse_json_limited(bytes.constBegin(), bytes.constEnd());
    } catch (const JsonTooDeep& e) {
        return fail(QString::fromUtf8(e.what()));
    } catch (const Json::exception&) {
        return fail(QStringLiteral("invalid JSON"));
    }
    // Valid JSON that is not an object, such as an array or a number, also gives defaults, with
    // its own message.
    if (!parsed.is_object()) {
        qCWarning(lcPdf).noquote()
            << QStringLiteral("Template file %1 does not hold a JSON object — using defaults").arg(path);
        return PdfTemplateConfig();
    }

    // The merge runs before the checks, so keys missing from the file are already filled from the
    // defaults when _validate looks at them.
    Json merged = _deep_merge(DEFAULT_TEMPLATE(), parsed);
    const QString error = _validate(merged);
    if (!error.isEmpty())
        return fail(error);
    PdfTemplateConfig config;
    // The validated tree is stored directly, without going through the constructor's merge again.
    config._data = std::move(merged);
    return config;
}

bool export_default_template(const QString& path, QString* error)
{
    // Pretty-prints the default template. write_file_atomically returns empty text on success and
    // a failure text otherwise.
    QByteArray text = QByteArray::fromStdString(dump_pretty(DEFAULT_TEMPLATE()));
    const QString failure = write_file_atomically(path, text);
    if (!failure.isEmpty()) {
        qCWarning(lcPdf).noquote() << QStringLiteral("Failed to export default template to %1: %2").arg(path, failure);
        if (error)
            *error = failure;
        return false;
    }
    qCInfo(lcPdf).noquote() << QStringLiteral("Default template exported to %1").arg(path);
    return true;
}

// ------------------------------------------------------------------ label tables

const QMap<QString, QString>& PAYMENT_FORMS()
{
    // Keyed by payment codes "1" to "6" as strings and read by _format_payment_form.
    static const QMap<QString, QString> m = {{"1", "Gotówka"}, {"2", "Karta"},  {"3", "Bon"},
                                             {"4", "Czek"},    {"5", "Kredyt"}, {"6", "Przelew/transfer"}};
    return m;
}

const QMap<QString, QString>& TYPE_LABELS()
{
    // Keyed by invoice type code and read by _format_type_label.
    static const QMap<QString, QString> m = {{"VAT", "Faktura podstawowa"},
                                             {"KOR", "Faktura korygująca"},
                                             {"ZAL", "Faktura zaliczkowa"},
                                             {"ROZ", "Faktura rozliczeniowa"},
                                             {"UPR", "Faktura uproszczona"}};
    return m;
}

const QMap<QString, QString>& ROLE_LABELS()
{
    // Keyed by role codes "1" to "11" as strings.
    static const QMap<QString, QString> m = {{"1", "Faktor"},
                                             {"2", "Odbiorca"},
                                             {"3", "Podmiot pierwotny"},
                                             {"4", "Dodatkowy nabywca"},
                                             {"5", "Wystawca faktury"},
                                             {"6", "Dokonujący płatności"},
                                             {"7", "Jednostka samorządu terytorialnego - wystawca"},
                                             {"8", "Jednostka samorządu terytorialnego - odbiorca"},
                                             {"9", "Członek grupy VAT - wystawca"},
                                             {"10", "Członek grupy VAT - odbiorca"},
                                             {"11", "Pracownik"}};
    return m;
}

const QMap<QString, QString>& COUNTRY_NAMES()
{
    // Keys are upper-case two-letter codes; _format_country upper-cases its input before the
    // lookup.
    static const QMap<QString, QString> m = {
        {"PL", "Polska"},    {"DE", "Niemcy"},    {"GB", "Wielka Brytania"}, {"US", "Stany Zjednoczone"},
        {"FR", "Francja"},   {"CZ", "Czechy"},    {"SK", "Słowacja"},        {"AT", "Austria"},
        {"IT", "Włochy"},    {"ES", "Hiszpania"}, {"NL", "Holandia"},        {"BE", "Belgia"},
        {"SE", "Szwecja"},   {"DK", "Dania"},     {"NO", "Norwegia"},        {"FI", "Finlandia"},
        {"LT", "Litwa"},     {"LV", "Łotwa"},     {"EE", "Estonia"},         {"UA", "Ukraina"},
        {"RO", "Rumunia"},   {"HU", "Węgry"},     {"BG", "Bułgaria"},        {"HR", "Chorwacja"},
        {"SI", "Słowenia"},  {"IE", "Irlandia"},  {"PT", "Portugalia"},      {"LU", "Luksemburg"},
        {"CH", "Szwajcaria"}};
    return m;
}

// ------------------------------------------------------------------ number formats

namespace {

// A decimal number as invoices write it: optional sign, "." as the point, optional exponent.
// Every amount of every item row comes through here, so the text is checked by hand, not by a pattern.
bool read_decimal(const QString& value, double* out)
{
    // The text is trimmed first, so surrounding spaces are accepted.
    const QString t = value.trimmed();
    const qsizetype n = t.size();
    qsizetype i = 0;
    auto is = [&](char16_t c) { return i < n && t[i].unicode() == c; };
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && t[i].unicode() >= u'0' && t[i].unicode() <= u'9')
            ++i;
        return i > from;
    };
    // For example, this accepts "5.", ".5" and "-1.25e-3", and rejects "", ".", "1,5" and "1e".
    if (is(u'+') || is(u'-'))
        ++i;
    const bool whole = digits();
    bool fraction = false;
    if (is(u'.')) {
        ++i;
        fraction = digits();
    }
    if (!whole && !fraction)
        return false;
    bool exponent = false;
    if (is(u'e') || is(u'E')) {
        ++i;
        if (is(u'+') || is(u'-'))
            ++i;
        if (!digits())
            return false;
        exponent = true;
    }
    // Anything left after the number, e.g. "12 PLN", rejects the whole value.
    if (i != n)
        return false;
    // Plain decimals of ordinary length: from_chars rounds correctly, as toDouble does, and cannot overflow.
    if (!exponent && n <= 64) {
        // The buffer size matches the n ≤ 64 limit. The grammar check leaves only ASCII, so the
        // char cast keeps every character.
        char buf[64];
        // from_chars does not accept a leading '+', so it is dropped; a '-' is kept.
        const bool plus = t[0].unicode() == u'+';
        qsizetype len = 0;
        for (qsizetype k = plus ? 1 : 0; k < n; ++k)
            buf[len++] = char(t[k].unicode());
        const auto [end, ec] = std::from_chars(buf, buf + len, *out);
        if (ec == std::errc() && end == buf + len)
            return std::isfinite(*out);
    }
    // The fallback covers exponents, longer texts and from_chars failures; for example, "1e3"
    // gives 1000.
    bool ok = false;
    *out = t.toDouble(&ok);
    // Non-finite results, such as "1e400" overflowing to infinity, are rejected.
    return ok && std::isfinite(*out);
}

bool whole_number_text(double d, QString* out)
{
    if (std::floor(d) != d)
        return false;
    // Below 9e15 the value fits long long exactly. Larger values use %.0f, which prints every
    // digit, e.g. 1e20 gives "100000000000000000000".
    if (std::fabs(d) < 9e15)
        *out = QString::number(static_cast<long long>(d));
    else
        *out = QString::asprintf("%.0f", d);
    return true;
}

QString dotted_to_comma(const QString& value)
{
    QString out = value;
    return out.replace('.', ',');
}

} // namespace

QString _fmt_pl(const QString& value)
{
    // Empty text comes back unchanged. Unreadable text such as "n/a" comes back with its dots
    // turned into commas.
    if (value.isEmpty())
        return value;
    double d = 0;
    if (!read_decimal(value, &d))
        return dotted_to_comma(value);
    // printf rounds the exact binary value, ties to even: 2.675 -> 2.67, 0.125 -> 0.12.
    char buf[512];
    // For example, "1234.5" gives "1234.50", then "1234,50", with no thousands separator. 512
    // bytes hold %.2f of the largest finite double, about 313 characters.
    std::snprintf(buf, sizeof buf, "%.2f", d);
    return dotted_to_comma(QString::fromLatin1(buf));
}

QString _fmt_price(const QString& value)
{
    if (value.isEmpty())
        return value;
    double d = 0;
    if (!read_decimal(value, &d))
        return dotted_to_comma(value);
    QString whole;
    // Whole values get ",00": "12", "12.000" and "1e3" give "12,00", "12,00" and "1000,00".
    if (whole_number_text(d, &whole))
        return whole + QStringLiteral(",00");
    // Otherwise the decimals come from the text, not from d: trailing zeros are cut and the rest
    // is padded to two places, without rounding. For example, "12.3400" gives "12,34", "12.5"
    // gives "12,50" and "12.345" gives "12,345".
    const QString t = value.trimmed();
    const qsizetype dot = t.indexOf('.');
    QString int_part = dot < 0 ? t : t.left(dot);
    QString dec_part = dot < 0 ? QString() : t.mid(dot + 1);
    while (dec_part.endsWith('0'))
        dec_part.chop(1);
    while (dec_part.size() < 2)
        dec_part += '0';
    return int_part + ',' + dec_part;
}

QString _fmt_qty(const QString& value)
{
    if (value.isEmpty())
        return value;
    double d = 0;
    if (!read_decimal(value, &d))
        return dotted_to_comma(value);
    QString whole;
    // For example, "3.000" gives "3".
    if (whole_number_text(d, &whole))
        return whole;
    QString t = value.trimmed();
    // Trailing zeros and then a bare dot are cut, e.g. "2.500" gives "2,5" and "0.125" gives
    // "0,125".
    if (t.contains('.')) {
        while (t.endsWith('0'))
            t.chop(1);
        if (t.endsWith('.'))
            t.chop(1);
    }
    return dotted_to_comma(t);
}

QString _format_country(const QString& code)
{
    if (code.isEmpty())
        return QString();
    // For example, "de" gives "Niemcy". An unknown code is returned as given, so "xx" stays lower
    // case.
    return COUNTRY_NAMES().value(code.toUpper(), code);
}

QString _format_payment_form(const QString& code)
{
    if (code.isEmpty())
        return QString();
    // The lookup is exact, and an unknown code is returned as it is.
    return PAYMENT_FORMS().value(code, code);
}

QString _format_type_label(const QString& kind)
{
    // An unknown kind gives "Faktura " followed by the kind, e.g. "ABC" gives "Faktura ABC".
    return TYPE_LABELS().value(kind, QStringLiteral("Faktura ") + kind);
}

} // namespace mirelund

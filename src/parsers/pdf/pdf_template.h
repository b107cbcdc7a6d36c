#pragma once
#include "utils/json.h"

#include <QLoggingCategory>
#include <QMap>
#include <QString>

namespace mirelund {

// Every log line of the PDF generation goes to this category.
Q_DECLARE_LOGGING_CATEGORY(lcPdf)

// The built-in PDF look: seven sections (meta, page, colors, fonts, layout, separator, sections) in file order.
const Json& DEFAULT_TEMPLATE();

// One loaded PDF template: a user template merged over the defaults. Owned by the generation that loaded it.
class PdfTemplateConfig
{
public:
    // A non-empty object is deep-merged over the defaults; null or {} gives the defaults. Not validated.
    explicit PdfTemplateConfig(const Json& data = nullptr);

    // The user template at path, merged and validated. Never fails: any failure gives the defaults with a warning.
    static PdfTemplateConfig load_from_file(const QString& path);

    // Each section as an object; the built-in section when the merged template lacks it (or holds a non-object).
    Json page() const { return _section("page"); }
    Json colors() const { return _section("colors"); }
    Json fonts() const { return _section("fonts"); }
    Json layout() const { return _section("layout"); }
    Json separator() const { return _section("separator"); }
    Json sections() const { return _section("sections"); }

    const Json& data() const { return _data; }

private:
    Json _section(const char* name) const;
    Json _data;
};

// Writes the built-in template as JSON (indent 2, UTF-8) to path, replacing any file there.
// False with error set (and a warning logged) when the file cannot be written.
bool export_default_template(const QString& path, QString* error = nullptr);

// Base with override laid over it: objects merge key by key, anything else replaces whole.
Json _deep_merge(const Json& base, const Json& override_value);

// "#abc" widens to "#aabbcc"; every other text stays as it is.
QString _normalize_hex_color(const QString& color);

// True for "#RGB", "#RRGGBB" and the seven colour names the template accepts.
bool _is_valid_template_color(const Json& value);

// Repairs colours, font sizes and the item column widths in place (one warning per repaired value).
// Returns an error text when the template's shape cannot be used at all (the caller then takes the defaults).
QString _validate(Json& merged);

// Fixed label tables of the printed invoice.
const QMap<QString, QString>& PAYMENT_FORMS();
const QMap<QString, QString>& TYPE_LABELS();
const QMap<QString, QString>& ROLE_LABELS();
const QMap<QString, QString>& COUNTRY_NAMES();

// Number formats: decimal comma, no thousands separator; a non-number comes back with "." turned to ",".
QString _fmt_pl(const QString& value);    // amounts: two decimals, ties to even
QString _fmt_price(const QString& value); // unit prices: at least two decimals, up to what the value carries
QString _fmt_qty(const QString& value);   // quantities: no trailing zeros
QString _format_country(const QString& code);
QString _format_payment_form(const QString& code);
// "Faktura ..." label of an invoice kind.
QString _format_type_label(const QString& kind);

} // namespace mirelund

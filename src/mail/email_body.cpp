/*
 * Builds the proposed HTML body of an invoice e-mail and the pieces the summaries share: Polish
 * date and amount formats, status texts and badges, buyer descriptions and the issue-date range.
 * Each status is taken from the row's own columns unless _fetch_fresh_status_fields, which queries
 * the database file once per call, has newer values for that KSeF number. In network mode the
 * custom status comes from the station's settings instead of the file. _build_default_body reads
 * the custom statuses and the NOWA record once, fetches fresh statuses, then renders one table row
 * per invoice in list order.
 */
#include "mail/email_body.h"

#include "database/sqlite_db.h"
#include "mail/relay_account.h"
#include "utils/config_manager.h"
#include "utils/decimal.h"
#include "utils/storage_paths.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <cmath>
#include <utility>

namespace mirelund {

Q_LOGGING_CATEGORY(lcEmailContent, "Mirelund.email")

namespace {

// Used when the signature setting is empty; its newline becomes <br/> like that of any signature.
const QString DEFAULT_SIGNATURE = QStringLiteral("Z poważaniem,\nMirelund");
const QString NOWA_FALLBACK_NAME = QStringLiteral("NOWA");
const QString NOWA_FALLBACK_COLOR = QStringLiteral("#ef4444");
const QString CUSTOM_FALLBACK_COLOR = QStringLiteral("#64748b");

// Set as the status columns count it: not null, not empty text, not 0.
bool is_set(const QVariant& value)
{
    // A numeric 0 is unset, so a zero id reads as a cleared column, while the text "0" is set
    // because only empty text is unset. Any other valid, non-null type counts as set.
    if (value.isNull() || !value.isValid())
        return false;
    switch (value.typeId()) {
    case QMetaType::QString:
        return !value.toString().isEmpty();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    default:
        return true;
    }
}

// For a row, a column is set when it is not null and its view is not empty.
bool is_set(const InvoiceRow& row, InvoiceColumn column)
{
    return !row.is_null(column) && !row.view(column).empty();
}

// Zero and non-numeric values give nothing; e.g. the text "abc" passes is_set, but toLongLong
// reports failure.
std::optional<qint64> status_id_of(const QVariant& value)
{
    if (!is_set(value))
        return std::nullopt;
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    return ok && id != 0 ? std::optional<qint64>(id) : std::nullopt;
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The three arguments fill %1 to %3 in one multi-arg call, so a percent sign inside text is not
// substituted again.
QString badge_span(const QString& text, const QString& color, bool bold)
{
    return QStringLiteral("<span style=\"color:%1;%2font-size:1.15em;\">%3</span>")
        .arg(color, bold ? QStringLiteral("font-weight:bold;") : QString(), text);
}

// A non-object, a missing key or a value whose text is empty all give the fallback.
QString json_text_or(const Json& object, const char* key, const QString& fallback)
{
    if (!object.is_object() || !object.contains(key))
        return fallback;
    const QString text = json_text(object[key]);
    return text.isEmpty() ? fallback : text;
}

} // namespace

EmailContent::EmailContent(const ConfigManager& config, QString db_path, InvoiceRows invoices, Clock clock)
    : _config(config), _db_path(std::move(db_path)), _invoices(std::move(invoices)), _clock(std::move(clock))
{
}

QDateTime EmailContent::now() const
{
    // An injected clock replaces the system time, which fixes the month that _compute_date_range
    // falls back to.
    return _clock ? _clock() : QDateTime::currentDateTime();
}

// ----- formats -------------------------------------------------------------------------------------

QString EmailContent::_format_date_pl(const QString& value)
{
    // The only format check is a dash at index 4, so any 10-character text with one there is
    // reordered by position without checking its digits.
    const QString head = value.left(10);
    if (head.size() == 10 && head[4] == u'-')
        return head.mid(8, 2) + u'.' + head.mid(5, 2) + u'.' + head.left(4);
    return head;
}

namespace {

// The amount in grosze when the value reads as a number with a decimal point (or is one).
std::optional<std::int64_t> amount_grosze(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
        std::int64_t grosze = 0;
        // Integers are whole units; the overflow-checked multiply by 100 gives nothing instead of
        // wrapping.
        if (__builtin_mul_overflow(value.toLongLong(), 100, &grosze))
            return std::nullopt;
        return grosze;
    }
    case QMetaType::Double: {
        // Doubles are scaled and rounded to the nearest grosz, e.g. 12.5 gives 1250. NaN, infinity
        // and magnitudes from 9e18 upward give nothing, which keeps the int64 cast in range.
        const double scaled = std::round(value.toDouble() * 100.0);
        if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18)
            return std::nullopt;
        return static_cast<std::int64_t>(scaled);
    }
    default: {
        // Strings and any other type are read through their text form by parse_grosze.
        const QString text = value.toString();
        if (text.contains(u',')) // a decimal comma is not a number here
            return std::nullopt;
        return parse_grosze(text);
    }
    }
}

} // namespace

QString EmailContent::_format_amount_pl(const QVariant& value)
{
    if (const auto grosze = amount_grosze(value))
        return format_grosze_pl(*grosze);
    // A null value gives empty text, so it ends as "0,00" like empty text.
    const QString text = value.isNull() ? QString() : value.toString();
    return text.isEmpty() ? QStringLiteral("0,00") : text;
}

std::int64_t EmailContent::_safe_amount(const QVariant& value)
{
    // An unreadable amount counts as 0 grosze, so a caller adding amounts treats it as absent
    // rather than failing.
    return amount_grosze(value).value_or(0);
}

QVariant EmailContent::gross_amount(const InvoiceRow& row)
{
    // The extra field wins only when it is present and non-null; a null amount_gross falls through
    // to amount.
    const QVariant gross = row.extra(QStringLiteral("amount_gross"));
    if (gross.isValid() && !gross.isNull())
        return gross;
    return row.value(QStringLiteral("amount"));
}

QString EmailContent::currency_of(const InvoiceRow& row)
{
    // Only null falls back to PLN; an empty non-null currency text is returned empty.
    return row.is_null(InvoiceColumn::currency) ? QStringLiteral("PLN") : row.text(InvoiceColumn::currency);
}

std::optional<QDate> EmailContent::read_issue_date(const QString& text)
{
    // The Polish form is tried first. Its result, packed as Y*10000+M*100+D, is unpacked by
    // division and checked by QDate, which rejects e.g. day 31 of a 30-day month. ISO text is the
    // fallback.
    const QByteArray utf8 = text.toUtf8();
    if (const auto ymd = parse_pl_date(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())))) {
        const QDate date(*ymd / 10000, *ymd / 100 % 100, *ymd % 100);
        if (date.isValid())
            return date;
    }
    const QDate iso = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return iso.isValid() ? std::optional<QDate>(iso) : std::nullopt;
}

// ----- statuses ------------------------------------------------------------------------------------

StatusFields EmailContent::status_of(const InvoiceRow& row, const FreshStatusMap& fresh)
{
    // The lookup is skipped for an empty map. A fresh entry replaces all four fields at once, not
    // field by field.
    if (!fresh.isEmpty()) {
        const auto it = fresh.constFind(row.ksef_number());
        if (it != fresh.constEnd())
            return *it;
    }
    StatusFields status;
    // An id of 0 is treated as no custom status.
    if (const auto id = row.custom_status_id(); id && *id != 0)
        status.custom_status_id = id;
    status.printed = is_set(row, InvoiceColumn::printed_at);
    status.emailed = is_set(row, InvoiceColumn::emailed_at);
    status.error = is_set(row, InvoiceColumn::error_at);
    return status;
}

std::optional<CustomStatusLook> EmailContent::find_custom_status(const Json& custom_statuses, qint64 id)
{
    if (!custom_statuses.is_array())
        return std::nullopt;
    // The first entry with a matching integer id wins, and entries with a missing or non-integer
    // id are skipped. A missing name gives an empty name, while a missing or empty colour gives
    // the custom fallback.
    for (const Json& s : custom_statuses) {
        if (!s.is_object() || !s.contains("id") || !s["id"].is_number_integer() || s["id"].get<qint64>() != id)
            continue;
        return CustomStatusLook{s.contains("name") ? json_text(s["name"]) : QString(),
                                json_text_or(s, "color", CUSTOM_FALLBACK_COLOR)};
    }
    return std::nullopt;
}

QString EmailContent::nowa_name(const Json& nowa)
{
    return json_text_or(nowa, "name", NOWA_FALLBACK_NAME);
}

QString EmailContent::nowa_color(const Json& nowa)
{
    return json_text_or(nowa, "color", NOWA_FALLBACK_COLOR);
}

QString EmailContent::_resolve_status_text(const StatusFields& status, const Json& custom_statuses, const Json& nowa)
{
    // An error hides every other status. A custom id not found in the list adds nothing, so an
    // invoice carrying only such an id reads as NOWA. Printed and e-mailed give "Wydrukowano,
    // Wysłano".
    if (status.error)
        return QStringLiteral("Błąd");
    QStringList parts;
    if (status.custom_status_id)
        if (const auto custom = find_custom_status(custom_statuses, *status.custom_status_id))
            parts << custom->name;
    if (status.printed)
        parts << QStringLiteral("Wydrukowano");
    if (status.emailed)
        parts << QStringLiteral("Wysłano");
    if (parts.isEmpty())
        return nowa_name(nowa);
    return parts.join(QStringLiteral(", "));
}

QString EmailContent::_build_status_html(const StatusFields& status, const Json& custom_statuses, const Json& nowa)
{
    QStringList spans;
    // Same precedence as _resolve_status_text: in error the cross stands alone.
    if (status.error) {
        spans << badge_span(QStringLiteral("✗"), QStringLiteral("#ef4444"), true);
    } else {
        if (status.custom_status_id)
            if (const auto custom = find_custom_status(custom_statuses, *status.custom_status_id))
                spans << badge_span(custom->name, custom->color, true);
        if (status.printed)
            spans << badge_span(QStringLiteral("✓"), QStringLiteral("#22c55e"), false);
        if (status.emailed)
            spans << badge_span(QStringLiteral("✉"), QStringLiteral("#3b82f6"), false);
        // The NOWA badge appears only when no other badge was added, which includes the case of an
        // unknown custom id.
        if (spans.isEmpty())
            spans << badge_span(nowa_name(nowa), nowa_color(nowa), true);
    }
    return QStringLiteral(" [") + spans.join(u' ') + u']';
}

Json EmailContent::custom_statuses() const
{
    return _config.get_custom_statuses();
}

Json EmailContent::nowa_status() const
{
    const Json nowa = _config.get_nowa_status();
    // A non-object setting is replaced by the default record. An object lacking name or colour is
    // kept, and nowa_name and nowa_color fill the gaps.
    return nowa.is_object() ? nowa : Json{{"name", "NOWA"}, {"color", "#ef4444"}};
}

FreshStatusMap EmailContent::_fetch_fresh_status_fields() const
{
    FreshStatusMap fresh;
    QJsonArray numbers;
    // Rows without a KSeF number are not queried, so status_of uses their own columns.
    for (const InvoiceRowPtr& row : _invoices)
        if (!row->view(InvoiceColumn::ksef_number).empty())
            numbers.append(row->ksef_number());
    // No numbers or no path gives an empty map, and status_of then falls back to each row's own
    // columns.
    if (numbers.isEmpty() || _db_path.isEmpty())
        return fresh;
    // Any exception while opening, preparing or stepping discards everything read so far and
    // returns an empty map, so a partial result never mixes with row values.
    try {
        // Never create: a wrong path must not leave an empty database file behind. (Not read-only: such a
        // connection cannot open a WAL file whose shared-memory file is gone.)
        const auto db = SqliteDb::open(_db_path, 5000, SqliteDb::OpenMode::read_write);
        // One statement for the whole list, whatever its length: the numbers travel as one JSON array.
        Statement st = db->prepare("SELECT ksef_number, custom_status_id, printed_at, emailed_at, error_at "
                                   "FROM invoices WHERE ksef_number IN (SELECT value FROM json_each(?1))");
        // The list is bound as compact JSON text such as ["A","B"], which json_each expands into
        // one value per element.
        st.bind(1, QString::fromUtf8(QJsonDocument(numbers).toJson(QJsonDocument::Compact)));
        while (st.step()) {
            StatusFields status;
            // Columns are read by index in the SELECT's order and reduced by the same is_set
            // rules.
            status.custom_status_id = status_id_of(st.value(1));
            status.printed = is_set(st.value(2));
            status.emailed = is_set(st.value(3));
            status.error = is_set(st.value(4));
            // A KSeF number found in two table rows keeps the last one, since QHash::insert
            // replaces.
            fresh.insert(st.text(0), status);
        }
    } catch (const std::exception& e) {
        qCWarning(lcEmailContent).noquote() << "[EMAIL] _fetch_fresh_status_fields failed:" << e.what();
        return {};
    }

    // In network mode custom statuses belong to the station: its settings map, not the shared file.
    if (StoragePaths(_config).is_network_mode_fast()) {
        const Json assigned = _config.get_custom_status_assignments();
        for (auto it = fresh.begin(); it != fresh.end(); ++it) {
            const std::string key = ustr(it.key());
            it->custom_status_id = assigned.contains(key) && assigned[key].is_number_integer()
                                       ? status_id_of(QVariant(assigned[key].get<qint64>()))
                                       : std::nullopt;
        }
    }

    // The summary is built only when debug output is enabled, in row order, showing the last eight
    // characters of each KSeF number.
    if (lcEmailContent().isDebugEnabled()) {
        QStringList items;
        const auto yn = [](bool b) { return b ? QStringLiteral("Y") : QStringLiteral("N"); };
        for (const InvoiceRowPtr& row : _invoices) {
            const auto it = fresh.constFind(row->ksef_number());
            if (it == fresh.constEnd())
                continue;
            items << QStringLiteral("%1: cs=%2 pr=%3 em=%4 err=%5")
                         .arg(it.key().right(8),
                              it->custom_status_id ? QString::number(*it->custom_status_id) : QStringLiteral("None"),
                              yn(it->printed), yn(it->emailed), yn(it->error));
        }
        qCDebug(lcEmailContent).noquote() << QStringLiteral("[EMAIL] fresh status fields for %1 invoices: %2")
                                                 .arg(fresh.size())
                                                 .arg(items.join(QStringLiteral(", ")));
    }
    return fresh;
}

// ----- descriptions of the set ---------------------------------------------------------------------

QString EmailContent::_extract_buyer_info() const
{
    if (_invoices.empty())
        return {};
    // NIP and name are trimmed here, while _extract_buyer_short uses them untrimmed. Only the
    // first row is read.
    const QString nip = _invoices.front()->text(InvoiceColumn::buyer_nip).trimmed();
    const QString name = _invoices.front()->text(InvoiceColumn::buyer_name).trimmed();
    QString info;
    if (!nip.isEmpty())
        info = QStringLiteral("NIP ") + nip;
    if (!name.isEmpty())
        info += nip.isEmpty() ? name : QStringLiteral(" — ") + name;
    return info.trimmed();
}

QString EmailContent::_extract_buyer_short() const
{
    if (_invoices.empty())
        return {};
    const QString nip = _invoices.front()->text(InvoiceColumn::buyer_nip);
    const QString name = _invoices.front()->text(InvoiceColumn::buyer_name);
    if (!name.isEmpty() && !nip.isEmpty())
        return QStringLiteral("%1 (NIP: %2)").arg(name, nip);
    return name.isEmpty() ? nip : name;
}

QString EmailContent::_compute_date_range() const
{
    // Dates in neither form take no part in the range.
    std::optional<std::pair<QDate, QString>> earliest, latest;
    // Each date keeps its original text for printing. A later date equal to the current earliest
    // or latest does not replace it, since only strict comparisons win.
    for (const InvoiceRowPtr& row : _invoices) {
        const QString text = row->text(InvoiceColumn::issue_date).left(10);
        if (text.isEmpty())
            continue;
        const auto date = read_issue_date(text);
        if (!date)
            continue;
        if (!earliest || *date < earliest->first)
            earliest.emplace(*date, text);
        if (!latest || *date > latest->first)
            latest.emplace(*date, text);
    }
    // With no readable date the current month is taken from now(), so an injected clock decides
    // it.
    if (!earliest)
        return now().toString(QStringLiteral("yyyy-MM"));
    const QString from = _format_date_pl(earliest->second);
    const QString to = _format_date_pl(latest->second);
    // When every invoice has the same date, the result is that single date with no range.
    return from == to ? from : from + QStringLiteral(" - ") + to;
}

// ----- the body ------------------------------------------------------------------------------------

QString EmailContent::_build_default_body(const QString& recipient_name) const
{
    // The settings and the fresh statuses are read once per body, not once per row.
    const Json statuses = custom_statuses();
    const Json nowa = nowa_status();
    const FreshStatusMap fresh = _fetch_fresh_status_fields();

    const QString cell_style = QStringLiteral("border:1px solid #ccc;padding:5px 8px;text-align:%1;");
    struct Column
    {
        const char* header;
        const char* align;
    };
    // Headers and alignments are in column order, and the cells below must follow the same seven
    // positions.
    static constexpr Column COLUMNS[] = {{"Nr KSeF", "left"},      {"Nr FV", "left"},   {"Sprzed.", "left"},
                                         {"Data wyst.", "center"}, {"Brutto", "right"}, {"Netto", "right"},
                                         {"Statusy", "center"}};

    QString table = QStringLiteral("<table cellpadding=\"5\" cellspacing=\"0\" "
                                   "style=\"border-collapse:collapse;width:100%;font-size:0.88em;\">"
                                   "<thead><tr style=\"background:#f0f0f0;\">");
    for (const Column& c : COLUMNS)
        table += QStringLiteral("<th style=\"%1\">%2</th>")
                     .arg(cell_style.arg(QLatin1String(c.align)), QString::fromUtf8(c.header));
    table += QStringLiteral("</tr></thead><tbody>");

    for (const InvoiceRowPtr& row : _invoices) {
        const QString currency = currency_of(*row);
        QString seller = row->text(InvoiceColumn::seller_name);
        if (seller.isEmpty())
            seller = row->text(InvoiceColumn::seller_nip);
        const QVariant net = row->value(QStringLiteral("amount_net"));
        const QString net_text =
            is_set(net) ? _format_amount_pl(net) + u' ' + currency : QString(); // null, empty or 0: no net
        // The seller is cut to 12 characters before escaping, so the cut never splits an entity;
        // every cell except the status badge is escaped.
        const QString cells[] = {
            escaped(row->text(InvoiceColumn::ksef_number)),
            escaped(row->text(InvoiceColumn::invoice_number)),
            escaped(seller.left(12)),
            escaped(_format_date_pl(row->text(InvoiceColumn::issue_date))),
            escaped(_format_amount_pl(gross_amount(*row)) + u' ' + currency),
            escaped(net_text),
            _build_status_html(status_of(*row, fresh), statuses, nowa),
        };
        table += QStringLiteral("<tr>");
        // The bound of 7 matches the length of both COLUMNS and cells.
        for (int i = 0; i < 7; ++i)
            table += QStringLiteral("<td style=\"%1\">%2</td>")
                         .arg(cell_style.arg(QLatin1String(COLUMNS[i].align)), cells[i]);
        table += QStringLiteral("</tr>");
    }
    table += QStringLiteral("</tbody></table>");

    // The first invoice's buyer is preferred. recipient_name is used only when that row has
    // neither NIP nor name, or when there are no invoices.
    QString who = _extract_buyer_info();
    if (who.isEmpty())
        who = recipient_name;
    // Newlines in the signature become <br/> inside its paragraph.
    QString signature = _config.get_string(setting_key::email_signature);
    if (signature.isEmpty())
        signature = DEFAULT_SIGNATURE;

    const QStringList parts = {
        QStringLiteral("<p>Szanowni Państwo,</p>"),
        QStringLiteral("<p>w załączeniu przesyłamy faktury z Krajowego Systemu e-Faktur (KSeF) wystawione na: "
                       "<b>%1</b>.</p>")
            .arg(escaped(who)),
        QStringLiteral("<p>Lista faktur:</p>"),
        table,
        QStringLiteral("<p>") + signature.split(u'\n').join(QStringLiteral("<br/>")) + QStringLiteral("</p>"),
        get_email_footer(_config),
    };
    // The parts are joined with newlines, which HTML renders as whitespace.
    return parts.join(u'\n');
}

} // namespace mirelund

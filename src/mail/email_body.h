#pragma once
// What an invoice e-mail says about its invoices: the proposed HTML body with a status badge per
// invoice, the descriptions of the buyer and the date range for the subject, and the status texts and
// fresh statuses that the summaries (email_summaries.h) share. No widgets: the compose dialog holds one
// EmailContent over its invoice rows.
#include "invoice_list/invoice_list.h"
#include "utils/json.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <optional>

namespace mirelund {

class ConfigManager;

// The status columns of one invoice, each reduced to whether it is set.
struct StatusFields
{
    std::optional<qint64> custom_status_id; // nothing when unset (null or 0)
    bool printed = false;                   // printed_at set
    bool emailed = false;                   // emailed_at set
    bool error = false;                     // error_at set
};

// KSeF number -> the status columns as the database file holds them now.
using FreshStatusMap = QHash<QString, StatusFields>;

// A custom status as the summaries show it: its name and colour ("#rrggbb").
struct CustomStatusLook
{
    QString name;
    QString color;
};

class EmailContent
{
public:
    using Clock = std::function<QDateTime()>;

    // The rows are the caller's own (the window's list rows); they are read when a body or summary is
    // built, so a PDF path written into them meanwhile is seen. The clock gives the local time (now).
    EmailContent(const ConfigManager& config, QString db_path, InvoiceRows invoices, Clock clock = {});

    const ConfigManager& config() const { return _config; }
    const QString& db_path() const { return _db_path; }
    const InvoiceRows& invoices() const { return _invoices; }
    QDateTime now() const;

    // "YYYY-MM-DD..." -> "DD.MM.YYYY"; any other text cut to its first 10 characters.
    static QString _format_date_pl(const QString& value);
    // "1228.77" or 1228.77 -> "1 228,77"; a text that is no number (a decimal comma included) as it is;
    // null or empty -> "0,00".
    static QString _format_amount_pl(const QVariant& value);
    // The amount in grosze; 0 for null, empty text or a text that is no number (a decimal comma
    // included). Money stays exact: nothing here goes through binary floating point for texts.
    static std::int64_t _safe_amount(const QVariant& value);
    // The gross amount of a row: amount_gross when the row carries one, else amount.
    static QVariant gross_amount(const InvoiceRow& row);
    // The currency of a row; "PLN" when it has none (null).
    static QString currency_of(const InvoiceRow& row);
    // An issue date "DD.MM.YYYY" or "YYYY-MM-DD" as a calendar date; nothing for any other text.
    static std::optional<QDate> read_issue_date(const QString& text);

    // The row's own status columns, replaced by the fresh ones when the map has the invoice.
    static StatusFields status_of(const InvoiceRow& row, const FreshStatusMap& fresh);
    // The custom status of that id in the settings' list, or nothing.
    static std::optional<CustomStatusLook> find_custom_status(const Json& custom_statuses, qint64 id);
    // The NOWA record's name and colour ("NOWA", "#ef4444" where it has none).
    static QString nowa_name(const Json& nowa);
    static QString nowa_color(const Json& nowa);
    // "Błąd"; or the custom status name, "Wydrukowano", "Wysłano" joined by ", "; or the NOWA name.
    static QString _resolve_status_text(const StatusFields& status, const Json& custom_statuses, const Json& nowa);
    // " [span span]": the cross alone in error, else the custom status, tick and envelope, else NOWA.
    static QString _build_status_html(const StatusFields& status, const Json& custom_statuses, const Json& nowa);

    // From the first invoice: "NIP {nip} — {name}", the name or the NIP alone, or empty.
    QString _extract_buyer_info() const;
    // From the first invoice: "{name} (NIP: {nip})", the name or the NIP alone, or empty.
    QString _extract_buyer_short() const;
    // "DD.MM.YYYY" or "{earliest} - {latest}" of the issue dates; the current month "YYYY-MM" without any.
    QString _compute_date_range() const;
    // One query on a connection of its own to the database file; empty (logged) when it fails. In
    // network mode the custom status is the station's own, as the window's table shows it.
    FreshStatusMap _fetch_fresh_status_fields() const;
    // The HTML body: greeting, intro, invoice table with badges, signature, footer.
    QString _build_default_body(const QString& recipient_name) const;

    // The settings' custom status list and the NOWA record ({name "NOWA", color "#ef4444"} when the
    // settings give none).
    Json custom_statuses() const;
    Json nowa_status() const;

private:
    const ConfigManager& _config;
    QString _db_path;
    InvoiceRows _invoices;
    Clock _clock;
};

} // namespace mirelund

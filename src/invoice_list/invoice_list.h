#pragma once
#include "database/invoice_row.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace mirelund {

// The list arithmetic of the invoice table: filtering, sorting, paging, counts and the virtual
// recipients. Pure functions over rows, no widgets.

// The list rows are shared objects: the full list, the KSeF-number index and the filtered list all
// point at the same rows, so an in-place status change shows in all three.
using InvoiceRowPtr = std::shared_ptr<InvoiceRow>;
using InvoiceRows = std::vector<InvoiceRowPtr>;

// Per invoice, the assigned JST recipient: recipient_id, assigned_by, assigned_at, name, nip, email.
using AssignmentMap = QHash<QString, QVariantMap>;

// In-memory keys of a row with a virtual recipient; never stored.
inline const QString VIRTUAL_RECIPIENT_NAME = QStringLiteral("virtual_recipient_name");
inline const QString VIRTUAL_RECIPIENT_NIP = QStringLiteral("virtual_recipient_nip");
inline const QString VIRTUAL_RECIPIENT_ID = QStringLiteral("virtual_recipient_id");

// Wraps the rows of a bulk read (moved, not copied: they keep pointing into the read's text arena).
InvoiceRows share_rows(std::vector<InvoiceRow>&& rows);

// A "DD.MM.YYYY" text (surrounding white space ignored, day and month of one or two digits) read as
// a calendar date, as YYYYMMDD; nothing for anything else.
std::optional<int> parse_pl_date(std::string_view text);

// White space and hyphens removed, the rest lower-cased: "526-10-40 828" -> "5261040828".
QString normalize_nip(const QString& nip);

// "{name} ({nip})" from the trimmed texts, the name alone without a tax ID, empty without a name.
QString recipient_display_text(const QString& name, const QString& nip);

// The recipient entries of the filter bar: the display text of every row with a recipient name,
// newest latest issue date first; equal dates keep the order of first appearance.
QStringList recipient_list_entries(const InvoiceRows& rows);

// What a row must pass; an empty text sets no criterion. Dates are "DD.MM.YYYY".
struct InvoiceFilter
{
    QString stats_filter = QStringLiteral("all"); // a status filter value ("new", "printed", "custom_3"...)
    QString date_from;
    QString date_to;
    QString number;
    QString kontrahent;
    QString nip;
    QString recipient_mode = QStringLiteral("normal"); // "normal", "no_recipient", "exact_recipient"
    QString active_nip;
};

// The rows that pass every criterion, in input order (the same row objects).
InvoiceRows filter_invoices(const InvoiceRows& invoices, const InvoiceFilter& filter);

// Sorts in place on the key, stably in both directions (equal keys keep their input order also when
// descending). Dates, amounts and the printed flag sort by value, every other key as lower-cased text
// by code point. A null or empty key leaves the list as it is.
void sort_invoices(InvoiceRows& invoices, const QString& column_key, bool ascending = true);

struct InvoicePage
{
    InvoiceRows rows;
    int page_count = 1;
    int page = 1; // the page asked for, clamped to 1..page_count
};
// One page (1-based) of page_size rows; page_size 0 or less gives all rows on one page.
InvoicePage paginate(const InvoiceRows& invoices, int page, int page_size);

// Puts the assigned JST recipient on rows whose XML names no recipient, and takes it off rows that
// have an XML recipient or no assignment any more. An empty map changes nothing.
void merge_virtual_assignments(InvoiceRows& invoices, const AssignmentMap& assignments);

// The counts of the status cards: every row, the printed ones and the rest ("new").
struct InvoiceCounts
{
    int total = 0;
    int printed = 0;
    int fresh = 0;
};
InvoiceCounts count_invoices(const InvoiceRows& invoices);

// Table column -> row key that sorting uses (the tick-box column has none).
const QMap<int, QString>& COLUMN_SORT_KEYS();

// The packed StatusFlags of a status cell: printed 1, e-mailed 2, error 4, custom status id << 3.
int status_flags(const InvoiceRow& row);

// The text of a row's column or in-memory key ("" for null or absent).
QString row_text(const InvoiceRow& row, const QString& key);

// Display form of a KSeF number: more than 13 characters become the first 4, " : ", the last 8.
QString _shorten_ksef_number(const QString& number);

} // namespace mirelund

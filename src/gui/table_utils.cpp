/*
 * Helpers for the invoice table. One parses dd.mm.yyyy dates strictly into a sortable integer.
 * Another moves plain rows into shared pointers. A third lists the distinct recipients, ordered by
 * the newest issue date each one appears with.
 */
#include "gui/table_utils.h"

#include <QDate>
#include <QHash>
#include <algorithm>

namespace mirelund {

namespace {

std::string_view trimmed(std::string_view s)
{
    // Trims the six ASCII whitespace characters only; other characters stay and make the date
    // parse fail.
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<int> parse_pl_date(std::string_view text)
{
    const std::string_view s = trimmed(text);
    int parts[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int part = 0;
    for (char c : s) {
        if (c == '.') {
            if (++part > 2)
                return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            // Day and month take one or two digits and the year takes exactly four. An extra
            // digit, or a third dot, fails at once.
            if (++digits[part] > (part == 2 ? 4 : 2))
                return std::nullopt;
            parts[part] = parts[part] * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    // Requires exactly two dots and a non-empty day and month, so "5.1." and "5.1" are rejected.
    if (part != 2 || digits[0] == 0 || digits[1] == 0 || digits[2] != 4)
        return std::nullopt;
    // Rejects calendar-impossible dates such as 31.02.2026.
    if (!QDate::isValid(parts[2], parts[1], parts[0]))
        return std::nullopt;
    // " 5.01.2026 " gives parts 5, 1 and 2026, hence 20260105, so a later date always gives a
    // larger number.
    return parts[2] * 10000 + parts[1] * 100 + parts[0];
}

InvoiceRows share_rows(std::vector<InvoiceRow>&& rows)
{
    InvoiceRows shared;
    shared.reserve(rows.size());
    for (InvoiceRow& r : rows)
        shared.push_back(std::make_shared<InvoiceRow>(std::move(r)));
    // Every element was moved out, so the source is emptied and its memory released.
    rows.clear();
    rows.shrink_to_fit();
    return shared;
}

QStringList recipient_list_entries(const InvoiceRows& rows)
{
    struct Entry
    {
        QString text;
        int latest; // -1: no readable date, older than every real one
    };
    std::vector<Entry> entries;
    QHash<QString, size_t> position;
    for (const InvoiceRowPtr& r : rows) {
        const QString name = r->text(InvoiceColumn::recipient_name).trimmed();
        if (name.isEmpty())
            continue;
        const QString nip = r->text(InvoiceColumn::recipient_nip).trimmed();
        // The same name with different NIPs gives separate entries, such as "Firma (123)" and
        // "Firma (456)".
        const QString text = nip.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, nip);
        // An unreadable or empty date becomes -1 and never raises an entry's latest date.
        const int date = parse_pl_date(r->view(InvoiceColumn::issue_date)).value_or(-1);
        const auto it = position.constFind(text);
        if (it == position.constEnd()) {
            position.insert(text, entries.size());
            entries.push_back({text, date});
        } else if (date > entries[*it].latest) {
            entries[*it].latest = date;
        }
    }
    // The stable sort keeps first-seen order among equal dates, so entries without a date stay in
    // row order at the end.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.latest > b.latest; });
    QStringList result;
    result.reserve(static_cast<qsizetype>(entries.size()));
    for (const Entry& e : entries)
        result << e.text;
    return result;
}

} // namespace mirelund

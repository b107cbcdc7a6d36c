/*
 * Keeps the table's list state: set_rows replaces the full list and rebuilds the KSeF-number
 * index, and filter() recomputes the filtered rows from the full list and re-sorts only those.
 * set_sort and toggle_sort only record the column and direction, so filter() or sort() must follow
 * before the order changes. Counts read the full list, not the filtered one.
 */
#include "invoice_list/invoice_list_model.h"

namespace mirelund {

void InvoiceListModel::set_rows(InvoiceRows rows)
{
    _all = std::move(rows);
    _index.clear();
    _index.reserve(static_cast<qsizetype>(_all.size()));
    // With duplicate KSeF numbers, insert overwrites, so the index keeps the later row.
    for (const InvoiceRowPtr& r : _all)
        _index.insert(r->ksef_number(), r);
}

void InvoiceListModel::clear()
{
    _all.clear();
    _index.clear();
}

void InvoiceListModel::merge_assignments(const AssignmentMap& assignments)
{
    merge_virtual_assignments(_all, assignments);
}

void InvoiceListModel::filter(const InvoiceFilter& criteria)
{
    _criteria = criteria;
    _filtered = filter_invoices(_all, _criteria);
    _page = 1;
    sort();
}

void InvoiceListModel::set_sort(std::optional<int> column, bool ascending)
{
    _sort_column = column;
    _sort_ascending = ascending;
}

void InvoiceListModel::toggle_sort(int column)
{
    if (_sort_column == column) {
        _sort_ascending = !_sort_ascending;
    } else {
        _sort_column = column;
        _sort_ascending = true;
    }
}

void InvoiceListModel::sort()
{
    // No column, or one without a sort key such as the tick-box column, leaves the filter order.
    if (_sort_column && COLUMN_SORT_KEYS().contains(*_sort_column))
        sort_invoices(_filtered, COLUMN_SORT_KEYS().value(*_sort_column), _sort_ascending);
}

void InvoiceListModel::set_page_size(int size)
{
    _page_size = size;
    _page = 1;
}

InvoiceRows InvoiceListModel::nip_context(const QString& active_nip) const
{
    // A blank or white-space-only tax ID selects every loaded row.
    if (active_nip.trimmed().isEmpty())
        return _all;
    InvoiceFilter f;
    f.active_nip = active_nip;
    return filter_invoices(_all, f);
}

bool InvoiceListModel::is_status_dependent() const
{
    static const QStringList status_filters{"new", "printed", "emailed", "not_printed", "not_emailed"};
    const QString& status = _criteria.stats_filter;
    return status_filters.contains(status) || status.startsWith(QLatin1String("custom_")) ||
           (_sort_column && COLUMN_SORT_KEYS().value(*_sort_column) == QLatin1String("printed_at"));
}

} // namespace mirelund

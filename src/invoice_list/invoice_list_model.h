#pragma once
// The invoice list as the table shows it, without widgets: every loaded row with its KSeF-number
// index, the filter criteria, the sort column and direction, the page size and page, and the counts.
// Built on the free functions of invoice_list.h.
#include "invoice_list/invoice_list.h"

#include <QHash>
#include <QString>
#include <optional>

namespace mirelund {

class InvoiceListModel
{
public:
    // The whole list and its index; the filtered rows stay as they were until the next filter().
    void set_rows(InvoiceRows rows);
    void clear();
    const InvoiceRows& all_rows() const { return _all; }
    // The loaded row of an invoice (shared with the lists), null when not loaded.
    InvoiceRowPtr find(const QString& ksef_number) const { return _index.value(ksef_number); }
    qsizetype index_size() const { return _index.size(); }
    // Puts the assigned JST recipients on the loaded rows (merge_virtual_assignments).
    void merge_assignments(const AssignmentMap& assignments);

    // Filters the full list with the criteria, goes to page 1 and sorts.
    void filter(const InvoiceFilter& criteria);
    const InvoiceFilter& criteria() const { return _criteria; }
    // The status filter in use ("all", "new", "printed", "custom_3", ...).
    const QString& status_filter() const { return _criteria.stats_filter; }
    void set_status_filter(const QString& status) { _criteria.stats_filter = status; }
    const InvoiceRows& filtered_rows() const { return _filtered; }

    // A table column (COLUMN_SORT_KEYS) or none; sort() applies it.
    void set_sort(std::optional<int> column, bool ascending);
    // A header click: the same column flips the direction, another one sorts it ascending.
    void toggle_sort(int column);
    std::optional<int> sort_column() const { return _sort_column; }
    bool sort_ascending() const { return _sort_ascending; }
    void sort();

    int page() const { return _page; }
    int page_size() const { return _page_size; }
    void set_page(int page) { _page = page; }
    // A new page size starts again on page 1.
    void set_page_size(int size);
    InvoicePage current_page() const { return paginate(_filtered, _page, _page_size); }

    // The rows of the active tax ID (every row when none is active).
    InvoiceRows nip_context(const QString& active_nip) const;
    // The counts of the cards over the rows of the active tax ID.
    InvoiceCounts counts(const QString& active_nip) const { return count_invoices(nip_context(active_nip)); }
    // Whether a status change can move rows in or out of view or reorder them: a status filter or
    // the sort on the status column.
    bool is_status_dependent() const;

private:
    InvoiceRows _all;
    QHash<QString, InvoiceRowPtr> _index;
    InvoiceRows _filtered;
    InvoiceFilter _criteria;
    std::optional<int> _sort_column;
    bool _sort_ascending = true;
    int _page = 1;
    int _page_size = 50;
};

} // namespace mirelund

#pragma once
// What the parts of the window read and ask of the invoice list: its rows on the current page, the
// cached invoices and the reload.
#include "invoice_list/invoice_list.h"

#include <QList>
#include <QString>

namespace mirelund {

class InvoiceListView
{
public:
    virtual ~InvoiceListView() = default;

    // The full KSeF number of a table row of the current page; empty for a row without one.
    virtual QString _get_ksef_number(int row) const = 0;
    // The first fully selected row in selection order; -1 without one.
    virtual int first_selected_row() const = 0;
    // Ticked rows when any, else the highlighted ones; ascending.
    virtual QList<int> _context_row_set() const = 0;
    // The cached row of an invoice (shared with the list), null when not loaded.
    virtual InvoiceRowPtr cached_row(const QString& ksef_number) const = 0;
    // The rows that pass the filters, in their sort order.
    virtual const InvoiceRows& filtered_rows() const = 0;
    // The tax ID the selector shows when it is in use; empty otherwise.
    virtual QString _active_nip() const = 0;
    // Reloads every invoice from the store, then filters, sorts and shows page 1.
    virtual void _refresh_data() = 0;
    // The counts of the cards and the status bar.
    virtual void _update_status() = 0;
};

} // namespace mirelund

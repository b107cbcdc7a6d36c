#pragma once
#include "database/invoice_row.h"

#include <QStringList>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace mirelund {

// The list rows are shared objects: the full list, the KSeF-number index and the filtered list all
// point at the same rows, so an in-place status change shows in all three.
using InvoiceRowPtr = std::shared_ptr<InvoiceRow>;
using InvoiceRows = std::vector<InvoiceRowPtr>;

// Wraps the rows of a bulk read (moved, not copied: they keep pointing into the read's text arena).
InvoiceRows share_rows(std::vector<InvoiceRow>&& rows);

// A "DD.MM.YYYY" text (surrounding white space ignored, day and month of one or two digits) read as
// a calendar date, as YYYYMMDD; nothing for anything else.
std::optional<int> parse_pl_date(std::string_view text);

// The recipient entries of the filter bar: "{name} ({nip})" (the name alone without a tax ID) of
// every row with a recipient name, newest latest issue date first; equal dates keep the order of
// first appearance.
QStringList recipient_list_entries(const InvoiceRows& rows);

} // namespace mirelund

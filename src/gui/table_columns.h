/*
 * Fixes the invoice table's column indexes and header labels. Each label sits at the index of its
 * enum column, and TABLE_COLUMN_COUNT, placed after the last column, equals the 14 labels.
 */
#pragma once
#include <QStringList>

namespace mirelund {

// Columns of the invoice table.
enum : int {
    COL_CHECKBOX = 0,
    COL_KSEF_NUMBER,
    COL_INVOICE_NUMBER,
    COL_ISSUE_DATE,
    COL_PAYMENT_DATE,
    COL_AMOUNT_NET,
    COL_AMOUNT_GROSS,
    COL_CURRENCY,
    COL_SELLER,
    COL_BUYER,
    COL_BUYER_NIP,
    COL_RECIPIENT,
    COL_RECIPIENT_NIP,
    COL_STATUS,
    TABLE_COLUMN_COUNT
};

inline const QStringList& TABLE_HEADER_LABELS()
{
    // Built once on the first call and returned by reference afterwards.
    static const QStringList labels = {"☐",         "Nr KSeF",     "Nr Faktury", "Data wyst.", "Termin płat.",
                                       "Netto",     "Brutto",      "Waluta",     "Sprzedawca", "Nabywca",
                                       "NIP Nabywcy", "Odbiorca", "NIP Odb.",   "Status"};
    return labels;
}

} // namespace mirelund

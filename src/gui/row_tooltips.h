#pragma once
// Rich-text tooltips of a row's cells in the invoice table; every invoice text in them is escaped.
#include "database/invoice_row.h"
#include "gui/themes.h"

#include <QString>
#include <functional>

namespace mirelund {

QString row_summary_tooltip(const InvoiceRow& row, const ThemePalette& palette);
QString ksef_number_tooltip(const QString& number);
// custom_status_name: the name of an existing custom status with that id, or empty.
QString status_tooltip(const InvoiceRow& row, const std::function<QString(int id)>& custom_status_name);

} // namespace mirelund

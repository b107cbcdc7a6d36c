#pragma once
// Cell texts for files that spreadsheets open (CSV exports, XLSX summaries).
#include <QChar>
#include <QString>

namespace mirelund {

// '=', '+', '-' or '@': a spreadsheet runs a cell beginning with one of these as a formula.
bool is_formula_start(QChar c);

// A cell a spreadsheet would run as a formula gets a leading single quote, so it stays text; any
// other cell comes back unchanged.
QString guard_formula_cell(const QString& cell);

// Undoes guard_formula_cell on a cell read back from a file.
QString unguard_formula_cell(const QString& cell);

// One CSV field: enclosed in double quotes, with inner quotes doubled, when it holds the separator, a
// double quote, CR or LF; otherwise as it is.
QString csv_field(const QString& cell, QChar separator);

} // namespace mirelund

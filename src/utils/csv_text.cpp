/*
 * Prepares spreadsheet cell texts: formula-like cells get a leading quote that reading back
 * strips, and CSV fields are quoted only when needed.
 */
#include "utils/csv_text.h"

namespace mirelund {

bool is_formula_start(QChar c)
{
    return c == u'=' || c == u'+' || c == u'-' || c == u'@';
}

QString guard_formula_cell(const QString& cell)
{
    if (!cell.isEmpty() && is_formula_start(cell.front()))
        return u'\'' + cell;
    return cell;
}

QString unguard_formula_cell(const QString& cell)
{
    // Both the quote and a following formula character are required, so "'abc" comes back whole.
    if (cell.size() >= 2 && cell.front() == u'\'' && is_formula_start(cell[1]))
        return cell.mid(1);
    return cell;
}

QString csv_field(const QString& cell, QChar separator)
{
    if (!cell.contains(separator) && !cell.contains(u'"') && !cell.contains(u'\r') && !cell.contains(u'\n'))
        return cell;
    QString quoted = cell;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace mirelund

/*
 * Helpers shared by the record managers: the store's clock as text, NULL-aware column reading and
 * sorting of engine error codes.
 */
#include "database/record_manager.h"

#include "utils/time_text.h"

#include <sqlite3.h>

namespace mirelund {

QString RecordManager::_now_text() const
{
    return local_iso_text(_db->now());
}

QString column_text(const Statement& st, int column)
{
    if (st.is_null(column))
        return QString();
    const QString text = st.text(column);
    // A non-NULL column whose text arrives null becomes empty text, so only NULL reads as a null
    // QString.
    return text.isNull() ? QStringLiteral("") : text;
}

bool RecordManager::_is_constraint(const DbStatus& status)
{
    // The low byte is the primary code, so SQLITE_CONSTRAINT_UNIQUE masks to SQLITE_CONSTRAINT.
    return !status.success && (status.code & 0xff) == SQLITE_CONSTRAINT;
}

bool RecordManager::_is_constraint(const SqliteError& error)
{
    return error.code() == SQLITE_CONSTRAINT;
}

bool RecordManager::_is_unique_violation(const DbStatus& status)
{
    // Compares the full extended code, so NOT NULL or CHECK failures do not count.
    return !status.success && (status.code == SQLITE_CONSTRAINT_UNIQUE || status.code == SQLITE_CONSTRAINT_PRIMARYKEY);
}

} // namespace mirelund

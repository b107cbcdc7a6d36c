/*
 * Reads every row of the invoices table from the SQLite file at _path into shared column-name
 * maps. It opens a read-only connection on each call and closes it on every return path. A missing
 * file or a missing table gives an empty successful result. An open, prepare or step failure gives
 * success false, the SQLite message in error, and no rows.
 */
#include "gui/main_window/invoice_store.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace mirelund {

InvoiceLoadResult SqliteInvoiceReader::get_all_invoices()
{
    InvoiceLoadResult result;
    if (!QFileInfo::exists(_path))
        return result; // a new installation has no file yet: an empty list
    sqlite3* db = nullptr;
    // fail clears rows, so a read that broke part-way never returns a partial list.
    auto fail = [&](const char* what) {
        result.success = false;
        result.error = QString::fromUtf8(what);
        result.rows.clear();
        return result;
    };
    if (sqlite3_open_v2(_path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        QString err = QString::fromUtf8(db ? sqlite3_errmsg(db) : "cannot open database");
        sqlite3_close(db);
        result.success = false;
        result.error = err;
        return result;
    }
    // Waits up to five seconds on a locked database before a statement fails as busy, which
    // matters when another process writes the same file.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM invoices", -1, &st, nullptr) != SQLITE_OK) {
        // A file without the table (or without created_at) is an empty store, not a failure.
        const QString err = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        if (err.contains(QLatin1String("no such")))
            return result;
        return fail(err.toUtf8().constData());
    }
    const int n = sqlite3_column_count(st);
    std::vector<QString> names;
    for (int i = 0; i < n; ++i)
        names.push_back(QString::fromUtf8(sqlite3_column_name(st, i))); // shared by every row's keys
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto row = std::make_shared<QVariantMap>();
        for (int i = 0; i < n; ++i) {
            // Integers become qint64 and NULL becomes an invalid QVariant. Every other storage
            // type (text, real, blob) is read as UTF-8 text of its byte length, so a real column
            // arrives as text.
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_NULL:
                row->insert(names[static_cast<size_t>(i)], QVariant());
                break;
            case SQLITE_INTEGER:
                row->insert(names[static_cast<size_t>(i)], QVariant::fromValue(sqlite3_column_int64(st, i)));
                break;
            default:
                row->insert(names[static_cast<size_t>(i)],
                            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                              sqlite3_column_bytes(st, i)));
            }
        }
        result.rows.push_back(std::move(row));
    }
    // Anything other than SQLITE_DONE ended the loop early. The message is copied before finalize
    // and close, because those free the connection that owns it.
    if (rc != SQLITE_DONE) {
        const QByteArray err = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return fail(err.constData());
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

} // namespace mirelund

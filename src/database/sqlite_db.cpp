/*
 * Wraps the SQLite C interface: SqliteDb owns one connection and Statement owns one prepared
 * statement on it. Every failing engine call becomes a SqliteError carrying the primary code, the
 * extended code and the engine's message. A Statement is prepared, bound, stepped until step
 * returns false and finalized in its destructor; columns are read only while the last step gave a
 * row. Connections open with extended result codes on, which is why the primary code is taken from
 * the low byte.
 */
#include "database/sqlite_db.h"

#include <sqlite3.h>

#include <QFile>
#include <QStringList>

namespace mirelund {

namespace {

std::string message_of(sqlite3* db, int rc)
{
    // The connection's own message comes first; with no connection, or an empty message, the
    // generic text of the code is used.
    if (db) {
        const char* msg = sqlite3_errmsg(db);
        if (msg && *msg)
            return msg;
    }
    return sqlite3_errstr(rc);
}

[[noreturn]] void throw_error(sqlite3* db, int rc)
{
    // rc & 0xff drops the extended part, so 2067 (SQLITE_CONSTRAINT_UNIQUE) becomes 19
    // (SQLITE_CONSTRAINT).
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    throw SqliteError(rc & 0xff, extended, message_of(db, rc));
}

} // namespace

std::string sql_placeholders(int n, int start)
{
    std::string s;
    // For n = 3 and start = 2 this gives "?2, ?3, ?4"; six bytes each cover the separator and up
    // to three digits.
    s.reserve(static_cast<size_t>(n) * 6);
    for (int i = 0; i < n; ++i) {
        if (i)
            s.append(", ");
        s.push_back('?');
        s.append(std::to_string(start + i));
    }
    return s;
}

SqliteError::SqliteError(int code, int extended_code, const std::string& message)
    : std::runtime_error(message), _code(code), _extended(extended_code)
{
}

bool SqliteError::is_locked() const
{
    return _code == SQLITE_BUSY || _code == SQLITE_LOCKED;
}

// --- Statement -------------------------------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : _db(db)
{
    // A closed connection is reported as misuse instead of being passed to the engine.
    if (!db)
        throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, "connection is closed");
    // The explicit length lets the view be unterminated; only the first statement in sql is
    // prepared and any rest is ignored.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &_stmt, nullptr);
    if (rc != SQLITE_OK)
        throw_error(db, rc);
}

Statement::~Statement()
{
    if (_stmt)
        sqlite3_finalize(_stmt);
}

Statement::Statement(Statement&& other) noexcept : _db(other._db), _stmt(other._stmt)
{
    // Leaves the source without a statement, so only the new owner finalizes it.
    other._stmt = nullptr;
}

void Statement::_fail(int rc) const
{
    throw_error(_db, rc);
}

Statement& Statement::bind(int index, const QString& value)
{
    if (value.isNull())
        return bind_null(index);
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes the engine copy the bytes, which is needed because utf8 is destroyed
    // when this returns.
    const int rc = sqlite3_bind_text(_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        _fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view utf8)
{
    const int rc = sqlite3_bind_text(_stmt, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        _fail(rc);
    return *this;
}

Statement& Statement::bind(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(_stmt, index, value);
    if (rc != SQLITE_OK)
        _fail(rc);
    return *this;
}

Statement& Statement::bind(int index, const QVariant& value)
{
    // An invalid or null variant binds NULL.
    if (!value.isValid() || value.isNull())
        return bind_null(index);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Bool:
        // Int, LongLong, UInt and Bool bind as integers, true as 1; every other type, doubles
        // included, binds as its text.
        return bind(index, value.toLongLong());
    default:
        return bind(index, value.toString());
    }
}

Statement& Statement::bind_null(int index)
{
    const int rc = sqlite3_bind_null(_stmt, index);
    if (rc != SQLITE_OK)
        _fail(rc);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other code resets the statement before throwing, so it can be stepped again after the
    // error.
    sqlite3_reset(_stmt);
    _fail(rc);
}

void Statement::exec()
{
    // Runs the statement to completion and discards any rows.
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(_stmt);
    // Clearing the bindings too leaves every parameter NULL until it is bound again.
    sqlite3_clear_bindings(_stmt);
}

int Statement::column_count() const
{
    return sqlite3_column_count(_stmt);
}

bool Statement::is_null(int column) const
{
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

std::string_view Statement::view(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    // NULL gives an empty view; the text stays valid until the next step, reset or finalize of
    // this statement.
    if (!text)
        return {};
    return {text, static_cast<size_t>(sqlite3_column_bytes(_stmt, column))};
}

std::optional<std::string_view> Statement::view_or_null(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    if (!text) {
        // A NULL pointer is also how the engine reports running out of memory.
        if (sqlite3_errcode(_db) == SQLITE_NOMEM)
            throw SqliteError(SQLITE_NOMEM, SQLITE_NOMEM, "out of memory");
        return std::nullopt;
    }
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(_stmt, column)));
}

QString Statement::text(int column) const
{
    if (is_null(column))
        return QString();
    const std::string_view v = view(column);
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

qint64 Statement::int64(int column) const
{
    return sqlite3_column_int64(_stmt, column);
}

QVariant Statement::value(int column) const
{
    switch (sqlite3_column_type(_stmt, column)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return QVariant(int64(column));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(_stmt, column));
    default:
        return QVariant(text(column));
    }
}

QString Statement::column_name(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(_stmt, column));
}

// --- SqliteDb --------------------------------------------------------------------------------------

std::unique_ptr<SqliteDb> SqliteDb::open(const QString& path, int busy_timeout_ms, OpenMode mode)
{
    sqlite3* db = nullptr;
    // FULLMUTEX makes the engine serialize calls that reach one connection from several threads.
    int flags = SQLITE_OPEN_FULLMUTEX;
    switch (mode) {
    case OpenMode::create:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::read_write:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::read_only:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = message_of(db, rc);
        const int extended = db ? sqlite3_extended_errcode(db) : rc;
        // The engine can hand back a handle even when opening fails, so it is closed here; closing
        // a null handle does nothing.
        sqlite3_close_v2(db);
        throw SqliteError(rc & 0xff, extended, msg);
    }
    // Extended codes let callers tell a unique violation from other constraint failures.
    sqlite3_extended_result_codes(db, 1);
    // A locked database is retried for up to busy_timeout_ms before SQLITE_BUSY is reported.
    sqlite3_busy_timeout(db, busy_timeout_ms);
    return std::unique_ptr<SqliteDb>(new SqliteDb(db));
}

SqliteDb::~SqliteDb()
{
    sqlite3_close_v2(_db);
}

void SqliteDb::exec(std::string_view sql)
{
    char* err = nullptr;
    const std::string text(sql);
    // sqlite3_exec runs each statement in the text in turn and stops at the first error.
    const int rc = sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        // The message is copied into msg before the engine's buffer is freed.
        sqlite3_free(err);
        throw SqliteError(rc & 0xff, sqlite3_extended_errcode(_db), msg);
    }
}

QString SqliteDb::query_text(std::string_view sql)
{
    Statement st = prepare(sql);
    return st.step() ? st.text(0) : QString();
}

qint64 SqliteDb::query_int(std::string_view sql, qint64 fallback)
{
    Statement st = prepare(sql);
    // No row and a NULL first column both give the fallback.
    return st.step() && !st.is_null(0) ? st.int64(0) : fallback;
}

qint64 SqliteDb::changes() const
{
    // Counts the rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
    return sqlite3_changes64(_db);
}

qint64 SqliteDb::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(_db);
}

bool SqliteDb::in_transaction() const
{
    // Autocommit is off exactly while a transaction is open.
    return sqlite3_get_autocommit(_db) == 0;
}

void SqliteDb::set_busy_timeout(int ms)
{
    sqlite3_busy_timeout(_db, ms);
}

QStringList SqliteDb::column_names(const QString& table)
{
    // Table names come from our own code only, never from outside input.
    Statement st = prepare("SELECT name FROM pragma_table_info(?1)");
    // The table name is bound, not spliced into the SQL; an unknown table gives an empty list.
    st.bind(1, table);
    QStringList names;
    while (st.step())
        names << st.text(0);
    return names;
}

void SqliteDb::add_missing_columns(const QString& table,
                                   const std::vector<std::pair<const char*, const char*>>& columns)
{
    QStringList present = column_names(table);
    for (const auto& [name, type] : columns) {
        if (present.contains(QLatin1StringView(name)))
            continue;
        try {
            // Table and column names cannot be bound, so they are spliced into the ALTER text.
            exec("ALTER TABLE " + table.toStdString() + " ADD COLUMN " + name + " " + type);
        } catch (const SqliteError&) {
            // Only a column that exists by now (another station won the race) is harmless.
            present = column_names(table);
            if (!present.contains(QLatin1StringView(name)))
                throw;
            continue;
        }
        // Recording the name keeps a repeated entry in columns from being added twice.
        present << QLatin1StringView(name);
    }
}

void SqliteDb::backup(SqliteDb& source, SqliteDb& destination)
{
    sqlite3_backup* b = sqlite3_backup_init(destination._db, "main", source._db, "main");
    if (!b)
        throw_error(destination._db, sqlite3_errcode(destination._db));
    // A busy source or destination is retried for a few seconds; a copy is always all or nothing.
    int rc = sqlite3_backup_step(b, -1);
    // Up to 50 retries 100 ms apart, about five seconds in all; a step of -1 copies every page at
    // once.
    for (int attempt = 0; (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && attempt < 50; ++attempt) {
        sqlite3_sleep(100);
        rc = sqlite3_backup_step(b, -1);
    }
    // finish always runs so that the backup object is released; a step error is thrown ahead of
    // any finish error.
    const int finish_rc = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        throw SqliteError(rc & 0xff, rc, sqlite3_errstr(rc));
    if (finish_rc != SQLITE_OK)
        throw_error(destination._db, finish_rc);
}

} // namespace mirelund

#pragma once
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace mirelund {

// An engine error with its result codes. It stays inside the database layer: every public
// operation of the stores turns it into a result (DbStatus) before it leaves.
class SqliteError : public std::runtime_error
{
public:
    SqliteError(int code, int extended_code, const std::string& message);

    int code() const { return _code; }
    int extended_code() const { return _extended; }
    // SQLITE_BUSY or SQLITE_LOCKED: another connection holds the lock.
    bool is_locked() const;

private:
    int _code;
    int _extended;
};

// "?start, ?start+1, ..." for an IN list of n keys.
std::string sql_placeholders(int n, int start);

// One prepared statement; finalised with the object.
class Statement
{
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // Binding indexes start at 1. A null QString binds NULL.
    Statement& bind(int index, const QString& value);
    Statement& bind(int index, std::string_view utf8);
    Statement& bind(int index, qint64 value);
    Statement& bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
    Statement& bind(int index, const QVariant& value);
    Statement& bind_null(int index);

    // True while a row is available; false once the statement is done.
    bool step();
    // Runs to completion (for statements without rows).
    void exec();
    void reset();

    int column_count() const;
    bool is_null(int column) const;
    QString text(int column) const;
    std::string_view view(int column) const;
    // The text of a column, or nothing for NULL (one engine call fewer than is_null + view).
    std::optional<std::string_view> view_or_null(int column) const;
    qint64 int64(int column) const;
    QVariant value(int column) const;
    QString column_name(int column) const;

    sqlite3_stmt* handle() const { return _stmt; }

private:
    [[noreturn]] void _fail(int rc) const;
    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
};

// RAII handle of one sqlite3 connection. Opened in serialized mode, so a handle may be closed
// from another thread once its owner no longer uses it.
class SqliteDb
{
public:
    enum class OpenMode { create, read_write, read_only };
    static std::unique_ptr<SqliteDb> open(const QString& path, int busy_timeout_ms, OpenMode mode = OpenMode::create);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    void exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(_db, sql); }
    // First column of the first row as text, null when there is no row.
    QString query_text(std::string_view sql);
    qint64 query_int(std::string_view sql, qint64 fallback = 0);

    qint64 changes() const;
    qint64 last_insert_rowid() const;
    bool in_transaction() const;
    void set_busy_timeout(int ms);
    QStringList column_names(const QString& table);
    // Adds the listed columns ("name", "declared type") that the table lacks, in list order. A column
    // that another connection added a moment earlier is fine; any other failure is thrown.
    // Table names and types are constants of our own code.
    void add_missing_columns(const QString& table, const std::vector<std::pair<const char*, const char*>>& columns);

    // Copies the whole main database of source into destination through the online backup API.
    static void backup(SqliteDb& source, SqliteDb& destination);

    sqlite3* handle() const { return _db; }

private:
    explicit SqliteDb(sqlite3* db) : _db(db) {}
    sqlite3* _db = nullptr;
};

} // namespace mirelund

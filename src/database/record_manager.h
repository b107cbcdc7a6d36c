#pragma once
#include "database/db_manager.h"
#include "database/sqlite_db.h"

#include <QString>
#include <memory>
#include <utility>

namespace mirelund {

// Text of a column, empty text kept apart from null.
QString column_text(const Statement& st, int column);

// What the JST recipient, assignment and e-mail log managers share: they work through a
// DatabaseManager, either the caller's (sharing its connections and writer) or one of their own on a
// file path, which creates or migrates the whole schema and lives as long as the manager.
// Engine errors never leave a manager as exceptions; they come back as the result's error.
class RecordManager
{
public:
    DatabaseManager& database() const { return *_db; }
    // Outcome of opening a store of our own (always success when sharing the caller's).
    const DbStatus& open_status() const { return _db->init_status(); }

protected:
    explicit RecordManager(DatabaseManager& db) : _db(&db) {}
    explicit RecordManager(const QString& db_path)
        : _owned(std::make_unique<DatabaseManager>(db_path)), _db(_owned.get())
    {
    }
    ~RecordManager() = default;
    RecordManager(const RecordManager&) = delete;
    RecordManager& operator=(const RecordManager&) = delete;

    // Runs a read on the calling thread's connection; body(SqliteDb&) returns the value.
    template <class T, class Body> DbResult<T> _read(Body&& body) const
    {
        DbResult<T> result;
        try {
            ConnectionLease lease = _db->_get_connection();
            result.value = body(*lease);
        } catch (const SqliteError& e) {
            static_cast<DbStatus&>(result) = DbStatus::from(e);
        }
        return result;
    }

    // Runs body(SqliteDb&) in one write transaction of the store; its value counts only once committed.
    template <class T, class Body> DbResult<T> _write(Body&& body) const
    {
        DbResult<T> result;
        T value{};
        static_cast<DbStatus&>(result) = _db->_write_transaction([&](SqliteDb& db) { value = body(db); });
        if (result.success)
            result.value = std::move(value);
        return result;
    }

    // Local ISO time of the store's clock, the form of updated_at and assigned_at.
    QString _now_text() const;

    // The engine refused a row for a constraint (SQLITE_CONSTRAINT and its extended codes).
    static bool _is_constraint(const DbStatus& status);
    static bool _is_constraint(const SqliteError& error);
    static bool _is_unique_violation(const DbStatus& status);

private:
    std::unique_ptr<DatabaseManager> _owned;
    DatabaseManager* _db;
};

} // namespace mirelund

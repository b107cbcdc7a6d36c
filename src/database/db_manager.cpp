/*
 * Implements the store object of one SQLite file, whose connections are cached per thread in
 * `t_connections` under this store's unique `_store_id`. A `ConnectionLease` locks the
 * connection's recursive mutex for as long as it is in use, so `close_all` can wait for each user
 * before resetting the handle. `close_all` also bumps `_generation`, so every thread's cached
 * entry is seen as stale and reopened on its next `_get_connection`. `_write_transaction` wraps a
 * body in `BEGIN IMMEDIATE` … `COMMIT`; on network files it retries a locked `BEGIN` with doubling
 * sleeps. Callbacks, sleeper and clock are copied under `_state_lock` and then called outside it.
 */
#include "database/db_manager.h"

#include "platform/platform_paths.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <thread>
#include <unordered_map>

namespace mirelund {

Q_LOGGING_CATEGORY(lcDatabase, "Mirelund.database")

namespace {

constexpr int LOCAL_BUSY_TIMEOUT_MS = 5000;
// The value a network connection's busy time-out is put back to after a transaction that overrode
// it.
constexpr int NETWORK_BUSY_TIMEOUT_MS = 3000;

// Starts at 1 and is incremented atomically per store, so two stores never share a per-thread map
// entry.
std::atomic<quint64> g_next_store_id{1};

QString text_or_none(const QString& s)
{
    // Only a null text becomes "None"; an empty but non-null text is logged as it is.
    return s.isNull() ? QStringLiteral("None") : s;
}

} // namespace

// One thread's connection of one store. `use` is held by every lease, so close_all never closes a
// connection while its thread works with it.
class DbConnection
{
public:
    std::recursive_mutex use;
    std::unique_ptr<SqliteDb> db;
    // Matched against the store's `_generation`; a connection opened before the last `close_all`
    // no longer matches and is replaced.
    quint64 generation = 0;
};

namespace {
// Per thread: store id -> that store's connection. Destroyed (and the connections closed) when the
// thread ends.
thread_local std::unordered_map<quint64, std::shared_ptr<DbConnection>> t_connections;
} // namespace

// --- DbStatus --------------------------------------------------------------------------------------

bool DbStatus::is_locked() const
{
    // Extended result codes keep the primary code in their low 8 bits. For example, 517 & 0xff =
    // 5, which is `SQLITE_BUSY`, so extended busy and locked codes count too.
    const int primary = code & 0xff;
    return !success && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

DbStatus DbStatus::failure(const QString& error, int code)
{
    DbStatus s;
    s.success = false;
    s.error = error;
    s.code = code;
    return s;
}

DbStatus DbStatus::from(const SqliteError& e)
{
    // Prefers the extended code and falls back to the primary one when the extended code is 0.
    return failure(QString::fromUtf8(e.what()), e.extended_code() ? e.extended_code() : e.code());
}

// --- ConnectionLease -------------------------------------------------------------------------------

ConnectionLease::ConnectionLease(std::shared_ptr<DbConnection> conn) : _conn(std::move(conn))
{
    // The mutex is recursive, so one thread can hold nested leases on its own connection without
    // deadlocking.
    _conn->use.lock();
}

ConnectionLease::~ConnectionLease()
{
    // A moved-from lease has a null `_conn` and must not unlock.
    if (_conn)
        _conn->use.unlock();
}

ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept : _conn(std::move(other._conn)) {}

SqliteDb& ConnectionLease::operator*() const
{
    return *_conn->db;
}

SqliteDb* ConnectionLease::operator->() const
{
    return _conn->db.get();
}

// --- construction ----------------------------------------------------------------------------------

DatabaseManager::DatabaseManager(QString path, DbOptions options)
    : db_path(std::move(path)), _store_id(g_next_store_id++),
      _write_executor(std::make_unique<WriteExecutor>(QStringLiteral("DBWrite_0")))
{
    // An explicit `force_network` wins over the path test, whether it is true or false.
    _is_network = options.force_network.has_value() ? *options.force_network : is_network_path(db_path);
    _sleeper = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    _clock = [] { return std::chrono::system_clock::now(); };
    // A schema failure is kept in `_init_status` instead of being thrown, so the object is always
    // constructed.
    _init_status = init_database();
    if (!_init_status.success)
        qCCritical(lcDatabase).noquote() << "[DB] Database initialisation failed:" << _init_status.error;
}

std::unique_ptr<DatabaseManager> DatabaseManager::open_checked(const QString& path, QString* error)
{
    // On failure the store is destroyed here, which runs `close_all`; `error` is written only when
    // a pointer was given.
    auto store = std::make_unique<DatabaseManager>(path);
    if (store->init_status().success)
        return store;
    if (error)
        *error = store->init_status().error;
    return nullptr;
}

DatabaseManager::~DatabaseManager()
{
    close_all();
}

bool DatabaseManager::is_network_path(const QString& path)
{
    if (path.isEmpty())
        return false;
    // Two leading backslashes or two slashes mark a UNC share, which is treated as network without
    // asking the platform.
    if (path.startsWith(QLatin1StringView("\\\\")) || path.startsWith(QLatin1StringView("//")))
        return true;
    return platform::is_network_path(path);
}

void DatabaseManager::set_sleeper(Sleeper sleeper)
{
    std::lock_guard g(_state_lock);
    _sleeper = std::move(sleeper);
}

void DatabaseManager::set_clock(SystemClock clock)
{
    std::lock_guard g(_state_lock);
    _clock = std::move(clock);
}

std::chrono::system_clock::time_point DatabaseManager::now() const
{
    // The clock is called outside the lock, so a slow or re-entrant clock cannot block setters.
    SystemClock clock;
    {
        std::lock_guard g(_state_lock);
        clock = _clock;
    }
    return clock();
}

QString DatabaseManager::_now_text() const
{
    return local_iso_text(now());
}

// --- connections -----------------------------------------------------------------------------------

ConnectionLease DatabaseManager::_get_connection()
{
    const quint64 generation = _generation.load();
    auto& slot = t_connections[_store_id];
    if (slot) {
        // The lease is taken before the check, so `close_all` cannot reset `db` between the check
        // and the return. On a stale or closed entry, the lease unlocks at the end of this block
        // and a new connection replaces the slot.
        ConnectionLease lease(slot);
        if (slot->db && slot->generation == generation)
            return lease;
    }
    auto conn = std::make_shared<DbConnection>();
    conn->generation = generation;
    conn->db = SqliteDb::open(db_path, LOCAL_BUSY_TIMEOUT_MS);
    if (_is_network) {
        // Network files use a rollback journal with full syncs instead of WAL.
        conn->db->exec("PRAGMA journal_mode=DELETE");
        conn->db->exec("PRAGMA synchronous=FULL");
        conn->db->exec("PRAGMA busy_timeout=3000");
    } else {
        conn->db->exec("PRAGMA journal_mode=WAL");
        conn->db->exec("PRAGMA synchronous=NORMAL");
    }
    slot = conn;
    {
        std::lock_guard g(_all_conns_lock);
        // Entries of connections whose threads have ended are pruned on each registration, so the
        // list does not grow with dead threads.
        std::erase_if(_all_conns, [](const std::weak_ptr<DbConnection>& w) { return w.expired(); });
        _all_conns.push_back(conn);
    }
    return ConnectionLease(conn);
}

DbStatus DatabaseManager::_write_transaction(const std::function<void(SqliteDb&)>& body, int max_retries,
                                             std::optional<int> busy_timeout_ms)
{
    try {
        ConnectionLease lease = _get_connection();
        SqliteDb& db = *lease;
        // Any exception from the body or from `COMMIT` rolls back if a transaction is still open.
        // A failing rollback is ignored so that the original exception is rethrown.
        const auto run_body = [&] {
            try {
                body(db);
                db.exec("COMMIT");
            } catch (...) {
                try {
                    if (db.in_transaction())
                        db.exec("ROLLBACK");
                } catch (const SqliteError&) {
                }
                throw;
            }
        };

        if (!_is_network) {
            // The write lock is taken at BEGIN, so the connection's busy time-out covers the wait.
            db.exec("BEGIN IMMEDIATE");
            run_body();
            return {};
        }

        // Restores the network default only when this call overrode the time-out, even if the body
        // throws.
        auto restore_timeout = qScopeGuard([&] {
            if (busy_timeout_ms)
                db.set_busy_timeout(NETWORK_BUSY_TIMEOUT_MS);
        });
        if (busy_timeout_ms)
            db.set_busy_timeout(*busy_timeout_ms);
        Sleeper sleeper;
        {
            std::lock_guard g(_state_lock);
            sleeper = _sleeper;
        }
        // For example, `max_retries` 3 gives three `BEGIN` attempts; 0 or less still gives one.
        const int attempts = std::max(1, max_retries);
        QElapsedTimer timer;
        timer.start();
        for (int attempt = 0;; ++attempt) {
            try {
                db.exec("BEGIN IMMEDIATE");
                break;
            } catch (const SqliteError& e) {
                // Errors that are not lock errors, and the last locked attempt, propagate at once.
                if (!e.is_locked() || attempt + 1 >= attempts)
                    throw;
                qCWarning(lcDatabase, "[DB] Transaction LOCKED (attempt %d/%d) in %.3fs", attempt + 1, attempts,
                          timer.elapsed() / 1000.0);
                // Sleeps 1000 ms, then 2000 ms, doubling, between attempts.
                sleeper(std::chrono::milliseconds(1000LL << attempt));
            }
        }
        const double lock_secs = timer.elapsed() / 1000.0;
        if (lock_secs > 0.1)
            qCDebug(lcDatabase, "[DB] Transaction acquired in %.3fs", lock_secs);
        run_body();
        const double total_secs = timer.elapsed() / 1000.0;
        if (total_secs > 0.5)
            qCWarning(lcDatabase, "[DB] Transaction SLOW: %.3fs (lock=%.3fs)", total_secs, lock_secs);
        return {};
    } catch (const SqliteError& e) {
        return DbStatus::from(e);
    } catch (const std::exception& e) {
        return DbStatus::failure(QString::fromUtf8(e.what()), SQLITE_ERROR);
    }
}

QFuture<WriteResult> DatabaseManager::submit_write(WriteJob job, WriteCallback on_success, WriteCallback on_error)
{
    return _write_executor->submit(std::move(job), std::move(on_success), std::move(on_error));
}

void DatabaseManager::set_on_status_change_callback(StatusCallback callback)
{
    std::lock_guard g(_state_lock);
    _on_status_change_callback = std::move(callback);
}

void DatabaseManager::set_on_mutation_callback(MutationCallback callback)
{
    std::lock_guard g(_state_lock);
    _on_mutation_callback = std::move(callback);
}

void DatabaseManager::set_samba_db_path(const QString& path)
{
    std::lock_guard g(_state_lock);
    _samba_db_path = path;
}

QString DatabaseManager::samba_db_path() const
{
    std::lock_guard g(_state_lock);
    return _samba_db_path;
}

void DatabaseManager::close_all()
{
    // The writer finishes its queue first, so none of its work runs on a closed connection.
    _write_executor->shutdown_and_join();
    // Strong references are collected under the lock, but each connection is closed outside it.
    // That way, waiting for a busy lease never blocks `_get_connection` on other threads.
    std::vector<std::shared_ptr<DbConnection>> open;
    {
        std::lock_guard g(_all_conns_lock);
        for (const auto& weak : _all_conns) {
            if (auto conn = weak.lock())
                open.push_back(std::move(conn));
        }
        _all_conns.clear();
        // Bumping the generation makes each thread's cached entry stale, so later use opens a
        // fresh connection.
        ++_generation;
    }
    for (const auto& conn : open) {
        // Blocks until any lease on this connection is released.
        std::lock_guard g(conn->use);
        // The `DbConnection` object may live on in its thread's map with a null `db`;
        // `_get_connection` then reopens it.
        conn->db.reset();
    }
}

void DatabaseManager::_fire_status_change(const QStringList& ksef_numbers, const QString& field, const QString& value)
{
    StatusCallback cb;
    {
        std::lock_guard g(_state_lock);
        // Copied under the lock and invoked outside it, so the callback may call the setters
        // without deadlocking.
        cb = _on_status_change_callback;
    }
    qCDebug(lcDatabase, "[STATUS] _fire_status_change: field=%s, value=%s, count=%d, has_cb=%s", qUtf8Printable(field),
            qUtf8Printable(text_or_none(value)), static_cast<int>(ksef_numbers.size()), cb ? "True" : "False");
    // An empty list is still logged, but the callback is not invoked.
    if (!cb || ksef_numbers.isEmpty())
        return;
    // Callback exceptions are logged and swallowed, so they never fail the write that fired them.
    try {
        cb(ksef_numbers, field, value);
    } catch (const std::exception& e) {
        qCWarning(lcDatabase).noquote() << "[DB] Status change callback error:" << e.what();
    } catch (...) {
        qCWarning(lcDatabase) << "[DB] Status change callback error: unknown";
    }
}

void DatabaseManager::_fire_mutation(const QString& operation, const QString& table, const QString& row_key,
                                     const QString& field, const QVariant& new_value)
{
    MutationCallback cb;
    {
        std::lock_guard g(_state_lock);
        cb = _on_mutation_callback;
    }
    // An invalid or null variant is passed as a null text, which the callback can tell apart from
    // an empty value.
    const QString value_text = new_value.isNull() || !new_value.isValid() ? QString() : new_value.toString();
    qCDebug(lcDatabase, "[SYNC] _fire_mutation: op=%s, key=%s, field=%s, value=%s", qUtf8Printable(operation),
            qUtf8Printable(row_key), qUtf8Printable(text_or_none(field)), qUtf8Printable(text_or_none(value_text)));
    if (!cb)
        return;
    try {
        cb(operation, table, row_key, field, value_text);
    } catch (const std::exception& e) {
        qCWarning(lcDatabase).noquote() << "[DB] Mutation callback error:" << e.what();
    } catch (...) {
        qCWarning(lcDatabase) << "[DB] Mutation callback error: unknown";
    }
}

} // namespace mirelund

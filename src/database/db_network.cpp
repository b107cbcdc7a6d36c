// Station identity, workstation registry and the audit trail of shared databases.
#include "database/db_manager.h"

#include <QLoggingCategory>

namespace mirelund {

// or_unknown turns only a null string into the text "unknown"; an empty but non-null string passes
// through as it is.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

namespace {

QString or_unknown(const QString& s)
{
    return s.isNull() ? QStringLiteral("unknown") : s;
}

// Reads the columns of CHANGE_LOG_SELECT by position, so the SELECT list and the field order of
// ChangeLogRow must stay in step: id as an integer, then seven texts.
ChangeLogRow change_row(const Statement& st)
{
    return {st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6), st.text(7)};
}

// A string-literal prefix ending in a space, so callers append their WHERE or ORDER BY clause by
// plain literal concatenation.
#define CHANGE_LOG_SELECT                                                                                              \
    "SELECT id, ksef_number, field_name, old_value, new_value, changed_by_hardware_id, changed_by_hostname, "          \
    "changed_at FROM change_log "

} // namespace

// Stores the whole identity under _state_lock. A null hardware id or hostname is kept as
// "unknown", while ip and name are stored as given. An empty non-null hardware id stays empty,
// which makes register_workstation and update_workstation_heartbeat skip their writes.
void DatabaseManager::set_workstation_info(const QString& hardware_id, const QString& hostname, const QString& ip,
                                           const QString& workstation_name)
{
    std::lock_guard g(_state_lock);
    _id.hardware_id = or_unknown(hardware_id);
    _id.hostname = or_unknown(hostname);
    _id.ip = ip;
    _id.name = workstation_name;
    _id.set = true;
}

// Returns a copy taken under the lock, so callers read all fields from one consistent state
// without holding _state_lock during SQL work.
DatabaseManager::Identity DatabaseManager::_identity() const
{
    std::lock_guard g(_state_lock);
    return _id;
}

QString DatabaseManager::hardware_id() const
{
    return _identity().hardware_id;
}

QString DatabaseManager::hostname() const
{
    return _identity().hostname;
}

void DatabaseManager::set_network_base_path(const QString& path)
{
    std::lock_guard g(_state_lock);
    _network_base_path = path;
}

QString DatabaseManager::network_base_path() const
{
    std::lock_guard g(_state_lock);
    return _network_base_path;
}

// Upserts this station's row, keyed by hardware_id, in one write transaction. It returns success
// without writing when the hardware id is empty.
DbStatus DatabaseManager::register_workstation(const QString& app_version, bool quick)
{
    const Identity who = _identity();
    if (who.hardware_id.isEmpty())
        return {};
    const QString last_seen = _now_text();
    const auto body = [&](SqliteDb& db) {
        // A station whose identity changed leaves no second row behind.
        db.prepare("DELETE FROM workstations WHERE hostname = ?1 AND hardware_id != ?2")
            .bind(1, who.hostname)
            .bind(2, who.hardware_id)
            .exec();
        // INSERT OR REPLACE deletes a conflicting row and inserts a fresh one, so first_seen,
        // which is not listed here, takes its column default again on every registration.
        db.prepare("INSERT OR REPLACE INTO workstations (hardware_id, hostname, ip_address, workstation_name, "
                   "last_seen, app_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
            .bind(1, who.hardware_id)
            .bind(2, who.hostname)
            .bind(3, who.ip.isEmpty() ? QString() : who.ip)
            .bind(4, who.name.isEmpty() ? QString() : who.name)
            .bind(5, last_seen)
            .bind(6, app_version.isEmpty() ? QString() : app_version)
            .exec();
    };
    // quick passes the explicit arguments 1 and 2000 to _write_transaction; otherwise its defaults
    // apply.
    return quick ? _write_transaction(body, 1, 2000) : _write_transaction(body);
}

// Only moves last_seen forward. If this station has no row, the UPDATE changes nothing.
DbStatus DatabaseManager::update_workstation_heartbeat()
{
    const Identity who = _identity();
    if (who.hardware_id.isEmpty())
        return {};
    const QString last_seen = _now_text();
    return _write_transaction(
        [&](SqliteDb& db) {
            db.prepare("UPDATE workstations SET last_seen = ?1 WHERE hardware_id = ?2")
                .bind(1, last_seen)
                .bind(2, who.hardware_id)
                .exec();
        },
        2, 5000);
}

// Lists stations whose last_seen is later than now minus stale_minutes. The comparison is textual,
// so last_seen must be written in the same local ISO form as the threshold. For example, with
// stale_minutes 5 at 12:00:00, a station last seen at 11:56 is listed and one seen at 11:54 is
// not.
DbResult<std::vector<WorkstationRow>> DatabaseManager::get_active_workstations(int stale_minutes)
{
    DbResult<std::vector<WorkstationRow>> r;
    const QString threshold = local_iso_text(now() - std::chrono::minutes(stale_minutes));
    try {
        ConnectionLease db = _get_connection();
        Statement st = db->prepare("SELECT hardware_id, hostname, ip_address, workstation_name, last_seen, "
                                   "first_seen, app_version FROM workstations WHERE last_seen > ?1");
        st.bind(1, threshold);
        while (st.step())
            r.value.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6)});
    } catch (const SqliteError& e) {
        // Assigns only the DbStatus base, so the error replaces the status while any rows read
        // before the failure stay in value.
        static_cast<DbStatus&>(r) = DbStatus::from(e);
    }
    return r;
}

// Writes nothing unless the database is a network one. With a caller's connection, the row joins
// the caller's transaction; otherwise a connection is leased just for this insert. A SqliteError
// is not caught here.
void DatabaseManager::_log_change(const QString& ksef_number, const QString& field, const QString& old_value,
                                  const QString& new_value, SqliteDb* conn)
{
    if (!_is_network)
        return;
    if (conn) {
        _log_change_batch({ksef_number}, field, old_value, new_value, *conn);
        return;
    }
    ConnectionLease db = _get_connection();
    _log_change_batch({ksef_number}, field, old_value, new_value, *db);
}

// Prepares one INSERT and reuses it for every number, with the same field, old and new value for
// all of them. changed_at is left to its column default.
void DatabaseManager::_log_change_batch(const QStringList& ksef_numbers, const QString& field, const QString& old_value,
                                        const QString& new_value, SqliteDb& conn)
{
    if (!_is_network || ksef_numbers.isEmpty())
        return;
    const Identity who = _identity();
    Statement st = conn.prepare("INSERT INTO change_log (ksef_number, field_name, old_value, new_value, "
                                "changed_by_hardware_id, changed_by_hostname) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const QString& ksef : ksef_numbers) {
        st.bind(1, ksef)
            .bind(2, field)
            .bind(3, old_value)
            .bind(4, new_value)
            .bind(5, or_unknown(who.hardware_id))
            .bind(6, or_unknown(who.hostname))
            .exec();
        // Rearms the statement so it can be bound and executed again for the next number.
        st.reset();
    }
}

// Newest first. id breaks ties between changes written in the same second, since changed_at has
// one-second resolution.
DbResult<std::vector<ChangeLogRow>> DatabaseManager::get_recent_changes(int limit)
{
    DbResult<std::vector<ChangeLogRow>> r;
    try {
        ConnectionLease db = _get_connection();
        Statement st = db->prepare(CHANGE_LOG_SELECT "ORDER BY changed_at DESC, id DESC LIMIT ?1");
        st.bind(1, limit);
        while (st.step())
            r.value.push_back(change_row(st));
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
    }
    return r;
}

// Gives a starting point for get_changes_since: a caller that passes this id afterwards sees only
// changes made after this call.
DbResult<qint64> DatabaseManager::get_max_change_id()
{
    DbResult<qint64> r;
    try {
        ConnectionLease db = _get_connection();
        r.value = db->query_int("SELECT MAX(id) FROM change_log", 0);
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
    }
    return r;
}

// Oldest first by id, so a poller can page forward by passing the last id it received. For
// example, since_id 40 with limit 100 returns ids 41 to 140 when all of them exist.
DbResult<std::vector<ChangeLogRow>> DatabaseManager::get_changes_since(qint64 since_id, int limit)
{
    DbResult<std::vector<ChangeLogRow>> r;
    try {
        ConnectionLease db = _get_connection();
        Statement st = db->prepare(CHANGE_LOG_SELECT "WHERE id > ?1 ORDER BY id ASC LIMIT ?2");
        st.bind(1, since_id).bind(2, limit);
        while (st.step())
            r.value.push_back(change_row(st));
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
    }
    return r;
}

} // namespace mirelund

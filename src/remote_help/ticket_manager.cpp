/*
 * Stores remote-help tickets in a support_tickets table of an SQLite file. The table is created in
 * the constructor and its status is kept. Each method catches SqliteError and returns it as a
 * DbStatus or DbResult instead of throwing. Every timestamp is taken from a clock that can be
 * replaced and is written through local_iso_text.
 */
#include "remote_help/ticket_manager.h"

#include <chrono>

namespace mirelund {

namespace {

constexpr int TICKET_BUSY_TIMEOUT_MS = 5000;

} // namespace

TicketManager::TicketManager(QString db_path)
    : _db_path(std::move(db_path)), _clock([] { return std::chrono::system_clock::now(); })
{
    _create_status = create_tables();
}

DbStatus TicketManager::create_tables()
{
    return create_tables_at(_db_path);
}

DbStatus TicketManager::create_tables_at(const QString& db_path)
{
    try {
        auto db = SqliteDb::open(db_path, TICKET_BUSY_TIMEOUT_MS);
        db->exec(R"(CREATE TABLE IF NOT EXISTS support_tickets (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            ticket_id TEXT UNIQUE NOT NULL,
            created_at TEXT NOT NULL,
            nip TEXT,
            computer_name TEXT,
            hardware_id_short TEXT,
            rustdesk_id TEXT,
            rustdesk_password TEXT,
            status TEXT DEFAULT 'open',
            closed_at TEXT,
            osticket_id TEXT DEFAULT NULL))");
        db->exec("CREATE INDEX IF NOT EXISTS idx_tickets_status ON support_tickets(status)");
        // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a table lacking
        // osticket_id gets the column from add_missing_columns.
        db->add_missing_columns(QStringLiteral("support_tickets"), {{"osticket_id", "TEXT DEFAULT NULL"}});
        return {};
    } catch (const SqliteError& e) {
        return DbStatus::from(e);
    }
}

DbResult<int> TicketManager::expire_stale(int hours)
{
    DbResult<int> result;
    try {
        const auto now = _clock();
        // The cutoff is compared with created_at as text, so it orders correctly only against
        // values written in the same local ISO form. With hours at 48, a ticket created 49 hours
        // ago is closed and one created 47 hours ago stays open.
        const QString cutoff = local_iso_text(now - std::chrono::hours(hours));
        auto db = SqliteDb::open(_db_path, TICKET_BUSY_TIMEOUT_MS);
        Statement st = db->prepare(
            "UPDATE support_tickets SET status = 'closed', closed_at = ?1 WHERE status = 'open' AND created_at < ?2");
        st.bind(1, local_iso_text(now)).bind(2, cutoff).exec();
        // changes() counts the rows the UPDATE touched, which is the number of tickets closed.
        result.value = static_cast<int>(db->changes());
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(result) = DbStatus::from(e);
    }
    return result;
}

DbResult<std::optional<TicketRow>> TicketManager::get_active()
{
    DbResult<std::optional<TicketRow>> result;
    try {
        auto db = SqliteDb::open(_db_path, TICKET_BUSY_TIMEOUT_MS);
        Statement st =
            db->prepare("SELECT id, ticket_id, created_at, nip, computer_name, hardware_id_short, "
                        "rustdesk_id, rustdesk_password, status, closed_at, osticket_id FROM support_tickets "
                        "WHERE status = 'open' ORDER BY created_at DESC LIMIT 1");
        // Only the first row of the newest-first order is read. When no ticket is open, value
        // stays empty and the status is still success.
        if (st.step())
            result.value = TicketRow{st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5),
                                     st.text(6),  st.text(7), st.text(8), st.text(9), st.text(10)};
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(result) = DbStatus::from(e);
    }
    return result;
}

DbStatus TicketManager::close(const QString& ticket_id)
{
    try {
        auto db = SqliteDb::open(_db_path, TICKET_BUSY_TIMEOUT_MS);
        // An unknown ticket_id updates no row and still returns success; closing an already closed
        // ticket rewrites its closed_at.
        Statement st = db->prepare("UPDATE support_tickets SET status = 'closed', closed_at = ?1 WHERE ticket_id = ?2");
        st.bind(1, local_iso_text(_clock())).bind(2, ticket_id).exec();
        return {};
    } catch (const SqliteError& e) {
        return DbStatus::from(e);
    }
}

} // namespace mirelund

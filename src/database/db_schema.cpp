// Schema creation and the additive migration of the invoice database.
#include "database/db_manager.h"
#include "database/record_tables.h"
#include "remote_help/ticket_manager.h"

#include <QLoggingCategory>

namespace mirelund {

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

namespace {

// Columns that later versions added to invoices, in the order they are added.
const std::vector<std::pair<const char*, const char*>> INVOICE_MIGRATION = {
    {"xml_path", "TEXT"},
    {"amount_net", "TEXT"},
    {"amount_vat", "TEXT"},
    {"currency", "TEXT DEFAULT 'PLN'"},
    {"invoice_type", "TEXT"},
    {"schema_version", "TEXT"},
    {"delivery_date", "TEXT"},
    {"recipient_name", "TEXT"},
    {"recipient_nip", "TEXT"},
    {"ksef_source", "TEXT DEFAULT 'import'"},
    {"seller_address", "TEXT"},
    {"error_at", "TIMESTAMP NULL"},
    {"emailed_at", "TIMESTAMP NULL"},
    {"owner_nip", "TEXT"},
    {"custom_status_id", "INTEGER DEFAULT NULL"},
    {"last_modified_by", "TEXT"},
    {"last_modified_at", "TEXT"},
};

} // namespace

// Can run on every start against a new or an older file: each table and index uses IF NOT EXISTS,
// and columns are added only when missing. The first SqliteError stops the remaining steps and is
// returned as a status.
DbStatus DatabaseManager::init_database()
{
    try {
        ConnectionLease lease = _get_connection();
        SqliteDb& db = *lease;
        // This CREATE already holds the first seven migration columns, xml_path to delivery_date.
        // On a new file, add_missing_columns adds only the rest; the list still names all seven
        // for files created earlier.
        db.exec(R"(CREATE TABLE IF NOT EXISTS invoices (
            ksef_number TEXT PRIMARY KEY,
            invoice_number TEXT,
            issue_date TEXT,
            payment_date TEXT,
            amount TEXT,
            seller_name TEXT,
            seller_nip TEXT,
            buyer_name TEXT,
            buyer_nip TEXT,
            pdf_path TEXT,
            printed_at TIMESTAMP NULL,
            created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
            xml_path TEXT,
            amount_net TEXT,
            amount_vat TEXT,
            currency TEXT DEFAULT 'PLN',
            invoice_type TEXT,
            schema_version TEXT,
            delivery_date TEXT))");
        db.exec("CREATE INDEX IF NOT EXISTS idx_printed_at ON invoices(printed_at)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_issue_date ON invoices(issue_date)");

        // Must run before the indexes below, because error_at, emailed_at, custom_status_id and
        // owner_nip exist on older files only after this migration.
        db.add_missing_columns(QStringLiteral("invoices"), INVOICE_MIGRATION);

        db.exec("CREATE INDEX IF NOT EXISTS idx_error_at ON invoices(error_at)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_emailed_at ON invoices(emailed_at)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_custom_status_id ON invoices(custom_status_id)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_owner_nip ON invoices(owner_nip)");

        create_jst_recipients_table(db);
        create_assignments_table(db);
        create_email_log_table(db);
        // The ticket tables are created through TicketManager on db_path, not on this leased
        // connection. Its failure status is returned unchanged, and every table below is then
        // skipped.
        const DbStatus tickets = TicketManager::create_tables_at(db_path);
        if (!tickets.success)
            return tickets;

        // hardware_id is the key, so a repeated registration replaces the station's row. hostname
        // is NOT NULL.
        db.exec(R"(CREATE TABLE IF NOT EXISTS workstations (
            hardware_id TEXT PRIMARY KEY,
            hostname TEXT NOT NULL,
            ip_address TEXT,
            workstation_name TEXT,
            last_seen TIMESTAMP NOT NULL,
            first_seen TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
            app_version TEXT))");

        // AUTOINCREMENT keeps ids increasing and never reused, which paging by id in
        // get_changes_since depends on.
        db.exec(R"(CREATE TABLE IF NOT EXISTS change_log (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            ksef_number TEXT,
            field_name TEXT NOT NULL,
            old_value TEXT,
            new_value TEXT,
            changed_by_hardware_id TEXT NOT NULL,
            changed_by_hostname TEXT,
            changed_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP))");
        db.exec("CREATE INDEX IF NOT EXISTS idx_change_log_ksef ON change_log(ksef_number)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_change_log_at ON change_log(changed_at)");

        // timestamp defaults to local time, while changed_at and created_at use CURRENT_TIMESTAMP,
        // which is UTC.
        db.exec(R"(CREATE TABLE IF NOT EXISTS app_log (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            timestamp TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
            event_type TEXT NOT NULL,
            ksef_number TEXT,
            details TEXT,
            hardware_id TEXT,
            hostname TEXT))");
        db.exec("CREATE INDEX IF NOT EXISTS idx_app_log_ts ON app_log(timestamp)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_app_log_type ON app_log(event_type)");

        // The CHECK on id allows only the single row with id 1, so the table holds at most one
        // claim at a time.
        db.exec(R"(CREATE TABLE IF NOT EXISTS sync_master (
            id INTEGER PRIMARY KEY CHECK (id = 1),
            hardware_id TEXT NOT NULL,
            hostname TEXT,
            claimed_at TEXT NOT NULL,
            last_heartbeat TEXT NOT NULL))");
        // Keeps one row per pair of nip and subject_type.
        db.exec(R"(CREATE TABLE IF NOT EXISTS sync_state (
            nip TEXT NOT NULL,
            subject_type TEXT NOT NULL,
            last_sync_date TEXT NOT NULL,
            sync_status TEXT DEFAULT 'completed',
            synced_by_hardware_id TEXT,
            synced_by_hostname TEXT,
            invoices_synced INTEGER DEFAULT 0,
            updated_at TEXT DEFAULT (datetime('now')),
            PRIMARY KEY (nip, subject_type)))");
        return {};
    } catch (const SqliteError& e) {
        return DbStatus::from(e);
    }
}

} // namespace mirelund

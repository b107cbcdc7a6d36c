/*
 * Creates the three record tables with CREATE TABLE IF NOT EXISTS, so each call only adds what is
 * absent; engine errors leave through SqliteDb::exec.
 */
#include "database/record_tables.h"

#include "database/sqlite_db.h"

namespace mirelund {

void create_jst_recipients_table(SqliteDb& db)
{
    db.exec(R"(CREATE TABLE IF NOT EXISTS jst_recipients (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        nip TEXT,
        email TEXT,
        phone TEXT,
        department TEXT,
        notes TEXT,
        postal_code TEXT,
        city TEXT,
        street TEXT,
        regon TEXT,
        is_active INTEGER DEFAULT 1,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP))");
    // The unique pair (name, nip) is what add_recipient and update_recipient report as a
    // duplicate.
    db.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_jst_recipients_name_nip ON jst_recipients(name, nip)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_jst_recipients_nip ON jst_recipients(nip)");
    // IF NOT EXISTS leaves an older table with fewer columns as it is, so these four columns are
    // added to it afterwards.
    db.add_missing_columns(QStringLiteral("jst_recipients"),
                           {{"postal_code", "TEXT"}, {"city", "TEXT"}, {"street", "TEXT"}, {"regon", "TEXT"}});
}

void create_assignments_table(SqliteDb& db)
{
    // The references are declared but never enforced: no connection turns foreign keys on.
    db.exec(R"(CREATE TABLE IF NOT EXISTS invoice_recipient_assignments (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        invoice_ksef_number TEXT NOT NULL UNIQUE,
        recipient_id INTEGER NOT NULL,
        assigned_by TEXT DEFAULT 'user',
        assigned_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        notes TEXT,
        FOREIGN KEY (invoice_ksef_number) REFERENCES invoices(ksef_number) ON DELETE CASCADE,
        FOREIGN KEY (recipient_id) REFERENCES jst_recipients(id) ON DELETE CASCADE))");
}

void create_email_log_table(SqliteDb& db)
{
    db.exec(R"(CREATE TABLE IF NOT EXISTS email_log (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        recipient_email TEXT NOT NULL,
        recipient_name TEXT,
        subject TEXT NOT NULL,
        body_preview TEXT,
        attachment_count INTEGER DEFAULT 0,
        invoice_ksef_numbers TEXT,
        status TEXT DEFAULT 'sent',
        error_message TEXT,
        sent_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP))");
}

} // namespace mirelund

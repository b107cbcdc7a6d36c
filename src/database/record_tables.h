#pragma once

namespace mirelund {

class SqliteDb;

// Tables of the record managers that live in the invoice database. Each function creates what is
// missing and is harmless to repeat; the managers' create_tables and the schema creation call them.
// Failures are thrown as SqliteError.

// jst_recipients with its two indexes and the columns that older versions lack.
void create_jst_recipients_table(SqliteDb& db);
// invoice_recipient_assignments.
void create_assignments_table(SqliteDb& db);
// email_log.
void create_email_log_table(SqliteDb& db);

} // namespace mirelund

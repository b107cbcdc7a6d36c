/*
 * Writes and reads the email_log table through RecordManager's _write and _read helpers. Each
 * lambda gets a connection, and its result comes back as a DbStatus or DbResult. The KSeF numbers
 * of a send are stored in one text column as a JSON array: encode_ksef_numbers builds it on insert
 * and decode_ksef_numbers parses it back on read. create_tables makes the table, which logging and
 * reading both need.
 */
#include "database/email_log_manager.h"

#include "database/record_tables.h"
#include "utils/json.h"

namespace mirelund {

// The lambda's bool only satisfies _write's result type; the status is what callers use.
DbStatus EmailLogManager::create_tables()
{
    return _write<bool>([](SqliteDb& db) {
        create_email_log_table(db);
        return true;
    });
}

// Each number is dumped as its own JSON string, with invalid UTF-8 replaced instead of throwing.
// The pieces are joined by hand to keep the ", " separator. For example, A and B become ["A",
// "B"], and an empty list becomes "[]".
QString EmailLogManager::encode_ksef_numbers(const QStringList& ksef_numbers)
{
    // Elements joined by ", " as the column has always been written; each one a JSON string.
    QStringList elements;
    for (const QString& number : ksef_numbers)
        elements << qstr(Json(ustr(number)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return u'[' + elements.join(u", ") + u']';
}

// Parsing runs with exceptions off, so malformed text fails the array check and gives an empty
// list, just like an empty or null column.
QStringList EmailLogManager::decode_ksef_numbers(const QString& column)
{
    QStringList numbers;
    if (column.isEmpty())
        return numbers;
    const Json parsed = Json::parse(ustr(column), nullptr, false);
    if (!parsed.is_array())
        return numbers;
    for (const Json& element : parsed)
        numbers << json_text(element);
    return numbers;
}

DbResult<qint64> EmailLogManager::log_email(const QString& recipient_email, const QString& recipient_name,
                                            const QString& subject, const QString& body_preview, int attachment_count,
                                            const QStringList& invoice_ksef_numbers, const QString& status,
                                            const QString& error_message)
{
    // last_insert_rowid is read on the same connection inside the write, so it is the id of the
    // row just inserted.
    return _write<qint64>([&](SqliteDb& db) {
        db.prepare("INSERT INTO email_log (recipient_email, recipient_name, subject, body_preview, attachment_count, "
                   "invoice_ksef_numbers, status, error_message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
            .bind(1, recipient_email)
            .bind(2, recipient_name)
            .bind(3, subject)
            .bind(4, body_preview)
            .bind(5, attachment_count)
            .bind(6, encode_ksef_numbers(invoice_ksef_numbers))
            .bind(7, status)
            .bind(8, error_message)
            .exec();
        return db.last_insert_rowid();
    });
}

// limit and offset page through the sends newest first. id breaks ties between sends stored in the
// same second.
DbResult<std::vector<EmailLogEntry>> EmailLogManager::get_log(int limit, int offset)
{
    return _read<std::vector<EmailLogEntry>>([&](SqliteDb& db) {
        Statement st =
            db.prepare("SELECT id, recipient_email, recipient_name, subject, body_preview, attachment_count, "
                       "invoice_ksef_numbers, status, error_message, sent_at FROM email_log "
                       "ORDER BY sent_at DESC, id DESC LIMIT ?1 OFFSET ?2");
        st.bind(1, limit).bind(2, offset);
        std::vector<EmailLogEntry> entries;
        while (st.step()) {
            EmailLogEntry e;
            e.id = st.int64(0);
            e.recipient_email = column_text(st, 1);
            e.recipient_name = column_text(st, 2);
            e.subject = column_text(st, 3);
            e.body_preview = column_text(st, 4);
            e.attachment_count = static_cast<int>(st.int64(5));
            // st.text is used here rather than column_text, so a NULL column reaches
            // decode_ksef_numbers as a null string and yields an empty list.
            e.invoice_ksef_numbers = decode_ksef_numbers(st.text(6));
            e.status = column_text(st, 7);
            e.error_message = column_text(st, 8);
            e.sent_at = column_text(st, 9);
            entries.push_back(std::move(e));
        }
        return entries;
    });
}

// Grouping is on the exact address text, so addresses that differ only in case count as separate
// recipients. Failed sends and rows with a NULL or empty address are left out.
DbResult<std::vector<RecentRecipient>> EmailLogManager::get_unique_recipient_emails(int limit)
{
    return _read<std::vector<RecentRecipient>>([&](SqliteDb& db) {
        // With MAX() the engine takes the bare column recipient_name from the row holding the maximum.
        Statement st = db.prepare("SELECT recipient_email, recipient_name, MAX(sent_at) AS last_sent FROM email_log "
                                  "WHERE status = 'sent' AND recipient_email IS NOT NULL AND recipient_email != '' "
                                  "GROUP BY recipient_email ORDER BY last_sent DESC LIMIT ?1");
        st.bind(1, limit);
        std::vector<RecentRecipient> list;
        while (st.step())
            list.push_back({column_text(st, 0), column_text(st, 1), column_text(st, 2)});
        return list;
    });
}

} // namespace mirelund

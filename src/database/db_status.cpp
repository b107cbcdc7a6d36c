// Status writes: the update, the audit on network files, the event log and both callbacks.
#include "database/db_manager.h"

#include <QLoggingCategory>

namespace mirelund {

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

namespace {

// One UPDATE per chunk of numbers; ?1 carries the value when set_sql uses it.
void update_in_chunks(SqliteDb& db, const char* set_sql, const QString& value, const QStringList& ksef_numbers)
{
    // Issues one UPDATE per chunk of at most SQLITE_VAR_LIMIT numbers. Their placeholders start at
    // ?2 because ?1 carries the value. For example, with a limit of 500, 1200 numbers give three
    // statements of 500, 500 and 200.
    for (qsizetype from = 0; from < ksef_numbers.size(); from += SQLITE_VAR_LIMIT) {
        const int n = static_cast<int>(std::min<qsizetype>(SQLITE_VAR_LIMIT, ksef_numbers.size() - from));
        Statement st = db.prepare(std::string("UPDATE invoices SET ") + set_sql + " WHERE ksef_number IN (" +
                                  sql_placeholders(n, 2) + ")");
        // The value is bound even when set_sql has no ?1, as in the NULL and reset forms, where it
        // is simply unused.
        st.bind(1, value);
        for (int i = 0; i < n; ++i)
            st.bind(i + 2, ksef_numbers[from + i]);
        st.exec();
    }
}

// These names serve as the audit field_name and as the callback field.
const QString PRINTED = QStringLiteral("printed_at");
const QString EMAILED = QStringLiteral("emailed_at");
const QString ERROR_AT = QStringLiteral("error_at");
// reset names no column; it stands for clearing all status columns at once.
const QString RESET = QStringLiteral("reset");
// Clears all four status columns, the custom status included.
constexpr const char* RESET_SQL = "printed_at = NULL, emailed_at = NULL, error_at = NULL, custom_status_id = NULL";

} // namespace

// All status writes take this path. The chunked UPDATE and, when audit is set on a network
// database, the change_log rows share one write transaction. After it commits, one status_change
// app_log event is written per number. Then, when fire_callbacks is set, the status callback fires
// once for the whole batch and the mutation callback once per number.
DbStatus DatabaseManager::_status_write(const char* operation, const QStringList& ksef_numbers, const QString& field,
                                        const QString& value, const char* set_sql, const QString& audit_old,
                                        const QString& audit_new, const QString& event_detail,
                                        const QString& mutation_value, bool fire_callbacks, bool audit)
{
    // An empty list writes, logs and notifies nothing.
    if (ksef_numbers.isEmpty())
        return {};
    // The debug line shows at most the first three numbers.
    if (fire_callbacks && field != RESET) {
        qCDebug(lcDatabase, "[STATUS] %s: count=%d, hostname=%s, ksef=%s", operation,
                static_cast<int>(ksef_numbers.size()), qUtf8Printable(hostname()),
                qUtf8Printable(ksef_numbers.mid(0, 3).join(QStringLiteral(", "))));
    }
    const DbStatus status = _write_transaction([&](SqliteDb& db) {
        update_in_chunks(db, set_sql, value, ksef_numbers);
        if (audit && _is_network) {
            // Catching here keeps an audit failure from aborting the transaction, so the status
            // change still commits, only without its change_log rows.
            try {
                _log_change_batch(ksef_numbers, field, audit_old, audit_new, db);
            } catch (const SqliteError& e) {
                qCWarning(lcDatabase).noquote() << QStringLiteral("[DB] Audit log failed (%1): %2")
                                                       .arg(QLatin1StringView(operation), QString::fromUtf8(e.what()));
            }
        }
    });
    // On failure, no event is logged and no callback fires.
    if (!status.success)
        return status;

    // The events are written after the commit and outside the transaction; the returned status
    // does not depend on them.
    std::vector<AppLogEvent> events;
    events.reserve(ksef_numbers.size());
    for (const QString& ksef : ksef_numbers)
        events.emplace_back(QStringLiteral("status_change"), ksef, event_detail);
    log_event_batch(events);

    if (fire_callbacks) {
        _fire_status_change(ksef_numbers, field, value);
        for (const QString& ksef : ksef_numbers)
            _fire_mutation(QStringLiteral("update_status"), QStringLiteral("invoices"), ksef, field, mutation_value);
    }
    return {};
}

// One timestamp serves the whole batch: the same now is stored, audited as the new value and
// passed to both callbacks.
DbStatus DatabaseManager::mark_multiple_as_printed(const QStringList& ksef_numbers)
{
    const QString now = _now_text();
    return _status_write("mark_multiple_as_printed", ksef_numbers, PRINTED, now, "printed_at = ?1", QString(), now,
                         QStringLiteral("printed_at=set"), now, true, true);
}

// The audit records the old value as the text "printed" and the new value as null, not the
// timestamp that was cleared.
DbStatus DatabaseManager::mark_multiple_as_unprinted(const QStringList& ksef_numbers)
{
    return _status_write("mark_multiple_as_unprinted", ksef_numbers, PRINTED, QString(), "printed_at = NULL",
                         QStringLiteral("printed"), QString(), QStringLiteral("printed_at=clear"), QString(), true,
                         true);
}

DbStatus DatabaseManager::mark_multiple_as_error(const QStringList& ksef_numbers)
{
    const QString now = _now_text();
    return _status_write("mark_multiple_as_error", ksef_numbers, ERROR_AT, now, "error_at = ?1", QString(), now,
                         QStringLiteral("error_at=set"), now, true, true);
}

DbStatus DatabaseManager::unmark_multiple_as_error(const QStringList& ksef_numbers)
{
    return _status_write("unmark_multiple_as_error", ksef_numbers, ERROR_AT, QString(), "error_at = NULL",
                         QStringLiteral("error"), QString(), QStringLiteral("error_at=clear"), QString(), true, true);
}

DbStatus DatabaseManager::mark_multiple_as_emailed(const QStringList& ksef_numbers)
{
    const QString now = _now_text();
    return _status_write("mark_multiple_as_emailed", ksef_numbers, EMAILED, now, "emailed_at = ?1", QString(), now,
                         QStringLiteral("emailed_at=set"), now, true, true);
}

// Because the field is RESET, the debug line is skipped, but the callbacks still fire with field
// "reset" and a null value.
DbStatus DatabaseManager::reset_to_new_multiple(const QStringList& ksef_numbers)
{
    return _status_write("reset_to_new_multiple", ksef_numbers, RESET, QString(), RESET_SQL, QString(),
                         QStringLiteral("new"), QStringLiteral("reset_to_new"), QStringLiteral("new"), true, true);
}

// Nothing is audited and no callback fires; only the UPDATE and the app_log event run. For
// example, status_id 7 is bound as the text "7", CAST turns it into the integer 7, and the event
// detail reads custom_status_id=7.
DbStatus DatabaseManager::set_custom_status_multiple(const QStringList& ksef_numbers, std::optional<int> status_id)
{
    const QString id_text = status_id ? QString::number(*status_id) : QString();
    const QString detail =
        status_id ? QStringLiteral("custom_status_id=") + id_text : QStringLiteral("custom_status_id=clear");
    return _status_write("set_custom_status_multiple", ksef_numbers, QStringLiteral("custom_status_id"), id_text,
                         "custom_status_id = CAST(?1 AS INTEGER)", QString(), QString(), detail, QString(), false,
                         false);
}

DbStatus DatabaseManager::apply_remote_status(const QStringList& ksef_numbers, const QString& field,
                                              const QString& value)
{
    // Only the four known fields map to SQL. For reset, the incoming value is dropped, since
    // RESET_SQL uses no ?1.
    const char* set_sql = nullptr;
    if (field == PRINTED)
        set_sql = "printed_at = ?1";
    else if (field == EMAILED)
        set_sql = "emailed_at = ?1";
    else if (field == ERROR_AT)
        set_sql = "error_at = ?1";
    else if (field == RESET)
        set_sql = RESET_SQL;
    // An unknown field or an empty list returns success without writing. Unlike _status_write,
    // this path writes no audit rows, no events and fires no callbacks.
    if (!set_sql || ksef_numbers.isEmpty())
        return {};
    qCDebug(lcDatabase, "[STATUS] apply_remote_status: field=%s, value=%s, count=%d, ksef=%s", qUtf8Printable(field),
            value.isNull() ? "None" : qUtf8Printable(value), static_cast<int>(ksef_numbers.size()),
            qUtf8Printable(ksef_numbers.mid(0, 3).join(QStringLiteral(", "))));
    // A change that came from another station is written silently, so it is never sent back out.
    return _write_transaction(
        [&](SqliteDb& db) { update_in_chunks(db, set_sql, field == RESET ? QString() : value, ksef_numbers); });
}

} // namespace mirelund

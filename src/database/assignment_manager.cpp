/*
 * Keeps the links between invoices, named by KSeF number, and recipients in
 * invoice_recipient_assignments, joining jst_recipients for name, NIP and email. Writes go through
 * _write and reads through _read, each given a lambda that works on the open SqliteDb and wrapped
 * into a DbResult that carries a status and a value. auto_match_recipients builds on the rest: it
 * reads the assigned numbers once, then calls assign_recipient for each unassigned invoice whose
 * buyer NIP belongs to a recipient.
 */
#include "database/assignment_manager.h"

#include "database/record_tables.h"

#include <QLoggingCategory>
#include <QSet>

namespace mirelund {

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

namespace {

// The columns come in the order assignment_from reads them, 0 to 8.
constexpr const char* ASSIGNMENT_BY_INVOICE_SQL =
    "SELECT a.id, a.invoice_ksef_number, a.recipient_id, a.assigned_by, a.assigned_at, a.notes, r.name, r.nip, "
    "r.email FROM invoice_recipient_assignments a JOIN jst_recipients r ON r.id = a.recipient_id "
    "WHERE a.invoice_ksef_number = ?1";

// OR REPLACE makes a row that clashes on a unique key replace the old one instead of failing.
constexpr const char* ASSIGN_SQL = "INSERT OR REPLACE INTO invoice_recipient_assignments "
                                   "(invoice_ksef_number, recipient_id, assigned_by, assigned_at, notes) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5)";

AssignmentRow assignment_from(const Statement& st)
{
    AssignmentRow row;
    row.id = st.int64(0);
    row.invoice_ksef_number = column_text(st, 1);
    row.recipient_id = st.int64(2);
    row.assigned_by = column_text(st, 3);
    row.assigned_at = column_text(st, 4);
    row.notes = column_text(st, 5);
    row.name = column_text(st, 6);
    row.nip = column_text(st, 7);
    row.email = column_text(st, 8);
    return row;
}

RecipientUsage usage_from(const Statement& st)
{
    // Positional: id, name, NIP, email and the count, narrowed to int.
    return {st.int64(0), column_text(st, 1), column_text(st, 2), column_text(st, 3), static_cast<int>(st.int64(4))};
}

} // namespace

DbStatus AssignmentManager::create_tables()
{
    return _write<bool>([](SqliteDb& db) {
        create_assignments_table(db);
        return true;
    });
}

DbResult<bool> AssignmentManager::assign_recipient(const QString& invoice_ksef_number, qint64 recipient_id,
                                                   const QString& assigned_by, const QString& notes)
{
    const QString now = _now_text();
    auto result = _write<bool>([&](SqliteDb& db) {
        db.prepare(ASSIGN_SQL)
            .bind(1, invoice_ksef_number)
            .bind(2, recipient_id)
            .bind(3, assigned_by)
            .bind(4, now)
            .bind(5, notes)
            .exec();
        return true;
    });
    // A constraint error is not passed on: the caller gets a default-constructed result instead of
    // the error.
    if (_is_constraint(result))
        return {};
    return result;
}

DbResult<bool> AssignmentManager::unassign_recipient(const QString& invoice_ksef_number)
{
    return _write<bool>([&](SqliteDb& db) {
        db.prepare("DELETE FROM invoice_recipient_assignments WHERE invoice_ksef_number = ?1")
            .bind(1, invoice_ksef_number)
            .exec();
        // True only when a row went; unassigning an unassigned number is false, not an error.
        return db.changes() > 0;
    });
}

DbResult<int> AssignmentManager::unassign_recipients(const QStringList& ksef_numbers)
{
    // An empty list returns the default result without opening a write.
    if (ksef_numbers.isEmpty())
        return {};
    return _write<int>([&](SqliteDb& db) {
        // One statement, reset after each number, in one write; a number listed twice counts once,
        // since the second delete finds nothing.
        Statement st = db.prepare("DELETE FROM invoice_recipient_assignments WHERE invoice_ksef_number = ?1");
        int removed = 0;
        for (const QString& ksef : ksef_numbers) {
            st.bind(1, ksef).exec();
            removed += static_cast<int>(db.changes());
            st.reset();
        }
        return removed;
    });
}

DbResult<int> AssignmentManager::batch_assign(const QStringList& ksef_numbers, qint64 recipient_id,
                                              const QString& assigned_by)
{
    if (ksef_numbers.isEmpty())
        return {};
    // Taken once, so every row of the batch gets the same assigned_at.
    const QString now = _now_text();
    return _write<int>([&](SqliteDb& db) {
        Statement st = db.prepare(ASSIGN_SQL);
        int written = 0;
        for (const QString& ksef : ksef_numbers) {
            try {
                st.bind(1, ksef).bind(2, recipient_id).bind(3, assigned_by).bind(4, now).bind_null(5).exec();
                // Counts statements that ran; a row that replaced an older one counts as well.
                ++written;
            } catch (const SqliteError& e) {
                // A refused row undoes only its own statement; the rest of the batch goes on.
                if (!_is_constraint(e))
                    throw;
            }
            // Reached after success and after a swallowed constraint error alike, so the statement
            // can be bound again.
            st.reset();
        }
        return written;
    });
}

DbResult<std::optional<AssignmentRow>> AssignmentManager::get_assignment(const QString& invoice_ksef_number)
{
    return _read<std::optional<AssignmentRow>>([&](SqliteDb& db) -> std::optional<AssignmentRow> {
        Statement st = db.prepare(ASSIGNMENT_BY_INVOICE_SQL);
        st.bind(1, invoice_ksef_number);
        // No row gives nullopt inside a successful result.
        if (!st.step())
            return std::nullopt;
        return assignment_from(st);
    });
}

DbResult<QHash<QString, AssignmentInfo>> AssignmentManager::get_all_assignments()
{
    return _read<QHash<QString, AssignmentInfo>>([](SqliteDb& db) {
        QHash<QString, AssignmentInfo> map;
        // Many invoices share few recipients: their texts are read once and shared by the entries.
        QHash<qint64, AssignmentInfo> recipient_texts;
        Statement st = db.prepare("SELECT a.invoice_ksef_number, a.recipient_id, a.assigned_by, a.assigned_at, r.name, "
                                  "r.nip, r.email FROM invoice_recipient_assignments a "
                                  "JOIN jst_recipients r ON r.id = a.recipient_id");
        while (st.step()) {
            const qint64 recipient_id = st.int64(1);
            // With 20,000 rows over 200 recipients, the texts are read 200 times; every later row
            // copies the cached entry and only sets its own assigned_by and assigned_at.
            auto known = recipient_texts.find(recipient_id);
            if (known == recipient_texts.end()) {
                AssignmentInfo texts;
                texts.recipient_id = recipient_id;
                texts.name = column_text(st, 4);
                texts.nip = column_text(st, 5);
                texts.email = column_text(st, 6);
                known = recipient_texts.insert(recipient_id, texts);
            }
            AssignmentInfo info = known.value();
            info.assigned_by = column_text(st, 2);
            info.assigned_at = column_text(st, 3);
            map.emplace(column_text(st, 0), std::move(info));
        }
        return map;
    });
}

DbResult<int> AssignmentManager::auto_match_recipients(const std::vector<MatchCandidate>& invoices,
                                                       const std::vector<RecipientRow>& recipients)
{
    DbResult<int> result;
    if (invoices.empty() || recipients.empty())
        return result;
    // Recipients without a NIP are left out; of two with the same NIP, the later one in the list
    // wins, since insert replaces.
    QHash<QString, qint64> recipient_by_nip;
    for (const RecipientRow& r : recipients) {
        if (!r.nip.isEmpty())
            recipient_by_nip.insert(r.nip, r.id);
    }
    if (recipient_by_nip.isEmpty())
        return result;

    // Every assigned number counts, also one whose recipient was deleted since.
    auto assigned = _read<QSet<QString>>([](SqliteDb& db) {
        QSet<QString> numbers;
        Statement st = db.prepare("SELECT invoice_ksef_number FROM invoice_recipient_assignments");
        while (st.step())
            numbers.insert(st.text(0));
        return numbers;
    });
    if (!assigned.success) {
        // Copies only the status part, so the error reaches the caller while value keeps its
        // count.
        static_cast<DbStatus&>(result) = assigned;
        return result;
    }

    for (const MatchCandidate& invoice : invoices) {
        if (invoice.ksef_number.isEmpty() || invoice.buyer_nip.isEmpty() ||
            assigned.value.contains(invoice.ksef_number))
            continue;
        const auto it = recipient_by_nip.constFind(invoice.buyer_nip);
        if (it == recipient_by_nip.cend())
            continue;
        // Each match is its own write through assign_recipient, so earlier matches stay written if
        // a later one fails.
        const auto written = assign_recipient(invoice.ksef_number, it.value(), QStringLiteral("auto"));
        if (!written.success) {
            // The result carries the error and the number of invoices matched before it.
            static_cast<DbStatus&>(result) = written;
            return result;
        }
        if (written.value) {
            ++result.value;
            // Adding the number makes a second entry with the same KSeF number in this input be
            // skipped.
            assigned.value.insert(invoice.ksef_number);
        }
    }
    if (result.value > 0)
        qCInfo(lcDatabase, "[JST] Auto-matched %d invoice(s) to recipients", result.value);
    return result;
}

DbResult<std::vector<RecipientUsage>> AssignmentManager::get_most_used_recipients(int limit)
{
    return _read<std::vector<RecipientUsage>>([&](SqliteDb& db) {
        std::vector<RecipientUsage> list;
        // A limit of zero or less gives an empty list in a successful result.
        if (limit <= 0)
            return list;
        // The inner join keeps only recipients with at least one assignment; inactive ones are
        // left out, and ties are ordered by name.
        Statement used =
            db.prepare("SELECT r.id, r.name, r.nip, r.email, COUNT(a.id) AS assignment_count FROM jst_recipients r "
                       "JOIN invoice_recipient_assignments a ON a.recipient_id = r.id WHERE r.is_active = 1 "
                       "GROUP BY r.id ORDER BY assignment_count DESC, r.name LIMIT ?1");
        used.bind(1, limit);
        while (used.step())
            list.push_back(usage_from(used));
        if (static_cast<int>(list.size()) >= limit)
            return list;
        // Fewer used ones than asked for: all of them are listed, so "unused" is "never assigned".
        Statement others =
            db.prepare("SELECT id, name, nip, email, 0 FROM jst_recipients WHERE is_active = 1 AND id NOT IN "
                       "(SELECT recipient_id FROM invoice_recipient_assignments WHERE recipient_id IS NOT NULL) "
                       "ORDER BY id DESC LIMIT ?1");
        // Fills the rest, newest id first: a limit of 5 with 3 used recipients adds at most 2.
        others.bind(1, limit - static_cast<int>(list.size()));
        while (others.step())
            list.push_back(usage_from(others));
        return list;
    });
}

} // namespace mirelund

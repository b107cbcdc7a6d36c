// Invoice rows: insert, read, path updates, deletion and the recipient back-fill.
#include "database/bulk_memory.h"
#include "database/db_manager.h"
#include "parsers/xml_parser.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <numeric>

namespace mirelund {

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

namespace {

const std::string& invoice_select_sql()
{
    // Built once on first use from invoice_column_names(), so the selected columns follow that
    // list's order.
    static const std::string sql = [] {
        std::string s = "SELECT ";
        const auto& names = invoice_column_names();
        for (size_t i = 0; i < names.size(); ++i) {
            if (i)
                s += ", ";
            s += names[i];
        }
        s += " FROM invoices";
        return s;
    }();
    return sql;
}

QString or_empty(const QString& s)
{
    // Turns a null QString into an empty one, so a column receives empty text instead of whatever
    // a null QString binds as.
    return s.isNull() ? QStringLiteral("") : s;
}

// "DD.MM.YYYY" as YYYYMMDD, or -1 when the text is no such date.
int issue_date_key(std::string_view d)
{
    // Anything but two characters, a dot, two characters, a dot and four characters is rejected
    // here; num then returns -1 on any non-digit.
    if (d.size() != 10 || d[2] != '.' || d[5] != '.')
        return -1;
    auto num = [&](size_t from, size_t len) {
        int v = 0;
        for (size_t i = from; i < from + len; ++i) {
            if (d[i] < '0' || d[i] > '9')
                return -1;
            v = v * 10 + (d[i] - '0');
        }
        return v;
    };
    const int day = num(0, 2), month = num(3, 2), year = num(6, 4);
    // QDate::isValid refuses impossible days, such as day 30 of month 2, so they also sort as
    // unreadable.
    if (day < 0 || month < 0 || year < 0 || !QDate::isValid(year, month, day))
        return -1;
    // Month*100 + day never reaches 10000, so a later year always gives a larger key: day 31 of
    // month 12 in year Y is Y*10000 + 1231.
    return year * 10000 + month * 100 + day;
}

// Absolute, with the links of its existing part resolved (the rest kept as written).
QString resolved_path(const QString& path)
{
    // Example: with /a/link an existing link to /b and /a/link/new/f.xml not yet present, the walk
    // stops at /a/link, keeps new/f.xml as rest and returns /b/new/f.xml.
    QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QString existing = absolute;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        // At the root the parent equals the path; the walk stops there instead of looping.
        if (parent == existing)
            break;
        rest = rest.isEmpty() ? QFileInfo(existing).fileName() : QFileInfo(existing).fileName() + "/" + rest;
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    // No existing ancestor could be made canonical, so the cleaned absolute path is returned as it
    // is.
    if (canonical.isEmpty())
        return absolute;
    return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + "/" + rest);
}

// The part of path below base when path lies inside base, compared by whole components.
std::optional<QString> path_below(const QString& path, const QString& base)
{
#ifdef Q_OS_WIN
    // Windows file names compare without regard to case.
    constexpr Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    // The trailing slash makes the test whole-component: /data/PDF2/x is not below /data/PDF,
    // /data/PDF/x gives x, and /data/PDF itself gives an empty rest.
    const QString prefix = base.endsWith('/') ? base : base + '/';
    if (path.compare(base, cs) == 0)
        return QString();
    if (path.startsWith(prefix, cs))
        return path.mid(prefix.size());
    return std::nullopt;
}

// The back-fill's reading of a stored file when the caller gives none: the invoice XML reader.
std::optional<InvoiceRecord> read_invoice_record(const QString& xml_path)
{
    // A parse failure gives nullopt, which the back-fill treats as a file to skip.
    if (const std::optional<Invoice> invoice = parse_invoice(xml_path))
        return to_invoice_record(*invoice);
    return std::nullopt;
}

} // namespace

QString DatabaseManager::_relativize_path(const QString& path, const QString& marker) const
{
    // Outside network mode, or with no network base set, paths are stored exactly as given.
    if (!_is_network || path.isEmpty() || network_base_path().isEmpty())
        return path;
    // The marker must be a whole folder name: "...\PDF\x" matches, "...\FakturyPDF\x" does not.
    for (const QChar sep : {QChar('\\'), QChar('/')}) {
        const QString needle = marker + sep;
        // Backslash occurrences are all tried before forward-slash ones; the first qualifying one
        // wins and the text after the marker and separator is returned, e.g.
        // Z:\Docs\PDF\2024\a.pdf with marker PDF gives 2024\a.pdf.
        for (qsizetype at = path.indexOf(needle); at >= 0; at = path.indexOf(needle, at + 1)) {
            const bool starts_component = at == 0 || path[at - 1] == '\\' || path[at - 1] == '/';
            if (starts_component)
                return path.mid(at + needle.size());
        }
    }
    return path;
}

InvoiceRecord to_invoice_record(const Invoice& invoice)
{
    InvoiceRecord r;
    r.ksef_number = invoice.ksef_number;
    r.invoice_number = invoice.invoice_number;
    r.issue_date = invoice.issue_date;
    r.payment_date = invoice.payment_date;
    // The gross amount comes from Invoice::amount(); an absent owner_nip becomes a null QString.
    r.amount_gross = invoice.amount();
    r.seller_name = invoice.seller_name;
    r.seller_nip = invoice.seller_nip;
    r.buyer_name = invoice.buyer_name;
    r.buyer_nip = invoice.buyer_nip;
    r.pdf_path = invoice.pdf_path;
    r.xml_path = invoice.xml_path;
    r.amount_net = invoice.amount_net;
    r.amount_vat = invoice.amount_vat;
    r.currency = invoice.currency;
    r.invoice_type = invoice.invoice_type;
    r.schema_version = invoice.schema_version;
    r.delivery_date = invoice.delivery_date;
    r.recipient_name = invoice.recipient_name;
    r.recipient_nip = invoice.recipient_nip;
    r.seller_address = invoice.seller_address;
    r.owner_nip = invoice.owner_nip.value_or(QString());
    return r;
}

InsertStatus DatabaseManager::insert_invoice(const Invoice& invoice, const QString& ksef_source,
                                             std::optional<int> busy_timeout_ms)
{
    // Both Invoice overloads only convert and delegate; add_invoice keeps the default busy
    // timeout.
    return insert_invoice(to_invoice_record(invoice), ksef_source, busy_timeout_ms);
}

InsertStatus DatabaseManager::add_invoice(const Invoice& invoice, const QString& ksef_source)
{
    return insert_invoice(to_invoice_record(invoice), ksef_source);
}

InsertStatus DatabaseManager::insert_invoice(const InvoiceRecord& inv, const QString& ksef_source,
                                             std::optional<int> busy_timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    bool inserted = false;
    // A caller-given busy timeout also lowers the preceding argument from 3 to 2; without one,
    // 5000 ms is passed.
    const DbStatus status = _write_transaction(
        [&](SqliteDb& db) {
            // INSERT OR IGNORE: a row the table's constraints refuse is dropped without an error,
            // and changes() then reports 0.
            Statement st = db.prepare(
                "INSERT OR IGNORE INTO invoices (ksef_number, invoice_number, issue_date, payment_date, amount, "
                "seller_name, seller_nip, buyer_name, buyer_nip, pdf_path, xml_path, amount_net, amount_vat, currency, "
                "invoice_type, schema_version, delivery_date, recipient_name, recipient_nip, ksef_source, "
                "seller_address, owner_nip) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                "?16, ?17, ?18, ?19, ?20, ?21, ?22)");
            // Every text column goes through or_empty except ksef_source and owner_nip, a null
            // currency is stored as PLN, and in network mode the pdf and xml paths are first cut
            // below their PDF or XMLs folder.
            st.bind(1, or_empty(inv.ksef_number))
                .bind(2, or_empty(inv.invoice_number))
                .bind(3, or_empty(inv.issue_date))
                .bind(4, or_empty(inv.payment_date))
                .bind(5, or_empty(inv.amount_gross))
                .bind(6, or_empty(inv.seller_name))
                .bind(7, or_empty(inv.seller_nip))
                .bind(8, or_empty(inv.buyer_name))
                .bind(9, or_empty(inv.buyer_nip))
                .bind(10, or_empty(_relativize_path(inv.pdf_path, QStringLiteral("PDF"))))
                .bind(11, or_empty(_relativize_path(inv.xml_path, QStringLiteral("XMLs"))))
                .bind(12, or_empty(inv.amount_net))
                .bind(13, or_empty(inv.amount_vat))
                .bind(14, inv.currency.isNull() ? QStringLiteral("PLN") : inv.currency)
                .bind(15, or_empty(inv.invoice_type))
                .bind(16, or_empty(inv.schema_version))
                .bind(17, or_empty(inv.delivery_date))
                .bind(18, or_empty(inv.recipient_name))
                .bind(19, or_empty(inv.recipient_nip))
                .bind(20, ksef_source)
                .bind(21, or_empty(inv.seller_address))
                .bind(22, inv.owner_nip);
            st.exec();
            // Zero changes means the row was ignored; the caller then gets already_present and no
            // mutation fires.
            inserted = db.changes() > 0;
            if (inserted && _is_network) {
                // The audit write runs in the same transaction, but its failure is caught here so
                // the invoice insert still goes through.
                try {
                    _log_change(inv.ksef_number, QStringLiteral("insert"), QString(), QStringLiteral("new"), &db);
                } catch (const SqliteError& e) {
                    qCWarning(lcDatabase).noquote() << "[DB] Audit log failed (invoice saved):" << e.what();
                }
            }
        },
        busy_timeout_ms ? 2 : 3, busy_timeout_ms ? busy_timeout_ms : std::optional<int>(5000));
    if (!status.success) {
        qCCritical(lcDatabase).noquote() << "[DB] insert_invoice error:" << status.error;
        return InsertStatus::failed;
    }
    const qint64 ms = timer.elapsed();
    // More than 100 ms for one insert is logged as slow; the result is unaffected.
    if (ms > 100)
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("[DB] insert_invoice SLOW: %1ms (possible lock contention)").arg(ms);
    if (!inserted)
        return InsertStatus::already_present;
    // Listeners hear only of real inserts, and only after the write succeeded.
    _fire_mutation(QStringLiteral("insert"), QStringLiteral("invoices"), inv.ksef_number);
    return InsertStatus::inserted;
}

InsertStatus DatabaseManager::add_invoice(const InvoiceRecord& invoice, const QString& ksef_source)
{
    return insert_invoice(invoice, ksef_source);
}

DbResult<std::optional<InvoiceRow>> DatabaseManager::get_invoice(const QString& ksef_number)
{
    DbResult<std::optional<InvoiceRow>> r;
    try {
        ConnectionLease db = _get_connection();
        // No matching row leaves the optional empty with a success status.
        Statement st = db->prepare(invoice_select_sql() + " WHERE ksef_number = ?1");
        st.bind(1, ksef_number);
        if (st.step())
            r.value = InvoiceRow::from_statement(st);
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
    }
    return r;
}

DbResult<QSet<QString>> DatabaseManager::get_existing_ksef_numbers(const QStringList& ksef_numbers)
{
    DbResult<QSet<QString>> r;
    // An empty list returns an empty set without touching the database.
    if (ksef_numbers.isEmpty())
        return r;
    try {
        ConnectionLease db = _get_connection();
        // Numbers are looked up in chunks of at most SQLITE_VAR_LIMIT, each with its own statement
        // bound from ?1; the set gathers hits over all chunks, so duplicates in the input
        // collapse.
        for (qsizetype from = 0; from < ksef_numbers.size(); from += SQLITE_VAR_LIMIT) {
            const int n = static_cast<int>(std::min<qsizetype>(SQLITE_VAR_LIMIT, ksef_numbers.size() - from));
            Statement st =
                db->prepare("SELECT ksef_number FROM invoices WHERE ksef_number IN (" + sql_placeholders(n, 1) + ")");
            for (int i = 0; i < n; ++i)
                st.bind(i + 1, ksef_numbers[from + i]);
            while (st.step())
                r.value.insert(st.text(0));
        }
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
    }
    return r;
}

DbResult<std::vector<InvoiceRow>> DatabaseManager::_read_invoices(const char* where_clause, bool warn_slow)
{
    DbResult<std::vector<InvoiceRow>> r;
    QElapsedTimer timer;
    timer.start();
    try {
        ConnectionLease db = _get_connection();
        const std::string where = where_clause ? std::string(" WHERE ") + where_clause : std::string();
        // Reserving up front keeps the large list from being copied and re-faulted while it grows.
        const auto expected = static_cast<size_t>(db->query_int("SELECT COUNT(*) FROM invoices" + where));
        std::vector<InvoiceRow>& rows = r.value;
        rows.reserve(expected);
        // The hint goes on the reserved buffer before any row is written into it; with zero rows
        // the range is empty and nothing is advised.
        advise_large_pages(rows.data(), rows.capacity() * sizeof(InvoiceRow));
        Statement st = db->prepare(invoice_select_sql() + where);
        // One arena for all texts: per-row allocations would dominate the load of a large list.
        const auto arena = std::make_shared<RowTextArena>(expected);
        while (st.step())
            rows.push_back(InvoiceRow::from_statement(st, arena));

        // Newest issue date first; rows without a readable date last; ties keep the engine's order.
        std::vector<int> keys(rows.size());
        // Keys are computed once per row; an unreadable date gives -1, below every valid key, so
        // it lands last in the descending order.
        for (size_t i = 0; i < rows.size(); ++i)
            keys[i] = issue_date_key(rows[i].view(InvoiceColumn::issue_date));
        // order[i] is the index of the row that must end up at position i.
        std::vector<size_t> order(rows.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });
        // Apply the order in place, one cycle at a time.
        for (size_t start = 0; start < order.size(); ++start) {
            if (order[start] == start)
                continue;
            // Trace for order 2,0,1: position 0 takes old row 2, position 2 takes old row 1, and
            // the held old row 0 lands at 1; each visited slot is marked done so later starts skip
            // it.
            InvoiceRow held = std::move(rows[start]);
            size_t at = start;
            while (order[at] != start) {
                const size_t from = order[at];
                rows[at] = std::move(rows[from]);
                order[at] = at;
                at = from;
            }
            rows[at] = std::move(held);
            order[at] = at;
        }
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
        return r;
    }
    const qint64 ms = timer.elapsed();
    // Only get_all_invoices asks for the slow warning, whose text names it; the threshold is 50
    // ms.
    if (warn_slow && ms > 50)
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("[DB] get_all_invoices SLOW: %1 rows in %2ms").arg(r.value.size()).arg(ms);
    return r;
}

DbResult<std::vector<InvoiceRow>> DatabaseManager::get_all_invoices()
{
    return _read_invoices(nullptr, true);
}

DbResult<std::vector<InvoiceRow>> DatabaseManager::get_new_invoices()
{
    // The same read, ordering and arena, limited to rows never printed.
    return _read_invoices("printed_at IS NULL", false);
}

namespace {

// Shared by the count getters: one integer query on a leased connection, with SqliteError turned
// into a failed status.
DbResult<qint64> count_query(DatabaseManager& store, const char* sql)
{
    DbResult<qint64> r;
    try {
        ConnectionLease db = store._get_connection();
        r.value = db->query_int(sql);
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
    }
    return r;
}

} // namespace

DbResult<qint64> DatabaseManager::get_total_count()
{
    return count_query(*this, "SELECT COUNT(*) FROM invoices");
}

DbResult<qint64> DatabaseManager::get_online_invoice_count()
{
    return count_query(*this, "SELECT COUNT(*) FROM invoices WHERE ksef_source = 'online'");
}

DbResult<QString> DatabaseManager::get_invoice_xml_path(const QString& ksef_number)
{
    DbResult<QString> r;
    try {
        ConnectionLease db = _get_connection();
        Statement st = db->prepare("SELECT xml_path FROM invoices WHERE ksef_number = ?1");
        st.bind(1, ksef_number);
        // A NULL or empty xml_path, like a missing invoice, leaves the value default-constructed
        // with a success status.
        if (st.step() && !st.is_null(0) && !st.view(0).empty())
            r.value = st.text(0);
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
    }
    return r;
}

DbStatus DatabaseManager::update_pdf_path(const QString& ksef_number, const QString& new_path)
{
    // The path is cut below its PDF folder as on insert; an unknown ksef_number updates nothing
    // and still succeeds.
    const QString stored = _relativize_path(new_path, QStringLiteral("PDF"));
    return _write_transaction([&](SqliteDb& db) {
        db.prepare("UPDATE invoices SET pdf_path = ?1 WHERE ksef_number = ?2")
            .bind(1, stored)
            .bind(2, ksef_number)
            .exec();
    });
}

DbStatus DatabaseManager::update_invoice_path(const QString& ksef_number, const std::optional<QString>& pdf_path,
                                              const std::optional<QString>& xml_path,
                                              const std::optional<QString>& owner_nip)
{
    // Only the given fields are set; none given returns a default status with no transaction. With
    // pdf_path and owner_nip the text becomes UPDATE invoices SET pdf_path = ?1, owner_nip = ?2
    // WHERE ksef_number = ?3.
    std::vector<std::pair<const char*, QString>> sets;
    if (pdf_path)
        sets.emplace_back("pdf_path", _relativize_path(*pdf_path, QStringLiteral("PDF")));
    if (xml_path)
        sets.emplace_back("xml_path", _relativize_path(*xml_path, QStringLiteral("XMLs")));
    if (owner_nip)
        sets.emplace_back("owner_nip", *owner_nip);
    if (sets.empty())
        return {};
    std::string sql = "UPDATE invoices SET ";
    for (size_t i = 0; i < sets.size(); ++i)
        sql += std::string(i ? ", " : "") + sets[i].first + " = ?" + std::to_string(i + 1);
    sql += " WHERE ksef_number = ?" + std::to_string(sets.size() + 1);
    return _write_transaction([&](SqliteDb& db) {
        Statement st = db.prepare(sql);
        for (size_t i = 0; i < sets.size(); ++i)
            st.bind(static_cast<int>(i + 1), or_empty(sets[i].second));
        st.bind(static_cast<int>(sets.size() + 1), ksef_number);
        st.exec();
    });
}

DbResult<int> DatabaseManager::_rebase_paths(const char* column, const QString& old_base, const QString& new_base)
{
    DbResult<int> r;
    std::vector<std::pair<QString, QString>> rows;
    try {
        ConnectionLease db = _get_connection();
        // All (ksef_number, path) pairs are read first on a leased connection; the write
        // transaction starts only after that read is finished.
        Statement st = db->prepare(std::string("SELECT ksef_number, ") + column + " FROM invoices");
        while (st.step())
            rows.emplace_back(st.text(0), st.text(1));
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
        return r;
    }
    // Both bases are resolved the same way each stored path is below, so links and relative
    // spellings on either side compare alike.
    const QString old_resolved = resolved_path(old_base);
    const QString new_resolved = resolved_path(new_base);
    int count = 0;
    const DbStatus status = _write_transaction([&](SqliteDb& db) {
        Statement st = db.prepare(std::string("UPDATE invoices SET ") + column + " = ?1 WHERE ksef_number = ?2");
        for (const auto& [ksef, path] : rows) {
            if (path.isEmpty())
                continue;
            // Example: old base /srv/old, stored /srv/old/2024/a.pdf and new base /srv/new give
            // rest 2024/a.pdf and store /srv/new/2024/a.pdf in native separators; empty paths and
            // those outside the old base are left alone.
            const auto rest = path_below(resolved_path(path), old_resolved);
            if (!rest)
                continue;
            const QString moved = rest->isEmpty() ? new_resolved : QDir::cleanPath(new_resolved + "/" + *rest);
            st.bind(1, QDir::toNativeSeparators(moved)).bind(2, ksef).exec();
            st.reset();
            // Counts rows rewritten; the count is returned only when the whole transaction
            // succeeds.
            ++count;
        }
    });
    if (!status.success) {
        static_cast<DbStatus&>(r) = status;
        return r;
    }
    r.value = count;
    return r;
}

DbResult<int> DatabaseManager::update_pdf_paths(const QString& old_base, const QString& new_base)
{
    // The column name is pasted into the SQL text, and these two fixed names are the only ones
    // passed.
    return _rebase_paths("pdf_path", old_base, new_base);
}

DbResult<int> DatabaseManager::update_xml_paths(const QString& old_base, const QString& new_base)
{
    return _rebase_paths("xml_path", old_base, new_base);
}

int DatabaseManager::delete_invoices(const QStringList& ksef_numbers)
{
    // Discards the status and keeps only the count.
    return try_delete_invoices(ksef_numbers).value;
}

DbResult<int> DatabaseManager::try_delete_invoices(const QStringList& ksef_numbers)
{
    DbResult<int> r;
    // An empty list succeeds with the default value and fires nothing.
    if (ksef_numbers.isEmpty())
        return r;
    int deleted = 0;
    const DbStatus status = _write_transaction([&](SqliteDb& db) {
        // Each chunk of at most SQLITE_VAR_LIMIT numbers removes invoices and then their
        // assignments, all within one transaction.
        for (qsizetype from = 0; from < ksef_numbers.size(); from += SQLITE_VAR_LIMIT) {
            const int n = static_cast<int>(std::min<qsizetype>(SQLITE_VAR_LIMIT, ksef_numbers.size() - from));
            const auto delete_chunk = [&](const char* delete_where_in) {
                Statement st = db.prepare(delete_where_in + sql_placeholders(n, 1) + ")");
                for (int i = 0; i < n; ++i)
                    st.bind(i + 1, ksef_numbers[from + i]);
                st.exec();
            };
            delete_chunk("DELETE FROM invoices WHERE ksef_number IN (");
            // Read right after the invoice delete, before the assignment delete changes changes(),
            // so the count is of invoices alone.
            deleted += static_cast<int>(db.changes());
            // The assignment goes with its invoice, so a re-imported invoice starts unassigned.
            delete_chunk("DELETE FROM invoice_recipient_assignments WHERE invoice_ksef_number IN (");
        }
    });
    if (!status.success) {
        qCCritical(lcDatabase).noquote() << "[DB] delete_invoices error:" << status.error;
        static_cast<DbStatus&>(r) = status;
        return r;
    }
    // A mutation fires for every requested number, including ones that matched no row.
    for (const QString& ksef : ksef_numbers)
        _fire_mutation(QStringLiteral("delete"), QStringLiteral("invoices"), ksef);
    r.value = deleted;
    return r;
}

DbResult<int> DatabaseManager::backfill_recipient_data(const ParseFunction& given_parse)
{
    const ParseFunction& parse = given_parse ? given_parse : read_invoice_record;
    struct Candidate
    {
        QString ksef, xml_path, recipient_name, seller_address;
    };
    DbResult<int> r;
    std::vector<Candidate> candidates;
    try {
        ConnectionLease db = _get_connection();
        // Candidates have a stored XML path and lack a recipient name, a seller address, or both.
        Statement st = db->prepare(
            "SELECT ksef_number, xml_path, recipient_name, seller_address FROM invoices "
            "WHERE xml_path IS NOT NULL AND xml_path != '' AND (recipient_name IS NULL OR recipient_name = '' "
            "OR seller_address IS NULL OR seller_address = '')");
        while (st.step())
            candidates.push_back({st.text(0), st.text(1), st.text(2), st.text(3)});
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
        return r;
    }

    struct Update
    {
        QString recipient_name, recipient_nip, seller_address, ksef;
    };
    std::vector<Update> updates;
    // Files are read without any lock held; only the final update takes the write lock.
    for (const Candidate& c : candidates) {
        // Missing files, parser exceptions and unparsable files are skipped without a message; the
        // row stays as it was.
        if (!QFileInfo(c.xml_path).isFile())
            continue;
        std::optional<InvoiceRecord> parsed;
        try {
            parsed = parse(c.xml_path);
        } catch (...) {
            continue;
        }
        if (!parsed)
            continue;
        const bool needs_recipient = c.recipient_name.isEmpty();
        const bool needs_address = c.seller_address.isEmpty();
        const bool has_recipient = !parsed->recipient_name.isEmpty() || !parsed->recipient_nip.isEmpty();
        const bool has_address = !parsed->seller_address.isEmpty();
        // A row is queued only when the file supplies something it lacks; a recipient counts as
        // present when either its name or its NIP is non-empty.
        if ((needs_recipient && has_recipient) || (needs_address && has_address))
            updates.push_back({or_empty(parsed->recipient_name), or_empty(parsed->recipient_nip),
                               or_empty(parsed->seller_address), c.ksef});
    }
    if (!updates.empty()) {
        const DbStatus status = _write_transaction([&](SqliteDb& db) {
            // Each CASE keeps a non-empty stored value, so only empty or NULL columns are filled:
            // a row with a recipient name but no seller address gets just the address, plus a
            // recipient_nip if it had none.
            Statement st = db.prepare(
                "UPDATE invoices SET "
                "recipient_name = CASE WHEN recipient_name IS NOT NULL AND recipient_name != '' THEN recipient_name "
                "ELSE ?1 END, "
                "recipient_nip = CASE WHEN recipient_nip IS NOT NULL AND recipient_nip != '' THEN recipient_nip "
                "ELSE ?2 END, "
                "seller_address = CASE WHEN seller_address IS NOT NULL AND seller_address != '' THEN seller_address "
                "ELSE ?3 END "
                "WHERE ksef_number = ?4");
            for (const Update& u : updates) {
                st.bind(1, u.recipient_name).bind(2, u.recipient_nip).bind(3, u.seller_address).bind(4, u.ksef).exec();
                st.reset();
            }
        });
        if (!status.success) {
            static_cast<DbStatus&>(r) = status;
            return r;
        }
    }
    // Counts rows sent to the update, not columns actually changed.
    r.value = static_cast<int>(updates.size());
    return r;
}

} // namespace mirelund

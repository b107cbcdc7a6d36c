/*
 * Keeps the JST recipient table through the RecordManager's _read and _write wrappers and moves
 * its rows to and from CSV text. Every query builds on RECIPIENT_SELECT, and recipient_from reads
 * its fourteen columns back by position. field_slots gives the ten text fields as pointers in
 * CSV_COLUMNS order, so binding, reading and the CSV loops walk them with one index. The import
 * decodes the file, splits it with parse_csv, maps header names to positions and hands each line
 * to add_recipient, each in a transaction of its own. The export writes the active rows with
 * csv_line into one file.
 */
#include "database/jst_recipients_manager.h"

#include "database/record_tables.h"
#include "utils/atomic_file.h"
#include "utils/csv_text.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QStringDecoder>

namespace mirelund {

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

const QStringList JSTRecipientsManager::CSV_COLUMNS = {
    QStringLiteral("name"),       QStringLiteral("nip"),   QStringLiteral("email"),       QStringLiteral("phone"),
    QStringLiteral("department"), QStringLiteral("notes"), QStringLiteral("postal_code"), QStringLiteral("city"),
    QStringLiteral("street"),     QStringLiteral("regon")};

namespace {

// The trailing space lets _select append its WHERE or ORDER BY clause directly; recipient_from
// reads the columns by their position in this list.
constexpr const char* RECIPIENT_SELECT =
    "SELECT id, name, nip, email, phone, department, notes, postal_code, city, street, regon, is_active, "
    "created_at, updated_at FROM jst_recipients ";

// The ten fields in CSV_COLUMNS order.
std::array<QString*, 10> field_slots(RecipientFields& f)
{
    // Must list the fields in the order of CSV_COLUMNS and of SELECT columns 1 to 10, since every
    // caller pairs slot i with position i.
    return {&f.name, &f.nip, &f.email, &f.phone, &f.department, &f.notes, &f.postal_code, &f.city, &f.street, &f.regon};
}

std::array<const QString*, 10> field_slots(const RecipientFields& f)
{
    return {&f.name, &f.nip, &f.email, &f.phone, &f.department, &f.notes, &f.postal_code, &f.city, &f.street, &f.regon};
}

// Column 0 is id, 1 to 10 are the ten fields, 11 is is_active, and 12 and 13 are the times;
// column_text keeps a stored empty text apart from NULL.
RecipientRow recipient_from(const Statement& st)
{
    RecipientRow row;
    row.id = st.int64(0);
    auto slots = field_slots(row);
    for (int i = 0; i < 10; ++i)
        *slots[i] = column_text(st, i + 1);
    row.is_active = static_cast<int>(st.int64(11));
    row.created_at = column_text(st, 12);
    row.updated_at = column_text(st, 13);
    return row;
}

} // namespace

DbStatus JSTRecipientsManager::create_tables()
{
    return _write<bool>([](SqliteDb& db) {
        create_jst_recipients_table(db);
        return true;
    });
}

DbResult<std::optional<qint64>> JSTRecipientsManager::add_recipient(const RecipientFields& fields)
{
    const QString name = fields.name.trimmed();
    // A name that is blank after trimming writes nothing and returns a default result without an
    // id.
    if (name.isEmpty())
        return {};
    auto result = _write<std::optional<qint64>>([&](SqliteDb& db) -> std::optional<qint64> {
        Statement st = db.prepare("INSERT INTO jst_recipients (name, nip, email, phone, department, notes, "
                                  "postal_code, city, street, regon) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        const auto slots = field_slots(fields);
        // The name is bound from its trimmed copy, so the loop starts at slot 1 and binds slot i
        // to parameter i + 1.
        st.bind(1, name);
        for (int i = 1; i < 10; ++i)
            st.bind(i + 1, *slots[i]);
        st.exec();
        return db.last_insert_rowid();
    });
    // The unique index on (name, nip) makes a repeated pair fail with SQLITE_CONSTRAINT_UNIQUE,
    // which is turned into a result without an id instead of an error. SQLite treats NULLs as
    // distinct in a unique index, so two units with the same name and no tax ID are both stored.
    if (_is_unique_violation(result))
        return {};
    return result;
}

DbResult<bool> JSTRecipientsManager::update_recipient(qint64 recipient_id, const QVariantMap& fields)
{
    // Column names come from this fixed list only, never from the caller's keys.
    QStringList allowed = CSV_COLUMNS;
    allowed << QStringLiteral("is_active");
    QStringList assignments;
    QVariantList values;
    for (const QString& column : allowed) {
        const auto it = fields.constFind(column);
        if (it == fields.cend())
            continue;
        QVariant value = it.value();
        // Only a text name is trimmed; a null value passes through and binds NULL.
        if (column == u"name" && !value.isNull() && value.typeId() == QMetaType::QString)
            value = value.toString().trimmed();
        // Placeholders are numbered by the values collected so far. For name and is_active the SQL
        // reads: name = ?1, is_active = ?2, updated_at = ?3 WHERE id = ?4.
        assignments << column + " = ?" + QString::number(values.size() + 1);
        values << value;
    }
    // When none of the eleven keys is present, nothing is run and a default result comes back.
    if (assignments.isEmpty())
        return {};
    const QString sql = "UPDATE jst_recipients SET " + assignments.join(u", ") + ", updated_at = ?" +
                        QString::number(values.size() + 1) + " WHERE id = ?" + QString::number(values.size() + 2);
    auto result = _write<bool>([&](SqliteDb& db) {
        Statement st = db.prepare(sql.toStdString());
        for (int i = 0; i < values.size(); ++i)
            st.bind(i + 1, values[i]);
        st.bind(static_cast<int>(values.size()) + 1, _now_text());
        st.bind(static_cast<int>(values.size()) + 2, recipient_id);
        st.exec();
        // changes() counts the rows the UPDATE touched, so an unknown id gives false.
        return db.changes() > 0;
    });
    if (_is_unique_violation(result))
        return {};
    return result;
}

DbResult<bool> JSTRecipientsManager::delete_recipient(qint64 recipient_id)
{
    return _write<bool>([&](SqliteDb& db) {
        db.prepare("DELETE FROM jst_recipients WHERE id = ?1").bind(1, recipient_id).exec();
        // An id with no row changes nothing and gives false.
        return db.changes() > 0;
    });
}

DbResult<std::vector<RecipientRow>> JSTRecipientsManager::_select(const char* where_and_order, const QString& bound)
{
    return _read<std::vector<RecipientRow>>([&](SqliteDb& db) {
        Statement st = db.prepare(std::string(RECIPIENT_SELECT) + where_and_order);
        // A null bound text means the clause has no ?1; a non-null one fills it.
        if (!bound.isNull())
            st.bind(1, bound);
        std::vector<RecipientRow> rows;
        while (st.step())
            rows.push_back(recipient_from(st));
        return rows;
    });
}

DbResult<std::vector<RecipientRow>> JSTRecipientsManager::get_all_recipients(bool include_inactive)
{
    // Neither clause has a parameter, so the text passed is null and nothing is bound.
    return _select(include_inactive ? "ORDER BY name" : "WHERE is_active = 1 ORDER BY name", QString());
}

DbResult<std::optional<RecipientRow>> JSTRecipientsManager::get_recipient_by_nip(const QString& nip)
{
    DbResult<std::optional<RecipientRow>> result;
    // A null tax ID binds NULL and so matches nothing.
    auto rows = _select("WHERE nip = ?1 AND is_active = 1 ORDER BY id LIMIT 1", nip);
    // The status is copied first, so a failed read comes back with no row.
    static_cast<DbStatus&>(result) = rows;
    if (!rows.value.empty())
        result.value = std::move(rows.value.front());
    return result;
}

DbResult<std::vector<RecipientRow>> JSTRecipientsManager::search_recipients(const QString& query)
{
    // The query is wrapped in '%' on both sides. A null or empty query gives '%%', which matches
    // every active unit because name is NOT NULL.
    return _select("WHERE is_active = 1 AND (name LIKE ?1 OR nip LIKE ?1 OR email LIKE ?1 OR department LIKE ?1 "
                   "OR city LIKE ?1) ORDER BY name",
                   "%" + query + "%");
}

DbResult<CsvImportCounts> JSTRecipientsManager::import_from_csv(const QString& file_path)
{
    DbResult<CsvImportCounts> result;
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly)) {
        // File errors carry code 0, so they never read as a constraint failure.
        static_cast<DbStatus&>(result) = DbStatus::failure(file.errorString() + ": " + file_path, 0);
        return result;
    }
    QByteArray bytes = file.readAll();
    // A leading UTF-8 byte-order mark, as the export writes, is dropped so that it does not become
    // part of the first header name.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // A stateless decoder reports invalid bytes through hasError, so a file in another encoding
    // fails before any row is added.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        static_cast<DbStatus&>(result) =
            DbStatus::failure(QStringLiteral("Plik nie jest zapisany w UTF-8: ") + file_path, 0);
        return result;
    }

    const std::vector<QStringList> records = parse_csv(text);
    // An empty text gives no records and a success with zero counts.
    if (records.empty())
        return result;
    QHash<QString, qsizetype> column_of;
    // Header names map to their positions. A repeated name keeps its last position, and names
    // outside CSV_COLUMNS are ignored.
    for (qsizetype i = 0; i < records.front().size(); ++i)
        column_of.insert(records.front()[i], i);

    CsvImportCounts& counts = result.value;
    for (size_t r = 1; r < records.size(); ++r) {
        const QStringList& record = records[r];
        // An empty line gives an empty record, which is passed over without being counted.
        if (record.isEmpty())
            continue;
        RecipientFields fields;
        auto slots = field_slots(fields);
        for (int c = 0; c < CSV_COLUMNS.size(); ++c) {
            // A column missing from the header, or a line shorter than the header, leaves the
            // field null. A cell that is empty after unguarding and trimming also becomes null, so
            // an empty nip stores NULL rather than empty text.
            const qsizetype index = column_of.value(CSV_COLUMNS[c], -1);
            const QString cell =
                index >= 0 && index < record.size() ? csv_unguard_cell(record[index]).trimmed() : QString();
            *slots[c] = cell.isEmpty() ? QString() : cell;
        }
        // A line without a name counts as skipped; add_recipient would refuse it anyway.
        if (fields.name.isNull()) {
            ++counts.skipped;
            continue;
        }
        // Each line is its own write transaction, so an engine failure stops the import with the
        // lines before it already stored.
        const auto added = add_recipient(fields);
        if (!added.success) {
            static_cast<DbStatus&>(result) = added;
            return result;
        }
        // The conditional picks which counter to increment: a new id counts as imported, an
        // existing name and tax ID as skipped.
        ++(added.value ? counts.imported : counts.skipped);
    }
    qCInfo(lcDatabase, "[JST] CSV import: %d imported, %d skipped", counts.imported, counts.skipped);
    return result;
}

DbResult<int> JSTRecipientsManager::export_to_csv(const QString& file_path)
{
    DbResult<int> result;
    const auto rows = get_all_recipients();
    if (!rows.success) {
        static_cast<DbStatus&>(result) = rows;
        return result;
    }
    QString text = csv_line(CSV_COLUMNS);
    for (const RecipientRow& row : rows.value) {
        QStringList cells;
        for (const QString* field : field_slots(row))
            cells << (field->isNull() ? QStringLiteral("") : *field);
        text += csv_line(cells);
    }
    // The byte-order mark goes before the encoded text. write_file_atomically returns empty text
    // on success and the error text otherwise.
    const QString error = write_file_atomically(file_path, QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    if (!error.isEmpty()) {
        static_cast<DbStatus&>(result) = DbStatus::failure(error + ": " + file_path, 0);
        return result;
    }
    result.value = static_cast<int>(rows.value.size());
    return result;
}

// --- CSV text ------------------------------------------------------------------------------------

std::vector<QStringList> parse_csv(const QString& text)
{
    std::vector<QStringList> records;
    QStringList fields;
    QString field;
    // A character-by-character state machine. in_quotes holds inside a quoted field, and
    // at_field_start lets a quote open quoting only as a field's first character. line_empty tells
    // a blank line from one holding a single empty field.
    bool in_quotes = false;
    bool at_field_start = true;
    bool line_empty = true;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (in_quotes) {
            if (c == u'"') {
                // A doubled quote inside quotes is one literal quote: "b""c" reads as b"c.
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else if (c == u'\r') {
                // A CR or CR LF inside quotes becomes one LF; a lone LF falls to the last branch
                // and is kept as it is.
                field += u'\n';
                if (i + 1 < n && text[i + 1] == u'\n')
                    ++i;
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            // A blank line pushes an empty record. Any other line pushes its last field too, so
            // "a," ends as the two fields a and an empty one.
            if (!line_empty)
                fields << field;
            records.push_back(fields);
            fields.clear();
            field.clear();
            at_field_start = true;
            line_empty = true;
            continue;
        }
        line_empty = false;
        if (c == u',') {
            fields << field;
            field.clear();
            at_field_start = true;
        } else if (c == u'"' && at_field_start) {
            in_quotes = true;
            at_field_start = false;
        } else {
            // After a closing quote the rest of the field is appended literally: "ab"cd reads as
            // abcd.
            field += c;
            at_field_start = false;
        }
    }
    // The last line needs no line end; a text ending in a line end adds nothing here.
    if (!line_empty) {
        fields << field;
        records.push_back(fields);
    }
    return records;
}

QString csv_line(const QStringList& cells)
{
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += u',';
        // Each cell gets the formula guard first and is then quoted if needed.
        line += csv_field(guard_formula_cell(cells[i]), u',');
    }
    return line + QStringLiteral("\r\n");
}

QString csv_unguard_cell(const QString& cell)
{
    return unguard_formula_cell(cell);
}

} // namespace mirelund

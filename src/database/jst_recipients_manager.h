#pragma once
#include "database/record_manager.h"
#include "utils/validators.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace mirelund {

// The ten texts of a JST recipient unit that the form and the CSV file carry. A null QString is null.
struct RecipientFields
{
    QString name;
    QString nip;
    QString email;
    QString phone;
    QString department;
    QString notes;
    QString postal_code;
    QString city;
    QString street;
    QString regon;
};

// One row of jst_recipients.
struct RecipientRow : RecipientFields
{
    qint64 id = 0;
    int is_active = 1;
    QString created_at;
    QString updated_at;
};

struct CsvImportCounts
{
    int imported = 0;
    int skipped = 0;
};

// The JST recipient units (subordinate offices of a local-government body) with their CSV import and
// export. Used from the GUI thread; notifies nobody of its changes.
class JSTRecipientsManager : public RecordManager
{
public:
    // The ten columns of the CSV file and of RecipientFields, in file order.
    static const QStringList CSV_COLUMNS;

    explicit JSTRecipientsManager(DatabaseManager& db) : RecordManager(db) {}
    explicit JSTRecipientsManager(const QString& db_path) : RecordManager(db_path) {}

    // Table, both indexes and the columns older versions lack; harmless to repeat.
    DbStatus create_tables();

    // The new id; nullopt for a blank name (nothing written) or when a unit with the same name and tax
    // ID exists. The name is stored trimmed, the rest as given.
    DbResult<std::optional<qint64>> add_recipient(const RecipientFields& fields);
    // Takes only the ten field names and is_active from `fields` (a null value stores null). False when
    // none is left, no row has the id, or the change would duplicate another unit's name and tax ID.
    DbResult<bool> update_recipient(qint64 recipient_id, const QVariantMap& fields);
    // Assignments of the unit stay; the readers of the assignment store pass over them.
    DbResult<bool> delete_recipient(qint64 recipient_id);

    // Ordered by name in byte order of the UTF-8 text.
    DbResult<std::vector<RecipientRow>> get_all_recipients(bool include_inactive = false);
    // The first active unit (lowest id) whose tax ID is exactly this text.
    DbResult<std::optional<RecipientRow>> get_recipient_by_nip(const QString& nip);
    // Active units whose name, tax ID, e-mail, department or city contains the query under SQL LIKE
    // (ASCII case folding; '%' and '_' act as wildcards), ordered by name.
    DbResult<std::vector<RecipientRow>> search_recipients(const QString& query);

    // Adds every line with a name; lines whose unit exists already count as skipped. A file that cannot
    // be read or is not UTF-8 fails before anything is added.
    DbResult<CsvImportCounts> import_from_csv(const QString& file_path);
    // The active units as a UTF-8 CSV with a byte-order mark; the number of rows.
    DbResult<int> export_to_csv(const QString& file_path);

    static bool validate_nip(const QString& nip) { return ::mirelund::validate_nip(nip); }
    static bool validate_postal_code(const QString& code) { return ::mirelund::validate_postal_code(code); }

private:
    DbResult<std::vector<RecipientRow>> _select(const char* where_and_order, const QString& bound);
};

// --- CSV text, shared by the import and the export ----------------------------------------------

// Splits CSV text into records of fields: comma separators, double-quote quoting with "" for a quote,
// CR LF / LF / CR line ends (a line break inside quotes reads as one LF), a quote inside an unquoted
// field taken literally. An empty line gives an empty record.
std::vector<QStringList> parse_csv(const QString& text);

// One CSV line with CR LF. A cell a spreadsheet would run as a formula (leading '=', '+', '-', '@')
// gets a leading single quote; fields holding a comma, quote, CR or LF are quoted.
QString csv_line(const QStringList& cells);

// Undoes the formula guard of csv_line on a cell read back from a file.
QString csv_unguard_cell(const QString& cell);

} // namespace mirelund

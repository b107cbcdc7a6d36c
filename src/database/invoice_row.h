#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelund {

class Statement;

// Storage for the texts of many rows read at once: a few large blocks instead of one allocation per
// row, shared by the rows that point into it. Told how many rows a read expects, it sizes each new
// block from the rows stored so far to hold all the rest, so a large read fills one small block and one
// large one.
class RowTextArena
{
public:
    explicit RowTextArena(size_t expected_rows = 0) : _expected_rows(expected_rows) {}
    ~RowTextArena();
    RowTextArena(const RowTextArena&) = delete;
    RowTextArena& operator=(const RowTextArena&) = delete;

    // Room for one row's texts.
    char* allocate(size_t size);
    // Bytes of all blocks, used or not.
    size_t capacity() const { return _capacity; }
    size_t block_count() const { return _blocks.size(); }

    static constexpr size_t FIRST_BLOCK_SIZE = 64 * 1024;

private:
    struct Block
    {
        char* data;
        size_t size;
    };
    size_t _next_block_size(size_t need) const;

    std::vector<Block> _blocks;
    size_t _capacity = 0;
    size_t _used = 0; // in the last block
    size_t _rows = 0;
    size_t _bytes = 0;
    size_t _expected_rows;
};

// Columns of table invoices in the order a new file gets them.
enum class InvoiceColumn : int {
    ksef_number,
    invoice_number,
    issue_date,
    payment_date,
    amount,
    seller_name,
    seller_nip,
    buyer_name,
    buyer_nip,
    pdf_path,
    printed_at,
    created_at,
    xml_path,
    amount_net,
    amount_vat,
    currency,
    invoice_type,
    schema_version,
    delivery_date,
    recipient_name,
    recipient_nip,
    ksef_source,
    seller_address,
    error_at,
    emailed_at,
    owner_nip,
    custom_status_id,
    last_modified_by,
    last_modified_at,
};
inline constexpr int INVOICE_COLUMN_COUNT = 29;

// Column names in InvoiceColumn order.
const std::array<const char*, INVOICE_COLUMN_COUNT>& invoice_column_names();
QString invoice_column_name(InvoiceColumn column);
// The column of that name, or nothing.
std::optional<InvoiceColumn> invoice_column_from_name(QStringView name);

// One row of table invoices, read as a map from column name to value (text or null; custom_status_id
// an integer or null). The texts live in one UTF-8 buffer per row, so the whole list of a large
// database stays small in memory. Keys that are not columns may be added in memory; they are never
// stored.
class InvoiceRow
{
public:
    InvoiceRow();

    // Reads the current row of a statement whose result columns are the 29 columns in order; with an
    // arena the texts go there (bulk reads), otherwise into a buffer of the row's own.
    static InvoiceRow from_statement(const Statement& st, const std::shared_ptr<RowTextArena>& arena = nullptr);
    static InvoiceRow from_map(const QVariantMap& map);

    bool is_null(InvoiceColumn column) const { return (_nulls >> static_cast<int>(column)) & 1u; }
    // Inline: the list reads a column of every row on every filter change.
    std::string_view view(InvoiceColumn column) const
    {
        const int i = static_cast<int>(column);
        if (!_data)
            return {};
        return std::string_view(_data + _offsets[i], _offsets[i + 1] - _offsets[i]);
    }
    // The lower-cased UTF-8 text of a column that the list searches or sorts as text, made once when
    // the row is built, so a keystroke in the filter bar lower-cases nothing; nothing for other columns.
    std::optional<std::string_view> lowered(InvoiceColumn column) const;
    // Null QString for a null column.
    QString text(InvoiceColumn column) const;
    QString operator[](InvoiceColumn column) const { return text(column); }
    std::optional<qint64> custom_status_id() const;
    QString ksef_number() const { return text(InvoiceColumn::ksef_number); }

    // Map access: a column (custom_status_id as an integer) or an in-memory key; invalid when absent.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    // An in-memory key only (no column-name lookup); invalid when absent.
    QVariant extra(const QString& key) const { return _extra.isEmpty() ? QVariant() : _extra.value(key); }
    bool has_extras() const { return !_extra.isEmpty(); }
    // A null or invalid value stores null in a column.
    void set_value(const QString& key, const QVariant& value);
    void set_text(InvoiceColumn column, const QString& value);

    // Column names in order, then the in-memory keys.
    QStringList keys() const;
    QVariantMap to_map() const;

    bool operator==(const InvoiceRow& other) const;

private:
    // Columns with a lower-cased text of their own: the list's text search and text sort keys.
    static constexpr std::array<InvoiceColumn, 8> LOWERED_COLUMNS = {
        InvoiceColumn::ksef_number, InvoiceColumn::invoice_number, InvoiceColumn::seller_name,
        InvoiceColumn::buyer_name,  InvoiceColumn::recipient_name, InvoiceColumn::currency,
        InvoiceColumn::buyer_nip,   InvoiceColumn::recipient_nip,
    };
    static int _lowered_slot(InvoiceColumn column);
    // Stores the texts (and the lower-cased forms that differ) in one buffer: the arena's or an own one.
    void _assemble(const std::array<std::string_view, INVOICE_COLUMN_COUNT>& parts,
                   const std::shared_ptr<RowTextArena>& arena);

    // The texts of all columns back to back; owned by _owner (an arena or the row's own string),
    // which never moves them, so copies of a row share them safely.
    std::shared_ptr<const void> _owner;
    const char* _data = nullptr;
    std::array<std::uint32_t, INVOICE_COLUMN_COUNT + 1> _offsets{};
    std::uint32_t _nulls = 0;
    QVariantMap _extra;
    // The lower-cased texts of the lowered columns that lower-casing changes, back to back after the
    // row's texts; null when no column needs one.
    const char* _lower_data = nullptr;
    std::array<std::uint16_t, LOWERED_COLUMNS.size() + 1> _lower_offsets{};
    std::uint8_t _lower_same = 0; // bit k: column k lower-cases to itself
    bool _has_lowered = false;
};

// What the invoice store needs of a parsed invoice to insert it. A null text is an absent attribute and
// takes the stored fallback (empty text; "PLN" for currency; null for owner_nip).
struct InvoiceRecord
{
    QString ksef_number;
    QString invoice_number;
    QString issue_date;
    QString payment_date;
    QString amount_gross;
    QString seller_name;
    QString seller_nip;
    QString buyer_name;
    QString buyer_nip;
    QString pdf_path;
    QString xml_path;
    QString amount_net;
    QString amount_vat;
    QString currency;
    QString invoice_type;
    QString schema_version;
    QString delivery_date;
    QString recipient_name;
    QString recipient_nip;
    QString seller_address;
    QString owner_nip;
};

} // namespace mirelund

/*
 * Holds one invoice row as a single packed UTF-8 buffer: every column's text lies back to back,
 * located through offsets, with a bitmask marking nulls, followed by lower-cased copies of
 * selected columns for searching. Rows read in bulk take their buffer from a shared RowTextArena,
 * which hands out slices of large blocks sized from the expected row count. Rows built singly or
 * edited get a buffer of their own. _owner keeps whichever buffer a row uses alive. Columns are
 * addressed by InvoiceColumn index in the order of invoice_column_names; other keys live in a
 * QVariantMap of extras.
 */
#include "database/invoice_row.h"

#include "database/bulk_memory.h"
#include "database/sqlite_db.h"
#include "utils/utf8_text.h"

#include <algorithm>

#include <cstring>
#include <limits>

namespace mirelund {

// from_statement reads column i of the statement as InvoiceColumn i, so this order must match both
// InvoiceColumn and the SELECT that feeds it.
const std::array<const char*, INVOICE_COLUMN_COUNT>& invoice_column_names()
{
    static const std::array<const char*, INVOICE_COLUMN_COUNT> names = {
        "ksef_number",   "invoice_number", "issue_date",       "payment_date",     "amount",           "seller_name",
        "seller_nip",    "buyer_name",     "buyer_nip",        "pdf_path",         "printed_at",       "created_at",
        "xml_path",      "amount_net",     "amount_vat",       "currency",         "invoice_type",     "schema_version",
        "delivery_date", "recipient_name", "recipient_nip",    "ksef_source",      "seller_address",   "error_at",
        "emailed_at",    "owner_nip",      "custom_status_id", "last_modified_by", "last_modified_at",
    };
    return names;
}

QString invoice_column_name(InvoiceColumn column)
{
    return QString::fromLatin1(invoice_column_names()[static_cast<int>(column)]);
}

// A linear, case-sensitive scan. An unknown name gives nullopt, which value, contains and
// set_value treat as an extra key.
std::optional<InvoiceColumn> invoice_column_from_name(QStringView name)
{
    const auto& names = invoice_column_names();
    for (int i = 0; i < INVOICE_COLUMN_COUNT; ++i) {
        if (name == QLatin1StringView(names[i]))
            return static_cast<InvoiceColumn>(i);
    }
    return std::nullopt;
}

// Every row cut from the arena holds it through _owner, so the blocks are freed only once no such
// row remains.
RowTextArena::~RowTextArena()
{
    for (const Block& b : _blocks)
        free_bulk(b.data, b.size);
}

// For example, after 100 rows averaging 300 bytes with 1000 expected, the next block is sized for
// the remaining 900 rows: 300 × 900 × 17 / 16 = 286875 bytes, unless FIRST_BLOCK_SIZE or need is
// larger.
size_t RowTextArena::_next_block_size(size_t need) const
{
    size_t size = FIRST_BLOCK_SIZE;
    if (_rows > 0 && _expected_rows > _rows) {
        // The rows still to come at the average size so far, with a sixteenth to spare.
        const double average = double(_bytes) / double(_rows);
        size = std::max(size, size_t(average * double(_expected_rows - _rows) * 17.0 / 16.0));
    } else if (!_blocks.empty()) {
        // More rows than expected (added meanwhile): grow geometrically.
        size = std::max(size, std::min(_blocks.back().size * 2, size_t(32) << 20));
    }
    size = std::max(size, need);
    // A large block is whole large pages: the tail of the last one would be backed anyway.
    if (size >= LARGE_PAGE_SIZE)
        size = (size + LARGE_PAGE_SIZE - 1) / LARGE_PAGE_SIZE * LARGE_PAGE_SIZE;
    return size;
}

// Bump allocation: a request that does not fit in the current block's remainder starts a new
// block, and that remainder stays unused. Each call counts as one row for the average in
// _next_block_size.
char* RowTextArena::allocate(size_t size)
{
    if (_blocks.empty() || _used + size > _blocks.back().size) {
        const size_t block_size = _next_block_size(size);
        // The entry is pushed before the block is allocated, so if push_back throws, no allocated
        // block is left without a record for the destructor.
        _blocks.push_back({nullptr, 0});
        _blocks.back() = {allocate_bulk(block_size), block_size};
        _capacity += block_size;
        _used = 0;
    }
    char* at = _blocks.back().data + _used;
    _used += size;
    _bytes += size;
    ++_rows;
    return at;
}

// A default row has every column null.
InvoiceRow::InvoiceRow()
{
    _nulls = (1u << INVOICE_COLUMN_COUNT) - 1;
}

// The views point into the statement's current row; _assemble copies them into the row's buffer
// before the statement can move on.
InvoiceRow InvoiceRow::from_statement(const Statement& st, const std::shared_ptr<RowTextArena>& arena)
{
    InvoiceRow row;
    std::array<std::string_view, INVOICE_COLUMN_COUNT> parts;
    row._nulls = 0;
    for (int i = 0; i < INVOICE_COLUMN_COUNT; ++i) {
        // The engine gives no text pointer for NULL (and every stored value converts to text).
        const std::optional<std::string_view> v = st.view_or_null(i);
        if (!v)
            row._nulls |= 1u << i;
        else
            parts[i] = *v;
    }
    row._assemble(parts, arena);
    return row;
}

// Maps a column to its position in LOWERED_COLUMNS, or -1 when it has no lowered copy. The table
// is built once, on first use.
int InvoiceRow::_lowered_slot(InvoiceColumn column)
{
    static const auto slots = [] {
        std::array<int, INVOICE_COLUMN_COUNT> s{};
        s.fill(-1);
        for (size_t k = 0; k < LOWERED_COLUMNS.size(); ++k)
            s[static_cast<int>(LOWERED_COLUMNS[k])] = static_cast<int>(k);
        return s;
    }();
    return slots[static_cast<int>(column)];
}

// The buffer holds all column texts in column order, followed by the lowered texts, for a size of
// total plus the lowered length. _nulls is left for the callers to set.
void InvoiceRow::_assemble(const std::array<std::string_view, INVOICE_COLUMN_COUNT>& parts,
                           const std::shared_ptr<RowTextArena>& arena)
{
    size_t total = 0;
    for (const std::string_view& p : parts)
        total += p.size();
    // Lower-cased forms of the texts that lower-casing changes (most names have a capital or two).
    thread_local std::string lowered;
    // Thread-local scratch space, reused across rows to avoid one allocation per row. It is
    // cleared on every call.
    lowered.clear();
    std::array<std::uint16_t, LOWERED_COLUMNS.size() + 1> lower_offsets{};
    // Bit k set means lowered column k is already lower case: nothing is stored for it, and
    // lowered() returns the text itself.
    std::uint8_t same = 0;
    for (size_t k = 0; k < LOWERED_COLUMNS.size(); ++k) {
        // The offsets are 16-bit. Clamping keeps them defined past 0xFFFF bytes, and such rows
        // drop their lowered copy altogether.
        lower_offsets[k] = static_cast<std::uint16_t>(std::min<size_t>(lowered.size(), 0xFFFF));
        const std::string_view text = parts[static_cast<int>(LOWERED_COLUMNS[k])];
        if (utf8_is_lower(text)) {
            same |= static_cast<std::uint8_t>(1u << k);
            continue;
        }
        utf8_append_lower(lowered, text);
    }
    lower_offsets[LOWERED_COLUMNS.size()] = static_cast<std::uint16_t>(std::min<size_t>(lowered.size(), 0xFFFF));
    // Texts this long are no list entries; such a row is lower-cased when searched instead.
    const bool keep_lowered = lowered.size() <= 0xFFFF;

    const size_t size = total + (keep_lowered ? lowered.size() : 0);
    char* out = nullptr;
    std::shared_ptr<const void> owner;
    // With an arena, the slice lives as long as the arena. Otherwise the row's own std::string,
    // held through _owner, carries the buffer.
    if (arena) {
        out = arena->allocate(size);
        owner = arena;
    } else {
        auto own = std::make_shared<std::string>(size, '\0');
        out = own->data();
        owner = std::move(own);
    }
    // Column i spans from _offsets[i] to _offsets[i + 1]. A null column has an empty span; only
    // _nulls records that it is null.
    std::uint32_t at = 0;
    for (int i = 0; i < INVOICE_COLUMN_COUNT; ++i) {
        _offsets[i] = at;
        if (!parts[i].empty())
            std::memcpy(out + at, parts[i].data(), parts[i].size());
        at += static_cast<std::uint32_t>(parts[i].size());
    }
    _offsets[INVOICE_COLUMN_COUNT] = at;
    _has_lowered = keep_lowered;
    _lower_same = same;
    _lower_offsets = lower_offsets;
    _lower_data = nullptr;
    if (keep_lowered && !lowered.empty()) {
        std::memcpy(out + total, lowered.data(), lowered.size());
        _lower_data = out + total;
    }
    _data = out;
    _owner = std::move(owner); // last: the parts may point into the old buffer
}

// nullopt means there is no lowered copy: either the column is not in LOWERED_COLUMNS or the row's
// lowered texts passed 0xFFFF bytes.
std::optional<std::string_view> InvoiceRow::lowered(InvoiceColumn column) const
{
    const int k = _lowered_slot(column);
    if (k < 0 || !_has_lowered)
        return std::nullopt;
    if ((_lower_same >> k) & 1u)
        return view(column);
    return std::string_view(_lower_data + _lower_offsets[k], _lower_offsets[k + 1] - _lower_offsets[k]);
}

InvoiceRow InvoiceRow::from_map(const QVariantMap& map)
{
    InvoiceRow row;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        row.set_value(it.key(), it.value());
    return row;
}

// Compares the null masks, the extras and each column's bytes, but not the lowered copies or
// buffer ownership. An arena row and its edited copy with the same texts therefore compare equal.
bool InvoiceRow::operator==(const InvoiceRow& other) const
{
    if (_nulls != other._nulls || _extra != other._extra)
        return false;
    for (int i = 0; i < INVOICE_COLUMN_COUNT; ++i) {
        if (view(static_cast<InvoiceColumn>(i)) != other.view(static_cast<InvoiceColumn>(i)))
            return false;
    }
    return true;
}

QString InvoiceRow::text(InvoiceColumn column) const
{
    if (is_null(column))
        return QString();
    const std::string_view v = view(column);
    // A non-null empty text stays distinguishable from null.
    return v.empty() ? QString(QLatin1StringView("")) : QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

// A non-null text that does not parse as an integer also gives nullopt; value() then falls back to
// that text.
std::optional<qint64> InvoiceRow::custom_status_id() const
{
    if (is_null(InvoiceColumn::custom_status_id))
        return std::nullopt;
    bool ok = false;
    const qint64 id = text(InvoiceColumn::custom_status_id).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// A null column gives a QVariant holding nullptr, not an invalid QVariant, so to_map keeps every
// column key. An unknown key reads from the extras and is invalid when absent.
QVariant InvoiceRow::value(const QString& key) const
{
    if (const auto column = invoice_column_from_name(key)) {
        if (is_null(*column))
            return QVariant::fromValue(nullptr);
        if (*column == InvoiceColumn::custom_status_id) {
            const auto id = custom_status_id();
            return id ? QVariant(*id) : QVariant(text(*column));
        }
        return QVariant(text(*column));
    }
    return _extra.value(key);
}

bool InvoiceRow::contains(const QString& key) const
{
    // Every known column counts as present, even when it is null.
    return invoice_column_from_name(key).has_value() || _extra.contains(key);
}

// A null or invalid value makes the column null; anything else is stored as its toString text, so
// the integer 5 becomes "5".
void InvoiceRow::set_value(const QString& key, const QVariant& value)
{
    if (const auto column = invoice_column_from_name(key)) {
        set_text(*column, value.isNull() || !value.isValid() ? QString() : value.toString());
        return;
    }
    _extra.insert(key, value);
}

// Each call rebuilds the whole buffer, so from_map copies the row once per map entry. utf8 stays
// alive until _assemble has copied it.
void InvoiceRow::set_text(InvoiceColumn column, const QString& value)
{
    // A change copies the texts into a buffer of this row's own; other rows sharing the old one keep it.
    const int index = static_cast<int>(column);
    const QByteArray utf8 = value.toUtf8();
    std::array<std::string_view, INVOICE_COLUMN_COUNT> parts;
    for (int i = 0; i < INVOICE_COLUMN_COUNT; ++i)
        parts[i] = i == index ? std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))
                              : view(static_cast<InvoiceColumn>(i));
    _assemble(parts, nullptr);
    // _assemble leaves _nulls untouched, so the mask is updated here: a null QString nulls the
    // column, while an empty one keeps it non-null with empty text.
    if (value.isNull())
        _nulls |= 1u << index;
    else
        _nulls &= ~(1u << index);
}

// All column names come first in their fixed order, then the extra keys in QVariantMap's sorted
// order.
QStringList InvoiceRow::keys() const
{
    QStringList result;
    for (const char* name : invoice_column_names())
        result << QString::fromLatin1(name);
    result << _extra.keys();
    return result;
}

// Every column appears in the map, null ones as nullptr variants, written over any extras under
// the same name.
QVariantMap InvoiceRow::to_map() const
{
    QVariantMap map = _extra;
    for (int i = 0; i < INVOICE_COLUMN_COUNT; ++i) {
        const QString key = QString::fromLatin1(invoice_column_names()[i]);
        map.insert(key, value(key));
    }
    return map;
}

} // namespace mirelund

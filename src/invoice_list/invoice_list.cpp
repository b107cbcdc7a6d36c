/*
 * Filters, sorts, pages and counts shared invoice rows, working on their UTF-8 column texts
 * directly. filter_invoices builds one RowFilter from an InvoiceFilter and keeps the rows it
 * passes. Text search goes through Needle, which uses a row's lower-cased column text when the row
 * has one and otherwise lower-cases on the fly. sort_invoices sorts date, amount and printed
 * columns on numeric keys and every other column in sort_by_text, which ranks distinct texts when
 * they are few. merge_virtual_assignments adds or removes the in-memory virtual recipient keys
 * that the filter and the text sort read.
 */
#include "invoice_list/invoice_list.h"

#include "utils/decimal.h"
#include "utils/utf8_text.h"

#include <QDate>
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>

namespace mirelund {

namespace {

// ----- UTF-8 helpers: the rows keep their texts as UTF-8, so matching works on them directly --------

char ascii_lower(char c)
{
    // Only A to Z change; bytes of multi-byte UTF-8 sequences are 0x80 or above and pass through
    // unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_space(char32_t c)
{
    return QChar::isSpace(c);
}

// Growing storage for lower-cased texts, reused from call to call.
class LowerBuffer
{
public:
    // The lower-cased text of s, valid until the next call.
    std::string_view lower(std::string_view s)
    {
        // Writes from the start of the storage and leaves _used alone; Needle uses only this,
        // sort_by_text only append. utf8_lower_into returns the end of what it wrote, which gives
        // the view's length.
        _reserve(2 * s.size());
        return std::string_view(_data.get(), static_cast<size_t>(utf8_lower_into(_data.get(), s) - _data.get()));
    }
    // Appends the lower-cased text of s; returns where it starts.
    size_t append(std::string_view s)
    {
        const size_t at = _used;
        _reserve(_used + 2 * s.size());
        // _used moves to the end of the written text, so appended texts lie back to back and each
        // ends where the next starts.
        _used = static_cast<size_t>(utf8_lower_into(_data.get() + at, s) - _data.get());
        return at;
    }
    std::string_view view(size_t at, size_t end) const { return std::string_view(_data.get() + at, end - at); }
    size_t used() const { return _used; }

private:
    void _reserve(size_t size)
    {
        if (size <= _capacity)
            return;
        // Grows to at least twice the old size plus 64, so many small appends reallocate rarely:
        // from empty, a 20-byte request gets 64, and the next growth gives 192.
        const size_t capacity = std::max<size_t>(size, 2 * _capacity + 64);
        // The new bytes are left uninitialised; only the _used bytes are copied over.
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (_used)
            std::memcpy(grown.get(), _data.get(), _used);
        _data = std::move(grown);
        _capacity = capacity;
    }

    std::unique_ptr<char[]> _data;
    size_t _capacity = 0;
    size_t _used = 0;
};

bool ascii_space(char c)
{
    // Space, tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim_utf8(std::string_view s)
{
    // Nearly every text starts and ends with a plain ASCII character that is no space.
    if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 && !ascii_space(s.front()) &&
                      static_cast<unsigned char>(s.back()) < 0x80 && !ascii_space(s.back())))
        return s;
    size_t start = 0;
    // Skips leading code points while they are white space; utf8_next_code_point moves next past
    // one code point.
    while (start < s.size()) {
        size_t next = start;
        if (!is_space(utf8_next_code_point(s, next)))
            break;
        start = next;
    }
    size_t end = s.size();
    while (end > start) {
        size_t begin = end - 1;
        // Steps back over continuation bytes (10xxxxxx) to the first byte of the last code point,
        // then decodes that code point forward.
        while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80)
            --begin;
        size_t probe = begin;
        if (!is_space(utf8_next_code_point(s, probe)))
            break;
        end = begin;
    }
    return s.substr(start, end - start);
}

bool is_blank(std::string_view s)
{
    return trim_utf8(s).empty();
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// Appends the tax-ID form: white space and hyphens dropped, the rest lower-cased.
void append_normalized_nip(std::string& out, std::string_view s)
{
    // ASCII bytes are handled inline, and only the ASCII hyphen is dropped there; white space is
    // dropped in either branch. " PL 123-456 " becomes "pl123456".
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            ++i;
            if (c != '-' && !is_space(static_cast<unsigned char>(c)))
                out += ascii_lower(c);
        } else {
            const char32_t cp = utf8_next_code_point(s, i);
            if (!is_space(cp)) {
                char bytes[4];
                // The code point is lower-cased with QChar::toLower and encoded again; utf8_put
                // returns the end of its up to four bytes.
                out.append(bytes, static_cast<size_t>(utf8_put(bytes, QChar::toLower(cp)) - bytes));
            }
        }
    }
}

// A lower-cased search text, with a fast path when it is plain ASCII: then a byte-wise comparison
// that lower-cases ASCII letters finds exactly what lower-casing the whole text would.
class Needle
{
public:
    Needle() = default;
    explicit Needle(std::string_view text)
    {
        utf8_append_lower(_text, text);
        // _ascii is judged on the lower-cased text, so a needle with any non-ASCII character takes
        // the buffer path in found_in.
        _ascii = std::all_of(_text.begin(), _text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }
    bool empty() const { return _text.empty(); }
    const std::string& text() const { return _text; }

    bool found_in(std::string_view hay) const
    {
        // An empty needle matches everything, an empty haystack included.
        if (_text.empty())
            return true;
        if (hay.size() < _text.size())
            return false;
        if (_ascii) {
            const size_t last = hay.size() - _text.size();
            const char first = _text[0];
            // Tries each start from 0 to last, checking the first byte before the rest: needle
            // "kt" in "Faktura" matches at index 2.
            for (size_t i = 0; i <= last; ++i) {
                if (ascii_lower(hay[i]) != first)
                    continue;
                size_t j = 1;
                while (j < _text.size() && ascii_lower(hay[i + j]) == _text[j])
                    ++j;
                if (j == _text.size())
                    return true;
            }
            return false;
        }
        // The whole haystack is lower-cased into the mutable buffer, which is why const searches
        // can write to it.
        return _buffer.lower(hay).find(_text) != std::string_view::npos;
    }

    // The search in a column's text: its lower-cased form made at load when the row has one.
    bool found_in(const InvoiceRow& row, InvoiceColumn column) const
    {
        if (_text.empty())
            return true;
        // A text lowered at load is searched directly; otherwise the raw view takes the byte-wise
        // or buffer path.
        if (const std::optional<std::string_view> lowered = row.lowered(column))
            return lowered->find(_text) != std::string_view::npos;
        return found_in(row.view(column));
    }

private:
    std::string _text;
    bool _ascii = true;
    mutable LowerBuffer _buffer;
};

// ----- row access ---------------------------------------------------------------------------------

std::string_view col(const InvoiceRow& row, InvoiceColumn c)
{
    return row.view(c);
}

bool is_set(const InvoiceRow& row, InvoiceColumn c)
{
    return !row.view(c).empty();
}

// In-memory keys as UTF-8 (rows with a virtual recipient are few; the others answer with "").
std::string extra_utf8(const InvoiceRow& row, const QString& key)
{
    // Rows without extras skip the lookup; a missing, invalid or null value gives an empty string.
    if (!row.has_extras())
        return std::string();
    const QVariant v = row.extra(key);
    return v.isValid() && !v.isNull() ? utf8(v.toString()) : std::string();
}

// ----- the filter ---------------------------------------------------------------------------------

enum class StatusTest {
    none,
    fresh,
    printed,
    emailed,
    not_printed,
    not_emailed,
    no_recipient,
    virtual_recipient,
    custom
};
enum class RecipientMode { normal, no_recipient, exact };

class RowFilter
{
public:
    explicit RowFilter(const InvoiceFilter& f)
    {
        // Names must match exactly; an unknown stats_filter leaves _status at none, and the status
        // test then passes every row.
        static const std::pair<const char*, StatusTest> tests[] = {
            {"new", StatusTest::fresh},
            {"printed", StatusTest::printed},
            {"emailed", StatusTest::emailed},
            {"not_printed", StatusTest::not_printed},
            {"not_emailed", StatusTest::not_emailed},
            {"no_recipient_status", StatusTest::no_recipient},
            {"virtual_recipient_status", StatusTest::virtual_recipient},
        };
        for (const auto& [name, test] : tests)
            if (f.stats_filter == QLatin1String(name))
                _status = test;
        // The id follows the 7-character prefix: "custom_12" gives 12, while a non-number leaves
        // the status test off.
        if (f.stats_filter.startsWith(QLatin1String("custom_"))) {
            bool ok = false;
            _custom_id = f.stats_filter.mid(7).toLongLong(&ok);
            if (ok)
                _status = StatusTest::custom;
        }
        // An empty or unreadable date gives nullopt, which turns that bound off.
        _from = parse_pl_date(utf8(f.date_from));
        _to = parse_pl_date(utf8(f.date_to));
        _number = Needle(trim_utf8(utf8(f.number)));
        const std::string kontrahent = utf8(f.kontrahent);
        // The trimmed text serves twice: as is for the exact recipient comparison, and lower-cased
        // as the search needle.
        _kontrahent_exact = std::string(trim_utf8(kontrahent));
        _kontrahent = Needle(_kontrahent_exact);
        if (f.recipient_mode == QLatin1String("no_recipient"))
            _mode = RecipientMode::no_recipient;
        else if (f.recipient_mode == QLatin1String("exact_recipient"))
            _mode = RecipientMode::exact;
        // Both tax IDs are normalized once here, so only the row's side needs normalizing per row.
        append_normalized_nip(_nip, utf8(f.nip));
        append_normalized_nip(_active_nip, utf8(f.active_nip));
    }

    bool passes(const InvoiceRow& r) const
    {
        // The first failing test ends the check, so the later text and tax-ID tests run only for
        // rows that passed the earlier ones.
        return _status_ok(r) && _dates_ok(r) && _number_ok(r) && _counterparty_ok(r) && _nip_ok(r) && _active_nip_ok(r);
    }

private:
    static bool no_recipient(const InvoiceRow& r)
    {
        // Without a recipient means both the XML recipient name and the virtual one are blank
        // after trimming.
        return is_blank(col(r, InvoiceColumn::recipient_name)) && is_blank(extra_utf8(r, VIRTUAL_RECIPIENT_NAME));
    }

    bool _status_ok(const InvoiceRow& r) const
    {
        switch (_status) {
        case StatusTest::none:
            return true;
        case StatusTest::fresh:
            // Fresh means neither printed nor e-mailed; any non-empty timestamp text counts as
            // set.
            return !is_set(r, InvoiceColumn::printed_at) && !is_set(r, InvoiceColumn::emailed_at);
        case StatusTest::printed:
            return is_set(r, InvoiceColumn::printed_at);
        case StatusTest::emailed:
            return is_set(r, InvoiceColumn::emailed_at);
        case StatusTest::not_printed:
            return !is_set(r, InvoiceColumn::printed_at);
        case StatusTest::not_emailed:
            return !is_set(r, InvoiceColumn::emailed_at);
        case StatusTest::no_recipient:
            return no_recipient(r);
        case StatusTest::virtual_recipient:
            return !is_blank(extra_utf8(r, VIRTUAL_RECIPIENT_NAME));
        case StatusTest::custom:
            // The optional id is compared with the value, so a row without a custom status never
            // matches.
            return r.custom_status_id() == _custom_id;
        }
        return true;
    }

    bool _dates_ok(const InvoiceRow& r) const
    {
        if (!_from && !_to)
            return true;
        const std::optional<int> issued = parse_pl_date(col(r, InvoiceColumn::issue_date));
        if (!issued)
            return true; // an unreadable issue date passes both bounds
        // Dates compare as yyyymmdd integers: 05.03.2024 is 20240305, which lies between
        // 01.03.2024 (20240301) and 31.03.2024 (20240331).
        return (!_from || *issued >= *_from) && (!_to || *issued <= *_to);
    }

    bool _number_ok(const InvoiceRow& r) const
    {
        // Either the KSeF number or the invoice's own number may contain the search text.
        return _number.empty() || _number.found_in(r, InvoiceColumn::ksef_number) ||
               _number.found_in(r, InvoiceColumn::invoice_number);
    }

    bool _in_parties(const InvoiceRow& r) const
    {
        return _kontrahent.found_in(r, InvoiceColumn::seller_name) ||
               _kontrahent.found_in(r, InvoiceColumn::buyer_name);
    }

    bool _counterparty_ok(const InvoiceRow& r) const
    {
        switch (_mode) {
        case RecipientMode::no_recipient:
            // Keeps only rows without a recipient, narrowed to those whose seller or buyer name
            // contains the text when one is given.
            return no_recipient(r) && (_kontrahent.empty() || _in_parties(r));
        case RecipientMode::exact:
            if (_kontrahent.empty())
                return true;
            // Compares the whole display text with the trimmed search, case-sensitively: first the
            // XML recipient, then the virtual one. Name " Gmina X " with tax ID "123" gives "Gmina
            // X (123)".
            if (_display_text(col(r, InvoiceColumn::recipient_name), col(r, InvoiceColumn::recipient_nip)) ==
                _kontrahent_exact)
                return true;
            return _display_text(extra_utf8(r, VIRTUAL_RECIPIENT_NAME), extra_utf8(r, VIRTUAL_RECIPIENT_NIP)) ==
                   _kontrahent_exact;
        case RecipientMode::normal:
            // Searches the seller, buyer, XML recipient and virtual recipient names, in that
            // order.
            return _kontrahent.empty() || _in_parties(r) || _kontrahent.found_in(r, InvoiceColumn::recipient_name) ||
                   _kontrahent.found_in(extra_utf8(r, VIRTUAL_RECIPIENT_NAME));
        }
        return true;
    }

    // "{name} ({nip})", or the name alone; "\x01" (never equal to a trimmed search text) without a name.
    const std::string& _display_text(std::string_view name, std::string_view nip) const
    {
        // Returns a reference to _buffer, valid until the next call that reuses it; each caller
        // compares it at once.
        _buffer.clear();
        name = trim_utf8(name);
        nip = trim_utf8(nip);
        if (name.empty()) {
            _buffer = "\x01";
            return _buffer;
        }
        _buffer.assign(name.data(), name.size());
        if (!nip.empty()) {
            _buffer += " (";
            _buffer.append(nip.data(), nip.size());
            _buffer += ')';
        }
        return _buffer;
    }

    bool _normalized_contains(std::string_view field, const std::string& wanted, bool whole) const
    {
        _buffer.clear();
        append_normalized_nip(_buffer, field);
        // With whole false, "123" is found in "PL 123-45" (normalized "pl12345"); with whole true
        // it is not, because the two must be equal.
        return whole ? _buffer == wanted : _buffer.find(wanted) != std::string::npos;
    }

    bool _nip_ok(const InvoiceRow& r) const
    {
        if (_nip.empty())
            return true;
        // The search tax ID may be part of the seller, buyer or XML recipient tax ID, or of the
        // virtual recipient's.
        for (InvoiceColumn c : {InvoiceColumn::seller_nip, InvoiceColumn::buyer_nip, InvoiceColumn::recipient_nip})
            if (_normalized_contains(col(r, c), _nip, false))
                return true;
        return _normalized_contains(extra_utf8(r, VIRTUAL_RECIPIENT_NIP), _nip, false);
    }

    bool _active_nip_ok(const InvoiceRow& r) const
    {
        if (_active_nip.empty())
            return true;
        // The active tax ID must equal one of the four fields in full after normalization, so
        // "1234" does not match "PL1234".
        for (InvoiceColumn c : {InvoiceColumn::buyer_nip, InvoiceColumn::recipient_nip, InvoiceColumn::seller_nip,
                                InvoiceColumn::owner_nip})
            if (_normalized_contains(col(r, c), _active_nip, true))
                return true;
        return false;
    }

    StatusTest _status = StatusTest::none;
    qint64 _custom_id = 0;
    std::optional<int> _from;
    std::optional<int> _to;
    Needle _number;
    Needle _kontrahent;
    std::string _kontrahent_exact;
    RecipientMode _mode = RecipientMode::normal;
    std::string _nip;
    std::string _active_nip;
    // Scratch text for _display_text and _normalized_contains; it is mutable so the const tests
    // can reuse one allocation.
    mutable std::string _buffer;
};

// ----- sort keys ----------------------------------------------------------------------------------

// Three whole numbers separated by sep (each may carry surrounding blanks and a sign), or nothing.
std::optional<std::array<qint64, 3>> three_numbers(std::string_view s, char sep)
{
    // Each part is optional blanks, an optional sign, 1 to 15 digits and optional blanks. Parts
    // are split by exactly one sep, and nothing may follow: " 5.3.2024" gives {5,3,2024}, while
    // "2024-03-05x" gives nothing. The 15-digit cap keeps v far below the qint64 limit.
    std::array<qint64, 3> out{};
    size_t i = 0;
    for (size_t part = 0; part < 3; ++part) {
        while (i < s.size() && ascii_space(s[i]))
            ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negative = s[i++] == '-';
        qint64 v = 0;
        int digits = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
            v = v * 10 + (s[i] - '0');
        if (digits == 0 || digits > 15)
            return std::nullopt;
        while (i < s.size() && ascii_space(s[i]))
            ++i;
        out[part] = negative ? -v : v;
        if (part < 2) {
            if (i >= s.size() || s[i] != sep)
                return std::nullopt;
            ++i;
        }
    }
    if (i != s.size())
        return std::nullopt;
    return out;
}

// The rows and their texts lie scattered over memory, so a pass over 100,000 of them waits on the
// memory mostly; fetching the row a few steps ahead and its text a little later hides most of that.
// GCC 12 drops __builtin_prefetch from these loops once the row accessors are inline (the loads it
// sees make it judge the hint useless); the hint is what hides the memory latency here, so it is
// written as the instruction itself.
inline void prefetch_line(const void* address)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
    __builtin_prefetch(address);
#endif
}

class RowPrefetch
{
public:
    // Fetches the row object 16 places ahead and its column text 8 places ahead, so that row's
    // object has had 8 steps to arrive before its text pointer is read.
    RowPrefetch(const InvoiceRows& rows, InvoiceColumn column) : _rows(rows), _column(column) {}
    void ahead_of(size_t i) const
    {
        if (i + 16 < _rows.size()) {
            // A row's text pointer and offsets may straddle two cache lines, depending on where the
            // allocator put the row: fetch both.
            const char* row = reinterpret_cast<const char*>(_rows[i + 16].get());
            prefetch_line(row);
            prefetch_line(row + 64);
        }
        if (i + 8 < _rows.size())
            prefetch_line(_rows[i + 8]->view(_column).data());
    }

private:
    const InvoiceRows& _rows;
    InvoiceColumn _column;
};

} // namespace

// ----- public functions ---------------------------------------------------------------------------

InvoiceRows share_rows(std::vector<InvoiceRow>&& rows)
{
    // Each row is moved into its own shared_ptr, so filtered and paged lists share rows; the
    // emptied source is cleared and its storage released.
    InvoiceRows shared;
    shared.reserve(rows.size());
    for (InvoiceRow& r : rows)
        shared.push_back(std::make_shared<InvoiceRow>(std::move(r)));
    rows.clear();
    rows.shrink_to_fit();
    return shared;
}

std::optional<int> parse_pl_date(std::string_view text)
{
    // Accepts d.m.yyyy, with one or two digits for day and month and exactly four for the year,
    // and returns yyyymmdd. "7.3.2024" gives 20240307, "31.02.2024" fails QDate::isValid, and
    // "2024-03-07" fails at the hyphen.
    const std::string_view s = trim_utf8(text);
    int parts[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int part = 0;
    for (char c : s) {
        if (c == '.') {
            if (++part > 2)
                return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            // Digits are counted as they arrive, so an overlong part fails before its value can
            // grow.
            if (++digits[part] > (part == 2 ? 4 : 2))
                return std::nullopt;
            parts[part] = parts[part] * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    if (part != 2 || digits[0] == 0 || digits[1] == 0 || digits[2] != 4)
        return std::nullopt;
    if (!QDate::isValid(parts[2], parts[1], parts[0]))
        return std::nullopt;
    return parts[2] * 10000 + parts[1] * 100 + parts[0];
}

QString normalize_nip(const QString& nip)
{
    std::string out;
    append_normalized_nip(out, utf8(nip));
    return QString::fromStdString(out);
}

QString recipient_display_text(const QString& name, const QString& nip)
{
    // The QString form of the display text; without a name it returns an empty string, not the
    // marker byte.
    const QString n = name.trimmed();
    const QString t = nip.trimmed();
    if (n.isEmpty())
        return QString();
    return t.isEmpty() ? n : QStringLiteral("%1 (%2)").arg(n, t);
}

QStringList recipient_list_entries(const InvoiceRows& rows)
{
    struct Entry
    {
        // Entries hold views into the rows' texts; nothing is copied until the final QStrings are
        // made.
        std::string_view name, nip; // trimmed, inside the rows' texts
        int latest;                 // -1: no readable date, older than every real one
    };
    struct KeyHash
    {
        size_t operator()(const std::pair<std::string_view, std::string_view>& k) const
        {
            // Combines the two string hashes; one name with two tax IDs gives two entries.
            return std::hash<std::string_view>()(k.first) * 31 + std::hash<std::string_view>()(k.second);
        }
    };
    std::vector<Entry> entries;
    std::unordered_map<std::pair<std::string_view, std::string_view>, size_t, KeyHash> position;
    for (const InvoiceRowPtr& r : rows) {
        const std::string_view name = trim_utf8(r->view(InvoiceColumn::recipient_name));
        if (name.empty())
            continue;
        const std::string_view nip = trim_utf8(r->view(InvoiceColumn::recipient_nip));
        const int date = parse_pl_date(r->view(InvoiceColumn::issue_date)).value_or(-1);
        // The first occurrence fixes an entry's place; later ones only raise its latest date.
        const auto [it, added] = position.try_emplace({name, nip}, entries.size());
        if (added)
            entries.push_back({name, nip, date});
        else if (date > entries[it->second].latest)
            entries[it->second].latest = date;
    }
    // Newest issue date first. The stable sort keeps first-seen order among equal dates, and
    // entries with no readable date (-1) come last.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.latest > b.latest; });
    QStringList result;
    result.reserve(static_cast<qsizetype>(entries.size()));
    for (const Entry& e : entries) {
        const QString name = QString::fromUtf8(e.name.data(), static_cast<qsizetype>(e.name.size()));
        // Same "name (nip)" form as _display_text builds from trimmed parts, so an entry equals
        // what the exact recipient mode compares against.
        result << (e.nip.empty() ? name
                                 : QStringLiteral("%1 (%2)").arg(
                                       name, QString::fromUtf8(e.nip.data(), static_cast<qsizetype>(e.nip.size()))));
    }
    return result;
}

InvoiceRows filter_invoices(const InvoiceRows& invoices, const InvoiceFilter& filter)
{
    // The filter is parsed once per call; the issue date column is the one prefetched.
    const RowFilter test(filter);
    const RowPrefetch prefetch(invoices, InvoiceColumn::issue_date);
    InvoiceRows out;
    out.reserve(invoices.size());
    for (size_t i = 0; i < invoices.size(); ++i) {
        prefetch.ahead_of(i);
        // Passing rows are shared, not copied, and keep their input order.
        if (test.passes(*invoices[i]))
            out.push_back(invoices[i]);
    }
    return out;
}

namespace {

// Places the rows by rank, ties in input order (a stable counting sort); ranks are 0..rank_count-1.
void place_by_rank(InvoiceRows& invoices, const std::vector<std::uint32_t>& ranks, size_t rank_count, bool ascending)
{
    // A counting sort: start[k+1] counts rows of placed rank k, and the prefix sum turns counts
    // into first slots; descending flips rank r to rank_count-1-r. For ranks {1,0,1} ascending,
    // the counts {0,1,2} become {0,1,3}, and the rows go to slots 1, 0 and 2.
    std::vector<std::uint32_t> start(rank_count + 1, 0);
    for (std::uint32_t r : ranks)
        ++start[(ascending ? r : rank_count - 1 - r) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    InvoiceRows sorted(invoices.size());
    for (size_t i = 0; i < invoices.size(); ++i)
        sorted[start[ascending ? ranks[i] : rank_count - 1 - ranks[i]]++] = std::move(invoices[i]);
    invoices = std::move(sorted);
}

// Stable sort of the rows on their keys (keys[i] belongs to invoices[i]), ties in input order both ways.
// Sorting the keys beside their row numbers keeps the comparisons in one contiguous array.
template <class Key> void place_by_key(InvoiceRows& invoices, const std::vector<Key>& keys, bool ascending)
{
    // Each key carries its row's index, so the rows themselves are moved only once, after the keys
    // are sorted.
    std::vector<std::pair<Key, size_t>> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        order[i] = {keys[i], i};
    if (ascending)
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    else
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
    InvoiceRows sorted;
    sorted.reserve(invoices.size());
    for (const auto& entry : order)
        sorted.push_back(std::move(invoices[entry.second]));
    invoices = std::move(sorted);
}

void sort_by_text(InvoiceRows& invoices, const std::optional<InvoiceColumn>& column, const QString& key, bool ascending)
{
    const size_t n = invoices.size();
    std::vector<std::string_view> texts(n);
    LowerBuffer lowered; // keys without a lower-cased form of their own, back to back
    std::vector<std::pair<size_t, size_t>> spans;
    const RowPrefetch prefetch(invoices, column.value_or(InvoiceColumn::ksef_number));
    for (size_t i = 0; i < n; ++i) {
        prefetch.ahead_of(i);
        const InvoiceRow& r = *invoices[i];
        if (column) {
            // A row's own lower-cased text is used in place; otherwise the text is lower-cased
            // into the shared buffer and its start recorded.
            if (const std::optional<std::string_view> own = r.lowered(*column)) {
                texts[i] = *own;
                continue;
            }
        }
        // Without a known column, the key names an in-memory extra value read as UTF-8; a missing
        // one sorts as empty.
        const std::string value = column ? std::string() : extra_utf8(r, key);
        const size_t at = lowered.append(column ? r.view(*column) : std::string_view(value));
        spans.emplace_back(i, at);
    }
    // Views are made only after every append, since a later append may move the buffer; each text
    // ends where the next appended one starts.
    for (size_t k = 0; k < spans.size(); ++k)
        texts[spans[k].first] =
            lowered.view(spans[k].second, k + 1 < spans.size() ? spans[k + 1].second : lowered.used());

    // A list holds far fewer distinct sellers, buyers or currencies than rows: each distinct text is
    // compared once, and the rows are then placed by its rank.
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(1024);
    std::vector<std::string_view> distinct;
    std::vector<std::uint32_t> row_ids(n);
    // Counting stops once more than half the rows are distinct. With 10 rows, the sixth distinct
    // text ends the loop and the plain key sort is used.
    for (size_t i = 0; i < n && distinct.size() <= n / 2; ++i) {
        const auto [it, added] = ids.try_emplace(texts[i], static_cast<std::uint32_t>(distinct.size()));
        if (added)
            distinct.push_back(texts[i]);
        row_ids[i] = it->second;
    }
    if (distinct.size() <= n / 2) {
        std::vector<std::uint32_t> by_text(distinct.size());
        std::iota(by_text.begin(), by_text.end(), 0u);
        // Distinct texts are ordered by the bytes of their lower-cased UTF-8, which follows code
        // point order.
        std::sort(by_text.begin(), by_text.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return distinct[a] < distinct[b]; });
        std::vector<std::uint32_t> rank_of(distinct.size());
        for (size_t k = 0; k < by_text.size(); ++k)
            rank_of[by_text[k]] = static_cast<std::uint32_t>(k);
        // Each row's id becomes its text's rank, the form place_by_rank takes.
        for (std::uint32_t& id : row_ids)
            id = rank_of[id];
        place_by_rank(invoices, row_ids, distinct.size(), ascending);
        return;
    }
    // Mostly distinct texts (numbers): a plain stable sort on them.
    place_by_key(invoices, texts, ascending);
}

} // namespace

void sort_invoices(InvoiceRows& invoices, const QString& column_key, bool ascending)
{
    // An empty key or list leaves the order as it is.
    if (column_key.isEmpty() || invoices.empty())
        return;
    const std::optional<InvoiceColumn> column = invoice_column_from_name(column_key);
    const bool issue = column == InvoiceColumn::issue_date;
    const bool payment = column == InvoiceColumn::payment_date;
    // amount_gross is recognised by its key whether or not it names a column.
    const bool amount = column == InvoiceColumn::amount_net || column == InvoiceColumn::amount ||
                        column_key == QLatin1String("amount_gross");
    const bool printed = column == InvoiceColumn::printed_at;
    if (!issue && !payment && !amount && !printed) {
        sort_by_text(invoices, column, column_key, ascending);
        return;
    }

    std::vector<std::array<qint64, 3>> keys(invoices.size());
    const RowPrefetch prefetch(invoices, column.value_or(InvoiceColumn::ksef_number));
    for (size_t i = 0; i < invoices.size(); ++i) {
        prefetch.ahead_of(i);
        const std::string value = column ? std::string() : extra_utf8(*invoices[i], column_key);
        const std::string_view v = column ? invoices[i]->view(*column) : std::string_view(value);
        std::array<qint64, 3>& k = keys[i];
        // Issue dates "dd.mm.yyyy" become {year, month, day}, and payment dates "yyyy-mm-dd" are
        // taken in order. An unreadable date keeps {0,0,0} and sorts before every real date when
        // ascending.
        if (issue) {
            if (const auto n = three_numbers(v, '.'))
                k = {(*n)[2], (*n)[1], (*n)[0]};
        } else if (payment) {
            if (const auto n = three_numbers(v, '-'))
                k = *n;
        } else if (amount) {
            // Amounts compare as whole grosze; an unreadable amount counts as 0.
            k[0] = parse_grosze(trim_utf8(v)).value_or(0);
        } else {
            // printed_at only separates set from unset; ties keep input order.
            k[0] = v.empty() ? 0 : 1;
        }
    }

    place_by_key(invoices, keys, ascending);
}

InvoicePage paginate(const InvoiceRows& invoices, int page, int page_size)
{
    InvoicePage p;
    const int total = static_cast<int>(invoices.size());
    // A page size of zero or less returns all rows, with page and page_count left at their
    // defaults.
    if (page_size <= 0) {
        p.rows = invoices;
        return p;
    }
    // Even an empty list has one page, and the page is clamped. 25 rows of size 10 give 3 pages,
    // so page 7 becomes 3 with rows 20 to 24.
    p.page_count = std::max(1, (total + page_size - 1) / page_size);
    p.page = std::clamp(page, 1, p.page_count);
    const int first = (p.page - 1) * page_size;
    const int last = std::min(total, first + page_size);
    if (first < last)
        p.rows.assign(invoices.begin() + first, invoices.begin() + last);
    return p;
}

void merge_virtual_assignments(InvoiceRows& invoices, const AssignmentMap& assignments)
{
    if (assignments.isEmpty())
        return;
    for (const InvoiceRowPtr& r : invoices) {
        // A row without a KSeF number cannot match an assignment and is left alone.
        if (r->view(InvoiceColumn::ksef_number).empty())
            continue;
        const auto it = assignments.constFind(r->ksef_number());
        // An assignment is applied only when the XML recipient name is blank.
        if (it != assignments.constEnd() && is_blank(r->view(InvoiceColumn::recipient_name))) {
            const QVariantMap& a = *it;
            // The values are written into the shared row, so every list holding it sees them.
            r->set_value(VIRTUAL_RECIPIENT_NAME, a.value(QStringLiteral("name")).toString());
            r->set_value(VIRTUAL_RECIPIENT_NIP, a.value(QStringLiteral("nip")).toString());
            r->set_value(VIRTUAL_RECIPIENT_ID, a.value(QStringLiteral("recipient_id")));
        } else if (r->contains(VIRTUAL_RECIPIENT_NAME) || r->contains(VIRTUAL_RECIPIENT_NIP) ||
                   r->contains(VIRTUAL_RECIPIENT_ID)) {
            // An XML recipient always wins over an assignment; a removed assignment leaves no trace.
            InvoiceRow copy = InvoiceRow::from_map([&] {
                // The keys are dropped through the map form; assigning into *r then changes the
                // shared row for every list holding it.
                QVariantMap m = r->to_map();
                m.remove(VIRTUAL_RECIPIENT_NAME);
                m.remove(VIRTUAL_RECIPIENT_NIP);
                m.remove(VIRTUAL_RECIPIENT_ID);
                return m;
            }());
            *r = std::move(copy);
        }
    }
}

InvoiceCounts count_invoices(const InvoiceRows& invoices)
{
    InvoiceCounts counts;
    counts.total = static_cast<int>(invoices.size());
    for (const InvoiceRowPtr& r : invoices)
        if (is_set(*r, InvoiceColumn::printed_at))
            ++counts.printed;
    // Fresh here means not printed, whatever the e-mail state.
    counts.fresh = counts.total - counts.printed;
    return counts;
}

const QMap<int, QString>& COLUMN_SORT_KEYS()
{
    // Built once. Column index 0 has no key.
    static const QMap<int, QString> keys = {
        {1, "ksef_number"},     {2, "invoice_number"}, {3, "issue_date"},  {4, "payment_date"}, {5, "amount_net"},
        {6, "amount"},          {7, "currency"},       {8, "seller_name"}, {9, "buyer_name"},   {10, "buyer_nip"},
        {11, "recipient_name"}, {12, "recipient_nip"}, {13, "printed_at"},
    };
    return keys;
}

int status_flags(const InvoiceRow& row)
{
    // Bit 1 is printed, 2 e-mailed and 4 error, with the low three bits of the custom status id
    // from bit 3 on. Printed with custom id 10 gives 1 | (2 << 3) = 17.
    const int custom = static_cast<int>(row.custom_status_id().value_or(0) & 7);
    return (is_set(row, InvoiceColumn::printed_at) ? 1 : 0) | (is_set(row, InvoiceColumn::emailed_at) ? 2 : 0) |
           (is_set(row, InvoiceColumn::error_at) ? 4 : 0) | (custom << 3);
}

QString row_text(const InvoiceRow& row, const QString& key)
{
    const QVariant v = row.value(key);
    // A missing or null value gives an empty string.
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

QString _shorten_ksef_number(const QString& number)
{
    // A number longer than 13 characters keeps its first 4 and last 8 around " : ", so 20
    // characters become 15.
    return number.size() > 13 ? number.left(4) + QStringLiteral(" : ") + number.right(8) : number;
}

} // namespace mirelund

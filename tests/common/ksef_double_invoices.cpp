// The KSeF double's invoices: seeded from the FA (3) examples, listed by POST /invoices/query/metadata
// in KSeF's shape (paging, order, truncation with the high-water mark, the range limit), served by
// GET /invoices/ksef/{ksefNumber} to the tax ID they belong to, with faults and rate limits on demand.
#include "common/ksef_double.h"

#include "ksef/ksef_time.h"
#include "utils/json.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace mirelund::test {

namespace {

using nlohmann::json;

// One FA (3) example: its file name, used to pick it by name, and its raw XML bytes.
struct Fixture
{
    QString name;
    QByteArray xml;
};

// Reads every *.xml in the shared fa3 directory in name order, once, on the first call. The
// static's initialisation runs only once even with concurrent callers. Files that fail to open are
// left out, so the list can be empty.
const std::vector<Fixture>& fa3_fixtures()
{
    static const std::vector<Fixture> fixtures = [] {
        std::vector<Fixture> all;
        const QDir dir(QStringLiteral(MIRELUND_SHARED_FIXTURES "/invoices/fa3"));
        for (const QString& name : dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all.push_back({name, file.readAll()});
        }
        return all;
    }();
    return fixtures;
}

QByteArray role_element(const std::string& subject_type)
{
    // Only "Subject1" and "Subject2" are matched; every other value, unknown ones included, maps
    // to Podmiot3.
    return subject_type == "Subject1" ? "Podmiot1" : subject_type == "Subject2" ? "Podmiot2" : "Podmiot3";
}

// The span of the first <NIP> text inside the element's first occurrence; {-1, 0} without one.
std::pair<qsizetype, qsizetype> nip_span(const QByteArray& xml, const QByteArray& element)
{
    // The NIP must lie between the element's first opening tag and the first closing tag after it;
    // a NIP that only appears after the closing tag gives {-1, 0}.
    const qsizetype open = xml.indexOf("<" + element + ">");
    const qsizetype close = xml.indexOf("</" + element + ">", open);
    const qsizetype nip = open < 0 ? -1 : xml.indexOf("<NIP>", open);
    if (nip < 0 || close < 0 || nip > close)
        return {-1, 0};
    // The 5 skips the characters of "<NIP>" itself, so begin points at the first digit.
    const qsizetype begin = nip + 5;
    return {begin, xml.indexOf("</NIP>", begin) - begin};
}

// Returns the XML with that NIP text replaced by `nip`, whatever the lengths; when the element has
// no NIP, the bytes come back unchanged.
QByteArray with_nip(QByteArray xml, const QByteArray& element, const std::string& nip)
{
    const auto [begin, length] = nip_span(xml, element);
    return begin < 0 ? xml : xml.replace(begin, length, QByteArray::fromStdString(nip));
}

// Takes the first <tag> at or after the element's opening tag, or after the start of the document
// when element is empty. It returns the text up to the next '<', trimmed, or an empty string when
// either tag is absent.
QString text_in(const QByteArray& xml, const QByteArray& element, const char* tag)
{
    const qsizetype open = element.isEmpty() ? 0 : xml.indexOf("<" + element + ">");
    if (open < 0)
        return {};
    const QByteArray start = QByteArray("<") + tag + ">";
    const qsizetype at = xml.indexOf(start, open);
    if (at < 0)
        return {};
    const qsizetype begin = at + start.size();
    return QString::fromUtf8(xml.mid(begin, xml.indexOf("<", begin) - begin)).trimmed();
}

// CRC-8 (polynomial 0x07) of the number's first 32 characters: KSeF's check characters.
std::string crc8_hex(const std::string& data)
{
    unsigned crc = 0;
    // MSB-first: each byte is XORed into the register, then shifted eight times, folding in the
    // polynomial whenever the top bit falls out; the mask keeps the register at 8 bits.
    for (unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
    }
    // Two uppercase hex digits plus the terminator.
    char out[3];
    std::snprintf(out, sizeof out, "%02X", crc);
    return out;
}

std::string iso_utc(const QDateTime& t)
{
    // The time is converted to UTC first, so ksef_time_text always receives a UTC time, whatever
    // time spec the stored QDateTime carries.
    return ustr(ksef_time_text(t.toUTC()));
}

void apply(httplib::Response& res, const ScriptedAnswer& answer)
{
    // Copies status, every scripted header and the body with its content type onto the httplib
    // response.
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        res.set_header(name, value);
    res.set_content(answer.body, answer.content_type);
}

ScriptedAnswer invalid_input(const std::string& detail)
{
    // The body ksef_error builds is parsed, and the details of its first exceptionDetailList entry
    // are replaced with the single `detail` string.
    ScriptedAnswer a = ScriptedAnswer::ksef_error(400, 21405, "Błąd walidacji danych wejściowych.");
    json body = json::parse(a.body);
    body["exception"]["exceptionDetailList"][0]["details"] = json::array({detail});
    a.body = body.dump();
    return a;
}

ScriptedAnswer no_such_invoice()
{
    return ScriptedAnswer::ksef_error(400, 21164, "Faktura o podanym identyfikatorze nie istnieje.");
}

} // namespace

// One seeded invoice. It holds its KSeF number, every (tax ID, subject type) pair it is listed
// for, UTC invoicing and storage times, the moment from which the double shows it, and the fixture
// XML with the seeded NIP written in.
struct KSeFDouble::Seeded
{
    std::string ksef_number;
    std::vector<std::pair<std::string, std::string>> listed_for; // (tax ID, subject type)
    QDateTime invoicing;
    QDateTime storage;
    QDateTime visible_from;
    QByteArray xml;

    // Listing needs the exact pair: an invoice seeded for a tax ID as Subject2 does not appear in
    // that tax ID's Subject1 query.
    bool listed(const std::string& nip, const std::string& subject_type) const
    {
        return std::find(listed_for.begin(), listed_for.end(), std::make_pair(nip, subject_type)) != listed_for.end();
    }
    // Download only asks whether the tax ID appears in any pair, whatever the subject type.
    bool belongs_to(const std::string& nip) const
    {
        return std::any_of(listed_for.begin(), listed_for.end(), [&](const auto& l) { return l.first == nip; });
    }

    // Builds one listing entry from the stored XML. Numbers, dates, names, amounts and currency
    // are read from Podmiot1, Podmiot2 and Fa; an absent amount tag reads as 0. acquisitionDate is
    // always invoicing plus 40 s. invoiceHash is the base64 SHA-256 of exactly the bytes GET
    // /invoices/ksef returns. A buyer without a NIP gets the identifier type "None".
    json metadata() const
    {
        const std::string buyer_nip = ustr(text_in(xml, "Podmiot2", "NIP"));
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(xml.constData()), static_cast<size_t>(xml.size()), digest);
        const auto amount = [&](const char* tag) { return text_in(xml, "Fa", tag).toDouble(); };
        return {
            {"ksefNumber", ksef_number},
            {"invoiceNumber", ustr(text_in(xml, "Fa", "P_2"))},
            {"issueDate", ustr(text_in(xml, "Fa", "P_1"))},
            {"invoicingDate", iso_utc(invoicing)},
            {"acquisitionDate", iso_utc(invoicing.addSecs(40))},
            {"permanentStorageDate", iso_utc(storage)},
            {"seller",
             {{"nip", ustr(text_in(xml, "Podmiot1", "NIP"))}, {"name", ustr(text_in(xml, "Podmiot1", "Nazwa"))}}},
            {"buyer",
             {{"identifier", buyer_nip.empty() ? json{{"type", "None"}} : json{{"type", "Nip"}, {"value", buyer_nip}}},
              {"name", ustr(text_in(xml, "Podmiot2", "Nazwa"))}}},
            {"netAmount", amount("P_13_1")},
            {"grossAmount", amount("P_15")},
            {"vatAmount", amount("P_14_1")},
            {"currency", ustr(text_in(xml, "Fa", "KodWaluty"))},
            {"invoicingMode", "Online"},
            {"invoiceType", ustr(text_in(xml, "Fa", "RodzajFaktury"))},
            {"formCode", {{"systemCode", "FA (3)"}, {"schemaVersion", "1-0E"}, {"value", "FA"}}},
            {"isSelfInvoicing", false},
            {"hasAttachment", false},
            {"invoiceHash", QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toBase64().toStdString()}};
    }
};

std::string KSeFDouble::seed_invoice(const std::string& nip, const std::string& subject_type,
                                     const QDateTime& invoicing_date, const QDateTime& permanent_storage_date,
                                     const QDateTime& visible_from, const QString& fixture)
{
    // The role element is derived before locking; the seeded tax ID is written into that element's
    // NIP.
    const QByteArray element = role_element(subject_type);
    std::lock_guard lock(_mutex);
    const std::vector<Fixture>& fixtures = fa3_fixtures();
    const Fixture* source = nullptr;
    // With no fixture named, each try takes the next fixture round-robin through _fixture_turn,
    // which persists across calls, so successive seeds spread over the examples. With a name, the
    // list is scanned in order. Fixtures whose role element has no NIP are skipped. No more than
    // fixtures.size() candidates are tried, and an empty list skips the loop, so the modulo never
    // divides by zero.
    for (size_t tried = 0; !source && tried < fixtures.size(); ++tried) {
        const Fixture& candidate = fixtures[fixture.isEmpty() ? size_t(_fixture_turn++) % fixtures.size() : tried];
        if ((fixture.isEmpty() || candidate.name == fixture) && nip_span(candidate.xml, element).first >= 0)
            source = &candidate;
    }
    if (!source)
        qFatal("KSeF double: no FA (3) example names a %s tax ID", element.constData());
    auto seeded = std::make_shared<Seeded>();
    seeded->xml = with_nip(source->xml, element, nip);
    seeded->invoicing = invoicing_date.toUTC();
    seeded->storage = permanent_storage_date.toUTC();
    // Without an explicit visible_from, the invoice appears once its permanent storage time has
    // passed.
    seeded->visible_from = visible_from.isValid() ? visible_from.toUTC() : seeded->storage;
    seeded->listed_for.emplace_back(nip, subject_type);
    // The unique part is 12 hex characters: three random bytes, then the 1-based seed count in six
    // digits, masked to 24 bits. For example, the third seed with random bytes 0A 1B 2C gives
    // 0A1B2C000003.
    unsigned char random[3];
    RAND_bytes(random, sizeof random);
    char unique[13];
    std::snprintf(unique, sizeof unique, "%02X%02X%02X%06X", random[0], random[1], random[2],
                  static_cast<unsigned>(_seeded.size() + 1) & 0xFFFFFFu);
    // The number is built as seller NIP, then the UTC invoicing date as yyyyMMdd, then the unique
    // part, then the CRC of all of that. The seller NIP is read back from the XML, so it equals
    // `nip` only when the role is Subject1.
    const std::string body = ustr(text_in(seeded->xml, "Podmiot1", "NIP")) + "-" +
                             ustr(seeded->invoicing.toString(QStringLiteral("yyyyMMdd"))) + "-" + unique;
    seeded->ksef_number = body + "-" + crc8_hex(body);
    _seeded.push_back(seeded);
    return seeded->ksef_number;
}

// Each invoice is stored 30 s after its invoicing time. For example, count 3, first 10:00 and step
// 60 s gives invoicing times 10:00, 10:01 and 10:02, stored at 10:00:30, 10:01:30 and 10:02:30.
std::vector<std::string> KSeFDouble::seed_invoices(const std::string& nip, const std::string& subject_type, int count,
                                                   const QDateTime& first, std::chrono::seconds step)
{
    std::vector<std::string> numbers;
    for (int i = 0; i < count; ++i) {
        const QDateTime at = first.addSecs(step.count() * i);
        numbers.push_back(seed_invoice(nip, subject_type, at, at.addSecs(30)));
    }
    return numbers;
}

// Adds the pair to every invoice with that number. An unknown number changes nothing, and
// repeating a pair appends it again.
void KSeFDouble::also_list(const std::string& ksef_number, const std::string& nip, const std::string& subject_type)
{
    std::lock_guard lock(_mutex);
    for (auto& seeded : _seeded)
        if (seeded->ksef_number == ksef_number)
            seeded->listed_for.emplace_back(nip, subject_type);
}

// Caps how many matching records a listing returns before paging; anything beyond the cap marks
// the listing as truncated.
void KSeFDouble::set_listing_limit(int max_records)
{
    std::lock_guard lock(_mutex);
    _listing_limit = max_records;
}

// Compared in seconds against the span from `from` to `to` of each metadata query.
void KSeFDouble::set_max_listing_range(std::chrono::seconds range)
{
    std::lock_guard lock(_mutex);
    _max_listing_range = range;
}

// Queues `times` copies. Each GET of that number consumes one, before existence or ownership is
// checked.
void KSeFDouble::fault_invoice(const std::string& ksef_number, ScriptedAnswer answer, int times)
{
    std::lock_guard lock(_mutex);
    for (int i = 0; i < times; ++i)
        _invoice_faults[ksef_number].push_back(answer);
}

// Each pair is (max calls, window length). An empty list, or an endpoint never set, means no
// limit.
void KSeFDouble::set_rate_limits(const std::string& endpoint, std::vector<std::pair<int, std::chrono::seconds>> windows)
{
    std::lock_guard lock(_mutex);
    _rate_windows[endpoint] = std::move(windows);
}

int KSeFDouble::rate_limited_count() const
{
    std::lock_guard lock(_mutex);
    return _rate_limited_count;
}

std::vector<std::string> KSeFDouble::seeded_numbers() const
{
    std::lock_guard lock(_mutex);
    std::vector<std::string> numbers;
    for (const auto& seeded : _seeded)
        numbers.push_back(seeded->ksef_number);
    return numbers;
}

// Returns invoices listed for the exact pair whose visible_from has passed, in seed order. It
// takes no lock of its own; seeded_export_files and seeded_export_package hold _mutex around it.
std::vector<const KSeFDouble::Seeded*> KSeFDouble::_visible(const std::string& nip,
                                                            const std::string& subject_type) const
{
    const QDateTime now = _now();
    std::vector<const Seeded*> found;
    for (const auto& seeded : _seeded)
        if (seeded->visible_from <= now && seeded->listed(nip, subject_type))
            found.push_back(seeded.get());
    return found;
}

std::vector<std::pair<std::string, QByteArray>> KSeFDouble::seeded_export_files(const std::string& access_token,
                                                                                const std::string& subject_type,
                                                                                const QDateTime& from,
                                                                                const QDateTime& to)
{
    std::lock_guard lock(_mutex);
    // The unlocked variant exists so seeded_export_package can reuse it while it already holds
    // _mutex.
    return _seeded_export_files(access_token, subject_type, from, to);
}

std::vector<std::pair<std::string, QByteArray>> KSeFDouble::_seeded_export_files(const std::string& access_token,
                                                                                 const std::string& subject_type,
                                                                                 const QDateTime& from,
                                                                                 const QDateTime& to) const
{
    // An unknown access token yields no files.
    const auto nip = _token_nips.find(access_token);
    std::vector<std::pair<std::string, QByteArray>> files;
    if (nip == _token_nips.end())
        return files;
    std::vector<const Seeded*> selected;
    for (const Seeded* seeded : _visible(nip->second, subject_type))
        if (seeded->storage >= from && seeded->storage <= to)
            selected.push_back(seeded);
    // Files come out ordered by storage time and are named "<ksef number>.xml".
    std::sort(selected.begin(), selected.end(),
              [](const Seeded* a, const Seeded* b) { return a->storage < b->storage; });
    for (const Seeded* seeded : selected)
        files.emplace_back(seeded->ksef_number + ".xml", seeded->xml);
    return files;
}

KSeFDouble::ExportEntries KSeFDouble::seeded_export_package(const std::string& access_token, const json& filters)
{
    const json range = filters.is_object() ? filters.value("dateRange", json::object()) : json::object();
    const auto time_of = [&](const char* key) {
        const auto it = range.find(key);
        return it != range.end() && it->is_string() ? read_ksef_time(QString::fromStdString(it->get<std::string>()))
                                                    : std::nullopt;
    };
    // A missing or unreadable bound falls back to the epoch or to a fixed upper bound, so an
    // absent dateRange selects every visible invoice.
    const QDateTime from = time_of("from").value_or(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    const QDateTime to = time_of("to").value_or(QDateTime::fromSecsSinceEpoch(253402300799LL, Qt::UTC));
    // A missing subjectType becomes an empty string, which matches only pairs seeded with an empty
    // subject type.
    const std::string subject_type = filters.is_object() ? filters.value("subjectType", std::string()) : std::string();
    ExportEntries entries;
    json metadata = json::array();
    {
        std::lock_guard lock(_mutex);
        for (const auto& [name, bytes] : _seeded_export_files(access_token, subject_type, from, to)) {
            // Strips the ".xml" suffix of 4 characters to recover the KSeF number.
            const std::string number = name.substr(0, name.size() - 4);
            const auto seeded = std::find_if(_seeded.begin(), _seeded.end(),
                                             [&](const auto& s) { return s->ksef_number == number; });
            if (seeded != _seeded.end())
                metadata.push_back({{"ksefNumber", number}, {"permanentStorageDate", iso_utc((*seeded)->storage)}});
            entries.emplace_back(name, bytes.toStdString());
        }
    }
    // _metadata.json is appended last, and only when at least one invoice was exported.
    if (!entries.empty())
        entries.emplace_back("_metadata.json", json{{"invoices", metadata}}.dump());
    return entries;
}

bool KSeFDouble::_rate_limited(const std::string& endpoint, const std::string& token, httplib::Response& res)
{
    // Only endpoints with configured windows are limited. Calls are counted per endpoint and token
    // pair.
    const auto windows = _rate_windows.find(endpoint);
    if (windows == _rate_windows.end() || windows->second.empty())
        return false;
    const QDateTime now = _now();
    std::deque<QDateTime>& calls = _rate_calls[endpoint + " " + token];
    qint64 wait_ms = 0;
    // For each window, the call that must leave the window is the max_calls-th newest. For
    // example, a limit of (2, 10 s) with calls at t=0 and t=3 and now t=5 finds 2 calls inside,
    // and the t=0 call frees the window at t=10, so the wait is 5000 ms.
    for (const auto& [max_calls, window] : windows->second) {
        const QDateTime since = now.addSecs(-window.count());
        const auto first_inside =
            std::find_if(calls.begin(), calls.end(), [&](const QDateTime& t) { return t > since; });
        if (calls.end() - first_inside >= max_calls) {
            const QDateTime frees = (calls.end() - max_calls)->addSecs(window.count());
            wait_ms = std::max(wait_ms, now.msecsTo(frees));
        }
    }
    if (wait_ms > 0) {
        ++_rate_limited_count;
        // Rounds up to whole seconds, so 5000 ms gives "5" and 1 ms gives "1". A rejected call is
        // not recorded, so it does not extend the wait.
        apply(res, ScriptedAnswer::rate_limited(std::to_string((wait_ms + 999) / 1000)));
        return true;
    }
    calls.push_back(now);
    qint64 longest = 0;
    for (const auto& window : windows->second)
        longest = std::max<qint64>(longest, window.second.count());
    // Calls older than the longest window cannot affect any window and are dropped.
    while (!calls.empty() && calls.front() <= now.addSecs(-longest))
        calls.pop_front();
    return false;
}

void KSeFDouble::_answer_metadata(const httplib::Request& req, const std::string& nip, httplib::Response& res)
{
    // A body that is not JSON parses to a discarded value instead of throwing, and then fails
    // validation as if its fields were missing.
    const json body = json::parse(req.body, nullptr, false);
    const json range = body.is_object() ? body.value("dateRange", json()) : json();
    const std::string subject_type = body.is_object() ? body.value("subjectType", "") : "";
    const std::string date_type = range.is_object() ? range.value("dateType", "") : "";
    const auto from = range.is_object() && range.contains("from") && range["from"].is_string()
                          ? read_ksef_time(QString::fromStdString(range["from"].get<std::string>()))
                          : std::nullopt;
    // `to` is now when absent or null; present but not a string, it becomes nullopt and the query
    // is rejected.
    std::optional<QDateTime> to = _now();
    if (range.is_object() && range.contains("to") && !range["to"].is_null())
        to = range["to"].is_string() ? read_ksef_time(QString::fromStdString(range["to"].get<std::string>()))
                                     : std::nullopt;
    const int page_offset = req.has_param("pageOffset") ? std::stoi(req.get_param_value("pageOffset")) : 0;
    const int page_size = req.has_param("pageSize") ? std::stoi(req.get_param_value("pageSize")) : 10;
    const std::string order = req.has_param("sortOrder") ? req.get_param_value("sortOrder") : "Asc";
    // Rejected when: subjectType lacks the "Subject" prefix, either bound is unreadable, dateType
    // is outside the three known ones, pageOffset is negative, pageSize is outside 10..250, or
    // sortOrder is neither Asc nor Desc.
    if (subject_type.rfind("Subject", 0) != 0 || !from || !to ||
        (date_type != "Issue" && date_type != "Invoicing" && date_type != "PermanentStorage") || page_offset < 0 ||
        page_size < 10 || page_size > 250 || (order != "Asc" && order != "Desc")) {
        apply(res, invalid_input("Nieprawidłowe kryteria zapytania."));
        return;
    }
    // The range is measured in seconds; for example, from Jan 1 00:00 to Jan 3 00:00 is 172800 s
    // against _max_listing_range.
    if (from->secsTo(*to) > _max_listing_range.count()) {
        apply(res, ScriptedAnswer::ksef_error(400, 21183, "Zakres filtrowania wykracza poza dostępny zakres danych."));
        return;
    }

    const bool by_storage = date_type == "PermanentStorage";
    // Issue and Invoicing both filter and sort on the invoicing time; only PermanentStorage uses
    // the storage time.
    const auto date_of = [&](const Seeded* s) { return by_storage ? s->storage : s->invoicing; };
    std::vector<const Seeded*> matching;
    for (const Seeded* seeded : _visible(nip, subject_type))
        if (date_of(seeded) >= *from && date_of(seeded) <= *to)
            matching.push_back(seeded);
    // Equal dates fall back to the KSeF number, in the same direction, so page boundaries are
    // stable between calls.
    std::sort(matching.begin(), matching.end(), [&](const Seeded* a, const Seeded* b) {
        const bool asc = order == "Asc";
        if (date_of(a) != date_of(b))
            return asc ? date_of(a) < date_of(b) : date_of(a) > date_of(b);
        return asc ? a->ksef_number < b->ksef_number : a->ksef_number > b->ksef_number;
    });
    // For example, 12 matches with a limit of 10 keep the first 10 in sort order. With page size
    // 10, page 0 is the last page, so both hasMore and isTruncated are true. Page 1 starts at
    // index 10 and comes back empty.
    const bool truncated = static_cast<int>(matching.size()) > _listing_limit;
    if (truncated)
        matching.resize(static_cast<size_t>(_listing_limit));
    // The offset multiplication runs in size_t and is clamped, so a page past the end yields an
    // empty list rather than an out-of-range index.
    const size_t begin = std::min(matching.size(), size_t(page_offset) * size_t(page_size));
    const size_t end = std::min(matching.size(), begin + size_t(page_size));
    json invoices = json::array();
    for (size_t i = begin; i < end; ++i)
        invoices.push_back(matching[i]->metadata());
    const bool last_page = end >= matching.size();
    json answer = {{"hasMore", !last_page || truncated}, {"isTruncated", truncated && last_page}};
    if (by_storage) {
        // Complete below the earliest invoice KSeF has stored but not yet shows.
        QDateTime hwm = std::min(*to, _now());
        for (const auto& seeded : _seeded)
            if (seeded->visible_from > _now() && seeded->listed(nip, subject_type))
                hwm = std::min(hwm, seeded->storage.addMSecs(-1));
        answer["permanentStorageHwmDate"] = iso_utc(hwm);
    }
    answer["invoices"] = std::move(invoices);
    res.status = 200;
    res.set_content(answer.dump(), "application/json");
}

void KSeFDouble::_answer_invoice(const std::string& ksef_number, const std::string& nip, httplib::Response& res)
{
    // Scripted faults take precedence over the real lookup, one per request, in the order they
    // were queued.
    auto faults = _invoice_faults.find(ksef_number);
    if (faults != _invoice_faults.end() && !faults->second.empty()) {
        apply(res, faults->second.front());
        faults->second.pop_front();
        return;
    }
    for (const auto& seeded : _seeded) {
        // The tax ID may hold any subject type on the invoice. An invoice that is not yet visible
        // gets the same answer as an unknown number.
        if (seeded->ksef_number == ksef_number && seeded->belongs_to(nip) && seeded->visible_from <= _now()) {
            res.status = 200;
            res.set_content(seeded->xml.toStdString(), "application/xml");
            return;
        }
    }
    apply(res, no_such_invoice());
}

} // namespace mirelund::test

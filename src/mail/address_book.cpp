/*
 * Builds the address book's rows from the stored NIP-to-addresses object merged with the JST
 * recipient pairs, and writes them back as two settings. load rebuilds the three member vectors
 * from scratch. book_json and excluded_json derive both settings from those vectors, and
 * excluded_json depends on the JST pairs remembered by the last load. A JST pair that is no longer
 * a row at save time becomes an exclusion, and an excluded pair is skipped on the next load. add
 * and remove edit only the rows.
 */
#include "mail/address_book.h"

#include "database/jst_recipients_manager.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"
#include "utils/validators.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <map>
#include <memory>

Q_LOGGING_CATEGORY(lcAddressBook, "mail.address_book")

namespace mirelund {

namespace {

// Linear search that compares both NIP and e-mail through the defaulted operator==; used to keep
// the lists free of duplicates.
bool contains(const AddressBookEntries& list, const AddressBookEntry& entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// The [NIP, address] pairs of a stored exclusion list; malformed items are passed over.
AddressBookEntries pairs_of(const Json& stored)
{
    AddressBookEntries pairs;
    // Anything but an array yields no exclusions, so a missing or corrupt setting reads as an
    // empty list.
    if (!stored.is_array())
        return pairs;
    for (const Json& item : stored)
        if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string())
            pairs.push_back({json_text(item[0]), json_text(item[1])});
    return pairs;
}

// Inverse of pairs_of: each pair becomes a two-string array, in the vector's order.
Json json_of(const AddressBookEntries& pairs)
{
    Json list = Json::array();
    for (const AddressBookEntry& p : pairs)
        list.push_back(Json::array({ustr(p.nip), ustr(p.email)}));
    return list;
}

} // namespace

std::optional<AddressBookEntries> read_jst_pairs(const ConfigManager& config, DatabaseManager* db)
{
    // With a store given, the manager works on it. Otherwise the file's existence is checked
    // before anything is opened, so nothing is opened at a path where no database is.
    std::unique_ptr<JSTRecipientsManager> units;
    if (db) {
        units = std::make_unique<JSTRecipientsManager>(*db);
    } else {
        const QString path = StoragePaths(config).get_database_path_display();
        if (!QFileInfo(path).isFile()) {
            qCWarning(lcAddressBook).noquote() << "No database file for JST recipients at" << path;
            return std::nullopt;
        }
        units = std::make_unique<JSTRecipientsManager>(path);
    }
    DbResult<std::vector<RecipientRow>> active;
    // The open status is copied into the result's status part first, so a failed open and a failed
    // query reach the same warning and nullopt below; the query runs only after a good open.
    static_cast<DbStatus&>(active) = units->open_status();
    if (active.success)
        active = units->get_all_recipients();
    if (!active.success) {
        qCWarning(lcAddressBook).noquote() << "Cannot read JST recipients:" << active.error;
        return std::nullopt;
    }
    AddressBookEntries pairs;
    // Units lacking a NIP or an e-mail are dropped, which keeps every JST pair complete;
    // duplicates are kept here and removed by load.
    for (const RecipientRow& unit : active.value)
        if (!unit.nip.isEmpty() && !unit.email.isEmpty())
            pairs.push_back({unit.nip, unit.email});
    return pairs;
}

void AddressBook::load(const ConfigManager& config, DatabaseManager* db)
{
    // The recipient table is read again on every load; a failed read reaches the merge as nullopt.
    load(config.get(setting_key::email_address_book), config.get(setting_key::email_address_book_jst_excluded),
         read_jst_pairs(config, db));
}

void AddressBook::load(const Json& book, const Json& excluded, const std::optional<AddressBookEntries>& jst_pairs)
{
    // All three lists are cleared, so a repeated load keeps nothing from the previous one.
    _rows.clear();
    _jst_pairs.clear();
    _kept_exclusions.clear();

    // QString's order is the text order of the NIPs.
    std::map<QString, QStringList> merged;
    // A key whose value is not an array is ignored and non-string addresses are dropped; stored
    // duplicates under one NIP are kept as they are.
    if (book.is_object()) {
        for (auto it = book.begin(); it != book.end(); ++it) {
            if (!it.value().is_array())
                continue;
            // operator[] creates the NIP entry even for an empty array; such an entry then yields
            // no rows.
            QStringList& addresses = merged[qstr(it.key())];
            for (const Json& address : it.value())
                if (address.is_string())
                    addresses << json_text(address);
        }
    }

    const AddressBookEntries excluded_pairs = pairs_of(excluded);
    if (jst_pairs) {
        for (const AddressBookEntry& pair : *jst_pairs) {
            // Every distinct pair is recorded, excluded ones too, so excluded_json writes an
            // exclusion that is still in force back out again.
            if (!contains(_jst_pairs, pair))
                _jst_pairs.push_back(pair);
            if (contains(excluded_pairs, pair))
                continue;
            QStringList& addresses = merged[pair.nip];
            // An address already stored under the NIP is not added twice; e.g. stored
            // {"123":["a@x"]} plus the JST pair (123, a@x) gives one row.
            if (!addresses.contains(pair.email))
                addresses << pair.email;
        }
    } else {
        // Not knowing which units exist, the exclusions cannot be judged: keep them all.
        _kept_exclusions = excluded_pairs;
    }

    // Flattening here fixes the row order that remove's indices refer to.
    for (const auto& [nip, addresses] : merged)
        for (const QString& address : addresses)
            _rows.push_back({nip, address});
}

Json AddressBook::book_json() const
{
    Json book = Json::object();
    for (const AddressBookEntry& row : _rows) {
        Json& list = book[ustr(row.nip)];
        // A new key is not yet an array, so it is made one before its first address; a repeated
        // address under one NIP is written once.
        if (!list.is_array())
            list = Json::array();
        const std::string address = ustr(row.email);
        if (std::find(list.begin(), list.end(), Json(address)) == list.end())
            list.push_back(address);
    }
    return book;
}

Json AddressBook::excluded_json() const
{
    // Starts from the exclusions kept after an unreadable table (empty otherwise), then adds each
    // remembered JST pair that is not a row; e.g. JST pairs (1,a) and (1,b) with only (1,a) as a
    // row give [[1,b]].
    AddressBookEntries excluded = _kept_exclusions;
    for (const AddressBookEntry& pair : _jst_pairs)
        if (!contains(_rows, pair) && !contains(excluded, pair))
            excluded.push_back(pair);
    return json_of(excluded);
}

void AddressBook::save(ConfigManager& config) const
{
    // Both settings are derived from the same in-memory state at the time of the call.
    config.set(setting_key::email_address_book, book_json());
    config.set(setting_key::email_address_book_jst_excluded, excluded_json());
    qCInfo(lcAddressBook).noquote() << "Address book saved:" << _rows.size() << "entries";
}

AddressBook::AddResult AddressBook::add(const QString& nip, const QString& email)
{
    // Trimming comes before the empty check, so whitespace-only input counts as Missing.
    const AddressBookEntry entry{nip.trimmed(), email.trimmed()};
    if (entry.nip.isEmpty() || entry.email.isEmpty())
        return AddResult::Missing;
    if (!is_valid_email(entry.email))
        return AddResult::InvalidEmail;
    // The trimmed pair is compared exactly, so addresses that differ only in letter case count as
    // different.
    if (contains(_rows, entry))
        return AddResult::Duplicate;
    _rows.push_back(entry);
    return AddResult::Added;
}

void AddressBook::remove(int row)
{
    // Any out-of-range index, negative included, is ignored; indices follow the order of rows().
    if (row >= 0 && row < static_cast<int>(_rows.size()))
        _rows.erase(_rows.begin() + row);
}

} // namespace mirelund

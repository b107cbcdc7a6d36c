#pragma once
// The e-mail address book: tax ID (NIP) -> the addresses invoices for it go to, kept in the settings
// (email_address_book) and shown merged with the addresses of the active JST recipient units. A JST
// address the user deleted is remembered (email_address_book_jst_excluded) so it is not merged in
// again. Widget-free; AddressBookWidget is its view.
#include "utils/json.h"

#include <QString>
#include <optional>
#include <vector>

namespace mirelund {

class ConfigManager;
class DatabaseManager;

// One row of the book; also the form of a JST pair (a unit's NIP and e-mail, both non-empty).
struct AddressBookEntry
{
    QString nip;
    QString email;
    bool operator==(const AddressBookEntry&) const = default;
};

using AddressBookEntries = std::vector<AddressBookEntry>;

// The JST pairs of the active recipient units, in the order of their names; nullopt when the recipient
// table cannot be read. Read from the store when one is given, else from the database file at the
// settings' display path (a file that is not there counts as unreadable, and is not created).
std::optional<AddressBookEntries> read_jst_pairs(const ConfigManager& config, DatabaseManager* db);

class AddressBook
{
public:
    enum class AddResult { Added, Missing, InvalidEmail, Duplicate };

    // Rows from the settings merged with the JST pairs of the store; changes no setting.
    void load(const ConfigManager& config, DatabaseManager* db);
    // The merge itself: `book` and `excluded` as the settings hold them (values of another shape are
    // passed over), `jst_pairs` nullopt when the recipients could not be read. Rows: NIPs in ascending
    // text order, within a NIP the stored addresses first, then the JST ones not yet listed.
    void load(const Json& book, const Json& excluded, const std::optional<AddressBookEntries>& jst_pairs);

    // Writes email_address_book from the rows (replacing it whole), then the exclusions.
    void save(ConfigManager& config) const;
    // What save writes.
    Json book_json() const;
    // Every JST pair of the last load that is no longer a row. After a load that could not read the
    // recipients the exclusions stored before are kept as well.
    Json excluded_json() const;

    // Both texts trimmed; a new row goes at the end (no re-sorting).
    AddResult add(const QString& nip, const QString& email);
    void remove(int row);

    const AddressBookEntries& rows() const { return _rows; }
    const AddressBookEntries& jst_pairs() const { return _jst_pairs; }

private:
    AddressBookEntries _rows;
    AddressBookEntries _jst_pairs;
    AddressBookEntries _kept_exclusions;
};

} // namespace mirelund

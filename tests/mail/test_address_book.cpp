// The address book's data: the merge of the stored book with the JST recipient units, what saving
// writes (the book and the JST exclusions), the checks of a new entry, and the round trip through a
// real settings file and a real recipient table.
#include "common/test_env.h"
#include "database/jst_recipients_manager.h"
#include "mail/address_book.h"
#include "utils/config_manager.h"

#include <QtTest>

using namespace mirelund;
using mirelund::test::TempAppEnv;

// Json and the optional entry list travel through QTest::addColumn and QFETCH as data-row columns,
// so both must be registered as metatypes.
Q_DECLARE_METATYPE(mirelund::Json)
Q_DECLARE_METATYPE(std::optional<mirelund::AddressBookEntries>)

namespace {

// "nip|email" per row.
QStringList lines(const AddressBookEntries& entries)
{
    // Each entry is flattened to one "nip|email" string, so QCOMPARE on string lists shows the
    // exact order and content when a case fails.
    QStringList out;
    for (const AddressBookEntry& e : entries)
        out << e.nip + "|" + e.email;
    return out;
}

AddressBookEntries entries(const QStringList& lines)
{
    AddressBookEntries out;
    for (const QString& l : lines)
        out.push_back({l.section('|', 0, 0), l.section('|', 1)});
    return out;
}

Json J(const char* text)
{
    return Json::parse(text);
}

// Adds one unit to the JST recipient table. add_recipient returns a value only on success, and the
// check fails the test when that value is empty.
void add_unit(JSTRecipientsManager& units, const QString& name, const QString& nip, const QString& email)
{
    RecipientFields f;
    f.name = name;
    f.nip = nip;
    f.email = email;
    QVERIFY(units.add_recipient(f).value.has_value());
}

// nullopt stands for a recipient table that could not be read, which differs from an empty list
// (read, but no pairs). The save cases below depend on that difference.
std::optional<AddressBookEntries> unreadable()
{
    return std::nullopt;
}

} // namespace

// Each *_data slot supplies named rows, and the slot of the same name without the suffix runs once
// per row, fetching the columns with QFETCH.
class TestAddressBook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void merge_data();
    void merge();
    void save_after_edits_data();
    void save_after_edits();
    void add_checks_data();
    void add_checks();
    void round_trip_with_settings_and_recipients();
    void without_store_reads_the_database_file_at_the_display_path();
};

// Columns are the stored book (a JSON map from NIP to a list of addresses), the stored exclusions
// (a list of [nip, email] pairs), the JST pairs or nullopt, and the expected rows in order.
void TestAddressBook::merge_data()
{
    QTest::addColumn<Json>("book");
    QTest::addColumn<Json>("excluded");
    QTest::addColumn<std::optional<AddressBookEntries>>("jst");
    QTest::addColumn<QStringList>("rows");

    // NIPs come out in text order ("1110000000" before "9990000000"), while the addresses under
    // one NIP keep their stored order.
    QTest::newRow("NIPs in text order, addresses in stored order")
        << J(R"({"9990000000": ["z@a.pl", "b@a.pl"], "1110000000": ["c@a.pl"]})") << Json() << unreadable()
        << QStringList{"1110000000|c@a.pl", "9990000000|z@a.pl", "9990000000|b@a.pl"};
    QTest::newRow("JST addresses after the stored ones, one row for an address stored already")
        << J(R"({"5260000000": ["b@gmina.pl"]})") << Json()
        << std::optional(entries({"5260000000|a@gmina.pl", "5260000000|b@gmina.pl", "1230000000|x@gmina.pl"}))
        << QStringList{"1230000000|x@gmina.pl", "5260000000|b@gmina.pl", "5260000000|a@gmina.pl"};
    QTest::newRow("excluded pair not merged, other pairs of the NIP are")
        << J("{}") << J(R"([["5260000000", "a@gmina.pl"]])")
        << std::optional(entries({"5260000000|a@gmina.pl", "5260000000|b@gmina.pl"}))
        << QStringList{"5260000000|b@gmina.pl"};
    // A pair the user stored himself is shown even when the same pair is excluded from the JST
    // units.
    QTest::newRow("excluded pair kept when the user stored it himself")
        << J(R"({"5260000000": ["a@gmina.pl"]})") << J(R"([["5260000000", "a@gmina.pl"]])")
        << std::optional(entries({"5260000000|a@gmina.pl"})) << QStringList{"5260000000|a@gmina.pl"};
    QTest::newRow("same address under two NIPs: two rows; case counts")
        << J(R"({"1": ["a@b.pl"], "2": ["a@b.pl"]})") << Json() << std::optional(entries({"1|A@b.pl"}))
        << QStringList{"1|a@b.pl", "1|A@b.pl", "2|a@b.pl"};
    QTest::newRow("values of other shapes passed over")
        << J(R"({"1": "a@b.pl", "2": [3, "c@d.pl", null], "3": {}})") << J(R"([["2"], "x", [1, 2]])")
        << std::optional(AddressBookEntries{}) << QStringList{"2|c@d.pl"};
    // A book that is a JSON array contributes no rows, but the JST pairs still come through.
    QTest::newRow("book not a map") << J(R"(["a@b.pl"])") << Json() << std::optional(entries({"7|u@g.pl"}))
                                    << QStringList{"7|u@g.pl"};
}

void TestAddressBook::merge()
{
    QFETCH(Json, book);
    QFETCH(Json, excluded);
    QFETCH(std::optional<AddressBookEntries>, jst);
    QFETCH(QStringList, rows);
    AddressBook b;
    b.load(book, excluded, jst);
    QCOMPARE(lines(b.rows()), rows);
}

// removed_rows are indices into rows(), applied one after another. added holds "nip|email" texts.
// The saved JSON is compared as dumped text, so key order and list order both matter.
void TestAddressBook::save_after_edits_data()
{
    QTest::addColumn<Json>("book");
    QTest::addColumn<Json>("excluded");
    QTest::addColumn<std::optional<AddressBookEntries>>("jst");
    QTest::addColumn<QList<int>>("removed_rows");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<Json>("saved_book");
    QTest::addColumn<Json>("saved_excluded");

    const auto gmina = std::optional(entries({"5260000000|a@gmina.pl"}));
    // After load, JST rows are part of the book, so saving writes them as stored entries. A null
    // exclusion input comes back as an empty list "[]".
    QTest::newRow("nothing changed: JST rows stored like any other")
        << J(R"({"1": ["x@y.pl"]})") << Json() << gmina << QList<int>{} << QStringList{}
        << J(R"({"1": ["x@y.pl"], "5260000000": ["a@gmina.pl"]})") << J("[]");
    // Row 1 is the JST pair, because "1" sorts before "5260000000". Removing it drops the pair
    // from the book and records it as an exclusion.
    QTest::newRow("deleted JST row becomes an exclusion")
        << J(R"({"1": ["x@y.pl"]})") << Json() << gmina << QList<int>{1} << QStringList{} << J(R"({"1": ["x@y.pl"]})")
        << J(R"([["5260000000", "a@gmina.pl"]])");
    QTest::newRow("exclusion stays while it is a JST pair, goes when it is not")
        << J("{}") << J(R"([["5260000000", "a@gmina.pl"], ["5260000000", "old@gmina.pl"]])") << gmina << QList<int>{}
        << QStringList{} << J("{}") << J(R"([["5260000000", "a@gmina.pl"]])");
    // Blanks around both parts are trimmed by add, and adding back an excluded JST pair removes
    // its exclusion.
    QTest::newRow("re-adding a deleted JST address lifts its exclusion")
        << J("{}") << J(R"([["5260000000", "a@gmina.pl"]])") << gmina << QList<int>{}
        << QStringList{" 5260000000 | a@gmina.pl "} << J(R"({"5260000000": ["a@gmina.pl"]})") << J("[]");
    // An added address goes to the end of its NIP's list, after the addresses already stored
    // there.
    QTest::newRow("second address of a NIP added at the end, stored under that NIP")
        << J(R"({"1": ["x@y.pl"], "2": ["z@y.pl"]})") << Json() << std::optional(AddressBookEntries{}) << QList<int>{}
        << QStringList{"1|w@y.pl"} << J(R"({"1": ["x@y.pl", "w@y.pl"], "2": ["z@y.pl"]})") << J("[]");
    // A pair stored twice collapses to one row, so the saved list holds it once.
    QTest::newRow("stored twice, saved once")
        << J(R"({"1": ["x@y.pl", "x@y.pl"]})") << Json() << std::optional(AddressBookEntries{}) << QList<int>{}
        << QStringList{} << J(R"({"1": ["x@y.pl"]})") << J("[]");
    // With unreadable recipients the exclusions cannot be checked against JST pairs, so they are
    // written back unchanged. Removing row 0 leaves the book as "{}".
    QTest::newRow("recipients unreadable: stored exclusions survive")
        << J(R"({"1": ["x@y.pl"]})") << J(R"([["5260000000", "a@gmina.pl"]])") << unreadable() << QList<int>{0}
        << QStringList{} << J("{}") << J(R"([["5260000000", "a@gmina.pl"]])");
}

// Removals run before additions, so each later index refers to the rows left after the earlier
// removals.
void TestAddressBook::save_after_edits()
{
    QFETCH(Json, book);
    QFETCH(Json, excluded);
    QFETCH(std::optional<AddressBookEntries>, jst);
    QFETCH(QList<int>, removed_rows);
    QFETCH(QStringList, added);
    QFETCH(Json, saved_book);
    QFETCH(Json, saved_excluded);

    AddressBook b;
    b.load(book, excluded, jst);
    for (int row : removed_rows)
        b.remove(row);
    for (const QString& a : added)
        QCOMPARE(b.add(a.section('|', 0, 0), a.section('|', 1)), AddressBook::AddResult::Added);
    // Comparing dump() text checks the exact serialisation, not just equal content.
    QCOMPARE(QString::fromStdString(b.book_json().dump()), QString::fromStdString(saved_book.dump()));
    QCOMPARE(QString::fromStdString(b.excluded_json().dump()), QString::fromStdString(saved_excluded.dump()));
}

void TestAddressBook::add_checks_data()
{
    QTest::addColumn<QString>("nip");
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("result");

    using R = AddressBook::AddResult;
    QTest::newRow("new") << "5260000000"
                         << "nowy@firma.pl" << int(R::Added);
    QTest::newRow("no NIP") << "  "
                            << "nowy@firma.pl" << int(R::Missing);
    QTest::newRow("no address") << "5260000000"
                                << " " << int(R::Missing);
    QTest::newRow("not an address") << "5260000000"
                                    << "firma.pl" << int(R::InvalidEmail);
    // An address whose domain has no dot is rejected like text without an "@".
    QTest::newRow("address without a dotted domain") << "5260000000"
                                                     << "a@firma" << int(R::InvalidEmail);
    // The duplicate check runs on the trimmed values, so the surrounding blanks do not make a new
    // pair.
    QTest::newRow("same pair, blanks around") << " 5260000000 "
                                              << " biuro@firma.pl " << int(R::Duplicate);
    // Pair comparison is case-sensitive, so "Biuro@" is a new pair and is added.
    QTest::newRow("same pair in other letter case") << "5260000000"
                                                    << "Biuro@firma.pl" << int(R::Added);
    QTest::newRow("same address, other NIP") << "1111111111"
                                             << "biuro@firma.pl" << int(R::Added);
}

void TestAddressBook::add_checks()
{
    QFETCH(QString, nip);
    QFETCH(QString, email);
    QFETCH(int, result);
    AddressBook b;
    b.load(J(R"({"5260000000": ["biuro@firma.pl"]})"), Json(), std::optional(AddressBookEntries{}));
    QCOMPARE(int(b.add(nip, email)), result);
    // A successful add appends exactly one row; any other result leaves the single stored row
    // alone.
    const int expected_rows = result == int(AddressBook::AddResult::Added) ? 2 : 1;
    QCOMPARE(int(b.rows().size()), expected_rows);
    // The appended row holds the trimmed values, which shows that add trims before storing.
    if (expected_rows == 2)
        QCOMPARE(lines({b.rows().back()}), QStringList{nip.trimmed() + "|" + email.trimmed()});
}

// Uses a real database file and a real settings folder, so load reads the book, the exclusions and
// the JST table, and save writes to disk.
void TestAddressBook::round_trip_with_settings_and_recipients()
{
    TempAppEnv env;
    DatabaseManager db(env.path("invoices.db"));
    JSTRecipientsManager units(db);
    QVERIFY(units.create_tables().success);
    add_unit(units, "Szkoła", "5260000000", "szkola@gmina.pl");
    // A unit with an empty address contributes no pair, as the jst_pairs check below confirms.
    add_unit(units, "Biblioteka", "7740001454", "");
    add_unit(units, "Ośrodek", "7740001454", "osrodek@gmina.pl");
    RecipientFields inactive;
    inactive.name = "Zamknięta";
    inactive.nip = "1111111111";
    inactive.email = "stara@gmina.pl";
    // If the add fails, value_or gives 0, and the update check that follows then fails the test.
    const qint64 inactive_id = units.add_recipient(inactive).value.value_or(0);
    // Setting is_active to 0 keeps this unit's pair out of jst_pairs.
    QVERIFY(units.update_recipient(inactive_id, {{"is_active", 0}}).value);

    ConfigManager config(env.path("cfg"));
    // The school's NIP already has one stored address, so its JST address is merged after it.
    config.set(setting_key::email_address_book, J(R"({"5260000000": ["ksiegowosc@gmina.pl"]})"));

    AddressBook book;
    book.load(config, &db);
    // Units by name: Ośrodek before Szkoła; the inactive unit and the one without an address give nothing.
    QCOMPARE(lines(book.jst_pairs()), (QStringList{"7740001454|osrodek@gmina.pl", "5260000000|szkola@gmina.pl"}));
    QCOMPARE(lines(book.rows()), (QStringList{"5260000000|ksiegowosc@gmina.pl", "5260000000|szkola@gmina.pl",
                                              "7740001454|osrodek@gmina.pl"}));
    QVERIFY(!config.has(setting_key::email_address_book_jst_excluded)); // loading writes nothing

    book.remove(1); // the school's address
    book.save(config);
    // A second ConfigManager on the same folder shows that save reached the file, not only memory.
    ConfigManager reread(env.path("cfg"));
    QCOMPARE(QString::fromStdString(reread.get(setting_key::email_address_book_jst_excluded).dump()),
             QStringLiteral(R"([["5260000000","szkola@gmina.pl"]])"));

    AddressBook again;
    again.load(reread, &db);
    // The exclusion read back from the file hides the school's JST address.
    QCOMPARE(lines(again.rows()), (QStringList{"5260000000|ksiegowosc@gmina.pl", "7740001454|osrodek@gmina.pl"}));

    // The school gets a new address: it comes in, and the old exclusion lapses at the next save.
    const qint64 school = units.get_recipient_by_nip("5260000000").value->id;
    // After the change the school's JST pair is a new pair, which the old exact-pair exclusion
    // does not match.
    QVERIFY(units.update_recipient(school, {{"email", "sekretariat@gmina.pl"}}).value);
    AddressBook changed;
    changed.load(reread, &db);
    QCOMPARE(lines(changed.rows()), (QStringList{"5260000000|ksiegowosc@gmina.pl", "5260000000|sekretariat@gmina.pl",
                                                 "7740001454|osrodek@gmina.pl"}));
    // The saved exclusion list is now empty because the old pair no longer matches any JST pair.
    changed.save(reread);
    QCOMPARE(QString::fromStdString(reread.get(setting_key::email_address_book_jst_excluded).dump()),
             QStringLiteral("[]"));
}

// With no database manager given, read_jst_pairs opens the file at data_folder_path plus
// "BazaDanych/invoices.db", as the path built below shows.
void TestAddressBook::without_store_reads_the_database_file_at_the_display_path()
{
    TempAppEnv env;
    ConfigManager config(env.path("cfg"));
    config.set(setting_key::data_folder_path, env.path("share"));
    config.set(setting_key::email_address_book_jst_excluded, J(R"([["1", "a@b.pl"]])"));
    const QString db_file = env.path("share/BazaDanych/invoices.db");

    // No file there: nothing is created, and the stored exclusions survive a save.
    QVERIFY(!read_jst_pairs(config, nullptr).has_value());
    QVERIFY(!QFileInfo::exists(db_file));
    AddressBook book;
    book.load(config, nullptr);
    // Because the pairs are unreadable, save keeps the stored exclusions as they were.
    book.save(config);
    QCOMPARE(QString::fromStdString(config.get(setting_key::email_address_book_jst_excluded).dump()),
             QStringLiteral(R"([["1","a@b.pl"]])"));

    // The folder must exist before DatabaseManager can place the file in it.
    QVERIFY(QDir().mkpath(env.path("share/BazaDanych")));
    {
        // The manager and the unit table live only inside this block, which ends before
        // read_jst_pairs opens the same file.
        DatabaseManager db(db_file);
        JSTRecipientsManager units(db);
        QVERIFY(units.create_tables().success);
        add_unit(units, "Urząd", "5260000000", "urzad@gmina.pl");
    }
    // Once the file exists, its one active unit with an address is read as a pair.
    const std::optional<AddressBookEntries> pairs = read_jst_pairs(config, nullptr);
    QVERIFY(pairs.has_value());
    QCOMPARE(lines(*pairs), QStringList{"5260000000|urzad@gmina.pl"});
}

QTEST_GUILESS_MAIN(TestAddressBook)
#include "test_address_book.moc"

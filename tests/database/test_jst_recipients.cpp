/*
 * Tests JSTRecipientsManager, which keeps recipient units in a jst_recipients table within the
 * invoice database. The tests cover its static tax-ID and postal-code validators, its add, update
 * and delete rules for duplicates and inactive units, name search and ordering, and CSV export and
 * import. A manager is built either over an existing DatabaseManager, which needs create_tables
 * first, or from a database path directly. The helpers build minimal recipient fields, write raw
 * bytes to disk and collect names from rows so that order can be compared.
 */
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/jst_recipients_manager.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Only the name and tax ID are set; the default tax ID is a null string, which the tests rely on
// for units with no tax ID.
RecipientFields unit(const QString& name, const QString& nip = QString())
{
    RecipientFields f;
    f.name = name;
    f.nip = nip;
    return f;
}

// Returns the path on success or a null string if the file cannot be opened, so a later import
// gets an empty path and fails.
QString write_file(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(content);
    return path;
}

// Collects names in the order the reader returned them, for order comparisons.
QStringList names_of(const std::vector<RecipientRow>& rows)
{
    QStringList names;
    for (const RecipientRow& r : rows)
        names << r.name;
    return names;
}

} // namespace

class TestJstRecipients : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Dashes, spaces and tabs are ignored, while letters, a country prefix and any length other
    // than ten digits are rejected.
    void nip_checksum_data()
    {
        QTest::addColumn<QString>("nip");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << "5261040828" << true;
        QTest::newRow("dashes") << "526-104-08-28" << true;
        QTest::newRow("spaces and tab") << " 774 000\t14 54 " << true;
        QTest::newRow("wrong check digit") << "5261040827" << false;
        QTest::newRow("nine digits") << "526104082" << false;
        QTest::newRow("eleven digits") << "52610408280" << false;
        // The weighted sum leaves 10: no tenth digit can match.
        QTest::newRow("remainder 10, digit 0") << "0200000000" << false;
        QTest::newRow("remainder 10, digit 1") << "0200000001" << false;
        QTest::newRow("letter") << "526104O828" << false;
        QTest::newRow("country prefix") << "PL5261040828" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("null") << QString() << false;
        // These characters are digits to Unicode but not ASCII digits, and they are rejected.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٥٢٦١٠٤٠٨٢٨") << false;
    }
    void nip_checksum()
    {
        QFETCH(QString, nip);
        QFETCH(bool, valid);
        QCOMPARE(JSTRecipientsManager::validate_nip(nip), valid);
    }

    // Valid codes are two digits, a dash and three digits after trimming surrounding blanks, and
    // the whole text must match.
    void postal_code_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "00-950" << true;
        QTest::newRow("spaces around") << "  61-001 " << true;
        QTest::newRow("no dash") << "00950" << false;
        QTest::newRow("one digit before") << "0-950" << false;
        QTest::newRow("four after") << "00-9500" << false;
        QTest::newRow("trailing text") << "00-950 Warszawa" << false;
        QTest::newRow("empty") << "" << false;
    }
    void postal_code()
    {
        QFETCH(QString, code);
        QFETCH(bool, valid);
        QCOMPARE(JSTRecipientsManager::validate_postal_code(code), valid);
    }

    void add_update_delete_rules()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        JSTRecipientsManager m(db);
        QVERIFY(m.create_tables().success);

        // A blank name is refused with success and no id, not with an error.
        QCOMPARE(m.add_recipient(unit("   ")).value, std::nullopt);
        // The name is trimmed before storing, as the name list below shows without the spaces.
        const auto school = m.add_recipient(unit("  Szkoła Podstawowa nr 1 ", "1234563218"));
        QVERIFY(school.success && school.value);
        // The same trimmed name and tax ID again gives success with no id, which is the answer for
        // an existing unit.
        const auto dup = m.add_recipient(unit("Szkoła Podstawowa nr 1", "1234563218"));
        QVERIFY(dup.success);
        QCOMPARE(dup.value, std::nullopt);
        // Two nulls never collide: units without a tax ID may share a name.
        QVERIFY(m.add_recipient(unit("Przedszkole")).value);
        const auto kindergarten = m.add_recipient(unit("Przedszkole"));
        QVERIFY(kindergarten.value);

        auto rows = m.get_all_recipients();
        QVERIFY(rows.success);
        // Rows come back sorted by name.
        QCOMPARE(names_of(rows.value), QStringList({"Przedszkole", "Przedszkole", "Szkoła Podstawowa nr 1"}));
        const RecipientRow stored = *m.get_recipient_by_nip("1234563218").value;
        QCOMPARE(stored.id, *school.value);
        // Fields not given are stored as null, and new units start active with is_active set to 1.
        QVERIFY(stored.email.isNull());
        QCOMPARE(stored.is_active, 1);

        // Only unknown fields: nothing written, updated_at untouched.
        const auto unknown = m.update_recipient(*school.value, {{"colour", "red"}, {"id", 99}});
        QVERIFY(unknown.success);
        QVERIFY(!unknown.value);
        QCOMPARE(m.get_recipient_by_nip("1234563218").value->updated_at, stored.updated_at);

        // A null QVariant clears phone, and the change returns true.
        QVERIFY(m.update_recipient(*school.value, {{"email", "sekretariat@sp1.pl"}, {"phone", QVariant()}}).value);
        const RecipientRow changed = *m.get_recipient_by_nip("1234563218").value;
        QCOMPARE(changed.email, "sekretariat@sp1.pl");
        // updated_at is written as a date and time joined by 'T'.
        QVERIFY(changed.updated_at.contains('T'));
        // A change that would duplicate another unit's name and tax ID is refused and changes nothing.
        QVERIFY(!m.update_recipient(*kindergarten.value, {{"name", "Szkoła Podstawowa nr 1"}, {"nip", "1234563218"}})
                     .value);
        // An id that matches no unit gives false.
        QVERIFY(!m.update_recipient(424242, {{"email", "x@y.pl"}}).value);
        QCOMPARE(names_of(m.get_all_recipients().value).count("Przedszkole"), 2);

        // Deactivated units drop out of every reader but the inclusive list.
        QVERIFY(m.update_recipient(*school.value, {{"is_active", 0}}).value);
        QCOMPARE(m.get_recipient_by_nip("1234563218").value, std::nullopt);
        QCOMPARE(m.get_all_recipients().value.size(), size_t(2));
        QCOMPARE(m.get_all_recipients(true).value.size(), size_t(3));

        // Deletion reports true once; the second call finds nothing to remove.
        QVERIFY(m.delete_recipient(*kindergarten.value).value);
        QVERIFY(!m.delete_recipient(*kindergarten.value).value);
    }

    void search_and_order()
    {
        TempAppEnv env;
        // Opened from a path, the manager reports through open_status whether it could open its
        // database.
        JSTRecipientsManager m(env.path("invoices.db"));
        QVERIFY(m.open_status().success);
        for (const char* name : {"Żłobek Miejski", "zespół szkół", "Biblioteka", "50% Ośrodek"}) {
            RecipientFields f = unit(QString::fromUtf8(name));
            f.city = "Łódź";
            QVERIFY(m.add_recipient(f).value);
        }
        // Byte order of UTF-8: capitals first, Polish letters after 'z'.
        QCOMPARE(names_of(m.get_all_recipients().value),
                 QStringList({"50% Ośrodek", "Biblioteka", "zespół szkół", "Żłobek Miejski"}));
        QCOMPARE(m.search_recipients("%").value.size(), size_t(4));
        QCOMPARE(names_of(m.search_recipients("BIBLIO").value), QStringList({"Biblioteka"}));
        // Search also matches the city, so all four units share "Łódź".
        QCOMPARE(m.search_recipients("Łódź").value.size(), size_t(4));
        // LIKE folds ASCII letters only.
        QCOMPARE(m.search_recipients("łódź").value.size(), size_t(0));
        QCOMPARE(m.search_recipients("nothing like it").value.size(), size_t(0));
    }

    // Export quotes fields with separators, quotes or line breaks, and import reads every field
    // back as exported except line-break normalisation.
    void csv_round_trip_with_awkward_fields()
    {
        TempAppEnv env;
        JSTRecipientsManager source(env.path("a.db"));
        RecipientFields awkward;
        awkward.name = "Urząd Gminy, Wydział \"Oświaty\"";
        awkward.nip = "526-104-08-28";
        awkward.email = "@formula@gmina.pl";
        awkward.phone = "+48 61 123 45 67";
        awkward.department = "=HYPERLINK(\"http://evil\")";
        awkward.notes = "- pierwsza linia\r\ndruga, z przecinkiem\nZAŻÓŁĆ GĘŚLĄ JAŹŃ";
        awkward.postal_code = "61-001";
        awkward.city = "Poznań";
        awkward.street = "ul. Św. Marcin 1";
        awkward.regon = "'zwykły cudzysłów";
        QVERIFY(source.add_recipient(awkward).value);
        QVERIFY(source.add_recipient(unit("Żłobek")).value);

        const QString csv = env.path("out.csv");
        const auto exported = source.export_to_csv(csv);
        QVERIFY2(exported.success, qPrintable(exported.error));
        QCOMPARE(exported.value, 2);

        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        // The file begins with a UTF-8 byte order mark and a fixed header, and lines end with CR
        // LF.
        QVERIFY(raw.startsWith("\xEF\xBB\xBFname,nip,email,phone,department,notes,postal_code,city,street,regon\r\n"));
        QVERIFY(raw.endsWith("\r\n"));
        // Fields containing commas or quotes are quoted, with inner quotes doubled.
        QVERIFY(raw.contains("\"Urząd Gminy, Wydział \"\"Oświaty\"\"\""));
        // Cells a spreadsheet would evaluate start with a single quote in the file.
        QVERIFY(
            raw.contains(",'@formula@gmina.pl,'+48 61 123 45 67,\"'=HYPERLINK(\"\"http://evil\"\")\",\"'- pierwsza"));

        JSTRecipientsManager target(env.path("b.db"));
        const auto imported = target.import_from_csv(csv);
        QVERIFY2(imported.success, qPrintable(imported.error));
        QCOMPARE(imported.value.imported, 2);
        QCOMPARE(imported.value.skipped, 0);
        // Under byte order "Urząd" sorts before "Żłobek", so the first row is the awkward unit.
        const RecipientRow back = target.get_all_recipients().value.front();
        QCOMPARE(back.name, awkward.name);
        // The tax ID keeps the dashes it was given.
        QCOMPARE(back.nip, awkward.nip);
        QCOMPARE(back.email, awkward.email);
        QCOMPARE(back.phone, awkward.phone);
        QCOMPARE(back.department, awkward.department);
        // A line break inside a quoted field reads as one line feed.
        QCOMPARE(back.notes, QString("- pierwsza linia\ndruga, z przecinkiem\nZAŻÓŁĆ GĘŚLĄ JAŹŃ"));
        QCOMPARE(back.city, awkward.city);
        // A value that itself starts with a single quote survives the round trip unchanged.
        QCOMPARE(back.regon, awkward.regon);
        // The second unit had no email, so it comes back as null after import.
        QVERIFY(target.get_all_recipients().value.back().email.isNull());
    }

    // Columns are found by exact lower-case header names, so order is free and unknown headers are
    // ignored.
    void csv_import_reader_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QStringList>("first"); // name, nip, email, city of the first unit

        const QByteArray header = "name,nip,email,city\r\n";
        QTest::newRow("empty file") << QByteArray() << 0 << 0 << QStringList();
        QTest::newRow("header only, BOM") << QByteArray("\xEF\xBB\xBF") + header << 0 << 0 << QStringList();
        QTest::newRow("BOM") << QByteArray("\xEF\xBB\xBF") + header + "Gmina,1234563218,a@b.pl,Kraków\r\n"
                             << 1 << 0 << QStringList({"Gmina", "1234563218", "a@b.pl", "Kraków"});
        // A lone CR ends a line as LF does, so both lines are imported.
        QTest::newRow("LF and CR line ends") << QByteArray("name,nip,email,city\nGmina,,,Kraków\rSzkoła,,,\n") << 2 << 0
                                             << QStringList({"Gmina", "", "", "Kraków"});
        QTest::newRow("columns reordered, extra and missing")
            << QByteArray("city,extra,name\r\nGdańsk,ignored, Ośrodek Pomocy \r\n") << 1 << 0
            << QStringList({"Ośrodek Pomocy", "", "", "Gdańsk"});
        // Without a lower-case name column no line has a name, so both data lines are skipped.
        QTest::newRow("capitalised header names nothing")
            << QByteArray("Name,NIP\r\nGmina,1234563218\r\nSzkoła,5261040828\r\n") << 0 << 2 << QStringList();
        // Empty lines are neither imported nor skipped, a short line fills only the columns it
        // has, and a blank name counts as skipped.
        QTest::newRow("short line, empty lines, blank name") << header + "\r\nGmina\r\n\r\n  ,1234563218\r\n"
                                                             << 1 << 1 << QStringList({"Gmina", "", "", ""});
        QTest::newRow("quote inside unquoted field is literal")
            << header + "Szkoła \"Pod Dębem\",,,\r\n"
            << 1 << 0 << QStringList({"Szkoła \"Pod Dębem\"", "", "", ""});
        // Quoted fields are also trimmed, so the padded tax ID is stored bare, and a quoted CR LF
        // becomes one line feed.
        QTest::newRow("quoted separators and doubled quotes")
            << header + "\"Gmina, \"\"Nowa\"\"\",\" 1234563218 \",,\"Zielona\r\nGóra\"\r\n"
            << 1 << 0 << QStringList({"Gmina, \"Nowa\"", "1234563218", "", "Zielona\nGóra"});
        QTest::newRow("values beyond the header are ignored")
            << QByteArray("name\r\nGmina,1234563218,x\r\n") << 1 << 0 << QStringList({"Gmina", "", "", ""});
    }
    void csv_import_reader()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, imported);
        QFETCH(int, skipped);
        QFETCH(QStringList, first);
        TempAppEnv env;
        JSTRecipientsManager m(env.path("invoices.db"));
        const auto r = m.import_from_csv(write_file(env.path("in.csv"), content));
        QVERIFY2(r.success, qPrintable(r.error));
        QCOMPARE(r.value.imported, imported);
        QCOMPARE(r.value.skipped, skipped);
        if (first.isEmpty())
            return;
        // The first unit by name is the one described by the data row.
        const RecipientRow row = m.get_all_recipients().value.front();
        // Empty cells are stored as null.
        const auto shown = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
        QCOMPARE(QStringList({row.name, shown(row.nip), shown(row.email), shown(row.city)}), first);
        // An empty tax-ID cell must be stored as null, not as empty text.
        if (first[1].isEmpty())
            QVERIFY(row.nip.isNull());
    }

    // A repeated import skips Gmina because its name and tax ID already exist, while Sołectwo has
    // no tax ID and is added again.
    void csv_import_twice_adds_only_units_without_tax_id()
    {
        TempAppEnv env;
        JSTRecipientsManager m(env.path("invoices.db"));
        const QString csv = write_file(env.path("in.csv"), "name,nip\r\nGmina,1234563218\r\nSołectwo,\r\n");
        QCOMPARE(m.import_from_csv(csv).value.imported, 2);
        const auto again = m.import_from_csv(csv);
        QCOMPARE(again.value.imported, 1);
        QCOMPARE(again.value.skipped, 1);
        QCOMPARE(names_of(m.get_all_recipients().value), QStringList({"Gmina", "Sołectwo", "Sołectwo"}));
    }

    void failures_reach_the_caller()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        JSTRecipientsManager m(db);
        QVERIFY(!m.import_from_csv(env.path("missing.csv")).success);
        // The bytes are not valid UTF-8, so the whole import fails and nothing is stored.
        const auto bad_utf8 = m.import_from_csv(write_file(env.path("latin2.csv"), "name\r\nGmina \xB3\xF3\xBF\r\n"));
        QVERIFY(!bad_utf8.success);
        QVERIFY(m.get_all_recipients().value.empty());
        // Export into a folder that does not exist fails.
        QVERIFY(!m.export_to_csv(env.path("no/such/folder/out.csv")).success);

        // A store error is an error, not the "already exists" answer of a unique violation.
        db._write_transaction([](SqliteDb& conn) { conn.exec("DROP TABLE jst_recipients"); });
        const auto added = m.add_recipient(unit("Gmina"));
        QVERIFY(!added.success);
        QVERIFY(!added.error.isEmpty());
        QVERIFY(!m.get_all_recipients().success);
        QVERIFY(m.create_tables().success);
        QVERIFY(m.add_recipient(unit("Gmina")).value);
    }
};

// The test runs without a GUI application object, and the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestJstRecipients)
#include "test_jst_recipients.moc"

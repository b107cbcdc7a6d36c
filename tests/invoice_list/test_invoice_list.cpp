/*
 * Tests the invoice list functions (filtering, sorting, paging, merging of virtual recipient
 * assignments, counting) and the InvoiceListModel that wraps them. Rows come from "key=value;"
 * strings through test::row. filter_fixture gives four rows that cover the statuses, dates and
 * recipient forms, and model_fixture gives five rows over two owner tax IDs. Each slot ending in
 * _data fills a table, and QtTest runs the slot of the same name once per table row. The two
 * fixtures are rebuilt on every call, so no test sees another test's changes.
 */
#include "common/invoice_row_text.h"
#include "invoice_list/invoice_list.h"
#include "invoice_list/invoice_list_model.h"

#include <QtTest>

using namespace mirelund;
using mirelund::test::row;

namespace {

// Returns the KSeF number of each row in list order, so a comparison checks both which rows are
// present and their order.
QStringList numbers(const InvoiceRows& rows)
{
    QStringList out;
    for (const InvoiceRowPtr& r : rows)
        out << r->ksef_number();
    return out;
}

// The rows every filter case runs on.
InvoiceRows filter_fixture()
{
    // A is printed and has a real recipient. B is e-mailed, has custom status 2 and its buyer NIP
    // is written with spaces. C has an error time and a recipient name of spaces only. D has an
    // unreadable issue date, custom status 2 and the same seller NIP as A written without dashes.
    InvoiceRows rows = {
        row("ksef_number=A;invoice_number=FV/1/2026;issue_date=31.01.2026;seller_name=Zakład Wodociągów;"
            "seller_nip=526-104-08-28;buyer_name=Gmina Łódź;buyer_nip=7740001454;printed_at=2026-02-01T10:00:00;"
            "owner_nip=7740001454;recipient_name=Szkoła Podstawowa nr 3;recipient_nip=1111111111"),
        row("ksef_number=B;invoice_number=FV/2/2026;issue_date=01.02.2026;seller_name=ENERGA;seller_nip=5260000000;"
            "buyer_name=Gmina Łódź;buyer_nip=774 000 14 54;emailed_at=2026-02-02T10:00:00;custom_status_id=2"),
        row("ksef_number=C;invoice_number=KOR/7;issue_date=15.02.2026;seller_name=Orange;seller_nip=5260000001;"
            "buyer_name=Powiat;buyer_nip=9990000000;error_at=2026-02-03T10:00:00;recipient_name=  ;"
            "owner_nip=9990000000"),
        row("ksef_number=D;invoice_number=FV/4;issue_date=nieznana;seller_name=Zakład Wodociągów;"
            "seller_nip=5261040828;buyer_name=Powiat;buyer_nip=9990000000;custom_status_id=2"),
    };
    // D has an assigned JST recipient.
    merge_virtual_assignments(rows,
                              {{"D", {{"name", "Przedszkole nr 1"}, {"nip", "2222222222"}, {"recipient_id", 7}}}});
    return rows;
}

// Five invoices of two tax IDs, B and D printed.
InvoiceRows model_fixture()
{
    // Input order differs from both invoice-number order and issue-date order, so a sort visibly
    // moves rows. The owner 7740001454 has A, B and E, with B printed; the owner 9990000000 has C
    // and D, with D printed.
    return {
        row("ksef_number=A;invoice_number=FV/3;issue_date=03.02.2026;owner_nip=7740001454"),
        row("ksef_number=B;invoice_number=FV/1;issue_date=01.02.2026;owner_nip=7740001454;"
            "printed_at=2026-02-04T10:00:00"),
        row("ksef_number=C;invoice_number=FV/5;issue_date=05.02.2026;owner_nip=9990000000"),
        row("ksef_number=D;invoice_number=FV/2;issue_date=02.02.2026;owner_nip=9990000000;"
            "printed_at=2026-02-04T10:00:00"),
        row("ksef_number=E;invoice_number=FV/4;issue_date=04.02.2026;owner_nip=7740001454"),
    };
}

} // namespace

// Filter cases run on filter_fixture and model cases on model_fixture; every case starts from
// fresh row objects.
class TestInvoiceList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void filters_data()
    {
        // Each key is mapped to one InvoiceFilter field in filters(); any key not named there goes
        // to active_nip.
        QTest::addColumn<QString>("criteria"); // field=value, ';'-separated
        QTest::addColumn<QStringList>("kept");
        // Turns a braced list of literals into the QStringList of expected KSeF numbers.
        const auto l = [](std::initializer_list<const char*> k) {
            QStringList s;
            for (const char* x : k)
                s << x;
            return s;
        };
        QTest::newRow("no criteria") << "" << l({"A", "B", "C", "D"});
        // "new" means neither printed nor e-mailed: C (error time) and D (custom status) stay, A
        // and B drop.
        QTest::newRow("status new ignores error and custom") << "status=new" << l({"C", "D"});
        QTest::newRow("status printed") << "status=printed" << l({"A"});
        QTest::newRow("status emailed") << "status=emailed" << l({"B"});
        QTest::newRow("status not printed") << "status=not_printed" << l({"B", "C", "D"});
        QTest::newRow("status not emailed") << "status=not_emailed" << l({"A", "C", "D"});
        // C's recipient name of spaces counts as none; D is excluded because it has a virtual
        // recipient.
        QTest::newRow("no recipient: blank name and no virtual") << "status=no_recipient_status" << l({"B", "C"});
        QTest::newRow("virtual recipient") << "status=virtual_recipient_status" << l({"D"});
        QTest::newRow("custom status") << "status=custom_2" << l({"B", "D"});
        // A custom status without a number after "custom_" sets no criterion, as an unknown status
        // does.
        QTest::newRow("custom without number filters nothing") << "status=custom_x" << l({"A", "B", "C", "D"});
        QTest::newRow("unknown status") << "status=whatever" << l({"A", "B", "C", "D"});
        // From 01.02.2026 keeps B (01.02), C (15.02) and D, whose unreadable date passes; only A
        // (31.01) drops.
        QTest::newRow("date from inclusive, unreadable passes") << "from=01.02.2026" << l({"B", "C", "D"});
        QTest::newRow("date to inclusive") << "to=01.02.2026" << l({"A", "B", "D"});
        // " 1.2.2026 " is trimmed and read as the same day as 01.02.2026, so B matches and D
        // passes on its unreadable date.
        QTest::newRow("one-day range") << "from= 1.2.2026 ;to=01.02.2026" << l({"B", "D"});
        QTest::newRow("unreadable bound ignored") << "from=2026-02-01" << l({"A", "B", "C", "D"});
        QTest::newRow("impossible date ignored") << "from=31.02.2026" << l({"A", "B", "C", "D"});
        // " fv/ " is trimmed and matched without case: A, B and D have FV numbers, while C's KOR/7
        // and its KSeF number "C" do not match.
        QTest::newRow("number in either number, any case") << "number= fv/ " << l({"A", "B", "D"});
        QTest::newRow("number in ksef number") << "number=c" << l({"C"});
        // Upper-case Polish letters are lowered before matching, so "ŁÓDŹ" finds the buyer of A
        // and B.
        QTest::newRow("counterparty Polish capitals") << "kontrahent=ŁÓDŹ" << l({"A", "B"});
        QTest::newRow("counterparty finds recipient") << "kontrahent=szkoła" << l({"A"});
        QTest::newRow("counterparty finds virtual recipient") << "kontrahent=PRZEDSZKOLE" << l({"D"});
        QTest::newRow("no recipient mode") << "mode=no_recipient" << l({"B", "C"});
        QTest::newRow("no recipient mode with counterparty") << "mode=no_recipient;kontrahent=orange" << l({"C"});
        QTest::newRow("exact recipient with NIP")
            << "mode=exact_recipient;kontrahent=Szkoła Podstawowa nr 3 (1111111111)" << l({"A"});
        // Exact-recipient mode compares case-sensitively, so lower-case text matches no row.
        QTest::newRow("exact recipient is case-sensitive")
            << "mode=exact_recipient;kontrahent=szkoła podstawowa nr 3 (1111111111)" << QStringList();
        // The text is trimmed before the exact comparison against "name (nip)" of the virtual
        // recipient.
        QTest::newRow("exact virtual recipient")
            << "mode=exact_recipient;kontrahent= Przedszkole nr 1 (2222222222) " << l({"D"});
        QTest::newRow("exact with blank text: no criterion")
            << "mode=exact_recipient;kontrahent= " << l({"A", "B", "C", "D"});
        // "526 10-40" normalises to 5261040, which is part of both 526-104-08-28 (A) and
        // 5261040828 (D).
        QTest::newRow("nip normalised on both sides") << "nip=526 10-40" << l({"A", "D"});
        QTest::newRow("nip of virtual recipient") << "nip=2222" << l({"D"});
        // The active NIP is normalised and matched whole against owner, buyer or seller: A by
        // owner and buyer, B by its spaced buyer NIP.
        QTest::newRow("active nip: owner, buyer, seller") << "active=774-000-14-54" << l({"A", "B"});
        QTest::newRow("active nip is whole, not part") << "active=774000" << QStringList();
        // The nip filter does find the virtual recipient's NIP (see the row before), but the
        // active NIP is never compared with it.
        QTest::newRow("active nip ignores virtual recipient") << "active=2222222222" << QStringList();
        // not_printed leaves B, C, D; the date leaves B, C, D; "powiat" leaves C, D; the active
        // NIP also leaves C, D.
        QTest::newRow("all together") << "status=not_printed;from=01.02.2026;kontrahent=powiat;active=9990000000"
                                      << l({"C", "D"});
    }
    void filters()
    {
        QFETCH(QString, criteria);
        QFETCH(QStringList, kept);
        InvoiceFilter f;
        // section('=', 1) keeps everything after the first '=', and values are stored untrimmed,
        // so any trimming is done by filter_invoices.
        for (const QString& part : criteria.split(';', Qt::SkipEmptyParts)) {
            const QString key = part.section('=', 0, 0);
            const QString value = part.section('=', 1);
            // Only "active" reaches the last branch in the table; any other unknown key would land
            // there too.
            QString* field = key == "status"       ? &f.stats_filter
                             : key == "from"       ? &f.date_from
                             : key == "to"         ? &f.date_to
                             : key == "number"     ? &f.number
                             : key == "kontrahent" ? &f.kontrahent
                             : key == "nip"        ? &f.nip
                             : key == "mode"       ? &f.recipient_mode
                                                   : &f.active_nip;
            *field = value;
        }
        const InvoiceRows all = filter_fixture();
        const InvoiceRows out = filter_invoices(all, f);
        QCOMPARE(numbers(out), kept);
        // filter_invoices must return the same shared row objects, so edits through the filtered
        // list reach the full list.
        for (const InvoiceRowPtr& r : out) // the same row objects, not copies
            QVERIFY(std::any_of(all.begin(), all.end(), [&](const InvoiceRowPtr& a) { return a == r; }));
    }

    void sorts_data()
    {
        QTest::addColumn<QString>("key");
        // An empty value means the key is left out of the row, not stored as an empty string.
        QTest::addColumn<QStringList>("values"); // in input order; rows are named 0, 1, 2...
        QTest::addColumn<QString>("ascending");
        QTest::addColumn<QString>("descending");
        // Ascending: unreadable "x" (2) and missing (4) come first in input order, then 31.01 (1),
        // then the 01.02 ties 0, 3, 5; "1.2.2026" equals 01.02.2026. Descending keeps the ties in
        // input order and puts the unreadable dates last.
        QTest::newRow("issue date: calendar order, unreadable first, ties stable")
            << "issue_date" << QStringList{"01.02.2026", "31.01.2026", "x", "01.02.2026", "", "1.2.2026"}
            << "2 4 1 0 3 5"
            << "0 3 5 1 2 4";
        // "31.01.2026" (2) is unreadable here and sorts first; "2026-3-1" (3) equals 2026-03-01
        // and follows row 0 as a tie.
        QTest::newRow("payment date as year-month-day")
            << "payment_date" << QStringList{"2026-03-01", "2025-12-31", "31.01.2026", "2026-3-1"} << "2 1 0 3"
            << "0 3 1 2";
        // -3 (4) first, then empty (2) and "abc" (3) as zero, then 99.5 written with a comma (1)
        // and with a dot (5), then 1000 (0).
        QTest::newRow("amounts as numbers, empty and text as zero")
            << "amount" << QStringList{"1000.00", "99,5", "", "abc", "-3", "99.50"} << "4 2 3 1 5 0"
            << "0 1 5 2 3 4";
        QTest::newRow("net amount empty sorts as zero") << "amount_net" << QStringList{"10.00", "", "0.01"} << "1 2 0"
                                                        << "0 2 1";
        // Only the presence of a time counts: rows 0 and 2 stay in input order in both directions,
        // although their times differ.
        QTest::newRow("printed flag") << "printed_at" << QStringList{"2026-01-01", "", "2026-01-02", ""} << "1 3 0 2"
                                      << "0 2 1 3";
        // Lowered texts are compared by code point: Alfa, beta, then the zakład tie in input order
        // (1, 3), then ą (U+0105) and Ł (U+0142), both after z.
        QTest::newRow("text by code point, case ignored, Ł after Z")
            << "seller_name" << QStringList{"Łódź", "zakład", "Alfa", "ZAKŁAD", "ąb", "beta"} << "2 5 1 3 4 0"
            << "0 4 1 3 5 2";
        // Three distinct lowered texts plus an empty one: empty, the gmina group (1, 3, 5), x,
        // then the łąka group (0, 2, 6). Each group keeps input order in both directions.
        QTest::newRow("few distinct texts: ranked, ties in input order both ways")
            << "buyer_name" << QStringList{"Łąka", "gmina", "ŁĄKA", "Gmina", "", "GMINA", "łąka", "x"}
            << "4 1 3 5 7 0 2 6"
            << "0 2 6 7 1 3 5 4";
    }
    void sorts()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, values);
        QFETCH(QString, ascending);
        QFETCH(QString, descending);
        InvoiceRows rows;
        // Row i gets KSeF number i, so the joined numbers show the permutation.
        for (int i = 0; i < values.size(); ++i) {
            QVariantMap m{{"ksef_number", QString::number(i)}};
            if (!values[i].isEmpty())
                m.insert(key, values[i]);
            rows.push_back(std::make_shared<InvoiceRow>(InvoiceRow::from_map(m)));
        }
        // Each sort works on its own copy of the pointer list, so every direction starts from
        // input order.
        InvoiceRows up = rows;
        sort_invoices(up, key, true);
        QCOMPARE(numbers(up).join(' '), ascending);
        InvoiceRows down = rows;
        sort_invoices(down, key, false);
        QCOMPARE(numbers(down).join(' '), descending);
        InvoiceRows unchanged = rows;
        // An empty sort key leaves the order unchanged.
        sort_invoices(unchanged, QString(), false);
        QCOMPARE(numbers(unchanged), numbers(rows));
    }

    // The lowered search text must follow set_value, while a copy made earlier keeps its own
    // lowered text.
    void changed_texts_are_searched_in_their_new_form()
    {
        InvoiceRow r = InvoiceRow::from_map({{"ksef_number", "A"}, {"seller_name", "Alfa"}});
        const InvoiceRow before = r; // a copy keeps the text it had
        r.set_value("seller_name", "ŻABKA Polska");
        QCOMPARE(*r.lowered(InvoiceColumn::seller_name), std::string_view("żabka polska"));
        QCOMPARE(*before.lowered(InvoiceColumn::seller_name), std::string_view("alfa"));
        // Columns that have no text search return an empty result from lowered.
        QVERIFY(!r.lowered(InvoiceColumn::issue_date)); // no text search there
        const InvoiceRows rows = {std::make_shared<InvoiceRow>(r)};
        InvoiceFilter f;
        f.kontrahent = "Żabka";
        // "Żabka" lowered to "żabka" is found in the new seller name, and the old name "alfa" is
        // no longer found.
        QCOMPARE(filter_invoices(rows, f).size(), size_t(1));
        f.kontrahent = "alfa";
        QCOMPARE(filter_invoices(rows, f).size(), size_t(0));
    }

    // Sorting on column 11 uses only the stored recipient name: row 1 has just a virtual "Aaa", so
    // it sorts as empty and comes first, before Alfa (2) and Beta (0).
    void sort_on_recipient_ignores_virtual_recipients()
    {
        InvoiceRows rows = {row("ksef_number=0;recipient_name=Beta"), row("ksef_number=1"),
                            row("ksef_number=2;recipient_name=Alfa")};
        merge_virtual_assignments(rows, {{"1", {{"name", "Aaa"}, {"nip", ""}, {"recipient_id", 1}}}});
        sort_invoices(rows, COLUMN_SORT_KEYS().value(11), true);
        QCOMPARE(numbers(rows).join(' '), QString("1 2 0"));
    }

    void pages_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("shown_page");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("first_last");
        // An empty list still reports page 1 of 1 with no rows.
        QTest::newRow("empty list") << 0 << 1 << 50 << 1 << 1 << "";
        // Page size 0 puts every row on one page and forces page 1, whatever page was asked for.
        QTest::newRow("all rows") << 120 << 2 << 0 << 1 << 1 << "0-119";
        QTest::newRow("first page") << 120 << 1 << 50 << 1 << 3 << "0-49";
        QTest::newRow("last partial page") << 120 << 3 << 50 << 3 << 3 << "100-119";
        // Page 7 of 120 rows at 50 per page clamps to the last page, 3, which holds rows 100 to
        // 119.
        QTest::newRow("page beyond clamps") << 120 << 7 << 50 << 3 << 3 << "100-119";
        // Page 0 clamps to 1; 120 rows at 25 per page give 4.8, rounded up to 5 pages.
        QTest::newRow("page zero clamps") << 120 << 0 << 25 << 1 << 5 << "0-24";
        // 100 rows at 50 per page give exactly 2 pages, with no empty third page.
        QTest::newRow("exact multiple") << 100 << 2 << 50 << 2 << 2 << "50-99";
    }
    void pages()
    {
        QFETCH(int, total);
        QFETCH(int, page);
        QFETCH(int, size);
        QFETCH(int, shown_page);
        QFETCH(int, pages);
        QFETCH(QString, first_last);
        InvoiceRows rows;
        for (int i = 0; i < total; ++i)
            rows.push_back(row(QString("ksef_number=%1").arg(i)));
        const InvoicePage p = paginate(rows, page, size);
        QCOMPARE(p.page, shown_page);
        QCOMPARE(p.page_count, pages);
        // An empty page is compared as an empty string.
        QCOMPARE(p.rows.empty() ? QString() : p.rows.front()->ksef_number() + "-" + p.rows.back()->ksef_number(),
                 first_last);
    }

    void virtual_recipients_merge()
    {
        // X has a real recipient, Y a name of one space, Z no recipient, and the last row has no
        // KSeF number at all.
        InvoiceRows rows = {row("ksef_number=X;recipient_name=Szkoła"), row("ksef_number=Y;recipient_name= "),
                            row("ksef_number=Z"), row("recipient_name=")};
        const AssignmentMap map = {{"X", {{"name", "JST"}, {"nip", "1"}, {"recipient_id", 5}}},
                                   {"Y", {{"name", "Przedszkole"}, {"recipient_id", 6}}}};
        merge_virtual_assignments(rows, map);
        // A non-blank stored recipient takes precedence, so X's assignment is not merged.
        QVERIFY(!rows[0]->contains(VIRTUAL_RECIPIENT_NAME)); // the XML recipient wins
        QCOMPARE(row_text(*rows[1], VIRTUAL_RECIPIENT_NAME), QString("Przedszkole"));
        // An assignment without "nip" still sets the virtual NIP, as an empty text.
        QCOMPARE(row_text(*rows[1], VIRTUAL_RECIPIENT_NIP), QString(""));
        QCOMPARE(rows[1]->value(VIRTUAL_RECIPIENT_ID).toInt(), 6);
        QVERIFY(!rows[2]->contains(VIRTUAL_RECIPIENT_NAME));

        // An empty map leaves earlier virtual keys in place.
        merge_virtual_assignments(rows, {}); // an empty map changes nothing, virtual keys included
        QCOMPARE(row_text(*rows[1], VIRTUAL_RECIPIENT_NAME), QString("Przedszkole"));

        // A non-empty map replaces all assignments: Y is not in it, so its virtual keys are
        // removed, while Z gets new ones.
        merge_virtual_assignments(rows, {{"Z", {{"name", "Inny"}, {"recipient_id", 9}}}});
        QVERIFY(!rows[1]->contains(VIRTUAL_RECIPIENT_NAME));                  // its assignment is gone
        QCOMPARE(rows[1]->text(InvoiceColumn::recipient_name), QString(" ")); // the stored columns stay
        QCOMPARE(row_text(*rows[2], VIRTUAL_RECIPIENT_NAME), QString("Inny"));
    }

    void recipient_entries_newest_first()
    {
        const InvoiceRows rows = {
            row("recipient_name=Stara;issue_date=31.01.2026"),
            row("recipient_name= Nowa ;recipient_nip=1;issue_date=01.02.2026"),
            row("recipient_name=Bez daty;issue_date=zła"),
            row("recipient_name=Stara;issue_date=05.01.2026"),
            row("recipient_name=Remis;issue_date=31.01.2026"),
            row("recipient_name=  ;issue_date=09.09.2026"),
        };
        // Blank names are dropped and the others trimmed; the entry is "name (nip)" when a NIP is
        // present. Duplicate names are merged and ordered by their newest issue date (Stara by
        // 31.01). A tie keeps first appearance (Stara before Remis), and an unreadable date sorts
        // last.
        QCOMPARE(recipient_list_entries(rows), (QStringList{"Nowa (1)", "Stara", "Remis", "Bez daty"}));
    }

    void normalised_nip_and_flags()
    {
        // Spaces, dashes, tabs and non-breaking spaces are removed and letters lowered.
        QCOMPARE(normalize_nip(" 526-104\t08 28\u00a0AB "), QString("5261040828ab"));
        // Printed is 1 and e-mailed 2, so both give 3; an error is 4 and the custom status id is
        // multiplied by 8, so id 2 adds 16.
        QCOMPARE(status_flags(*row("printed_at=x;emailed_at=y")), 3);
        QCOMPARE(status_flags(*row("error_at=x;custom_status_id=2")), 4 + 2 * 8);
        QCOMPARE(status_flags(*row("printed_at=")), 0); // an empty time is no time
        // Thirteen characters stay as they are; fourteen become the first four and the last eight,
        // joined by " : ".
        QCOMPARE(_shorten_ksef_number("1234567890123"), QString("1234567890123"));
        QCOMPARE(_shorten_ksef_number("12345678901234"), QString("1234 : 78901234"));
    }

    void counts()
    {
        const InvoiceCounts c = count_invoices(filter_fixture());
        QCOMPARE(c.total, int(filter_fixture().size()));
        QCOMPARE(c.printed, 1);
        // Fresh counts every row that is not printed, here B, C and D, whatever else they carry.
        QCOMPARE(c.fresh, c.total - 1);
        QCOMPARE(count_invoices({}).total, 0);
    }

    // --- the list model over these functions ---

    void rows_index_and_shared_objects()
    {
        InvoiceListModel m;
        m.set_rows(model_fixture());
        // set_rows indexes the rows by KSeF number, five here.
        QCOMPARE(m.index_size(), 5);
        QVERIFY(!m.find("X"));
        m.filter({});
        // A change through the index shows in the filtered list: the same row objects.
        m.find("C")->set_value("printed_at", "2026-02-05T10:00:00");
        QVERIFY(!m.filtered_rows()[2]->value("printed_at").isNull());
        // clear empties both the rows and the index.
        m.clear();
        QVERIFY(m.all_rows().empty());
        QVERIFY(!m.find("C"));
    }

    // A header click sorts ascending; the same one again flips; filtering starts on page 1 again.
    void sort_and_paging()
    {
        InvoiceListModel m;
        m.set_rows(model_fixture());
        m.set_page_size(2);
        m.filter({});
        QCOMPARE(numbers(m.current_page().rows), (QStringList{"A", "B"}));
        // A new sort column starts ascending; sort() applies it, here by invoice number FV/1 to
        // FV/5.
        m.toggle_sort(2); // invoice number
        m.sort();
        QCOMPARE(numbers(m.filtered_rows()), (QStringList{"B", "D", "A", "E", "C"}));
        m.set_page(3);
        // Page 3 of 5 rows at 2 per page holds only the last row.
        QCOMPARE(numbers(m.current_page().rows), QStringList{"C"});
        m.toggle_sort(2);
        m.sort();
        // Flipping to descending keeps page 3, which now holds B, the last row of C E A D B.
        QCOMPARE(numbers(m.current_page().rows), QStringList{"B"});
        QVERIFY(!m.sort_ascending());
        // toggle_sort alone does not reorder; the next filter call sorts by the new column.
        m.toggle_sort(3); // another column: ascending issue date
        QVERIFY(m.sort_ascending());
        // Filtering returns to page 1 and sorts by issue date: B (01.02), D (02.02).
        m.filter({});
        QCOMPARE(m.page(), 1);
        QCOMPARE(numbers(m.current_page().rows), (QStringList{"B", "D"}));
        m.set_page(2);
        // Page size 0 shows every row and resets to page 1.
        m.set_page_size(0); // every row on one page, from page 1
        QCOMPARE(m.page(), 1);
        QCOMPARE(int(m.current_page().rows.size()), 5);
    }

    void counts_follow_the_active_tax_id_data()
    {
        QTest::addColumn<QString>("nip");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("printed");
        // An empty or blank tax ID counts every row: 5 in total, B and D printed.
        QTest::newRow("none active") << "" << 5 << 2;
        QTest::newRow("blank") << "  " << 5 << 2;
        // The first owner has A, B and E, of which only B is printed.
        QTest::newRow("first") << "7740001454" << 3 << 1;
        QTest::newRow("second") << "9990000000" << 2 << 1;
        QTest::newRow("unknown") << "5261040828" << 0 << 0;
    }
    void counts_follow_the_active_tax_id()
    {
        QFETCH(QString, nip);
        QFETCH(int, total);
        QFETCH(int, printed);
        InvoiceListModel m;
        m.set_rows(model_fixture());
        InvoiceFilter f;
        f.stats_filter = "printed";
        // The counts ignore the status filter, while the filtered list holds only the printed B
        // and D.
        m.filter(f); // the cards count every status, whatever the filter
        const InvoiceCounts c = m.counts(nip);
        QCOMPARE(c.total, total);
        QCOMPARE(c.printed, printed);
        QCOMPARE(c.fresh, total - printed);
        QCOMPARE(int(m.filtered_rows().size()), 2);
    }

    void status_dependent_view_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("sort_column");
        QTest::addColumn<bool>("dependent");
        // Per the table, sorting by column 13 or filtering by new, printed, not_emailed or custom
        // makes the view depend on status, while "all" sorted by date or unsorted and "error" do
        // not.
        QTest::newRow("all, by date") << "all" << 3 << false;
        QTest::newRow("all, unsorted") << "all" << -1 << false;
        QTest::newRow("all, by status") << "all" << 13 << true;
        QTest::newRow("new") << "new" << 3 << true;
        QTest::newRow("printed") << "printed" << 3 << true;
        QTest::newRow("not e-mailed") << "not_emailed" << 3 << true;
        QTest::newRow("custom") << "custom_2" << 3 << true;
        QTest::newRow("error") << "error" << 3 << false;
    }
    void status_dependent_view()
    {
        QFETCH(QString, status);
        QFETCH(int, sort_column);
        QFETCH(bool, dependent);
        InvoiceListModel m;
        // -1 in the table means no sort column.
        m.set_sort(sort_column < 0 ? std::nullopt : std::optional<int>(sort_column), true);
        m.set_status_filter(status);
        QCOMPARE(m.is_status_dependent(), dependent);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestInvoiceList)
#include "test_invoice_list.moc"

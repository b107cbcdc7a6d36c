/*
 * Tests the invoice store behind DatabaseManager, with each test opening a fresh database file
 * inside its own TempAppEnv so no rows carry over between tests. Invoices go in through
 * insert_invoice or add_invoice and come back as InvoiceRow values, which the tests read with
 * text, is_null and value. The tests check mutation callbacks, bulk readers, path rewriting and
 * recipient backfill against those stored rows. RowTextArena is also driven directly to bound the
 * block sizing behind bulk reads. Each data-driven slot has a matching _data function, and its
 * columns are fetched in the order they are declared there.
 */
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/bulk_memory.h"
#include "database/db_manager.h"
#include "parsers/xml_parser.h"

#include <QtTest>
#include <algorithm>
#include <cstring>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Every stored column that comes from the reader's record, with the field it comes from.
const std::vector<std::pair<InvoiceColumn, QString Invoice::*>> PARSED_COLUMNS = {
    {InvoiceColumn::ksef_number, &Invoice::ksef_number},     {InvoiceColumn::invoice_number, &Invoice::invoice_number},
    {InvoiceColumn::issue_date, &Invoice::issue_date},       {InvoiceColumn::payment_date, &Invoice::payment_date},
    {InvoiceColumn::amount, &Invoice::amount_gross},         {InvoiceColumn::seller_name, &Invoice::seller_name},
    {InvoiceColumn::seller_nip, &Invoice::seller_nip},       {InvoiceColumn::buyer_name, &Invoice::buyer_name},
    {InvoiceColumn::buyer_nip, &Invoice::buyer_nip},         {InvoiceColumn::pdf_path, &Invoice::pdf_path},
    {InvoiceColumn::xml_path, &Invoice::xml_path},           {InvoiceColumn::amount_net, &Invoice::amount_net},
    {InvoiceColumn::amount_vat, &Invoice::amount_vat},       {InvoiceColumn::currency, &Invoice::currency},
    {InvoiceColumn::invoice_type, &Invoice::invoice_type},   {InvoiceColumn::schema_version, &Invoice::schema_version},
    {InvoiceColumn::delivery_date, &Invoice::delivery_date}, {InvoiceColumn::recipient_name, &Invoice::recipient_name},
    {InvoiceColumn::recipient_nip, &Invoice::recipient_nip}, {InvoiceColumn::seller_address, &Invoice::seller_address},
};

// The currency element holds only blanks and sits beside an issue date and an invoice number; the
// "blank currency" data row parses it with parse_invoice_data.
const char* const BLANK_CURRENCY_XML = "<Faktura xmlns='http://crd.gov.pl/wzor/2025/06/25/13775/'><Fa>"
                                       "<KodWaluty>  </KodWaluty><P_1>2026-03-05</P_1><P_2>FV/1</P_2></Fa></Faktura>";

// QVERIFY returns from this helper on failure, not from the calling test, so the test goes on
// after a failed open and is still marked failed.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One call of the mutation callback, with its five arguments kept in the order the callback passes
// them.
struct Mutation
{
    QString op, table, key, field, value;
};

} // namespace

class TestInvoiceRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Covers the duplicate rule, the defaults filled in on insert, null versus empty text, and the
    // notifications sent by insert and delete.
    void insert_duplicate_read_and_delete()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        std::vector<Mutation> mutations;
        // The callback records every call; the asserts below compare the list's length and
        // content, so any extra notification makes them fail.
        db.set_on_mutation_callback([&](const QString& op, const QString& table, const QString& key,
                                        const QString& field, const QString& value) {
            mutations.push_back({op, table, key, field, value});
        });

        InvoiceRecord first = make_invoice("KSEF-1");
        // A null owner_nip stays null in the row, while a null currency comes back as "PLN"; the
        // two nulls are stored differently.
        first.owner_nip = QString();
        first.currency = QString();
        // The second argument is stored as ksef_source, read back as "online" below.
        QCOMPARE(db.insert_invoice(first, "online"), InsertStatus::inserted);
        InvoiceRecord again = make_invoice("KSEF-1");
        again.seller_name = "Ktoś inny";
        // A second insert of a stored number keeps the first row and reports it, silently.
        QCOMPARE(db.insert_invoice(again), InsertStatus::already_present);
        // Only the first insert notified: an already_present insert sends nothing.
        QCOMPARE(mutations.size(), size_t(1));
        QCOMPARE(mutations[0].op, QStringLiteral("insert"));
        // Insert notifications carry no field or value; both arrive as null strings.
        QVERIFY(mutations[0].field.isNull() && mutations[0].value.isNull());

        const auto row = db.get_invoice("KSEF-1").value;
        QVERIFY(row);
        QCOMPARE(row->text(InvoiceColumn::seller_name), QStringLiteral("Sprzedawca Sp. z o.o."));
        QCOMPARE(row->text(InvoiceColumn::amount), QStringLiteral("123.00"));
        QCOMPARE(row->text(InvoiceColumn::currency), QStringLiteral("PLN"));
        QCOMPARE(row->text(InvoiceColumn::ksef_source), QStringLiteral("online"));
        QVERIFY(row->is_null(InvoiceColumn::owner_nip));
        // pdf_path was given as empty text and is stored as empty text, not null, unlike
        // owner_nip.
        QCOMPARE(row->text(InvoiceColumn::pdf_path), QStringLiteral(""));
        QVERIFY(!row->is_null(InvoiceColumn::pdf_path));
        QVERIFY(row->is_null(InvoiceColumn::printed_at));
        // value looks a column up by its name and returns a QVariant, beside the enum-based text
        // accessor.
        QCOMPARE(row->value("buyer_name").toString(), QStringLiteral("Gmina Przykładowa"));
        // An unknown number yields an empty result value, not an error.
        QVERIFY(!db.get_invoice("NOPE").value);
        QCOMPARE(db.get_online_invoice_count().value, 1);

        QCOMPARE(db.insert_invoice(make_invoice("KSEF-2")), InsertStatus::inserted);
        mutations.clear();
        // Three keys are asked for but two rows exist, so the return value counts removed rows
        // while a notification is still sent for each key in the given order, MISSING included.
        QCOMPARE(db.delete_invoices({"KSEF-1", "MISSING", "KSEF-2"}), 2);
        QCOMPARE(mutations.size(), size_t(3));
        QCOMPARE(mutations[1].key, QStringLiteral("MISSING"));
        QCOMPARE(mutations[1].op, QStringLiteral("delete"));
        QCOMPARE(db.get_total_count().value, 0);
    }

    // A trigger that aborts every insert forces the store to fail, which must give the failed
    // status and no notification.
    void a_failed_insert_reports_failure()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        // _get_connection gives raw access to the connection so the test can add the refusing
        // trigger.
        db._get_connection()->exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON invoices BEGIN SELECT RAISE(ABORT, 'no'); END");
        int calls = 0;
        db.set_on_mutation_callback([&](auto&&...) { ++calls; });
        QCOMPARE(db.insert_invoice(make_invoice("KSEF-1")), InsertStatus::failed);
        QCOMPARE(calls, 0);
    }

    // Traced: K2 and K5 share 01.12.2025 and keep insertion order, then K4 (30.06), then K0
    // (31.01); K1, K3 and K6 have unreadable dates and follow in insertion order.
    void bulk_reads_order_by_issue_date_newest_first()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        const QStringList dates = {"31.01.2025", "",           "01.12.2025", "30.02.2025",
                                   "30.06.2025", "01.12.2025", "2025-05-01"};
        for (int i = 0; i < dates.size(); ++i)
            QCOMPARE(db.insert_invoice(make_invoice(QString("K%1").arg(i), dates[i])), InsertStatus::inserted);
        // Printed and error marks change which rows count as new, checked by the second reader
        // below.
        db.mark_multiple_as_printed({"K2"});
        db.mark_multiple_as_error({"K0"});

        QStringList order;
        for (const InvoiceRow& row : db.get_all_invoices().value)
            order << row.ksef_number();
        // Equal dates keep the engine's order; unreadable dates (empty, 30 February, ISO) come last.
        QCOMPARE(order, QStringList({"K2", "K5", "K4", "K0", "K1", "K3", "K6"}));

        QStringList fresh;
        for (const InvoiceRow& row : db.get_new_invoices().value)
            fresh << row.ksef_number();
        // K2 is printed and drops out of the new list; K0 carries only an error mark and stays.
        QCOMPARE(fresh, QStringList({"K5", "K4", "K0", "K1", "K3", "K6"}));
    }

    // Each row gives the expected row count passed to the arena, the rows actually allocated, a
    // fixed size per row (or -1 for growing sizes) and the most blocks allowed.
    void text_arena_sizes_blocks_from_the_expected_rows_data()
    {
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row_size");
        QTest::addColumn<int>("max_blocks");
        QTest::newRow("small read, one block") << 50 << 50 << 400 << 1;
        QTest::newRow("large read, first block and the rest") << 20000 << 20000 << 500 << 2;
        QTest::newRow("rows grow through the read") << 20000 << 20000 << -1 << 8;
        QTest::newRow("more rows than expected") << 100 << 20000 << 500 << 12;
        QTest::newRow("nothing expected") << 0 << 5000 << 300 << 10;
        // Each of the three rows is three times FIRST_BLOCK_SIZE, so no row fits a first block and
        // at most three blocks may be made.
        QTest::newRow("one row larger than a block") << 3 << 3 << 3 * int(RowTextArena::FIRST_BLOCK_SIZE) << 3;
    }

    void text_arena_sizes_blocks_from_the_expected_rows()
    {
        QFETCH(int, expected);
        QFETCH(int, rows);
        QFETCH(int, row_size);
        QFETCH(int, max_blocks);
        // The arena sizes its blocks from the row count it is told to expect.
        RowTextArena arena(static_cast<size_t>(expected));
        std::vector<std::pair<char*, size_t>> parts;
        size_t total = 0;
        for (int i = 0; i < rows; ++i) {
            // Negative: sizes that climb through the read, so the first rows underestimate the rest.
            const size_t size = row_size >= 0 ? size_t(row_size) : size_t(300 + i / 40);
            // With growing sizes, row 0 takes 300 bytes and row 19999 takes 300 + 19999/40 = 799.
            char* at = arena.allocate(size);
            // Every row is filled with its own byte value, so a row placed over another would
            // change the earlier row's bytes and fail the check below.
            std::memset(at, i & 0xff, size);
            parts.emplace_back(at, size);
            total += size;
        }
        // No row overwrote another.
        for (int i = 0; i < rows; ++i) {
            const auto& [at, size] = parts[size_t(i)];
            QVERIFY(std::all_of(at, at + size, [&](char c) { return c == char(i & 0xff); }));
        }
        QVERIFY2(int(arena.block_count()) <= max_blocks, qPrintable(QString::number(arena.block_count())));
        // Unused room stays within the margin of the estimate and the rounding to large pages; past the
        // expected rows, within the doubling of the blocks.
        const size_t bound = expected >= rows ? total + total / 8 + 2 * LARGE_PAGE_SIZE + RowTextArena::FIRST_BLOCK_SIZE
                                              : 2 * total + LARGE_PAGE_SIZE + RowTextArena::FIRST_BLOCK_SIZE;
        // For "small read, one block", total is 50 × 400 = 20000, so capacity may not exceed 22500
        // + 2 × LARGE_PAGE_SIZE + FIRST_BLOCK_SIZE.
        QVERIFY2(arena.capacity() <= bound, qPrintable(QStringLiteral("%1 for %2").arg(arena.capacity()).arg(total)));
    }

    // Four thousand long numbers give enough text for bulk reads to spill past the first block of
    // the text arena.
    void bulk_reads_span_several_text_blocks()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        const QStringList numbers = numbered("KSEF-LONG-NUMBER-FOR-SEVERAL-BLOCKS", 4000);
        fill(db, numbers);
        // The first thousand rows are printed so that the new-invoice reader has to skip a leading
        // run of rows.
        db.mark_multiple_as_printed(numbers.mid(0, 1000));
        const auto all = db.get_all_invoices();
        QVERIFY(all.success);
        QStringList read;
        for (const InvoiceRow& row : all.value) {
            read << row.ksef_number();
            QCOMPARE(row.text(InvoiceColumn::issue_date), QStringLiteral("05.03.2026"));
            // The list searches the lower-cased form kept beside the text, also for rows in the arena.
            QCOMPARE(*row.lowered(InvoiceColumn::ksef_number), row.ksef_number().toLower().toStdString());
        }
        // All rows share one issue date, so the engine order holds and rows come back in the order
        // they were filled.
        QCOMPARE(read, numbers);
        const auto fresh = db.get_new_invoices();
        // 4000 rows less the 1000 printed leaves 3000, starting with the first unprinted number.
        QCOMPARE(fresh.value.size(), size_t(3000));
        QCOMPARE(fresh.value.front().ksef_number(), numbers[1000]);
    }

    // Checks that a set of numbers to look up comes back as exactly the stored subset.
    void existing_numbers_are_asked_in_chunks()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        const QStringList all = numbered("N", 1201);
        QStringList stored;
        // Every third of the 1201 numbers is stored, indices 0 through 1200, which makes 401
        // numbers.
        for (int i = 0; i < all.size(); i += 3)
            stored << all[i];
        fill(db, stored);
        const auto found = db.get_existing_ksef_numbers(all);
        QVERIFY(found.success);
        QCOMPARE(found.value, QSet<QString>(stored.begin(), stored.end()));
        // An empty list of numbers gives an empty set.
        QVERIFY(db.get_existing_ksef_numbers({}).value.isEmpty());
    }

    // On a network database, a stored path is cut after the first whole folder named by the
    // marker; otherwise the full path is kept.
    void stored_paths_are_relative_by_whole_folder_names_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("stored");
        QTest::newRow("network backslashes") << true << "//srv/dane"
                                             << "\\\\srv\\dane\\PDF\\5261040828\\202603\\FV.pdf"
                                             << "PDF"
                                             << "5261040828\\202603\\FV.pdf";
        // The path lies outside the base, yet it is still cut after the XMLs folder.
        QTest::newRow("network xml root") << true << "//srv/dane"
                                          << "C:\\Users\\x\\AppData\\Roaming\\Mirelund\\XMLs\\5261040828\\202603\\A.xml"
                                          << "XMLs"
                                          << "5261040828\\202603\\A.xml";
        QTest::newRow("network slashes") << true << "/mnt/share"
                                         << "/mnt/share/PDF/123/202603/FV.pdf"
                                         << "PDF"
                                         << "123/202603/FV.pdf";
        // "FakturyPDF" only ends in the marker and is not the whole folder name, so nothing is cut
        // and the full path is stored.
        QTest::newRow("folder ending in marker") << true << "/mnt/share"
                                                 << "/mnt/FakturyPDF/123/FV.pdf"
                                                 << "PDF"
                                                 << "/mnt/FakturyPDF/123/FV.pdf";
        // The first whole PDF folder comes after FakturyPDF, so only "1/FV.pdf" remains.
        QTest::newRow("marker later as a whole name") << true << "/mnt/share"
                                                      << "/mnt/FakturyPDF/PDF/1/FV.pdf"
                                                      << "PDF"
                                                      << "1/FV.pdf";
        // With no base path set, paths are stored whole even on a network database.
        QTest::newRow("no base path") << true << ""
                                      << "/mnt/share/PDF/1/FV.pdf"
                                      << "PDF"
                                      << "/mnt/share/PDF/1/FV.pdf";
        // With the network option off, paths stay absolute.
        QTest::newRow("local file") << false << "/mnt/share"
                                    << "/home/u/PDF/1/FV.pdf"
                                    << "PDF"
                                    << "/home/u/PDF/1/FV.pdf";
    }

    void stored_paths_are_relative_by_whole_folder_names()
    {
        QFETCH(bool, network);
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, marker);
        QFETCH(QString, stored);
        TempAppEnv env;
        // DbOptions takes the network flag from the data row; the base path is set afterwards,
        // before the insert.
        DatabaseManager db(env.path("invoices.db"), DbOptions{network});
        db.set_network_base_path(base);
        InvoiceRecord inv = make_invoice("K1");
        (marker == "PDF" ? inv.pdf_path : inv.xml_path) = path;
        QCOMPARE(db.insert_invoice(inv), InsertStatus::inserted);
        const auto row = db.get_invoice("K1").value;
        QCOMPARE(row->text(marker == "PDF" ? InvoiceColumn::pdf_path : InvoiceColumn::xml_path), stored);
    }

    // update_invoice_path takes the number, then PDF path, XML path and owner tax ID; std::nullopt
    // leaves that column as it is.
    void path_updates()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        InvoiceRecord inv = make_invoice("K1");
        inv.pdf_path = "/old/a.pdf";
        inv.xml_path = "/old/a.xml";
        db.insert_invoice(inv);

        // Only the owner is set; the PDF path read back below is unchanged.
        QVERIFY(db.update_invoice_path("K1", std::nullopt, std::nullopt, QString("1111111111")).success);
        auto row = db.get_invoice("K1").value;
        QCOMPARE(row->text(InvoiceColumn::owner_nip), QStringLiteral("1111111111"));
        QCOMPARE(row->text(InvoiceColumn::pdf_path), QStringLiteral("/old/a.pdf"));
        // A call that changes nothing still reports success.
        QVERIFY(db.update_invoice_path("K1", std::nullopt, std::nullopt, std::nullopt).success);
        // An empty string is a value, not "leave alone": it clears pdf_path to empty text while
        // the XML path is replaced.
        QVERIFY(db.update_invoice_path("K1", QString(""), QString("/new/a.xml"), std::nullopt).success);
        row = db.get_invoice("K1").value;
        QCOMPARE(row->text(InvoiceColumn::pdf_path), QStringLiteral(""));
        QCOMPARE(db.get_invoice_xml_path("K1").value, QStringLiteral("/new/a.xml"));
        QVERIFY(db.update_pdf_path("K1", "/p/b.pdf").success);
        QCOMPARE(db.get_invoice("K1").value->text(InvoiceColumn::pdf_path), QStringLiteral("/p/b.pdf"));
        // An unknown number gives a null string rather than an error.
        QVERIFY(db.get_invoice_xml_path("MISSING").value.isNull());
    }

    // Rebasing replaces the old base only when it covers whole path components, and paths are
    // compared after links are resolved.
    void rebasing_matches_whole_path_components()
    {
        TempAppEnv env;
        QDir().mkpath(env.path("A/123/202603"));
        QDir().mkpath(env.path("AB"));
        // A link to the old base still counts as inside it.
        QVERIFY(QFile::link(env.path("A"), env.path("link")));
        DatabaseManager db(env.path("invoices.db"));
        const std::vector<std::pair<QString, QString>> rows = {
            {"K1", env.path("A/123/202603/x.pdf")},
            {"K2", env.path("AB/x.pdf")},
            {"K3", env.path("link/y.pdf")},
            {"K4", ""},
        };
        for (const auto& [ksef, pdf] : rows) {
            InvoiceRecord inv = make_invoice(ksef);
            inv.pdf_path = pdf;
            db.insert_invoice(inv);
        }
        // K1 and K3 move, K2 lies under AB and merely shares the letter A, and K4 has no path, so
        // two rows change.
        const auto moved = db.update_pdf_paths(env.path("A"), env.path("B"));
        QVERIFY2(moved.success, qPrintable(moved.error));
        QCOMPARE(moved.value, 2);
        // New paths are built from the canonical form of the new base, so the expected text
        // resolves the temporary root the same way.
        const QString new_base = QFileInfo(env.root).canonicalFilePath() + "/B";
        QCOMPARE(db.get_invoice("K1").value->text(InvoiceColumn::pdf_path), new_base + "/123/202603/x.pdf");
        QCOMPARE(db.get_invoice("K2").value->text(InvoiceColumn::pdf_path), env.path("AB/x.pdf"));
        QCOMPARE(db.get_invoice("K3").value->text(InvoiceColumn::pdf_path), new_base + "/y.pdf");
        // No stored XML path lies under A, so the XML rebase changes nothing.
        QCOMPARE(db.update_xml_paths(env.path("A"), env.path("B")).value, 0);
    }

    // Backfill calls the reader only for rows whose XML file exists, and it writes a recipient
    // field only where that field is empty.
    void backfill_fills_only_empty_recipient_fields()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        const QString xml = env.path("a.xml");
        QFile f(xml);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<Faktura/>");
        f.close();
        InvoiceRecord empty = make_invoice("EMPTY");
        empty.xml_path = xml;
        InvoiceRecord partial = make_invoice("PARTIAL");
        partial.xml_path = xml;
        partial.recipient_name = "Stara nazwa";
        InvoiceRecord gone = make_invoice("GONE");
        // GONE points at a file that does not exist, so the reader is never called for it; two
        // calls are counted below.
        gone.xml_path = env.path("missing.xml");
        for (const auto& inv : {empty, partial, gone})
            db.insert_invoice(inv);

        QStringList parsed_paths;
        const auto result = db.backfill_recipient_data([&](const QString& path) -> std::optional<InvoiceRecord> {
            parsed_paths << path;
            InvoiceRecord r;
            r.recipient_name = "Szkoła Podstawowa";
            r.recipient_nip = "1234563218";
            r.seller_address = "ul. Długa 1, 00-001 Warszawa";
            return r;
        });
        QVERIFY(result.success);
        // Two rows were updated: EMPTY and PARTIAL.
        QCOMPARE(result.value, 2);
        QCOMPARE(parsed_paths.size(), 2);
        const auto e = db.get_invoice("EMPTY").value;
        QCOMPARE(e->text(InvoiceColumn::recipient_name), QStringLiteral("Szkoła Podstawowa"));
        QCOMPARE(e->text(InvoiceColumn::seller_address), QStringLiteral("ul. Długa 1, 00-001 Warszawa"));
        const auto p = db.get_invoice("PARTIAL").value;
        // PARTIAL keeps its own recipient name, but its empty tax ID and seller address are filled
        // from the reader.
        QCOMPARE(p->text(InvoiceColumn::recipient_name), QStringLiteral("Stara nazwa"));
        QCOMPARE(p->text(InvoiceColumn::recipient_nip), QStringLiteral("1234563218"));
        QCOMPARE(p->text(InvoiceColumn::seller_address), QStringLiteral("ul. Długa 1, 00-001 Warszawa"));
        QCOMPARE(db.get_invoice("GONE").value->text(InvoiceColumn::recipient_name), QStringLiteral(""));
    }

    // The owner flag decides whether owner_nip is filled from buyer_nip before the insert.
    void parsed_invoices_are_stored_as_read_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("owner");
        QTest::newRow("FA (3) with recipient, filed") << "fa3/FA3_example_9.xml" << QByteArray() << true;
        QTest::newRow("FA (2) with recipient, unfiled") << "fa2/FA2_example_10.xml" << QByteArray() << false;
        // A currency element of blanks reads as empty text, which must not turn into the "PLN" fallback.
        QTest::newRow("blank currency") << QString() << QByteArray(BLANK_CURRENCY_XML) << true;
    }

    void parsed_invoices_are_stored_as_read()
    {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, xml);
        QFETCH(bool, owner);
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        // An empty fixture name means the data row carries inline XML bytes to parse instead of a
        // shared file.
        std::optional<Invoice> invoice = fixture.isEmpty() ? parse_invoice_data(xml, env.path("a.xml"))
                                                           : parse_invoice(shared_fixture("invoices/" + fixture));
        QVERIFY(invoice);
        // A number and both file paths are set so that every column in PARSED_COLUMNS has a value
        // to compare.
        invoice->ksef_number = "5261040828-20260305-0A1B2C3D4E5F-01";
        invoice->xml_path = env.path("XMLs/a.xml");
        invoice->pdf_path = env.path("PDF/a.pdf");
        if (owner)
            invoice->owner_nip = invoice->buyer_nip;
        QCOMPARE(db.insert_invoice(*invoice, "online"), InsertStatus::inserted);
        // add_invoice follows the same duplicate rule as insert_invoice for a stored number.
        QCOMPARE(db.add_invoice(*invoice), InsertStatus::already_present);

        const auto row = db.get_invoice(invoice->ksef_number).value;
        QVERIFY(row);
        // Each parsed column must be stored non-null and equal to the Invoice field reached
        // through its member pointer.
        for (const auto& [column, field] : PARSED_COLUMNS) {
            QVERIFY2(!row->is_null(column), qPrintable(invoice_column_name(column)));
            QCOMPARE(row->text(column), (*invoice).*field);
        }
        QCOMPARE(row->is_null(InvoiceColumn::owner_nip), !owner);
        if (owner)
            QCOMPARE(row->text(InvoiceColumn::owner_nip), invoice->buyer_nip);
        QCOMPARE(row->text(InvoiceColumn::ksef_source), QStringLiteral("online"));
        // For the blank-currency row, the empty text read from the XML is stored as it is.
        if (fixture.isEmpty())
            QCOMPARE(row->text(InvoiceColumn::currency), QStringLiteral(""));
    }

    // Without a reader argument, backfill parses the stored files itself.
    void backfill_reads_stored_files_with_the_xml_reader()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        const QString with_recipient = env.path("9.xml");
        QVERIFY(QFile::copy(shared_fixture("invoices/fa3/FA3_example_9.xml"), with_recipient));
        const QString not_an_invoice = env.path("plain.xml");
        // This file has the root element but is not read as an invoice.
        write_file(not_an_invoice, "<Faktura><Fa/></Faktura>");
        InvoiceRecord stored = make_invoice("STORED");
        stored.xml_path = with_recipient;
        InvoiceRecord unreadable = make_invoice("UNREADABLE");
        unreadable.xml_path = not_an_invoice;
        for (const auto& inv : {stored, unreadable})
            db.insert_invoice(inv);

        const auto result = db.backfill_recipient_data();
        QVERIFY2(result.success, qPrintable(result.error));
        // Only STORED is updated; UNREADABLE is rejected by the reader.
        QCOMPARE(result.value, 1);
        // The file is parsed again so the seller address can be compared without writing it out in
        // the test.
        const Invoice parsed = *parse_invoice(with_recipient);
        const auto row = db.get_invoice("STORED").value;
        QCOMPARE(row->text(InvoiceColumn::recipient_name), QStringLiteral("Szkoła Podstawowa w Bzdziszewie"));
        QCOMPARE(row->text(InvoiceColumn::recipient_nip), QStringLiteral("2222222222"));
        QVERIFY(!parsed.seller_address.isEmpty());
        QCOMPARE(row->text(InvoiceColumn::seller_address), parsed.seller_address);
        // A file the reader rejects is skipped and leaves its row as it was.
        QCOMPARE(db.get_invoice("UNREADABLE").value->text(InvoiceColumn::recipient_name), QStringLiteral(""));
    }

    // set_value changes only the copied row in memory, and keys outside the column set are kept
    // beside the columns.
    void rows_change_in_memory_and_keep_extra_keys()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        db.insert_invoice(make_invoice("K1"));
        db.set_custom_status_multiple({"K1"}, 3);
        InvoiceRow row = *db.get_invoice("K1").value;
        // A custom status set through the database reads back as a 64-bit integer.
        QCOMPARE(row.value("custom_status_id"), QVariant(qint64(3)));
        row.set_value("printed_at", "2026-03-05T10:00:00.123456");
        // An invalid QVariant makes the column null.
        row.set_value("seller_name", QVariant());
        row.set_value("virtual_recipient_name", "Szkoła");
        QCOMPARE(row.text(InvoiceColumn::printed_at), QStringLiteral("2026-03-05T10:00:00.123456"));
        QVERIFY(row.is_null(InvoiceColumn::seller_name));
        QCOMPARE(row.text(InvoiceColumn::buyer_name), QStringLiteral("Gmina Przykładowa"));
        QCOMPARE(row.value("virtual_recipient_name").toString(), QStringLiteral("Szkoła"));
        // A key that was never set gives an invalid QVariant.
        QVERIFY(!row.value("unknown_key").isValid());
        // Converting to a map and back restores an equal row, including the extra key.
        QCOMPARE(InvoiceRow::from_map(row.to_map()), row);
    }
};

// The test runs without a GUI application object, and the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestInvoiceRows)
#include "test_invoice_rows.moc"

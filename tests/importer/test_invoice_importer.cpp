/*
 * Exercises the invoice importer on ZIP archives and on loose XML files, each test in a fresh
 * temporary app environment. A Store builds the config, the storage paths derived from it and the
 * database on those paths, and its importer() method makes an importer over that database and the
 * XML and PDF storage roots. Each import returns an ImportReport, whose lists of imported,
 * duplicate, non-invoice, refused and too-large items the tests compare with the files under the
 * storage roots and with the database rows. import_summary_text turns a report into the message
 * the user sees, and each _data slot feeds rows to the test of the same name.
 */
#include "common/test_env.h"
#include "common/test_zip.h"
#include "database/assignment_manager.h"
#include "database/db_manager.h"
#include "database/jst_recipients_manager.h"
#include "importer/invoice_importer.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QDirIterator>
#include <QtTest>

using namespace mirelund;

namespace {

// Gives broken.xml and entity.xml the namespace of a real invoice, so their namespace alone does
// not mark them as non-invoices.
const QString FA2_NS = "http://crd.gov.pl/wzor/2023/06/29/12648/";

using test::read_all;

// Every shared example invoice, by path.
QStringList fixture_paths()
{
    QStringList out;
    // Collects XML files at any depth under the shared invoices fixture; the sort below fixes the
    // order, so mid(0, n) in other tests always picks the same files.
    QDirIterator it(test::shared_fixture("invoices"), {"*.xml"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// Lists every file at any depth, sorted, so two calls can be compared as snapshots taken before
// and after an import.
QStringList files_below(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// XML files that are no FA (2)/FA (3) invoice, by file name.
const std::vector<std::pair<QString, QByteArray>>& not_invoices()
{
    // Built on the first call; each pair is a file name and its exact content. The samples cover
    // another schema, another invoice namespace, no namespace, unclosed markup, an external entity
    // declaration and an authentication token request.
    static const std::vector<std::pair<QString, QByteArray>> files = {
        {"other_schema.xml", "<Dokument xmlns=\"urn:example:other\"><Fa><P_2>X</P_2></Fa></Dokument>"},
        {"fa1.xml", "<Faktura xmlns=\"http://crd.gov.pl/wzor/2021/11/29/11089/\"><Fa><P_2>X</P_2></Fa></Faktura>"},
        {"no_namespace.xml", "<Faktura><Fa><P_2>X</P_2></Fa></Faktura>"},
        {"broken.xml", "<Faktura xmlns=\"" + FA2_NS.toUtf8() + "\"><Fa>"},
        {"entity.xml", "<?xml version=\"1.0\"?><!DOCTYPE Faktura [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                       "<Faktura xmlns=\"" +
                           FA2_NS.toUtf8() + "\"><Fa><P_2>&x;</P_2></Fa></Faktura>"},
        {"auth.xml", "<AuthTokenRequest xmlns=\"http://ksef.mf.gov.pl/auth/token/2.0\"><Challenge>c</Challenge>"
                     "</AuthTokenRequest>"},
    };
    return files;
}

// Members are built in declaration order: the config, then the paths that read it, then the
// database on the path they give; reordering them would build one member from another that does
// not exist yet.
struct Store
{
    ConfigManager config;
    const StoragePaths paths{config};
    DatabaseManager db{paths.get_database_path()};
    // Each call makes a new importer, so callbacks set on one importer do not carry over to the
    // next.
    InvoiceImporter importer()
    {
        return InvoiceImporter(db, paths.get_xml_storage_path(), paths.get_pdf_storage_path());
    }
};

} // namespace

class TestInvoiceImporter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // All 46 examples as one archive are filed under buyer and month, stored and rendered; the same
    // archive again adds nothing: every invoice is a duplicate, rows and files stay as they were.
    void fixture_archive_imports_once_then_only_duplicates()
    {
        test::TempAppEnv env;
        Store s;
        const QStringList sources = fixture_paths();
        QCOMPARE(sources.size(), 46);
        std::vector<test::ZipEntry> entries;
        for (const QString& p : sources)
            entries.push_back({QFileInfo(p).dir().dirName() + "/" + QFileInfo(p).fileName(), read_all(p)});
        const QString zip = env.path("faktury.zip");
        QVERIFY(test::make_zip(zip, entries));

        InvoiceImporter importer = s.importer();
        QList<QPair<int, int>> progress;
        // Called once per file with the current file and the total, giving 46 pairs from (1, 46)
        // to (46, 46).
        importer.on_progress = [&](int c, int t) { progress << qMakePair(c, t); };
        ImportReport first = importer.import_zip(zip);
        QVERIFY2(first.success, qPrintable(first.error));
        QCOMPARE(int(first.imported.size()), 46);
        QVERIFY(first.duplicates.isEmpty() && first.not_invoices.isEmpty() && first.failed.isEmpty());
        QCOMPARE(progress.size(), 46);
        QCOMPARE(progress.first(), qMakePair(1, 46));
        QCOMPARE(progress.last(), qMakePair(46, 46));

        const QString xml_root = s.paths.get_xml_storage_path();
        for (const Invoice& inv : first.imported) {
            // Not in KSeF-number form: the entry's name without extension is the number.
            QVERIFY(inv.ksef_number.startsWith("FA2_example_") || inv.ksef_number.startsWith("FA3_example_"));
            // The owner is the buyer's tax ID.
            QCOMPARE(inv.owner_nip, std::optional<QString>(inv.buyer_nip));
            // Files go to the buyer's tax ID folder, or to "_inne" when the buyer has none, and
            // then to a month folder taken from the issue date.
            const QString folder = xml_root + "/" + (inv.buyer_nip.isEmpty() ? "_inne" : inv.buyer_nip) + "/" +
                                   StoragePaths::month_folder_name(inv.issue_date);
            QCOMPARE(inv.xml_path, folder + "/" + inv.ksef_number + ".xml");
            const auto row = s.db.get_invoice(inv.ksef_number);
            QVERIFY(row.success && row.value);
            QCOMPARE(row.value->text(InvoiceColumn::ksef_source), QString("import"));
            QCOMPARE(row.value->text(InvoiceColumn::owner_nip), inv.buyer_nip);
        }
        // Exactly one stored XML per invoice and nothing else.
        QCOMPARE(files_below(xml_root).size(), 46);

        // Returns one entry per failed rendering, so an empty list means every PDF was written.
        const QStringList pdf_errors = render_imported_pdfs(s.db, s.config, first.imported);
        QVERIFY2(pdf_errors.isEmpty(), qPrintable(pdf_errors.join(", ")));
        for (const Invoice& inv : first.imported) {
            // More than 1000 bytes and a %PDF header tell a real document apart from an empty or
            // stub file.
            QVERIFY(QFileInfo(inv.pdf_path).size() > 1000);
            QCOMPARE(QFileInfo(inv.pdf_path).fileName(), inv.ksef_number + ".pdf");
            QVERIFY(read_all(inv.pdf_path).startsWith("%PDF"));
            const auto row = s.db.get_invoice(inv.ksef_number);
            QVERIFY(!row.value->text(InvoiceColumn::pdf_path).isEmpty());
        }

        // Marking one invoice printed and taking snapshots first lets the second run show that
        // duplicates change neither the printed time nor the PDF path.
        const QString printed = first.imported.front().ksef_number;
        QVERIFY(s.db.mark_multiple_as_printed({printed}).success);
        const auto before = s.db.get_invoice(printed);
        const QStringList xml_files = files_below(xml_root);
        const QStringList pdf_files = files_below(s.paths.get_pdf_storage_path());

        // A new importer object on the same store, so any duplicates it finds come from what the
        // first run stored.
        ImportReport second = s.importer().import_zip(zip);
        QVERIFY(second.success);
        QVERIFY(second.imported.empty());
        QCOMPARE(second.duplicates.size(), 46);
        QCOMPARE(files_below(xml_root), xml_files);
        QCOMPARE(files_below(s.paths.get_pdf_storage_path()), pdf_files);
        const auto after = s.db.get_invoice(printed);
        QCOMPARE(after.value->text(InvoiceColumn::printed_at), before.value->text(InvoiceColumn::printed_at));
        QCOMPARE(after.value->text(InvoiceColumn::pdf_path), before.value->text(InvoiceColumn::pdf_path));
        // Still 46 rows: the second run added none.
        QCOMPARE(s.db.get_total_count().value, qint64(46));
        s.db.close_all();
    }

    // Climbing, absolute and link entries never land anywhere; files that are no FA (2)/FA (3) invoice
    // are reported, not stored; the one invoice deep in a subfolder is imported.
    void hostile_archive_imports_only_the_real_invoice()
    {
        test::TempAppEnv env;
        Store s;
        const QByteArray invoice = read_all(test::shared_fixture("invoices/fa3/FA3_example_1.xml"));
        // The first three entries are the climbing path, the absolute path and the link; the
        // fourth is the real invoice, three folders deep and with an upper-case extension.
        std::vector<test::ZipEntry> entries = {
            {"../../evil.xml", invoice},
            {"/abs/evil2.xml", invoice},
            {"link.xml", "/etc/passwd", true},
            {"a/b/c/FA3_example_1.XML", invoice},
        };
        // The non-invoices sit under inne/ but are reported by file name only.
        for (const auto& [name, data] : not_invoices())
            entries.push_back({"inne/" + name, data});
        // The archive sits two levels down, so "../../evil.xml" would resolve to the environment
        // root, where the checks below look.
        const QString zip = env.path("work/in/hostile.zip");
        QDir().mkpath(env.path("work/in"));
        QVERIFY(test::make_zip(zip, entries));

        const ImportReport r = s.importer().import_zip(zip);
        QVERIFY2(r.success, qPrintable(r.error));
        QCOMPARE(int(r.imported.size()), 1);
        QCOMPARE(r.imported.front().ksef_number, QString("FA3_example_1"));
        QStringList expected;
        for (const auto& [name, data] : not_invoices())
            expected << name;
        QStringList got = r.not_invoices;
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
        // The left-out entries are named in the summary, not dropped without a word.
        QCOMPARE(r.refused, QStringList({"../../evil.xml", "/abs/evil2.xml", "link.xml"}));
        QVERIFY(!r.archive_without_xml);
        // The empty list and the 0 mean no PDF errors and no assignments, so the summary reflects
        // only the report itself.
        const QString summary = import_summary_text(r, "ZIP", {}, 0);
        QVERIFY2(summary.contains("Pominięto niebezpieczne wpisy archiwum ZIP") &&
                     summary.contains("\n../../evil.xml\n/abs/evil2.xml\nlink.xml"),
                 qPrintable(summary));
        QCOMPARE(files_below(s.paths.get_xml_storage_path()).size(), 1);
        QCOMPARE(s.db.get_total_count().value, qint64(1));
        // Neither the climbing entry nor the absolute entry was written anywhere.
        QVERIFY(!QFile::exists(env.path("work/evil.xml")) && !QFile::exists(env.path("evil.xml")));
        QVERIFY(!QFile::exists("/abs/evil2.xml"));
        s.db.close_all();
    }

    // An archive with no XML at all says so; one whose only XML was left out explains that instead.
    void archive_without_xml_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("without_xml");
        // With only a PDF, the report says the archive held no XML; with only an unsafe XML, that
        // entry is refused, so the flag stays false and the summary explains the refusal instead.
        QTest::newRow("only a PDF") << "faktura.pdf" << true;
        QTest::newRow("only an unsafe XML") << "../faktura.xml" << false;
    }
    void archive_without_xml()
    {
        QFETCH(QString, entry);
        QFETCH(bool, without_xml);
        test::TempAppEnv env;
        Store s;
        const QString zip = env.path("in.zip");
        // Both rows use the same small body, so only the entry name decides the outcome.
        QVERIFY(test::make_zip(zip, {{entry, "%PDF-1.4"}}));
        const ImportReport r = s.importer().import_zip(zip);
        QVERIFY2(r.success, qPrintable(r.error));
        QCOMPARE(r.archive_without_xml, without_xml);
        const QString text = import_summary_text(r, "ZIP", {}, 0);
        // Even when nothing is imported, the summary opens with the zero count.
        QVERIFY(text.startsWith("Zaimportowano 0 faktur z ZIP."));
        QCOMPARE(text.contains("Archiwum ZIP nie zawiera żadnych plików XML."), without_xml);
        s.db.close_all();
    }

    // A file larger than an invoice may be is named in the summary and never read, loose or archived.
    void oversized_file_is_listed_unread_data()
    {
        QTest::addColumn<bool>("in_zip");
        QTest::newRow("loose file") << false;
        QTest::newRow("archive entry") << true;
    }
    void oversized_file_is_listed_unread()
    {
        QFETCH(bool, in_zip);
        test::TempAppEnv env;
        Store s;
        QByteArray big = read_all(test::shared_fixture("invoices/fa3/FA3_example_1.xml"));
        // Pads the real invoice with trailing spaces to exactly MAX_INVOICE_XML_SIZE + 1 bytes;
        // whitespace after the root element keeps it well-formed, so only its size can exclude it.
        big.append(QByteArray(MAX_INVOICE_XML_SIZE + 1 - big.size(), ' ')); // a valid invoice, one byte too long
        const QByteArray small = read_all(test::shared_fixture("invoices/fa2/FA2_example_1.xml"));
        ImportReport r;
        if (in_zip) {
            const QString zip = env.path("in.zip");
            QVERIFY(test::make_zip(zip, {{"big/FA3_example_1.xml", big}, {"FA2_example_1.xml", small}}));
            r = s.importer().import_zip(zip);
        } else {
            r = s.importer().import_xmls({test::touch_file(env.path("in/FA3_example_1.xml"), big),
                                          test::touch_file(env.path("in/FA2_example_1.xml"), small)});
        }
        QVERIFY2(r.success, qPrintable(r.error));
        QCOMPARE(int(r.imported.size()), 1);
        // Only the file name is listed, without the archive row's big/ folder.
        QCOMPARE(r.too_large, QStringList{"FA3_example_1.xml"});
        QVERIFY(r.not_invoices.isEmpty());
        // The summary names the skipped file under a count of 1.
        QVERIFY(
            import_summary_text(r, "XML", {}, 0).contains("Pominięto pliki większe niż 16 MB (1):\nFA3_example_1.xml"));
        s.db.close_all();
    }

    void unreadable_archive_fails_with_its_reason_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error_start");
        // Empty content means no file is written, which tests the missing-file reason.
        QTest::newRow("missing") << QByteArray() << "ZIP file not found: ";
        QTest::newRow("not a zip") << QByteArray("<Faktura/>") << "Plik nie jest archiwum ZIP.";
    }
    void unreadable_archive_fails_with_its_reason()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error_start);
        test::TempAppEnv env;
        Store s;
        const QString zip = env.path("x.zip");
        if (!content.isEmpty())
            test::touch_file(zip, content);
        const ImportReport r = s.importer().import_zip(zip);
        // A failed import sets success to false, gives a reason and imports nothing.
        QVERIFY(!r.success);
        QVERIFY(!r.error.isEmpty());
        QVERIFY(r.error.startsWith(error_start));
        QVERIFY(r.imported.empty());
        s.db.close_all();
    }

    // Loose files in their order; the number is the file name's stem unless the name is a KSeF number;
    // a buyer without a ten-digit tax ID files under "_inne".
    void loose_xmls_are_imported_in_order()
    {
        test::TempAppEnv env;
        Store s;
        // A name in KSeF-number form is kept as the invoice number.
        const QString ksef_name = "5265877635-20250626-010080DD2B5E-26";
        // The third file carries the other-schema sample and is reported under its own file name.
        const QStringList paths = {
            test::touch_file(env.path("in/zakupy.v2.xml"),
                             read_all(test::shared_fixture("invoices/fa2/FA2_example_3.xml"))),
            test::touch_file(env.path("in/" + ksef_name + ".xml"),
                             read_all(test::shared_fixture("invoices/fa3/FA3_example_2.xml"))),
            test::touch_file(env.path("in/other.xml"), not_invoices().front().second),
        };
        const ImportReport r = s.importer().import_xmls(paths);
        QVERIFY(r.success);
        QCOMPARE(int(r.imported.size()), 2);
        // Only the last extension is stripped, so zakupy.v2.xml gives "zakupy.v2".
        QCOMPARE(r.imported[0].ksef_number, QString("zakupy.v2"));
        QCOMPARE(r.imported[1].ksef_number, ksef_name);
        QCOMPARE(r.not_invoices, QStringList{"other.xml"});
        QVERIFY(QFile::exists(paths[0])); // the sources stay where they were
        s.db.close_all();
    }

    // The same number twice in one run: the second is a duplicate and leaves no extra copy behind.
    void repeated_file_in_one_run_is_a_duplicate()
    {
        test::TempAppEnv env;
        Store s;
        // The same file name in two folders, so both files yield the number FA2_example_1.
        const QString a = test::touch_file(env.path("a/FA2_example_1.xml"),
                                           read_all(test::shared_fixture("invoices/fa2/FA2_example_1.xml")));
        const QString b = test::touch_file(env.path("b/FA2_example_1.xml"),
                                           read_all(test::shared_fixture("invoices/fa2/FA2_example_1.xml")));
        const ImportReport r = s.importer().import_xmls({a, b});
        QCOMPARE(int(r.imported.size()), 1);
        // Duplicates are listed by invoice number, not by path.
        QCOMPARE(r.duplicates, QStringList{"FA2_example_1"});
        QCOMPARE(files_below(s.paths.get_xml_storage_path()).size(), 1);
        s.db.close_all();
    }

    // A stop asked for during a file takes effect before the next one; what was stored stays.
    void stop_request_ends_the_run_between_files()
    {
        test::TempAppEnv env;
        Store s;
        const QStringList paths = fixture_paths().mid(0, 5);
        InvoiceImporter importer = s.importer();
        int seen = 0;
        importer.on_progress = [&](int current, int) { seen = current; };
        // Checked between files: after file 1, seen is 1 and the run goes on; after file 2, seen
        // is 2, so the run stops before file 3 with 2 of 5 imported.
        importer.should_stop = [&] { return seen == 2; };
        const ImportReport r = importer.import_xmls(paths);
        // A cancelled run still counts as a success; the cancelled flag records the stop.
        QVERIFY(r.success);
        QVERIFY(r.cancelled);
        QCOMPARE(int(r.imported.size()), 2);
        // Both invoices stored before the stop stay in the database.
        QCOMPARE(s.db.get_total_count().value, qint64(2));
        QVERIFY(import_summary_text(r, "XML", {}, 0).startsWith("Import przerwany."));
        s.db.close_all();
    }

    void imported_invoices_are_matched_to_jst_recipients()
    {
        test::TempAppEnv env;
        Store s;
        JSTRecipientsManager recipients(s.db);
        // The recipient tables and the assignment tables must both exist before matching.
        QVERIFY(recipients.create_tables().success);
        AssignmentManager(s.db).create_tables();
        RecipientFields unit;
        unit.name = "Szkoła Podstawowa nr 1";
        unit.nip = "1111111111";
        QVERIFY(recipients.add_recipient(unit).success);
        const ImportReport r = s.importer().import_xmls(fixture_paths().mid(0, 3));
        QCOMPARE(int(r.imported.size()), 3);
        // Each of the three imported invoices gets a recipient; the return value is the number
        // assigned by that call.
        QCOMPARE(auto_assign_imported(s.db, r.imported), 3);
        QCOMPARE(auto_assign_imported(s.db, r.imported), 0); // already assigned
        s.db.close_all();
    }

    void summary_text_data()
    {
        QTest::addColumn<int>("imported");
        QTest::addColumn<QStringList>("duplicates");
        QTest::addColumn<QStringList>("pdf_errors");
        QTest::addColumn<int>("assigned");
        QTest::addColumn<QString>("text");
        // "faktur" is used whatever the count is.
        QTest::newRow("plain") << 2 << QStringList() << QStringList() << 0 << "Zaimportowano 2 faktur z ZIP.";
        QTest::newRow("nothing") << 0 << QStringList() << QStringList() << 0 << "Zaimportowano 0 faktur z ZIP.";
        QTest::newRow("duplicates")
            << 0 << QStringList{"A", "B"} << QStringList() << 0
            << "Zaimportowano 0 faktur z ZIP.\n\nPominięto faktury już zapisane w bazie (2):\nA\nB";
        // Six errors are counted, but only the first five are listed.
        QTest::newRow("pdf errors, first five")
            << 6 << QStringList() << QStringList{"1", "2", "3", "4", "5", "6"} << 0
            << "Zaimportowano 6 faktur z ZIP.\n\nBłędy generowania PDF (6):\n1\n2\n3\n4\n5";
        QTest::newRow("assigned") << 1 << QStringList() << QStringList() << 1
                                  << "Zaimportowano 1 faktur z ZIP.\n\nAutomatycznie przypisano odbiorców do 1 faktur.";
    }
    void summary_text()
    {
        QFETCH(int, imported);
        QFETCH(QStringList, duplicates);
        QFETCH(QStringList, pdf_errors);
        QFETCH(int, assigned);
        QFETCH(QString, text);
        ImportReport r;
        // Only the number of imported invoices matters to the summary, so default-built invoices
        // fill the list.
        r.imported.resize(static_cast<size_t>(imported));
        r.duplicates = duplicates;
        QCOMPARE(import_summary_text(r, "ZIP", pdf_errors, assigned), text);
    }
};

QTEST_MAIN(TestInvoiceImporter)
#include "test_invoice_importer.moc"

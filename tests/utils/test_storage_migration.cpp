/*
 * Checks the storage migrations, in this order: choosing which one to offer at start-up, moving
 * PDFs into month folders, moving PDFs into per-NIP folders, copying out of the old combined
 * folder, moving orphan NIP folders under the PDF root, copying network files locally, relocating
 * the PDF root, and copying a legacy database. Most tests build a temporary application
 * environment with a ConfigManager, StoragePaths derived from it and a DatabaseManager on a fresh
 * file. They seed rows with add and files with touch, then check both the files on disk and the
 * paths stored back in the database. Several rules recur. An existing file at the target is not
 * overwritten; a clash gets a suffix from an injected clock, or the file is skipped. Files outside
 * the managed root are left in place. A second run changes nothing. close_all ends each test that
 * opened the database.
 */
#include "common/test_env.h"
#include "database/db_manager.h"
#include "database/sqlite_db.h"
#include "utils/config_manager.h"
#include "utils/storage_migration.h"
#include "utils/storage_paths.h"

#include <QtTest>

using namespace mirelund;

namespace {
// The default content marks a plain PDF file. The path is returned so it can be stored in a row
// directly.
QString touch(const QString& path, const QByteArray& content = "pdf")
{
    return test::touch_file(path, content);
}

QByteArray read(const QString& path)
{
    QFile f(path);
    // Gives empty bytes when the file cannot be opened, so a missing file never matches expected
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The buyer NIP decides the NIP folder and owner_nip, and the issue date decides the month folder.
// The insert must report inserted, so a duplicate KSeF number fails the test.
void add(DatabaseManager& db, const QString& ksef, const QString& pdf, const QString& xml = QString(),
         const QString& buyer_nip = "1234567890", const QString& issue = "05.01.2026")
{
    InvoiceRecord r;
    r.ksef_number = ksef;
    r.invoice_number = "FV/" + ksef;
    r.issue_date = issue;
    r.buyer_nip = buyer_nip;
    r.pdf_path = pdf;
    r.xml_path = xml;
    QCOMPARE(db.insert_invoice(r), InsertStatus::inserted);
}

QString stored_pdf(DatabaseManager& db, const QString& ksef)
{
    // Dereferences the result without a check, so the row must exist.
    return db.get_invoice(ksef).value->text(InvoiceColumn::pdf_path);
}
} // namespace

class TestStorageMigration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fresh_installation_offers_nothing()
    {
        test::TempAppEnv env;
        ConfigManager config;
        DatabaseManager db(env.path("invoices.db"));
        // On an empty store nothing is offered, and the four migrations checked below are marked
        // done at once.
        QVERIFY(!check_storage_migrations(db, config));
        QVERIFY(config.is_migrated_to_yyyymm());
        QVERIFY(config.is_migrated_to_nip_storage());
        QVERIFY(config.is_migrated_to_local_files());
        QVERIFY(config.is_migrated_to_pdf_subfolder());
        QVERIFY(!config.is_migrated_to_split_storage()); // no old folder: tested again next start
        db.close_all();
    }

    // One migration per start, in order, each offered once.
    void offers_in_order_one_per_start()
    {
        test::TempAppEnv env;
        ConfigManager config;
        const StoragePaths paths(config);
        DatabaseManager db(env.path("invoices.db"));
        const QString root = paths.get_pdf_storage_path();
        add(db, "K1", touch(root + "/flat.pdf"));
        // Only the first pending migration is returned. Its info carries how many rows need
        // moving, here the one flat PDF.
        auto offer = check_storage_migrations(db, config);
        QCOMPARE(offer->kind, QString("yyyymm"));
        QCOMPARE(offer->info["count"], Json(1));
        config.mark_migrated_to_yyyymm();
        offer = check_storage_migrations(db, config);
        QCOMPARE(offer->kind, QString("nip_storage"));
        config.mark_migrated_to_nip_storage();
        // A NIP-named folder beside the PDF root is what makes the subfolder migration come up,
        // and its info lists the names found.
        QDir().mkpath(paths.get_pdf_storage_parent() + "/9876543210");
        offer = check_storage_migrations(db, config);
        QCOMPARE(offer->kind, QString("pdf_subfolder"));
        QCOMPARE(offer->info["nips"], Json::array({"9876543210"}));
        config.mark_migrated_to_pdf_subfolder();
        // Once every offered migration is marked, nothing more is offered.
        QVERIFY(!check_storage_migrations(db, config));
        db.close_all();
    }

    void month_folders_never_overwrite_and_stay_in_root()
    {
        test::TempAppEnv env;
        ConfigManager config;
        const StoragePaths paths(config);
        DatabaseManager db(env.path("invoices.db"));
        const QString root = paths.get_pdf_storage_path();
        // a.pdf is already taken in its month folder by a foreign file, so K1's move has to take
        // another name.
        add(db, "K1", touch(root + "/a.pdf", "new"), {}, "1234567890", "05.01.2026");
        touch(root + "/202601/a.pdf", "someone else's");
        add(db, "K2", touch(root + "/202601/b.pdf"));                   // already in a month folder
        add(db, "K3", touch(env.path("elsewhere/c.pdf")));             // outside the root: never moved
        add(db, "K4", touch(root + "/notes.txt"));                       // not a PDF
        add(db, "K5", root + "/missing.pdf");
        const QDateTime fixed(QDate(2026, 2, 1), QTime(10, 0, 0));
        // The clock is injected so the suffix is predictable: the fixed time gives
        // a_20260201_100000.pdf.
        const MigrationCounts c = migrate_pdfs_to_month_folders(db, config, {}, [&] { return fixed; });
        QCOMPARE(c.moved, 1);
        // Four are skipped: K2 is already in a month folder, K3 lies outside the root, K4 is not a
        // PDF, and K5's file is missing.
        QCOMPARE(c.skipped, 4);
        QCOMPARE(c.errors, 0);
        QCOMPARE(stored_pdf(db, "K1"), root + "/202601/a_20260201_100000.pdf");
        QCOMPARE(read(root + "/202601/a_20260201_100000.pdf"), QByteArray("new"));
        QCOMPARE(read(root + "/202601/a.pdf"), QByteArray("someone else's"));
        QVERIFY(QFile::exists(env.path("elsewhere/c.pdf")));
        QCOMPARE(stored_pdf(db, "K3"), env.path("elsewhere/c.pdf"));
        db.close_all();
    }

    void nip_layout_moves_verified_and_is_idempotent()
    {
        test::TempAppEnv env;
        ConfigManager config;
        const StoragePaths paths(config);
        DatabaseManager db(env.path("invoices.db"));
        const QString pdf = paths.get_pdf_storage_path();
        const QString xml = paths.get_xml_storage_path();
        // K1 is flat in the PDF root and has its XML in a month folder. Both move under its buyer
        // NIP.
        add(db, "K1", touch(pdf + "/flat.pdf"), touch(xml + "/202601/k1.xml", "<x/>"), "1234567890");
        // With buyer NIP PL12 the file goes under _inne, keeping its month folder, and owner_nip
        // stays empty.
        add(db, "K2", touch(pdf + "/202601/nonip.pdf"), QString(), "PL12");
        add(db, "K3", touch(pdf + "/1234567890/202601/done.pdf"), QString(), "1234567890");
        add(db, "K4", pdf + "/gone.pdf", QString(), "1234567890");
        add(db, "K5", touch(env.path("outside/x.pdf")), QString(), "1234567890");
        touch(pdf + "/1234567890/unknown/flat.pdf", "clash"); // the target name is taken

        const NipMigrationStats s = migrate_to_nip_storage(pdf, xml, db);
        // Two PDFs are migrated, K1 and K2. K4's file is counted as not found rather than as an
        // error.
        QCOMPARE(s.pdf_migrated, 2);
        QCOMPARE(s.pdf_skipped, 2); // K3 in layout, K5 outside the root
        QCOMPARE(s.pdf_not_found, 1);
        QCOMPARE(s.pdf_errors, 0);
        QCOMPARE(s.xml_migrated, 1);
        const QString k1 = stored_pdf(db, "K1");
        // K1 has no month folder, so it goes to unknown. That name is taken, so K1 gets a suffix
        // after flat_. The old flat file is removed, so this is a move.
        QVERIFY2(k1.startsWith(pdf + "/1234567890/unknown/flat_"), qPrintable(k1));
        QCOMPARE(read(pdf + "/1234567890/unknown/flat.pdf"), QByteArray("clash"));
        QVERIFY(!QFile::exists(pdf + "/flat.pdf"));
        QCOMPARE(stored_pdf(db, "K2"), pdf + "/_inne/202601/nonip.pdf");
        QCOMPARE(db.get_invoice("K1").value->text(InvoiceColumn::xml_path), xml + "/1234567890/202601/k1.xml");
        QCOMPARE(db.get_invoice("K1").value->text(InvoiceColumn::owner_nip), QString("1234567890"));
        QVERIFY(db.get_invoice("K2").value->text(InvoiceColumn::owner_nip).isEmpty());

        // The rerun finds everything in layout and moves or fails nothing.
        const NipMigrationStats again = migrate_to_nip_storage(pdf, xml, db);
        QCOMPARE(again.pdf_migrated + again.xml_migrated + again.pdf_errors + again.xml_errors, 0);
        db.close_all();
    }

    void split_storage_copies_and_repoints_only_its_copies()
    {
        test::TempAppEnv env;
        ConfigManager config;
        const StoragePaths paths(config);
        DatabaseManager db(env.path("invoices.db"));
        const QString old = paths.get_old_combined_storage_path();
        const QString a_xml = touch(old + "/202601/a.xml", "<a/>");
        const QString a_pdf = touch(old + "/202601/a.pdf");
        const QString b_xml = touch(old + "/b.xml", "<b/>");
        touch(paths.get_xml_storage_path() + "/b.xml", "<other/>"); // already there
        add(db, "A", a_pdf, a_xml);
        add(db, "B", QString(), b_xml);
        QVERIFY(split_storage_has_work(config));
        // Pending split work does not change the order: the offer still begins with the month
        // migration.
        QCOMPARE(check_storage_migrations(db, config)->kind, QString("yyyymm"));
        // A's XML and PDF are copied and re-pointed. B's XML is not copied because its target name
        // already holds other content, so B keeps its old path.
        const SplitStats s = split_combined_storage(db, config);
        QCOMPARE(s.xml_copied, 1);
        QCOMPARE(s.pdf_copied, 1);
        QCOMPARE(s.xml_updated, 1);
        QCOMPARE(s.pdf_updated, 1);
        QCOMPARE(db.get_invoice("A").value->text(InvoiceColumn::xml_path),
                 paths.get_xml_storage_path() + "/202601/a.xml");
        QCOMPARE(db.get_invoice("B").value->text(InvoiceColumn::xml_path), b_xml);
        QCOMPARE(read(paths.get_xml_storage_path() + "/b.xml"), QByteArray("<other/>"));
        QVERIFY(QFile::exists(a_xml)); // copied, not moved
        db.close_all();
    }

    void orphan_pdf_folders_move_under_root()
    {
        test::TempAppEnv env;
        ConfigManager config;
        const StoragePaths paths(config);
        DatabaseManager db(env.path("invoices.db"));
        const QString parent = paths.get_pdf_storage_parent();
        const QString root = paths.get_pdf_storage_path();
        // NIP folders under the parent of the PDF root, rather than under the root itself, are the
        // orphans that get moved in.
        add(db, "K1", touch(parent + "/1234567890/202601/a.pdf", "a"));
        add(db, "K2", touch(parent + "/_inne/unknown/b.pdf", "b"));
        touch(parent + "/1234567890/202601/c.pdf", "c-old");
        touch(root + "/1234567890/202601/c.pdf", "c-new"); // target taken
        add(db, "K3", touch(root + "/1234567890/202601/in_root.pdf"));
        const QStringList nips = find_orphan_pdf_folders(config);
        // Both the NIP folder and _inne are found, in this order.
        QCOMPARE(nips, QStringList({"1234567890", "_inne"}));
        const auto work = collect_orphan_pdf_files(config, nips);
        // Three files are collected: a, b and the old c. in_root.pdf already lies under the root
        // and is not collected.
        QCOMPARE(int(work.size()), 3);
        const MigrationCounts c = move_orphan_pdfs(db, config, nips, work, {});
        // The old c.pdf cannot move because its target holds other content, so it counts as
        // skipped. K3's row is untouched.
        QCOMPARE(c.moved, 2);
        QCOMPARE(c.skipped, 1);
        QCOMPARE(c.paths_updated, 2);
        QCOMPARE(stored_pdf(db, "K1"), root + "/1234567890/202601/a.pdf");
        QCOMPARE(stored_pdf(db, "K2"), root + "/_inne/unknown/b.pdf");
        QCOMPARE(stored_pdf(db, "K3"), root + "/1234567890/202601/in_root.pdf");
        QCOMPARE(read(parent + "/1234567890/202601/c.pdf"), QByteArray("c-old")); // kept, not lost
        QVERIFY(!QFileInfo::exists(parent + "/_inne"));                       // emptied and removed
        QVERIFY(QFileInfo::exists(parent + "/1234567890/202601"));             // still holds c.pdf
        db.close_all();
    }

    void network_files_copied_once()
    {
        test::TempAppEnv env;
        ConfigManager config;
        const QString share = env.path("share");
        touch(share + "/PDF/1234567890/202601/a.pdf");
        touch(share + "/XMLs/1234567890/202601/a.xml");
        touch(share + "/XMLs/notes.txt");
        config.set(setting_key::data_folder_path, share);
        // notes.txt is not collected, leaving the PDF and the XML.
        const auto work = collect_network_files(config);
        QCOMPARE(int(work.size()), 2);
        int calls = 0;
        // The callback's return decides whether to go on. The first call returns true and the
        // second false, so only one file is copied.
        const MigrationCounts c = copy_network_files_to_local(work, [&](int, int, const QString&) { return ++calls < 2; });
        QCOMPARE(c.moved, 1); // cancelled after the first file
        // Collecting again finds only the file that was not copied, so a copied file is not
        // offered twice.
        QCOMPARE(int(collect_network_files(config).size()), 1);
    }

    // Every spelling of the old folder as the new one: nothing is copied, deleted or re-pointed.
    void pdf_relocation_onto_the_same_folder_changes_nothing_data()
    {
        QTest::addColumn<QString>("old_spelling");
        QTest::addColumn<QString>("new_spelling");
        // Each row spells the same folder two ways, relative to the environment. The link rows
        // rely on the link made in the test.
        QTest::newRow("trailing slash") << "PDF"
                                        << "PDF/";
        QTest::newRow("dot segments") << "PDF/./x/.."
                                      << "PDF";
        QTest::newRow("new root is a link to it") << "PDF"
                                                  << "link";
        QTest::newRow("old root is a link to it") << "link/"
                                                  << "PDF";
    }

    void pdf_relocation_onto_the_same_folder_changes_nothing()
    {
        QFETCH(QString, old_spelling);
        QFETCH(QString, new_spelling);
        test::TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        const QString pdf = touch(env.path("PDF/1234567890/202601/a.pdf"), "only copy");
        // link becomes a second name for the PDF folder, so both spellings resolve to one real
        // place.
        QVERIFY(QFile::link(env.path("PDF"), env.path("link")));
        add(db, "K1", pdf);

        const PdfRelocation r = relocate_pdf_storage(db, env.path(old_spelling), env.path(new_spelling));
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        // Once both spellings resolve to one place, nothing is relocated. The only copy keeps its
        // content, no extra file appears, and the stored path stays as it was.
        QVERIFY(!r.relocated);
        QCOMPARE(r.copied, 0);
        QCOMPARE(read(pdf), QByteArray("only copy"));
        QCOMPARE(QDir(env.path("PDF/1234567890/202601")).entryList(QDir::Files), QStringList{"a.pdf"});
        QCOMPARE(stored_pdf(db, "K1"), pdf);
        db.close_all();
    }

    // Files already at the new place are never replaced: the same content counts as copied, another
    // one keeps its name and the copy takes the next free one, and the stored path follows the copy.
    void pdf_relocation_never_replaces_a_file()
    {
        test::TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        const QString old_root = env.path("old");
        const QString new_root = env.path("new");
        add(db, "K1", touch(old_root + "/x/a.pdf", "moved a"));
        touch(new_root + "/x/a.pdf", "someone else's a");
        add(db, "K2", touch(old_root + "/x/b.pdf", "same b"));
        touch(new_root + "/x/b.pdf", "same b");
        add(db, "K3", touch(old_root + "/c.pdf", "c"));
        // K4 already points into the new root and keeps that path.
        add(db, "K4", new_root + "/x/a.pdf");
        add(db, "K5", "x/a.pdf"); // relative: follows the root setting, never rewritten
        const QDateTime fixed(QDate(2026, 2, 1), QTime(10, 0, 0));

        const PdfRelocation r = relocate_pdf_storage(db, old_root, new_root, [&] { return fixed; });
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(r.relocated);
        // Three count as copied. a gets a suffixed name beside the foreign file. b already exists
        // with the same content, so it counts without a new file. c is copied plainly. The old
        // files all remain.
        QCOMPARE(r.copied, 3);
        QCOMPARE(read(new_root + "/x/a.pdf"), QByteArray("someone else's a"));
        QCOMPARE(read(new_root + "/x/a_20260201_100000.pdf"), QByteArray("moved a"));
        QCOMPARE(read(new_root + "/x/b.pdf"), QByteArray("same b"));
        QCOMPARE(read(new_root + "/c.pdf"), QByteArray("c"));
        QCOMPARE(QDir(new_root + "/x").entryList(QDir::Files).size(), 3);
        for (const char* kept : {"/x/a.pdf", "/x/b.pdf", "/c.pdf"})
            QVERIFY(QFile::exists(old_root + kept));
        QCOMPARE(stored_pdf(db, "K1"), new_root + "/x/a_20260201_100000.pdf");
        QCOMPARE(stored_pdf(db, "K2"), new_root + "/x/b.pdf");
        QCOMPARE(stored_pdf(db, "K3"), new_root + "/c.pdf");
        QCOMPARE(stored_pdf(db, "K4"), new_root + "/x/a.pdf");
        QCOMPARE(stored_pdf(db, "K5"), QString("x/a.pdf"));
        db.close_all();
    }

    // The new root above the old one: a copy lands on a name that is itself one of the old files.
    void pdf_relocation_to_a_parent_folder_keeps_every_file()
    {
        test::TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        const QString parent = env.path("PDF");
        const QString old_root = parent + "/sub";
        touch(old_root + "/x.pdf", "outer");
        touch(old_root + "/sub/x.pdf", "inner");
        // outer's copy goes to PDF/x.pdf. inner's target is PDF/sub/x.pdf, which is the old outer
        // file itself, so inner has to take a suffixed name in that folder and outer survives.
        const PdfRelocation r = relocate_pdf_storage(db, old_root, parent);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.copied, 2);
        QCOMPARE(read(old_root + "/x.pdf"), QByteArray("outer"));
        QCOMPARE(read(old_root + "/sub/x.pdf"), QByteArray("inner"));
        QCOMPARE(read(parent + "/x.pdf"), QByteArray("outer"));
        QStringList inner_copies;
        for (const QString& name : QDir(old_root).entryList({"x_*.pdf"}, QDir::Files))
            inner_copies << QString::fromUtf8(read(old_root + "/" + name));
        // Exactly one suffixed file exists, and it holds the inner content.
        QCOMPARE(inner_copies, QStringList{"inner"});
        db.close_all();
    }

    void legacy_copy_keeps_wal_contents()
    {
        test::TempAppEnv env;
        const QString legacy = env.path("legacy.db");
        const QString target = env.path("data/invoices.db");
        QDir().mkpath(env.path("data"));
        // The legacy store keeps its rows in its -wal file: an open WAL connection with no checkpoint.
        auto writer = SqliteDb::open(legacy, 1000);
        writer->exec("PRAGMA journal_mode=WAL");
        writer->exec("PRAGMA wal_autocheckpoint=0");
        writer->exec("CREATE TABLE invoices (ksef_number TEXT)");
        writer->exec("INSERT INTO invoices VALUES ('A'), ('B'), ('C')");
        // The non-empty log shows the rows are not yet in the main file. A copy of the main file
        // alone would miss them.
        QVERIFY(QFileInfo(legacy + "-wal").size() > 0);
        {
            // The target already exists with an empty table. Its connection closes at the end of
            // this block, before the copy.
            auto empty = SqliteDb::open(target, 1000);
            empty->exec("PRAGMA journal_mode=WAL");
            empty->exec("CREATE TABLE invoices (ksef_number TEXT)");
        }

        bool closed = false;
        // The fields are the legacy path, the target path, the network-mode flag and the target's
        // invoice count. The callback runs when the copy goes ahead, and store_closed reports that
        // it did.
        const LegacyCopyResult r = copy_legacy_database({legacy, target, false, 0}, [&] { closed = true; });
        QCOMPARE(int(r.outcome), int(LegacyCopyOutcome::copied));
        QVERIFY(closed && r.store_closed);
        auto copy = SqliteDb::open(target, 1000, SqliteDb::OpenMode::read_only);
        QCOMPARE(copy->query_int("SELECT COUNT(*) FROM invoices"), 3);
        // The copy takes over the legacy file's modification time.
        QCOMPARE(QFileInfo(target).lastModified(), QFileInfo(legacy).lastModified());
        // No file with legacy in its name, hidden ones included, is left in the target folder.
        QCOMPARE(QDir(env.path("data")).entryList({"*legacy*"}, QDir::Files | QDir::Hidden).size(), 0);
    }

    void legacy_copy_skips_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("legacy_exists");
        QTest::addColumn<bool>("same_file");
        // There are four reasons to skip: network mode, a target that already holds invoices, no
        // legacy file, or legacy and target being one file. In each case the close callback is not
        // run and no target is created.
        QTest::newRow("network mode") << true << 0 << true << false;
        QTest::newRow("store has invoices") << false << 4 << true << false;
        QTest::newRow("no legacy file") << false << 0 << false << false;
        QTest::newRow("same file") << false << 0 << true << true;
    }

    void legacy_copy_skips()
    {
        QFETCH(bool, network);
        QFETCH(int, count);
        QFETCH(bool, legacy_exists);
        QFETCH(bool, same_file);
        test::TempAppEnv env;
        const QString legacy = env.path("legacy.db");
        const QString target = same_file ? legacy : env.path("target.db");
        if (legacy_exists)
            SqliteDb::open(legacy, 1000)->exec("CREATE TABLE invoices (ksef_number TEXT)");
        bool closed = false;
        const LegacyCopyResult r = copy_legacy_database({legacy, target, network, count}, [&] { closed = true; });
        QCOMPARE(int(r.outcome), int(LegacyCopyOutcome::skipped));
        QVERIFY(!closed);
        QVERIFY(same_file || !QFile::exists(target));
    }
};

QTEST_GUILESS_MAIN(TestStorageMigration)
#include "test_storage_migration.moc"

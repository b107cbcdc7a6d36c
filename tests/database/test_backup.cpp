/*
 * Checks DatabaseManager's app log filtering, the copying of events to a shared database, backup
 * rotation and restore, integrity checking and local cache copies. Each case works in a TempAppEnv
 * directory and writes rows through the manager's own helpers.
 */
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/db_manager.h"
#include "database/sqlite_db.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

class TestBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void event_log_reads_whole_days()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        db.log_event("app_start");
        // Four rows sit on both sides of the two borders of 2026-03-05, to test inclusive
        // whole-day filtering.
        db._write_transaction([](SqliteDb& c) {
            c.exec("INSERT INTO app_log (timestamp, event_type, details) VALUES "
                   "('2026-03-04 23:59:59', 'x', 'before'), ('2026-03-05 00:00:00', 'x', 'first'), "
                   "('2026-03-05 23:59:59', 'x', 'last'), ('2026-03-06 00:00:00', 'x', 'after')");
        });
        QStringList details;
        for (const auto& row : db.get_app_log_filtered("2026-03-05", "2026-03-05").value)
            details << row.details;
        // Only the day's two rows come back, newest first; "last" at 23:59:59 is still inside the
        // end date.
        QCOMPARE(details, QStringList({"last", "first"}));
        // Five rows: app_start plus the four inserted. The third argument caps the count.
        QCOMPARE(db.get_app_log_filtered().value.size(), size_t(5));
        QCOMPARE(db.get_app_log_filtered(QString(), QString(), 2).value.size(), size_t(2));
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        const auto start = db.get_app_log_filtered(today, today).value;
        QCOMPARE(start.size(), size_t(1)); // stamped by the engine with today's local time
        QCOMPARE(start[0].event_type, QStringLiteral("app_start"));
        // No workstation info was set on this manager, so hardware_id stays null.
        QVERIFY(start[0].hardware_id.isNull());

        // A reader on a connection of its own (the log window on the shared store) gets the same rows.
        const auto own = SqliteDb::open(env.path("invoices.db"), 1000, SqliteDb::OpenMode::read_only);
        QStringList own_details;
        for (const auto& row : query_app_log(*own, "2026-03-05", "2026-03-05", 1))
            own_details << row.details;
        // With a limit of 1 the free function returns the newest row of the day, matching the
        // manager's ordering.
        QCOMPARE(own_details, QStringList({"last"}));
    }

    void events_also_reach_the_shared_database()
    {
        TempAppEnv env;
        QDir().mkpath(env.path("share"));
        DatabaseManager shared(env.path("share/invoices.db"), DbOptions{true});
        DatabaseManager local(env.path("local_invoices.db"));
        // These values end up in app_log's hostname column, which the counts below select on.
        local.set_workstation_info("HW-A", "PC1");
        local.set_samba_db_path(shared.db_path);
        fill(local, {"A", "B"});
        QVERIFY(local.mark_multiple_as_printed({"A", "B"}).success);
        local.log_event("master_election", QString(), "role=MASTER (initial election, this station syncs with KSeF)");
        for (const QString& path : {shared.db_path, local.db_path}) {
            // The shared file and the local file must hold the same three events stamped PC1.
            QCOMPARE(count_of(path, "SELECT COUNT(*) FROM app_log WHERE hostname = 'PC1'"), 3);
        }

        // An unreachable share costs nothing but a skipped copy; no stray file appears there.
        const QString unreachable = env.path("gone/invoices.db");
        local.set_samba_db_path(unreachable);
        QVERIFY(local.mark_multiple_as_error({"A"}).success);
        // After the share path is changed, the local log still records the new event, making four
        // rows.
        QCOMPARE(count_of(local.db_path, "SELECT COUNT(*) FROM app_log"), 4);
        QVERIFY(!QFileInfo::exists(unreachable));
    }

    void backups_rotate_per_database_file()
    {
        TempAppEnv env;
        QDir().mkpath(env.path("data"));
        DatabaseManager db(env.path("data/invoices.db"));
        DatabaseManager neighbour(env.path("data/local_invoices.db"));
        auto now = std::chrono::system_clock::now();
        // Both clocks capture now by reference, so one step moves both managers.
        db.set_clock([&] { return now; });
        neighbour.set_clock([&] { return now; });
        const QString neighbour_backup = neighbour.create_backup();
        // The backup name is built from the database file's name, which keeps the two managers'
        // backups apart in one folder.
        QVERIFY(QFileInfo(neighbour_backup).fileName().startsWith("local_invoices_"));

        QStringList made;
        // Eight backups one second apart, each holding one more invoice; the name stamps the date
        // and time.
        for (int i = 0; i < 8; ++i) {
            now += std::chrono::seconds(1);
            db.insert_invoice(make_invoice(QString("K%1").arg(i)));
            const QString path = db.create_backup();
            QVERIFY(!path.isNull());
            QVERIFY(QRegularExpression("^invoices_\\d{8}_\\d{6}\\.db$").match(QFileInfo(path).fileName()).hasMatch());
            made << QFileInfo(path).fileName();
        }
        QStringList left = QDir(db.backup_folder()).entryList({"invoices_*.db"}, QDir::Files, QDir::Name);
        // Only the newest seven are kept. Name order equals time order because of the fixed-width
        // stamp.
        QCOMPARE(left, made.mid(1));
        // Rotation of invoices_* leaves the neighbour's local_invoices_* backup alone.
        QVERIFY(QFileInfo::exists(neighbour_backup));
        // A backup is a complete, self-contained database.
        QCOMPARE(count_of(db.backup_folder() + "/" + made.last(), "SELECT COUNT(*) FROM invoices"), 8);

        // Two backups within one second keep both.
        QVERIFY(db.create_backup() != db.create_backup());
    }

    void restore_reaches_connections_of_other_threads()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        db.insert_invoice(make_invoice("KEEP"));
        const QString backup = db.create_backup();
        QVERIFY(!backup.isNull());
        db.insert_invoice(make_invoice("LATER"));
        // The writer thread holds a connection of its own that has seen both rows.
        QCOMPARE(std::any_cast<qint64>(db.submit_write([&] {
                                             WriteResult r;
                                             r.value = db.get_total_count().value;
                                             return r;
                                         })
                                           .result()
                                           .value),
                 2);
        QVERIFY(db.restore_from_backup(backup));
        // After the restore the writer thread's connection must see only KEEP and still be able to
        // write to it.
        auto after = db.submit_write([&] {
            WriteResult r;
            r.value = db.get_total_count().value;
            if (!db.mark_multiple_as_printed({"KEEP"}).success)
                r.success = false;
            return r;
        });
        QVERIFY(after.result().success);
        QCOMPARE(std::any_cast<qint64>(after.result().value), 1);
        QVERIFY(!db.get_invoice("LATER").value);

        QVERIFY(!db.restore_from_backup(env.path("missing.db")));
        QFile junk(env.path("junk.db"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(8192, 'x'));
        junk.close();
        // 8192 bytes of 'x' are not a database and are rejected; neither failed restore changes
        // the stored count of 1.
        QVERIFY(!db.restore_from_backup(junk.fileName()));
        QCOMPARE(db.get_total_count().value, 1);
    }

    void integrity_check_reports_damage()
    {
        TempAppEnv env;
        const QString path = env.path("invoices.db");
        {
            DatabaseManager db(path);
            // 3000 rows make the file large enough for the overwrite below to hit table data.
            fill(db, numbered("D", 3000));
            QCOMPARE(db.integrity_check(), std::make_pair(true, QStringLiteral("ok")));
            // The TRUNCATE checkpoint moves WAL content into the main file, and the scope closes
            // the manager before the raw write.
            db._get_connection()->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Bytes 12288 to 28671 are overwritten, while the first 12288 bytes, the file header among
        // them, stay intact, so the file still opens.
        f.seek(4096 * 3);
        f.write(QByteArray(4096 * 4, '\x5a'));
        f.close();
        DatabaseManager damaged(path);
        const auto [ok, message] = damaged.integrity_check();
        QVERIFY(!ok);
        QVERIFY(!message.isEmpty() && message != "ok");
    }

    void local_cache_is_a_consistent_copy()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        fill(db, numbered("C", 10));
        const QString cache = env.path("cache/cache_invoices.db");
        QVERIFY(db.create_local_cache(cache));
        fill(db, {"NEW"});
        // A second cache over an existing one replaces it: 10 rows plus NEW give 11.
        QVERIFY(db.create_local_cache(cache));
        QCOMPARE(count_of(cache, "SELECT COUNT(*) FROM invoices"), 11);
        // No ".partial" file is left behind after a successful copy.
        QVERIFY(!QFileInfo::exists(cache + ".partial"));
    }
};

QTEST_GUILESS_MAIN(TestBackup)
#include "test_backup.moc"

/*
 * Checks three functions. copy_database writes a self-contained copy of an SQLite database,
 * including rows still in its -wal, into a target folder. archive_database renames a source
 * database and its companion files with a timestamp, or writes a JSON marker when the rename
 * fails. test_network_folder reports a folder's state as status lines. open_wal_database keeps its
 * connection open without checkpoints while a test runs, so a copy sees the rows only if it reads
 * them through SQLite. row_count and files_in check the outcome.
 */
#include "common/test_env.h"
#include "database/sqlite_db.h"
#include "utils/storage_move.h"

#include <QtTest>
#include <chrono>

using namespace mirelund;

namespace {

// A WAL database whose rows still lie in its -wal: the connection stays open and never checkpoints.
std::unique_ptr<SqliteDb> open_wal_database(const QString& path, int rows)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto db = SqliteDb::open(path, 1000);
    db->exec("PRAGMA journal_mode=WAL");
    db->exec("PRAGMA wal_autocheckpoint=0");
    db->exec("CREATE TABLE invoices (ksef_number TEXT PRIMARY KEY, note TEXT)");
    // One transaction for all rows, each with a 200-character note, so the database spans many
    // pages.
    db->exec("BEGIN");
    Statement st = db->prepare("INSERT INTO invoices VALUES (?1, ?2)");
    for (int i = 0; i < rows; ++i) {
        st.bind(1, QStringLiteral("KSEF-%1").arg(i)).bind(2, QString(200, QLatin1Char('x')));
        st.exec();
        // reset lets the same prepared statement run again with the next bindings.
        st.reset();
    }
    db->exec("COMMIT");
    // The caller must keep the returned object alive. Dropping it closes the connection, and on
    // closing SQLite normally checkpoints the log into the main file.
    return db;
}

qint64 row_count(const QString& path)
{
    auto db = SqliteDb::open(path, 1000, SqliteDb::OpenMode::read_only);
    // Gives -1 when the query fails.
    return db->query_int("SELECT COUNT(*) FROM invoices", -1);
}

QStringList files_in(const QString& dir)
{
    // Hidden files are listed too, so a leftover journal, log or dot-named temporary file shows
    // up.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

std::chrono::system_clock::time_point local_time(const QString& iso, int micros)
{
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    // The text is read as local time, and the micros are added below the millisecond. For 123456
    // the marker shows .123456.
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch())) +
           std::chrono::microseconds(micros);
}

} // namespace

class TestStorageMove : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copy_takes_what_the_wal_holds_into_one_file()
    {
        test::TempAppEnv env;
        const QString source = env.path("local/BazaDanych/invoices.db");
        auto writer = open_wal_database(source, 300);
        QVERIFY(QFileInfo(source + "-wal").size() > 0);

        const QString target_dir = env.path("share/BazaDanych");
        const DatabaseCopy copy = copy_database(source, target_dir, {});
        QCOMPARE(copy.outcome, DatabaseCopy::Outcome::copied);
        QCOMPARE(copy.target, QDir(target_dir).filePath("invoices.db"));
        QCOMPARE(row_count(copy.target), 300);
        // Self-contained: no temporary file, log or journal beside it.
        QCOMPARE(files_in(target_dir), QStringList{"invoices.db"});
        // The source still holds all 300 rows after the copy.
        QCOMPARE(row_count(source), 300);
    }

    void copy_never_lands_on_another_database_data()
    {
        QTest::addColumn<QString>("present");
        // Any one of these names in the target folder blocks the copy. The file already there
        // keeps its content, and nothing is added beside it.
        QTest::newRow("database") << "invoices.db";
        QTest::newRow("journal of another database") << "invoices.db-journal";
        QTest::newRow("log of another database") << "invoices.db-wal";
    }
    void copy_never_lands_on_another_database()
    {
        QFETCH(QString, present);
        test::TempAppEnv env;
        const QString source = env.path("local/invoices.db");
        auto writer = open_wal_database(source, 5);
        const QString target_dir = env.path("share/BazaDanych");
        test::touch_file(QDir(target_dir).filePath(present), "theirs");

        const DatabaseCopy copy = copy_database(source, target_dir, {});
        QCOMPARE(copy.outcome, DatabaseCopy::Outcome::failed);
        QVERIFY(!copy.error.isEmpty());
        QCOMPARE(files_in(target_dir), QStringList{present});
        QFile kept(QDir(target_dir).filePath(present));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("theirs"));
    }

    void cancel_during_the_copy_leaves_no_target()
    {
        test::TempAppEnv env;
        const QString source = env.path("local/invoices.db");
        auto writer = open_wal_database(source, 500);
        const QString target_dir = env.path("share/BazaDanych");
        int asked = 0;
        // Cancelled after a few pages of many.
        const DatabaseCopy copy = copy_database(
            source, target_dir, [&asked] { return ++asked > 3; }, 1);
        QCOMPARE(copy.outcome, DatabaseCopy::Outcome::cancelled);
        QCOMPARE(asked, 4);
        QCOMPARE(files_in(target_dir), QStringList());
        QCOMPARE(row_count(source), 500);
    }

    void a_source_that_is_no_database_fails_without_a_trace()
    {
        test::TempAppEnv env;
        // A file of 4096 identical bytes is no database, so the copy fails and leaves nothing in
        // the target.
        const QString source = test::touch_file(env.path("local/invoices.db"), QByteArray(4096, 'z'));
        const QString target_dir = env.path("share/BazaDanych");
        const DatabaseCopy copy = copy_database(source, target_dir, {});
        QCOMPARE(copy.outcome, DatabaseCopy::Outcome::failed);
        QCOMPARE(files_in(target_dir), QStringList());
    }

    void archive_renames_the_source_with_its_companions()
    {
        test::TempAppEnv env;
        const QString source = test::touch_file(env.path("local/invoices.db"), "db");
        test::touch_file(source + "-wal", "wal");
        const auto when = local_time("2026-12-14T09:30:15", 0);
        // The name is the stem, _ARCHIWUM_ and the injected time as yyyyMMdd_HHmmss, with the
        // extension kept. The -wal file is renamed alongside and keeps its suffix.
        const QString name = archive_database(source, env.path("share"), [when] { return when; });
        QCOMPARE(name, QStringLiteral("invoices_ARCHIWUM_20261214_093015.db"));
        QCOMPARE(files_in(env.path("local")),
                 (QStringList{"invoices_ARCHIWUM_20261214_093015.db", "invoices_ARCHIWUM_20261214_093015.db-wal"}));
    }

    void archive_writes_the_marker_when_the_rename_fails()
    {
        test::TempAppEnv env;
        const QString source = test::touch_file(env.path("local/invoices.db"), "db");
        const auto when = local_time("2026-12-14T09:30:15", 123456);
        // The last argument replaces the rename step. Failing it makes archive_database write the
        // marker beside the source, leave the source where it is, and return a text naming the
        // marker.
        const QString name = archive_database(
            source, QStringLiteral("/mnt/udział"), [when] { return when; },
            [](const QString&, const QString&, QString* error) {
                *error = QStringLiteral("file in use");
                return false;
            });
        QCOMPARE(name, QStringLiteral("(marker .ARCHIVED)"));
        QFile marker(source + ".ARCHIVED");
        QVERIFY(marker.open(QIODevice::ReadOnly));
        // The marker holds the time with microseconds, a fixed reason, and the network path with
        // its non-ASCII letter escaped as in JSON.
        QCOMPARE(marker.readAll(), QByteArray("{\n"
                                              "  \"archived_at\": \"2026-12-14T09:30:15.123456\",\n"
                                              "  \"reason\": \"migrated_to_network\",\n"
                                              "  \"network_path\": \"/mnt/udzia\\u0142\"\n"
                                              "}"));
        QVERIFY(QFileInfo::exists(source));
    }

    void connection_test_lines_data()
    {
        QTest::addColumn<QString>("setup"); // what the folder holds
        QTest::addColumn<QStringList>("lines");
        // The %1 is filled with the folder below. A missing folder stops after one line, while the
        // other rows go on to write/read and the database state.
        QTest::newRow("missing folder") << "missing" << QStringList{"✗ Ścieżka niedostępna: %1"};
        QTest::newRow("no database yet") << "empty"
                                         << QStringList{"✓ Ścieżka dostępna", "✓ Zapis/odczyt OK",
                                                        "○ Baza danych: nie istnieje (zostanie utworzona)"};
        QTest::newRow("sound database") << "database"
                                        << QStringList{"✓ Ścieżka dostępna", "✓ Zapis/odczyt OK",
                                                       "✓ Baza danych: integralność OK"};
        QTest::newRow("no database at all")
            << "garbage"
            << QStringList{"✓ Ścieżka dostępna", "✓ Zapis/odczyt OK", "✗ Baza danych: file is not a database"};
    }
    void connection_test_lines()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, lines);
        test::TempAppEnv env;
        const QString folder = env.path("share");
        if (setup != "missing")
            QDir().mkpath(folder);
        if (setup == "database")
            open_wal_database(database_file_in(folder), 3);
        if (setup == "garbage")
            test::touch_file(database_file_in(folder), QByteArray(4096, 'z'));
        for (QString& line : lines)
            line = line.arg(folder);
        QCOMPARE(test_network_folder(folder), lines);
        // The write/read probe file is removed again after the check.
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(".mirelund_test")));
    }
};

QTEST_GUILESS_MAIN(TestStorageMove)
#include "test_storage_move.moc"

// Several processes on one database file: concurrent writers and a writer killed mid-batch.
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/db_manager.h"

#include <QProcess>
#include <QtTest>
#include <cstdio>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Child: inserts its own invoices one by one and marks every 25 of them printed in one batch.
int child_insert(const QString& path, bool network, const QString& prefix, int count)
{
    // Each child opens its own manager on the shared path, with the network flag taken from argv;
    // exit code 100 reports a failed open, which the parent's comparison with 0 rejects.
    DatabaseManager db(path, DbOptions{network});
    if (!db.init_status().success)
        return 100;
    int failures = 0;
    QStringList pending;
    for (const QString& ksef : numbered(prefix, count)) {
        if (db.insert_invoice(make_invoice(ksef)) != InsertStatus::inserted)
            ++failures;
        pending << ksef;
        // Batches hold 25 numbers, so 200 invoices make 8 batches with nothing left pending; a
        // count not divisible by 25 would leave its last invoices unmarked, since no batch is
        // flushed after the loop.
        if (pending.size() == 25) {
            if (!db.mark_multiple_as_printed(pending).success)
                ++failures;
            pending.clear();
        }
    }
    // The exit code counts failed inserts and failed batches, so the parent's check for 0 requires
    // every one of them to succeed.
    return failures;
}

// Child: flips every invoice between printed and not printed until it is killed.
int child_flip(const QString& path, bool network)
{
    DatabaseManager db(path, DbOptions{network});
    // The number list is read once at start, so every batch covers all invoices present when the
    // child opened the file.
    QStringList all;
    for (const InvoiceRow& row : db.get_all_invoices().value)
        all << row.ksef_number();
    // The loop never returns and the parent ends it with kill(). A "batch" line is written only
    // after both updates return, and the flush sends it through the pipe at once so the parent can
    // count it.
    for (;;) {
        db.mark_multiple_as_printed(all);
        db.mark_multiple_as_unprinted(all);
        std::fputs("batch\n", stdout);
        std::fflush(stdout);
    }
}

} // namespace

class TestProcesses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void two_processes_write_one_file_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("local file, WAL") << false;
        QTest::newRow("network file, rollback journal") << true;
    }

    void two_processes_write_one_file()
    {
        QFETCH(bool, network);
        TempAppEnv env;
        const QString path = env.path("invoices.db");
        {
            // The scoped manager creates the file and its schema and closes before either child
            // starts.
            DatabaseManager create(path, DbOptions{network});
        }
        const int per_child = 200;
        std::vector<std::unique_ptr<QProcess>> children;
        for (const QString prefix : {"A", "B"}) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Each child is this same executable run again with --child-insert, which main()
            // routes to child_insert before any test setup.
            p->start(QCoreApplication::applicationFilePath(),
                     {"--child-insert", path, network ? "1" : "0", prefix, QString::number(per_child)});
            QVERIFY(p->waitForStarted());
            children.push_back(std::move(p));
        }
        // Both children are started before either is awaited, so their writes overlap in time.
        for (auto& p : children) {
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        QCOMPARE(count_of(path, "SELECT COUNT(*) FROM invoices"), 2 * per_child);
        QCOMPARE(count_of(path, "SELECT COUNT(*) FROM invoices WHERE printed_at IS NOT NULL"), 2 * per_child);
        QCOMPARE(count_of(path, "SELECT COUNT(*) FROM app_log WHERE event_type = 'status_change'"), 2 * per_child);
        // Insert audit rows appear only on the network file, 400 there, and none with WAL.
        QCOMPARE(count_of(path, "SELECT COUNT(*) FROM change_log WHERE field_name = 'insert'"),
                 network ? 2 * per_child : 0);
    }

    void a_killed_writer_leaves_its_batch_all_or_nothing_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("local file, WAL") << false;
        QTest::newRow("network file, rollback journal") << true;
    }

    void a_killed_writer_leaves_its_batch_all_or_nothing()
    {
        QFETCH(bool, network);
        TempAppEnv env;
        const QString path = env.path("invoices.db");
        {
            DatabaseManager create(path, DbOptions{network});
            // The file is filled before the child starts, so the child's list holds all 20000
            // numbers and every batch touches all of them.
            fill(create, numbered("K", 20000));
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--child-flip", path, network ? "1" : "0"});
        QVERIFY(child.waitForStarted());
        int batches = 0;
        // The loop waits for two complete batch lines, so the child has finished at least two full
        // print and unprint rounds before the kill.
        while (batches < 2) {
            QVERIFY(child.waitForReadyRead(60000));
            while (child.canReadLine())
                batches += child.readLine().startsWith("batch") ? 1 : 0;
        }
        if (network) // a hot journal shows the child inside its transaction
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path + "-journal"), 30000);
        // kill() ends the child without cleanup, so any transaction it had open is left for the
        // next opener to recover.
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        // Opening the file again lets SQLite roll back a hot journal or recover the WAL before the
        // checks run.
        DatabaseManager after(path, DbOptions{network});
        QVERIFY(after.init_status().success);
        QCOMPARE(after.integrity_check().first, true);
        // Every invoice carries the same state: the batch in flight was applied whole or not at all.
        QCOMPARE(count_of(path, "SELECT COUNT(DISTINCT ifnull(printed_at, '-')) FROM invoices"), 1);
        QCOMPARE(after.get_total_count().value, 20000);
    }
};

int main(int argc, char** argv)
{
    // Child modes are detected from raw argv before QCoreApplication exists; the argument count
    // must match exactly, or the process runs the test suite instead.
    if (argc == 6 && QByteArray(argv[1]) == "--child-insert")
        return child_insert(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "1",
                            QString::fromLocal8Bit(argv[4]), QByteArray(argv[5]).toInt());
    if (argc == 4 && QByteArray(argv[1]) == "--child-flip")
        return child_flip(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "1");
    QCoreApplication app(argc, argv);
    TestProcesses test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_processes.moc"

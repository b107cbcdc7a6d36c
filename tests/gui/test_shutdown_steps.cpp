/*
 * Tests three shutdown helpers: close_all draining a queue of pending database writes inside
 * run_bounded, run_bounded returning false when its job outlasts the limit, and stop_threads
 * waiting briefly and reporting which threads were running.
 */
#include "common/test_env.h"
#include "database/db_manager.h"
#include "database/sqlite_db.h"
#include "gui/main_window/shutdown_steps.h"

#include <QtTest>
#include <atomic>

using namespace mirelund;
using mirelund::test::TempAppEnv;

namespace {
// Pads i to ten digits, so record(7) has number 5265877635-20260201-0000000007-AB and every i
// gives a distinct number.
InvoiceRecord record(int i)
{
    InvoiceRecord r;
    r.ksef_number = QString("5265877635-20260201-%1-AB").arg(i, 10, 10, QChar('0'));
    r.invoice_number = QString("FV/%1").arg(i);
    r.issue_date = "2026-02-01";
    r.amount_gross = "100.00";
    return r;
}
} // namespace

class TestShutdownSteps : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void quit_drains_queued_writes();
    void bounded_run_gives_up();
    void stop_threads_waits_briefly();
};

void TestShutdownSteps::quit_drains_queued_writes()
{
    TempAppEnv env;
    const QString path = env.path("q.db");
    QStringList numbers;
    {
        DatabaseManager db(path);
        for (int i = 0; i < 20; ++i) {
            QVERIFY(db.insert_invoice(record(i)) == InsertStatus::inserted);
            numbers << record(i).ksef_number;
        }
        // Atomic because the writer thread polls it while the test thread sets it.
        std::atomic<bool> release{false};
        // A slow first job holds the queue while the batch waits behind it.
        db.submit_write([&] {
            while (!release.load())
                QThread::msleep(1);
            return WriteResult();
        });
        for (const QString& n : numbers)
            db.submit_write([&db, n] { return WriteResult(db.mark_multiple_as_printed({n})); });
        // Released only after all twenty marks are queued, so close_all must drain a full queue.
        release = true;
        QVERIFY(run_bounded(
            "ShutdownDrain", [&db] { db.close_all(); }, std::chrono::seconds(10)));
    }
    // Reopened after DatabaseManager is destroyed, so the count shows only what reached the file.
    auto conn = SqliteDb::open(path, 1000, SqliteDb::OpenMode::read_only);
    QCOMPARE(conn->query_int("SELECT COUNT(*) FROM invoices WHERE printed_at IS NOT NULL"), 20);
}

void TestShutdownSteps::bounded_run_gives_up()
{
    // Shared and captured by value so the flag outlives this function while the abandoned job
    // still loops.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QElapsedTimer t;
    t.start();
    QVERIFY(!run_bounded(
        "Stuck",
        [stop] {
            while (!stop->load())
                QThread::msleep(1);
        },
        std::chrono::milliseconds(50)));
    // run_bounded must return soon after its 50 ms limit, not when the job ends.
    QVERIFY(t.elapsed() < 5000);
    // Lets the abandoned loop exit.
    stop->store(true);
}

void TestShutdownSteps::stop_threads_waits_briefly()
{
    QThread idle; // an event loop: quit() ends it
    idle.setObjectName("Idle");
    idle.start();
    std::atomic<bool> stop{false};
    QThread* busy = QThread::create([&] {
        while (!stop.load())
            QThread::msleep(1);
    });
    busy->setObjectName("Busy");
    busy->start();
    // Never started, so it is left out of the returned names.
    QThread not_started;

    ShutdownLog log;
    // Waits up to 100 ms per thread: the idle one ends on quit, the busy loop does not.
    const QStringList names = stop_threads(
        {{"_data_thread", &idle}, {"_ksef_download_thread", busy}, {"_backfill_thread", &not_started}}, 100, log);
    QCOMPARE(names, QStringList({"_data_thread", "_ksef_download_thread"}));
    QVERIFY(idle.isFinished());
    QVERIFY(busy->isRunning()); // left running, not waited for further
    stop = true;
    busy->wait();
    delete busy;
}

QTEST_GUILESS_MAIN(TestShutdownSteps)
#include "test_shutdown_steps.moc"

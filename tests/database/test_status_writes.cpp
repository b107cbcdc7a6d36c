/*
 * Tests the status write paths of DatabaseManager. Recorder attaches to the status-change and
 * mutation callbacks and stores what they report under a mutex. column_values and count_of read
 * the file through fresh connections, and a fixed clock makes written timestamps comparable as
 * text. The tests cover the batch status operations with their app_log, change_log and callback
 * output, remote status application, rollback of failing writes, callbacks that throw, lock
 * retries on network files, the ordered writer queue, close_all and the workstation table.
 */
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/db_manager.h"

#include <QThread>
#include <QtTest>
#include <sqlite3.h>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Each recorded status keeps the objectName of the calling thread, so tests can check which thread
// fired it.
struct Recorder
{
    struct Status
    {
        QStringList numbers;
        QString field, value, thread;
    };
    struct Mutation
    {
        QString op, key, field, value;
    };
    // Callbacks can fire on the writer thread, so both vectors are filled while this mutex is
    // held.
    std::mutex lock;
    std::vector<Status> statuses;
    std::vector<Mutation> mutations;

    void attach(DatabaseManager& db)
    {
        db.set_on_status_change_callback([this](const QStringList& n, const QString& f, const QString& v) {
            std::lock_guard g(lock);
            statuses.push_back({n, f, v, QThread::currentThread()->objectName()});
        });
        db.set_on_mutation_callback(
            [this](const QString& op, const QString&, const QString& key, const QString& f, const QString& v) {
                std::lock_guard g(lock);
                mutations.push_back({op, key, f, v});
            });
    }
};

QStringList column_values(const QString& path, const char* sql)
{
    auto conn = SqliteDb::open(path, 5000);
    Statement st = conn->prepare(sql);
    QStringList values;
    while (st.step())
        values << (st.is_null(0) ? QStringLiteral("<null>") : st.text(0));
    return values;
}

// The fixed clock value has a non-zero microsecond part, so tests can check that timestamp text
// keeps all six fractional digits.
const auto FIXED_TIME =
    std::chrono::system_clock::time_point(std::chrono::seconds(1772701200)) + std::chrono::microseconds(123456);

} // namespace

class TestStatusWrites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printed_batch_on_the_writer_thread()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        // With the clock fixed, every timestamp this manager writes equals
        // local_iso_text(FIXED_TIME).
        db.set_clock([] { return FIXED_TIME; });
        const QStringList numbers = numbered("P", 1234);
        fill(db, numbers);
        Recorder rec;
        rec.attach(db);

        QString writer_thread;
        // submit_write runs the body on the writer queue and then the success callback; both are
        // expected on the thread named DBWrite_0.
        auto future =
            db.submit_write([&] { return WriteResult(db.mark_multiple_as_printed(numbers)); },
                            [&](const WriteResult&) { writer_thread = QThread::currentThread()->objectName(); });
        future.waitForFinished();
        QVERIFY2(future.result().success, qPrintable(future.result().error));
        QCOMPARE(writer_thread, QStringLiteral("DBWrite_0"));

        const QString now = local_iso_text(FIXED_TIME);
        QVERIFY(now.endsWith(".123456"));
        // A single distinct value shows that all 1234 invoices in the batch share one timestamp.
        QCOMPARE(column_values(db.db_path, "SELECT DISTINCT printed_at FROM invoices"), QStringList({now}));
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM app_log WHERE event_type = 'status_change' AND "
                                      "details = 'printed_at=set'"),
                 1234);
        // The whole batch fires one status callback carrying the full number list, but one
        // mutation callback per invoice, 1234 in all.
        QCOMPARE(rec.statuses.size(), size_t(1));
        QCOMPARE(rec.statuses[0].numbers, numbers);
        QCOMPARE(rec.statuses[0].field, QStringLiteral("printed_at"));
        QCOMPARE(rec.statuses[0].value, now);
        QCOMPARE(rec.statuses[0].thread, QStringLiteral("DBWrite_0"));
        QCOMPARE(rec.mutations.size(), size_t(1234));
        QCOMPARE(rec.mutations.back().op, QStringLiteral("update_status"));
        QCOMPARE(rec.mutations.back().value, now);
        // A local file keeps no audit trail.
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM change_log"), 0);
    }

    void each_status_operation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("status_value_is_time");
        QTest::addColumn<QString>("mutation_value");
        QTest::addColumn<QString>("audit");
        // Columns: the operation, its app_log details text, the field reported to the status
        // callback, whether that reported value is the current time, the expected mutation value
        // ("now" means the fixed time, and empty means null), and the expected change_log row as
        // field|old|new.
        QTest::newRow("unprinted") << "unprinted"
                                   << "printed_at=clear"
                                   << "printed_at" << false << ""
                                   << "printed_at|printed|<null>";
        QTest::newRow("error") << "error"
                               << "error_at=set"
                               << "error_at" << true << "now"
                               << "error_at|<null>|now";
        QTest::newRow("unerror") << "unerror"
                                 << "error_at=clear"
                                 << "error_at" << false << ""
                                 << "error_at|error|<null>";
        QTest::newRow("emailed") << "emailed"
                                 << "emailed_at=set"
                                 << "emailed_at" << true << "now"
                                 << "emailed_at|<null>|now";
        // reset reports field "reset" with a null status value, but its mutation value is the text
        // "new".
        QTest::newRow("reset") << "reset"
                               << "reset_to_new"
                               << "reset" << false << "new"
                               << "reset|<null>|new";
    }

    void each_status_operation()
    {
        QFETCH(QString, operation);
        QFETCH(QString, detail);
        QFETCH(QString, field);
        QFETCH(bool, status_value_is_time);
        QFETCH(QString, mutation_value);
        QFETCH(QString, audit);
        TempAppEnv env;
        // DbOptions{true} selects network mode, which is the mode that writes change_log rows.
        DatabaseManager db(env.path("shared.db"), DbOptions{true});
        db.set_clock([] { return FIXED_TIME; });
        db.set_workstation_info("HW-A", "PC1");
        fill(db, {"A", "B"});
        // The setup sets a custom status and prints both invoices before Recorder attaches, so
        // only the operation under test is recorded.
        db.set_custom_status_multiple({"A", "B"}, 2);
        db.mark_multiple_as_printed({"A", "B"});
        const QString now = local_iso_text(FIXED_TIME);
        Recorder rec;
        rec.attach(db);
        // A is listed twice to check how a duplicate number is handled.
        const QStringList list = {"A", "B", "A"};
        DbStatus st;
        if (operation == "unprinted")
            st = db.mark_multiple_as_unprinted(list);
        else if (operation == "error")
            st = db.mark_multiple_as_error(list);
        else if (operation == "unerror")
            st = db.unmark_multiple_as_error(list);
        else if (operation == "emailed")
            st = db.mark_multiple_as_emailed(list);
        else
            st = db.reset_to_new_multiple(list);
        QVERIFY(st.success);

        QCOMPARE(rec.statuses.size(), size_t(1));
        QCOMPARE(rec.statuses[0].field, field);
        QCOMPARE(rec.statuses[0].value, status_value_is_time ? now : QString());
        // Operations that set a time report a non-null value, while clearing operations report a
        // null QString.
        QVERIFY(rec.statuses[0].value.isNull() != status_value_is_time);
        // A number given twice gets two event rows and two mutation callbacks.
        QCOMPARE(rec.mutations.size(), size_t(3));
        const QString expected_mutation = mutation_value == "now" ? now : mutation_value;
        QCOMPARE(rec.mutations[2].value, expected_mutation);
        // An empty expected mutation value must arrive as a null QString, not an empty one.
        QCOMPARE(rec.mutations[2].value.isNull(), mutation_value.isEmpty());
        QCOMPARE(
            count_of(db.db_path, qPrintable(QString("SELECT COUNT(*) FROM app_log WHERE details = '%1'").arg(detail))),
            3);

        // A network file gets one audit row per number, with the fixed old values.
        const QStringList audit_rows = column_values(
            db.db_path, "SELECT field_name || '|' || ifnull(old_value, '<null>') || '|' || ifnull(new_value, '<null>') "
                        "|| '|' || changed_by_hardware_id FROM change_log WHERE id > 2 ORDER BY id");
        QCOMPARE(audit_rows.size(), 3);
        // Only the first row is compared; for clearing operations the old value is a fixed word
        // such as "printed", not the previous timestamp.
        QCOMPARE(audit_rows[0], QString(audit).replace("now", now) + "|HW-A");

        // reset also clears printed_at and custom_status_id, so every invoice reduces to the same
        // "xx".
        if (operation == "reset") {
            QCOMPARE(
                column_values(db.db_path,
                              "SELECT DISTINCT ifnull(printed_at, 'x') || ifnull(custom_status_id, 'x') FROM invoices"),
                QStringList({"xx"}));
        }
    }

    void custom_status_and_remote_status_are_silent()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("shared.db"), DbOptions{true});
        fill(db, {"A", "B"});
        Recorder rec;
        rec.attach(db);
        // Custom status writes add app_log rows but fire no callbacks, as the final check of this
        // test shows.
        QVERIFY(db.set_custom_status_multiple({"A"}, 3).success);
        QVERIFY(db.set_custom_status_multiple({"B"}, std::nullopt).success);
        QCOMPARE(column_values(db.db_path, "SELECT details FROM app_log ORDER BY id"),
                 QStringList({"custom_status_id=3", "custom_status_id=clear"}));
        QCOMPARE(db.get_invoice("A").value->custom_status_id(), std::optional<qint64>(3));

        // apply_remote_status writes the field with no app_log row, no change_log row and no
        // callbacks.
        QVERIFY(db.apply_remote_status({"A", "B"}, "emailed_at", "2026-03-05T09:00:00").success);
        // The call reports success, but the following check shows that A keeps custom status 3.
        QVERIFY(db.apply_remote_status({"A"}, "custom_status_id", "5").success);
        QVERIFY(db.apply_remote_status({"A"}, "pdf_path", "/x").success);
        QCOMPARE(db.get_invoice("A").value->custom_status_id(), std::optional<qint64>(3));
        QCOMPARE(db.get_invoice("B").value->text(InvoiceColumn::emailed_at), QStringLiteral("2026-03-05T09:00:00"));
        // A remote reset clears both custom_status_id and emailed_at on A.
        QVERIFY(db.apply_remote_status({"A"}, "reset", "ignored").success);
        QVERIFY(db.get_invoice("A").value->is_null(InvoiceColumn::custom_status_id));
        QVERIFY(db.get_invoice("A").value->is_null(InvoiceColumn::emailed_at));

        // An empty list succeeds without writing anything, so app_log still holds only the two
        // custom status rows.
        QVERIFY(db.mark_multiple_as_printed({}).success);
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM app_log"), 2);
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM change_log"), 0);
        QVERIFY(rec.statuses.empty() && rec.mutations.empty());
    }

    void a_failing_write_reaches_its_error_callback_and_changes_nothing()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        fill(db, numbered("F", 600));
        // The trigger aborts the update of F-00550, which falls after the first 500 numbers, so a
        // chunk has already been written in the same transaction when the write fails.
        db._get_connection()->exec("CREATE TRIGGER refuse BEFORE UPDATE OF printed_at ON invoices "
                                   "WHEN NEW.ksef_number = 'F-00550' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        Recorder rec;
        rec.attach(db);
        QString error, thread;
        bool success_called = false;
        // The third callback is the error path, and the success callback must not run.
        auto future = db.submit_write([&] { return WriteResult(db.mark_multiple_as_printed(numbered("F", 600))); },
                                      [&](const WriteResult&) { success_called = true; },
                                      [&](const WriteResult& r) {
                                          error = r.error;
                                          thread = QThread::currentThread()->objectName();
                                      });
        future.waitForFinished();
        QVERIFY(!future.result().success);
        QVERIFY(!success_called);
        // The error text is the message from the trigger's RAISE.
        QCOMPARE(error, QStringLiteral("refused"));
        QCOMPARE(thread, QStringLiteral("DBWrite_0"));
        // The first chunk of 500 was rolled back with the rest.
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM invoices WHERE printed_at IS NOT NULL"), 0);
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM app_log"), 0);
        QVERIFY(rec.statuses.empty() && rec.mutations.empty());
    }

    void callbacks_that_throw_never_undo_the_write()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        fill(db, {"A"});
        // Both callbacks throw after the write; the call must still report success and error_at
        // must stay set.
        db.set_on_status_change_callback([](auto&&...) { throw std::runtime_error("receiver broke"); });
        db.set_on_mutation_callback([](auto&&...) { throw std::runtime_error("receiver broke"); });
        QVERIFY(db.mark_multiple_as_error({"A"}).success);
        QVERIFY(!db.get_invoice("A").value->is_null(InvoiceColumn::error_at));

        QString value = "unset";
        db.set_on_mutation_callback(
            [&](const QString&, const QString&, const QString&, const QString&, const QString& v) { value = v; });
        // _fire_mutation turns the QVariant into text for the callback: 5 becomes "5", and an
        // invalid QVariant becomes a null QString.
        db._fire_mutation("op", "t", "k", "f", QVariant(5));
        QCOMPARE(value, QStringLiteral("5"));
        db._fire_mutation("op", "t", "k", "f", QVariant());
        QVERIFY(value.isNull());
    }

    void network_lock_is_retried_then_reported()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("shared.db"), DbOptions{true});
        std::vector<long long> sleeps;
        db.set_sleeper([&](std::chrono::milliseconds ms) { sleeps.push_back(ms.count()); });
        // Network files use the rollback journal, synchronous FULL (2) and a 3000 ms busy timeout.
        QCOMPARE(db._get_connection()->query_text("PRAGMA journal_mode"), QStringLiteral("delete"));
        QCOMPARE(db._get_connection()->query_int("PRAGMA synchronous"), 2);
        QCOMPARE(db._get_connection()->query_int("PRAGMA busy_timeout"), 3000);

        // A second connection with busy timeout 0 takes the write lock with BEGIN IMMEDIATE and
        // keeps it.
        auto other_station = SqliteDb::open(db.db_path, 0);
        other_station->exec("BEGIN IMMEDIATE");
        bool body_ran = false;
        // The lock is never obtained, so the body never runs and the status reports is_locked; the
        // injected sleeper records two waits between attempts, 1000 ms and then 2000 ms.
        const DbStatus st = db._write_transaction([&](SqliteDb&) { body_ran = true; }, 3, 50);
        QVERIFY(!st.success);
        QVERIFY(st.is_locked());
        QVERIFY(!body_ran);
        QCOMPARE(sleeps, (std::vector<long long>{1000, 2000}));
        // busy_timeout is back at 3000 after the retries.
        QCOMPARE(db._get_connection()->query_int("PRAGMA busy_timeout"), 3000);

        // Another failure than a lock is not retried.
        sleeps.clear();
        other_station->exec("ROLLBACK");
        // An open BEGIN on the manager's own connection makes the next write transaction fail for
        // a reason other than a lock, so no sleep is recorded.
        db._get_connection()->exec("BEGIN");
        QVERIFY(!db._write_transaction([](SqliteDb&) {}).success);
        QVERIFY(sleeps.empty());
        db._get_connection()->exec("ROLLBACK");

        // Quick registration makes a single attempt.
        other_station->exec("BEGIN IMMEDIATE");
        db.set_workstation_info("HW-A", "PC1");
        QVERIFY(db.register_workstation("1.0", true).is_locked());
        QVERIFY(sleeps.empty());
        other_station->exec("ROLLBACK");
    }

    void local_connection_and_body_errors()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        QCOMPARE(db._get_connection()->query_text("PRAGMA journal_mode"), QStringLiteral("wal"));
        QCOMPARE(db._get_connection()->query_int("PRAGMA synchronous"), 1);
        // The insert made by the body is rolled back when the body throws, and the exception
        // message becomes the status error; only OK remains afterwards.
        const DbStatus failed = db._write_transaction([](SqliteDb& conn) {
            conn.exec("INSERT INTO invoices (ksef_number) VALUES ('PARTIAL')");
            throw std::runtime_error("body failed");
        });
        QVERIFY(!failed.success);
        QCOMPARE(failed.error, QStringLiteral("body failed"));
        QVERIFY(db._write_transaction([](SqliteDb& conn) {
                      conn.exec("INSERT INTO invoices (ksef_number) VALUES ('OK')");
                  }).success);
        QCOMPARE(column_values(db.db_path, "SELECT ksef_number FROM invoices"), QStringList({"OK"}));
    }

    void writer_runs_in_order_and_close_all_stops_it()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        std::vector<int> order;
        std::atomic<int> running{0};
        bool overlapped = false;
        QList<QFuture<WriteResult>> futures;
        for (int i = 0; i < 20; ++i) {
            futures << db.submit_write([&, i] {
                // running is above zero whenever another job is still inside its body, and that
                // case sets overlapped.
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                order.push_back(i);
                const DbStatus st = db._write_transaction([&](SqliteDb& c) {
                    c.prepare("INSERT INTO invoices (ksef_number) VALUES (?1)").bind(1, QString::number(i)).exec();
                });
                running.fetch_sub(1);
                return WriteResult(st);
            });
        }
        db.close_all(); // drains the queue before it closes anything
        for (auto& f : futures)
            QVERIFY(f.isFinished() && f.result().success);
        // All twenty jobs ran one at a time, in submission order.
        QVERIFY(!overlapped);
        std::vector<int> expected(20);
        std::iota(expected.begin(), expected.end(), 0);
        QCOMPARE(order, expected);

        bool error_called = false;
        // After close_all, new jobs are refused: the future is already finished with failure, and
        // the error callback has run even though no success callback was given.
        auto refused =
            db.submit_write([] { return WriteResult(); }, {}, [&](const WriteResult&) { error_called = true; });
        QVERIFY(refused.isFinished() && !refused.result().success);
        QVERIFY(error_called);
        // A read after close_all opens a new connection.
        QCOMPARE(db.get_total_count().value, 20);
    }

    void close_all_waits_for_a_connection_in_use()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        std::atomic<bool> worker_ok{false};
        // The worker holds a write transaction open until release is set.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            const DbStatus st = db._write_transaction([&](SqliteDb& c) {
                inside = true;
                while (!release)
                    QThread::yieldCurrentThread();
                c.exec("INSERT INTO invoices (ksef_number) VALUES ('W')");
            });
            worker_ok = st.success;
        }));
        worker->setObjectName("test_worker");
        worker->start();
        QTRY_VERIFY(inside.load());
        std::unique_ptr<QThread> closer(QThread::create([&] { db.close_all(); }));
        closer->start();
        QVERIFY(!closer->wait(200)); // blocked by the worker's open transaction
        release = true;
        // Once released, the worker commits and only then does close_all return; row W is
        // afterwards readable through a new connection.
        QVERIFY(worker->wait(5000));
        QVERIFY(closer->wait(5000));
        QVERIFY(worker_ok.load());
        QCOMPARE(db.get_total_count().value, 1);
    }

    void workstations_and_change_log()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("shared.db"), DbOptions{true});
        auto now = FIXED_TIME;
        db.set_clock([&] { return now; });
        QVERIFY(db.register_workstation().success); // no identity yet: nothing
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM workstations"), 0);

        db.set_workstation_info("HW-A", "PC1", "10.0.0.5", "Biuro");
        QVERIFY(db.register_workstation("1.0").success);
        // Registering HW-B under the same hostname leaves a single row, HW-B, with no IP because
        // the second set_workstation_info gave none; the repeated call adds no further row.
        db.set_workstation_info("HW-B", "PC1");
        QVERIFY(db.register_workstation("1.1").success);
        QVERIFY(db.register_workstation("1.1").success);
        QCOMPARE(column_values(db.db_path, "SELECT hardware_id || '|' || ifnull(ip_address, '-') FROM workstations"),
                 QStringList({"HW-B|-"}));

        // Another station seen 6 minutes ago is stale; 4 minutes ago is active.
        db._write_transaction([&](SqliteDb& c) {
            // last_seen values are written in local_iso_text form, the same form the manager uses.
            c.prepare("INSERT INTO workstations (hardware_id, hostname, last_seen) VALUES ('OLD', 'PC2', ?1), "
                      "('RECENT', 'PC3', ?2)")
                .bind(1, local_iso_text(now - std::chrono::minutes(6)))
                .bind(2, local_iso_text(now - std::chrono::minutes(4)))
                .exec();
        });
        // The heartbeat runs one second later and refreshes this station's last_seen to the
        // advanced clock.
        now += std::chrono::seconds(1);
        QVERIFY(db.update_workstation_heartbeat().success);
        QStringList active;
        for (const auto& w : db.get_active_workstations().value)
            active << w.hardware_id;
        active.sort();
        QCOMPARE(active, QStringList({"HW-B", "RECENT"}));

        QCOMPARE(db.get_max_change_id().value, 0);
        db._write_transaction(
            [&](SqliteDb& c) { db._log_change_batch(numbered("C", 1200), "printed_at", QString(), "t", c); });
        const auto since = db.get_changes_since(0).value;
        QCOMPARE(since.size(), size_t(500));
        QCOMPARE(since.front().id, 1);
        QCOMPARE(since.back().id, 500);
        QCOMPARE(db.get_max_change_id().value, 1200);
        QCOMPARE(db.get_recent_changes(10).value.size(), size_t(10));
        // Audit rows carry the hostname given to set_workstation_info.
        QCOMPARE(db.get_changes_since(1190).value.front().changed_by_hostname, QStringLiteral("PC1"));

        // A local store writes no audit rows.
        DatabaseManager local(env.path("local.db"));
        local.insert_invoice(make_invoice("K"));
        local._log_change("K", "printed_at", QString(), "x");
        QCOMPARE(count_of(local.db_path, "SELECT COUNT(*) FROM change_log"), 0);
    }

    void insert_on_a_network_file_writes_an_audit_row()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("shared.db"), DbOptions{true});
        db.insert_invoice(make_invoice("K1"));
        // The duplicate insert adds no second audit row, and with no workstation info set the
        // hardware id is recorded as "unknown".
        db.insert_invoice(make_invoice("K1"));
        QCOMPARE(column_values(db.db_path,
                               "SELECT field_name || '|' || ifnull(old_value, '<null>') || '|' || new_value "
                               "|| '|' || changed_by_hardware_id FROM change_log"),
                 QStringList({"insert|<null>|new|unknown"}));
    }
};

QTEST_GUILESS_MAIN(TestStatusWrites)
#include "test_status_writes.moc"

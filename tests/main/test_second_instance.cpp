// The real program started twice: the second start wakes the running one, hands it its file and ends.
#include "common/test_env.h"
#include "database/db_manager.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QProcess>
#include <QtTest>

class TestSecondInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void second_start_restores_the_first_window_and_hands_over_its_file()
    {
        mirelund::test::TempAppEnv env;
        const QString program = QStringLiteral(MIRELUND_BIN_DIR) + "/mirelund";
        const QString logs = env.path("logs");
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        // The checks below wait for marker lines on the program's stdout, which are expected once
        // this variable is set.
        penv.insert("MIRELUND_STARTUP_MARKER", "1");

        QProcess first;
        first.setProcessEnvironment(penv);
        first.start(program, {"--debug", "--log", logs});
        QVERIFY(first.waitForStarted());
        QString first_out;
        // readAllStandardOutput drains the buffer, so the text is accumulated in first_out to keep
        // earlier markers searchable.
        auto read_first = [&] {
            first_out += QString::fromUtf8(first.readAllStandardOutput());
            return first_out;
        };
        // Waits up to 60 s and stops early if the process exits; the next check tells those two
        // outcomes apart and prints the output on failure.
        QVERIFY(QTest::qWaitFor(
            [&] { return read_first().contains("MIRELUND_FIRST_PAGE_SHOWN") || first.state() == QProcess::NotRunning; },
            60000));
        QVERIFY2(first.state() == QProcess::Running, qPrintable(first_out));

        // Started from another folder with a relative path, as a file manager might.
        const QString invoice = mirelund::test::touch_file(
            env.path("pobrane/FA3_example_1.xml"),
            mirelund::test::read_all(mirelund::test::shared_fixture("invoices/fa3/FA3_example_1.xml")));
        QProcess second;
        second.setProcessEnvironment(penv);
        // The second start runs from the download folder with a bare file name. The handoff
        // message must carry the full path returned by touch_file, so the name has to be resolved
        // against the working folder.
        second.setWorkingDirectory(env.path("pobrane"));
        second.start(program, {"--debug", "--log", logs, "FA3_example_1.xml"});
        // The second start must finish by itself within 30 s, with normal exit and code 0.
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QString second_out = QString::fromUtf8(second.readAllStandardOutput());
        QVERIFY(second_out.contains("another instance is running"));
        QVERIFY2(second_out.contains("Handing file '" + invoice + "'"), qPrintable(second_out));

        // The first one brought its window forward, imported the file and keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(read_first().contains("MIRELUND_WINDOW_STATE"), 10000);
        QVERIFY2(first_out.contains("MIRELUND_WINDOW_STATE visible=1 minimized=0"), qPrintable(first_out));
        // A default ConfigManager inside the temporary profile points to the same database that
        // the first instance imports into.
        mirelund::DatabaseManager db(mirelund::StoragePaths(mirelund::ConfigManager()).get_database_path());
        QTRY_VERIFY_WITH_TIMEOUT(db.get_invoice("FA3_example_1").value.has_value(), 60000);
        // The stored row gets its PDF before the import reports itself done.
        QTRY_VERIFY_WITH_TIMEOUT(
            !db.get_invoice("FA3_example_1").value->text(mirelund::InvoiceColumn::pdf_path).isEmpty(), 60000);
        auto first_log = [&] {
            QString text;
            for (const QString& name : QDir(logs).entryList({"mirelund_*.log"})) {
                QFile f(QDir(logs).filePath(name));
                if (f.open(QIODevice::ReadOnly))
                    text += QString::fromUtf8(f.readAll());
            }
            return text;
        };
        // Exactly one signal in the first instance's logs means the second start woke it once and
        // not repeatedly.
        QCOMPARE(first_log().count("[SingleInstance] Named Event signaled"), 1);
        QCOMPARE(first.state(), QProcess::Running);
        // The database handles are closed before the first instance is stopped. The kill runs only
        // if terminate does not end it within 10 s.
        db.close_all();
        first.terminate();
        if (!first.waitForFinished(10000)) {
            first.kill();
            first.waitForFinished(5000);
        }
    }
};

QTEST_MAIN(TestSecondInstance)
#include "test_second_instance.moc"

// The real program started twice: the second start wakes the running one and ends.
#include "common/test_env.h"

#include <QProcess>
#include <QtTest>

class TestSecondInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void second_start_restores_the_first_window()
    {
        mirelund::test::TempAppEnv env;
        const QString program = QStringLiteral(MIRELUND_BIN_DIR) + "/mirelund";
        const QString logs = env.path("logs");
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("MIRELUND_STARTUP_MARKER", "1");

        QProcess first;
        first.setProcessEnvironment(penv);
        first.start(program, {"--debug", "--log", logs});
        QVERIFY(first.waitForStarted());
        QString first_out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                first_out += QString::fromUtf8(first.readAllStandardOutput());
                return first_out.contains("MIRELUND_FIRST_PAGE_SHOWN") || first.state() == QProcess::NotRunning;
            },
            60000));
        QVERIFY2(first.state() == QProcess::Running, qPrintable(first_out));

        QProcess second;
        second.setProcessEnvironment(penv);
        second.start(program, {"--debug", "--log", logs});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QString::fromUtf8(second.readAllStandardOutput()).contains("another instance is running"));

        // The first one took the request and brought its window forward; it keeps running.
        auto first_log = [&] {
            QString text;
            for (const QString& name : QDir(logs).entryList({"mirelund_*.log"})) {
                QFile f(QDir(logs).filePath(name));
                if (f.open(QIODevice::ReadOnly))
                    text += QString::fromUtf8(f.readAll());
            }
            return text;
        };
        QTRY_VERIFY_WITH_TIMEOUT(first_log().contains("[SingleInstance] Named Event signaled"), 10000);
        QCOMPARE(first_log().count("[SingleInstance] Named Event signaled"), 1);
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        if (!first.waitForFinished(10000)) {
            first.kill();
            first.waitForFinished(5000);
        }
    }
};

QTEST_MAIN(TestSecondInstance)
#include "test_second_instance.moc"

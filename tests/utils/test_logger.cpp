/*
 * Checks three things: whether the logger turns on according to the debug flag, how it names its
 * file and formats each line, and which folder it falls back to. It also checks the masking
 * helpers and the e-mail validator. Each logging test builds a temporary application environment
 * and calls setup_logger with a folder under it. It then reads back log_file_path or the written
 * lines. The written lines are split by a regular expression into thread name, category, level and
 * message. cleanup resets the logger after every slot, so each test starts from a logger that has
 * not been set up.
 */
#include "common/test_env.h"
#include "platform/platform_paths.h"
#include "utils/logger.h"
#include "utils/validators.h"

#include <QtTest>

using namespace mirelund;

// The category name given here is what the second field of each parsed line must equal in the
// format test.
Q_LOGGING_CATEGORY(lcTestDb, "Mirelund.database")

class TestLogger : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A second setup_logger keeps the first file, as the format test shows. Without this reset, a
    // logger set up in one test would carry its path into the next.
    void cleanup() { reset_logger_for_tests(); }

    void without_debug_nothing_is_written()
    {
        test::TempAppEnv env;
        // With debug off, a warning goes nowhere: no path is reported and the logs folder is never
        // created.
        setup_logger(false, env.path("logs"));
        qCWarning(lcTestDb) << "dropped";
        QVERIFY(log_file_path().isEmpty());
        QVERIFY(!QFileInfo::exists(env.path("logs")));
    }

    void debug_file_name_and_line_format()
    {
        test::TempAppEnv env;
        setup_logger(true, env.path("logs"));
        const QString path = log_file_path();
        const QString expected_name = QStringLiteral("mirelund_%1_%2.log")
                                          .arg(QDate::currentDate().toString("yyyyMMdd"),
                                               sanitize_host_for_filename(platform::host_name()));
        QCOMPARE(QFileInfo(path).fileName(), expected_name);
        QCOMPARE(QFileInfo(path).absolutePath(), env.path("logs"));

        qCDebug(lcTestDb) << "debug line";
        // Logging from a named thread shows that the thread's object name fills the bracketed
        // field, where the main thread appears as MainThread.
        QThread* worker = QThread::create([] { qCWarning(lcTestDb) << "from worker"; });
        worker->setObjectName("DBWrite_0");
        worker->start();
        worker->wait();
        delete worker;

        // A second set-up keeps the first file.
        setup_logger(true, env.path("other"));
        // The path is still the first one even though a different folder was passed.
        QCOMPARE(log_file_path(), path);

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        // The groups are 1 thread name, 2 category, 3 level and 4 message, with timestamps to the
        // millisecond. Every non-empty line must match, so any unformatted line fails the test.
        const QRegularExpression shape(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[(\\S+)\\] (\\S+) (DEBUG|INFO|WARNING|ERROR|CRITICAL) - (.*)$");
        QStringList seen;
        for (const QString& line : lines) {
            const auto m = shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            seen << m.captured(1) + " " + m.captured(2) + " " + m.captured(3) + " " + m.captured(4);
        }
        // The enabling banner is written at INFO under the parent category name, not under the
        // database category.
        QVERIFY(seen.contains("MainThread Mirelund INFO === DEBUG LOGGING ENABLED ==="));
        QVERIFY(seen.contains("MainThread Mirelund.database DEBUG debug line"));
        QVERIFY(seen.contains("DBWrite_0 Mirelund.database WARNING from worker"));
    }

    void unusable_folder_falls_back()
    {
        test::TempAppEnv env;
        QFile blocker(env.path("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        setup_logger(true, env.path("file/logs")); // a folder cannot be made under a file
        // When the requested folder cannot be made, the file goes to log under the application
        // folder.
        QCOMPARE(QFileInfo(log_file_path()).absolutePath(), env.app_folder() + "/log");
    }

    void masking()
    {
        // mask_nip keeps the first three of the ten characters and appends three stars.
        // mask_secret keeps two characters of hunter2. Host sanitizing turns both the blank and
        // the slash into underscores.
        QCOMPARE(mask_nip("5261040828"), QString("526***"));
        QCOMPARE(mask_secret("hunter2"), QString("hu***"));
        QCOMPARE(sanitize_host_for_filename("PC 1/A"), QString("PC_1_A"));
    }

    void email_check_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::newRow("minimal") << "a@b.c" << true;
        // Blanks around the address are trimmed before checking, but a blank inside is refused, a
        // no-break space included.
        QTest::newRow("blanks around") << "  a@b.c \t" << true;
        // Two dots in a row after the at sign pass; only a dot right after the at sign or at the
        // very end is refused.
        QTest::newRow("two dots") << "a@b..c" << true;
        QTest::newRow("no dot") << "a@bc" << false;
        QTest::newRow("dot right after at") << "a@.c" << false;
        QTest::newRow("ends with dot") << "a@b." << false;
        QTest::newRow("blank inside") << "a b@c.d" << false;
        QTest::newRow("two at") << "a@b@c.d" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("null") << QString() << false;
        QTest::newRow("unicode space inside") << QString("a\u00a0b@c.d") << false;
    }
    void email_check()
    {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        QCOMPARE(is_valid_email(email), valid);
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"

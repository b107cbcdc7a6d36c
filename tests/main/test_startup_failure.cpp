// The real program started on an invoice database it cannot open: it stops with the critical box and
// code 1 instead of opening its window on a broken store, and leaves the file as it found it.
#include "common/test_env.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

using namespace mirelund;

class TestStartupFailure : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Two rows damage the normal database file, one puts a folder at its path, and one damages the
    // local working copy used in network mode.
    void unusable_database_stops_the_start_data()
    {
        QTest::addColumn<bool>("network_mode");
        QTest::addColumn<bool>("folder_in_place");
        QTest::newRow("random bytes as the database") << false << false;
        QTest::newRow("folder where the database goes") << false << true;
        QTest::newRow("random bytes as the network working copy") << true << false;
    }

    void unusable_database_stops_the_start()
    {
        QFETCH(bool, network_mode);
        QFETCH(bool, folder_in_place);
        test::TempAppEnv env;
        QString db_path;
        {
            ConfigManager config;
            if (network_mode) {
                QVERIFY(QDir().mkpath(env.path("share")));
                config.set(setting_key::data_folder_path, env.path("share"));
                // In network mode the data folder is moved to a share, and the file that gets
                // damaged is the local primary copy.
                db_path = StoragePaths(config).get_local_primary_db_path();
            } else {
                db_path = StoragePaths(config).get_database_path();
            }
        }
        // A fixed seed of 42 gives the same 4096 random bytes on every run, so a failure can be
        // repeated.
        QByteArray garbage(4096, Qt::Uninitialized);
        QRandomGenerator rng(42);
        for (char& c : garbage)
            c = static_cast<char>(rng.bounded(256));
        // A folder in place of the file, or the random bytes written as the file.
        if (folder_in_place)
            QVERIFY(QDir().mkpath(db_path));
        else
            test::touch_file(db_path, garbage);

        const QString notices = env.path("notices.txt");
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        // Offscreen means no display is needed. Message boxes are written to the notice file as
        // one line each, with the kind, title and text separated by tabs.
        penv.insert("QT_QPA_PLATFORM", "offscreen");
        penv.insert("MIRELUND_NOTICE_LOG", notices);
        QProcess program;
        program.setProcessEnvironment(penv);
        program.start(QStringLiteral(MIRELUND_BIN_DIR) + "/mirelund", {});
        QVERIFY(program.waitForStarted());
        // If the program is still running after 60 s it is killed and the test fails, because it
        // should have stopped by itself.
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished(5000);
            QFAIL("the program kept running on a database it cannot open");
        }
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // The exit code must be 1, and stderr is printed if it is not.
        QVERIFY2(program.exitCode() == 1, qPrintable(err));
        QVERIFY2(err.contains("Startup failed: "), qPrintable(err));

        const QStringList boxes = QString::fromUtf8(test::read_all(notices)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(boxes.size(), 1);
        const QStringList box = boxes.front().split('\t');
        QCOMPARE(box.size(), 3);
        QCOMPARE(box[0], QString("critical"));
        QCOMPARE(box[1], QString("Błąd Krytyczny"));
        // The newlines in the box text appear as literal backslash-n, keeping each box on one
        // line. The text must go beyond the fixed prefix, so some reason follows it.
        QVERIFY2(box[2].startsWith("Nie udało się uruchomić aplikacji:\\n\\n") &&
                     box[2].size() > QString("Nie udało się uruchomić aplikacji:\\n\\n").size(),
                 qPrintable(box[2]));

        // The folder must still be a folder, or the file must still hold exactly the bytes
        // written.
        if (folder_in_place)
            QVERIFY(QFileInfo(db_path).isDir());
        else
            QCOMPARE(test::read_all(db_path), garbage); // never repaired by overwriting
    }
};

QTEST_GUILESS_MAIN(TestStartupFailure)
#include "test_startup_failure.moc"

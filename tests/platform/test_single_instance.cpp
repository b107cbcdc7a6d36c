#include "common/test_env.h"
#include "platform/single_instance.h"
#include "remote_help/rustdesk_launcher.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace mirelund;

class TestSingleInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The real program started while an instance runs wakes it and ends with 0.
    void second_start_wakes_first()
    {
        test::TempAppEnv env;
        platform::SingleInstance first;
        QVERIFY(first.acquire());
        QVERIFY(QFileInfo(first.socket_path()).absolutePath() == env.path("run"));
        QSignalSpy restored(&first, &platform::SingleInstance::restore_requested);

        QProcess second;
        second.start(QStringLiteral(MIRELUND_BIN_DIR) + "/mirelund", {"--debug", "--log", env.path("logs")});
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 5000);
        QVERIFY(first.take_pending_restore());
        QVERIFY(!first.take_pending_restore());

        const QString out = QString::fromUtf8(second.readAllStandardOutput());
        QVERIFY(out.contains("[SingleInstance]"));
        QVERIFY(out.contains("Exiting — another instance is running."));
        const QStringList logs = QDir(env.path("logs")).entryList({"single_instance_*.log"});
        QCOMPARE(logs.size(), 1);
    }

    void release_lets_the_next_start_be_first()
    {
        test::TempAppEnv env;
        platform::SingleInstance first;
        QVERIFY(first.acquire());
        platform::SingleInstance other;
        QVERIFY(!other.acquire());
        first.release();
        platform::SingleInstance next;
        QVERIFY(next.acquire());
    }

    // A lock left by a process that died does not block the next start.
    void stale_lock_of_a_dead_process()
    {
        test::TempAppEnv env;
        QProcess dead;
        dead.start("/bin/true");
        dead.waitForFinished();
        const qint64 gone_pid = dead.processId() ? dead.processId() : 999999;
        platform::SingleInstance probe;
        QFile lock(probe.lock_path());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(gone_pid) + "\nmirelund\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QVERIFY(probe.acquire());
    }

    void help_folder_filled_once()
    {
        test::TempAppEnv env;
        const QString program = env.path("program");
        const QString resources = env.path("resources");
        _ensure_pomoc_extracted_in(program, resources); // nothing shipped: nothing happens
        QVERIFY(!QFileInfo::exists(program + "/POMOC"));

        QDir().mkpath(resources + "/assets");
        QFile shipped(resources + "/assets/rustdesk_portable.exe");
        QVERIFY(shipped.open(QIODevice::WriteOnly));
        shipped.write("portable-v1");
        shipped.close();
        _ensure_pomoc_extracted_in(program, resources);
        QFile copy(program + "/POMOC/zdalne-polaczenie.exe");
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("portable-v1"));
        QFile txt(program + "/POMOC/POMOC.txt");
        QVERIFY(txt.open(QIODevice::ReadOnly));
        const QByteArray text = txt.readAll();
        QVERIFY(text.startsWith("\xEF\xBB\xBFPOMOC ZDALNA — Mirelund\r\n"));
        QVERIFY(text.endsWith("połączenie zostanie przerwane\r\n"));
        QCOMPARE(text.count("\r\n"), 19);

        // An existing copy is never replaced and a missing instruction file stays missing.
        QFile::remove(program + "/POMOC/POMOC.txt");
        QVERIFY(shipped.open(QIODevice::WriteOnly));
        shipped.write("portable-v2");
        shipped.close();
        _ensure_pomoc_extracted_in(program, resources);
        QVERIFY(!QFileInfo::exists(program + "/POMOC/POMOC.txt"));
        copy.close();
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("portable-v1"));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"

/*
 * Tests the single-instance guard by acquiring it in this process and then probing it from
 * outside: a real second launch of the program, direct send_restore calls carrying a file path, a
 * raw local socket peer, and a lock file forged by the test. Each test builds its own
 * test::TempAppEnv before any SingleInstance, and the socket path is expected under that
 * environment's run folder. Restore and file requests are seen both as Qt signals and through the
 * take_pending_* calls, which empty on the first take. The last test checks the help-folder
 * extraction from a resources folder into a program folder.
 */
#include "common/test_env.h"
#include "platform/single_instance.h"
#include "remote_help/rustdesk_launcher.h"

#include <QLocalSocket>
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
        // Declared before first so it outlives it; the socket path checked below must fall inside
        // this environment's run folder.
        test::TempAppEnv env;
        platform::SingleInstance first;
        QVERIFY(first.acquire());
        QVERIFY(QFileInfo(first.socket_path()).absolutePath() == env.path("run"));
        QSignalSpy restored(&first, &platform::SingleInstance::restore_requested);

        QProcess second;
        // The child inherits this process's environment and gets this environment's logs folder;
        // it must find the lock held, wake first and exit on its own within 20 s.
        second.start(QStringLiteral(MIRELUND_BIN_DIR) + "/mirelund", {"--debug", "--log", env.path("logs")});
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // Exactly one restore arrives; the pending flag is set once and the first take clears it,
        // so the second take is false.
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 5000);
        QVERIFY(first.take_pending_restore());
        QVERIFY(!first.take_pending_restore());

        const QString out = QString::fromUtf8(second.readAllStandardOutput());
        QVERIFY(out.contains("[SingleInstance]"));
        QVERIFY(out.contains("Exiting — another instance is running."));
        // The refused start still leaves exactly one single_instance_*.log in the folder given
        // with --log.
        const QStringList logs = QDir(env.path("logs")).entryList({"single_instance_*.log"});
        QCOMPARE(logs.size(), 1);
    }

    // A later start hands over a file: the running instance takes only an absolute path to an existing
    // regular file (a link counts as its target), and restores its window either way.
    void handed_file_is_checked_by_the_receiver_data()
    {
        // "@relative" makes the test send the bare path in/faktura.xml, not an absolute one.
        QTest::addColumn<QString>("sent");     // relative to the environment, "" for none
        QTest::addColumn<QString>("accepted"); // relative to the environment, "" when refused
        QTest::newRow("regular file") << "in/faktura.xml"
                                      << "in/faktura.xml";
        QTest::newRow("line break and spaces in the name") << "in/nowa\nfaktura 1.zip"
                                                           << "in/nowa\nfaktura 1.zip";
        // A link is accepted as its target, so the expected path is faktura.xml after
        // canonicalisation.
        QTest::newRow("link to a file") << "in/link.xml"
                                        << "in/faktura.xml";
        QTest::newRow("folder") << "in"
                                << "";
        QTest::newRow("missing file") << "in/brak.xml"
                                      << "";
        QTest::newRow("relative path") << "@relative"
                                       << "";
    }
    void handed_file_is_checked_by_the_receiver()
    {
        QFETCH(QString, sent);
        QFETCH(QString, accepted);
        test::TempAppEnv env;
        test::touch_file(env.path("in/faktura.xml"));
        // Its name holds a line break and a space; the row passes only if the path arrives whole.
        test::touch_file(env.path("in/nowa\nfaktura 1.zip"));
        QVERIFY(QFile::link(env.path("in/faktura.xml"), env.path("in/link.xml")));
        platform::SingleInstance first;
        QVERIFY(first.acquire());
        QSignalSpy restored(&first, &platform::SingleInstance::restore_requested);
        QSignalSpy files(&first, &platform::SingleInstance::file_requested);

        const QString path = sent == "@relative" ? QStringLiteral("in/faktura.xml") : env.path(sent);
        // Socket path, a timeout in ms and the file to hand over; a refused file still brings a
        // restore.
        QVERIFY(platform::SingleInstance::send_restore(first.socket_path(), 2000, path));
        QTRY_COMPARE(restored.count(), 1);
        QTest::qWait(50); // the open line travels with the restore line; give a refusal its chance to show
        QCOMPARE(files.count(), accepted.isEmpty() ? 0 : 1);
        // Compared with the canonical path, which resolves the link row to faktura.xml.
        QCOMPARE(first.take_pending_files(),
                 accepted.isEmpty() ? QStringList() : QStringList{QFileInfo(env.path(accepted)).canonicalFilePath()});
        QVERIFY(first.take_pending_files().isEmpty());
    }

    // A peer that sends an endless line is dropped; the next start is still heard.
    void over_long_line_is_dropped()
    {
        test::TempAppEnv env;
        platform::SingleInstance first;
        QVERIFY(first.acquire());
        QSignalSpy restored(&first, &platform::SingleInstance::restore_requested);
        QLocalSocket peer;
        peer.connectToServer(first.socket_path());
        QVERIFY(peer.waitForConnected(2000));
        // 200 KiB of 'a' with no line end; the receiver must cut the peer off, seen as the socket
        // reaching UnconnectedState.
        peer.write(QByteArray(200 * 1024, 'a'));
        QVERIFY(peer.waitForBytesWritten(2000));
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(restored.count(), 0);
        QVERIFY(platform::SingleInstance::send_restore(first.socket_path()));
        QTRY_COMPARE(restored.count(), 1);
    }

    // While first holds the lock a second acquire fails; after release() a fresh instance can
    // acquire again.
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
        // processId() of a finished process may read 0, so a fixed large pid is used instead.
        const qint64 gone_pid = dead.processId() ? dead.processId() : 999999;
        platform::SingleInstance probe;
        QFile lock(probe.lock_path());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The forged lock holds a pid, the name mirelund and this host's name, one per line;
        // acquire must still succeed.
        lock.write(QByteArray::number(gone_pid) + "\nmirelund\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QVERIFY(probe.acquire());
    }

    // Copies assets/rustdesk_portable.exe from resources to POMOC/zdalne-polaczenie.exe under
    // program and writes POMOC.txt next to it.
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
        // UTF-8 byte-order mark first, CRLF line ends, 19 of them in all.
        QVERIFY(text.startsWith("\xEF\xBB\xBFPOMOC ZDALNA — Mirelund\r\n"));
        QVERIFY(text.endsWith("połączenie zostanie przerwane\r\n"));
        QCOMPARE(text.count("\r\n"), 19);

        // An existing copy is never replaced and a missing instruction file stays missing.
        QFile::remove(program + "/POMOC/POMOC.txt");
        // WriteOnly truncates the asset, so it now holds only portable-v2.
        QVERIFY(shipped.open(QIODevice::WriteOnly));
        shipped.write("portable-v2");
        shipped.close();
        _ensure_pomoc_extracted_in(program, resources);
        QVERIFY(!QFileInfo::exists(program + "/POMOC/POMOC.txt"));
        // Reopened so the read starts from the beginning of the copy.
        copy.close();
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("portable-v1"));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"

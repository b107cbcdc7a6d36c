/*
 * Tests the flat ZIP writer and the naming rule it uses. unique_zip_entry_names maps source paths
 * to archive entry names. write_flat_zip packs the given files into one archive at a path and
 * returns an empty string on success or error text on failure. Each written archive is reopened
 * with libzip, and in one case with the system Python, to check entry names, the DEFLATE method
 * and exact contents. The last test checks that a missing source or an unwritable destination
 * gives an error and leaves no archive.
 */
#include "common/system_python.h"
#include "common/test_env.h"
#include "common/zip_readback.h"
#include "parsers/zip_handler.h"

#include <QRandomGenerator>
#include <QtTest>

#include <zip.h>

using namespace mirelund;

class TestZipExport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Files of the same name from different month folders all reach the archive, under distinct
    // names that stay distinct on a case-insensitive file system.
    void entry_names_are_unique_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("distinct") << QStringList{"a/1.xml", "b/2.xml"} << QStringList{"1.xml", "2.xml"};
        QTest::newRow("same name twice") << QStringList{"a/1.xml", "b/1.xml"} << QStringList{"1.xml", "1_2.xml"};
        // X.xml and x.XML differ only in letter case, so the second is renamed; the counter goes
        // before its extension, which keeps its own case.
        QTest::newRow("letter case") << QStringList{"a/X.xml", "b/x.XML"} << QStringList{"X.xml", "x_2.XML"};
        // The first source already holds 1_2.xml, so the third 1.xml skips _2 and takes the next
        // free counter, _3.
        QTest::newRow("suffix already taken")
            << QStringList{"a/1_2.xml", "b/1.xml", "c/1.xml"} << QStringList{"1_2.xml", "1.xml", "1_3.xml"};
        // With no dot in the name, the counter is appended at the end.
        QTest::newRow("no extension") << QStringList{"a/f", "b/f"} << QStringList{"f", "f_2"};
    }
    void entry_names_are_unique()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, names);
        QCOMPARE(unique_zip_entry_names(files), names);
    }

    void writes_every_file_with_its_content()
    {
        QTemporaryDir dir;
        const QString a = test::touch_file(dir.path() + "/202601/FV.xml", "<a/>");
        const QString b = test::touch_file(dir.path() + "/202602/FV.xml", "<b/>");
        const QString zip = dir.path() + "/out.zip";
        // The destination already exists with other bytes, and the entry list below must show only
        // the two new files.
        test::touch_file(zip, "old content");
        QCOMPARE(write_flat_zip(zip, {a, b}), QString());
        QCOMPARE(test::zip_entry_names(zip), (QStringList{"FV.xml", "FV_2.xml"}));

        int err = 0;
        zip_t* za = zip_open(QFile::encodeName(zip).constData(), ZIP_RDONLY, &err);
        QVERIFY(za);
        // The buffer has room for eight bytes, so a read count of exactly four proves the entry
        // holds no more than its four bytes.
        char buf[8] = {};
        // FV_2.xml must hold the second source, so input order decides which file keeps the plain
        // name.
        zip_file_t* f = zip_fopen(za, "FV_2.xml", 0);
        QVERIFY(f);
        QCOMPARE(zip_fread(f, buf, sizeof buf), zip_int64_t(4));
        zip_fclose(f);
        zip_stat_t st;
        QCOMPARE(zip_stat(za, "FV.xml", 0, &st), 0);
        QCOMPARE(int(st.comp_method), int(ZIP_CM_DEFLATE));
        zip_discard(za);
        QCOMPARE(QByteArray(buf, 4), QByteArray("<b/>"));
    }

    // Every entry reads back byte for byte through libzip (which checks each CRC) and is DEFLATE.
    void contents_read_back_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray noise(200000, '\0');
        // 200000 is divisible by 4, so fillRange covers the whole buffer; the fixed seed gives the
        // same random bytes every run, data DEFLATE cannot shrink.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QByteArray text;
        // 60000 numbered lines of about 21 bytes each make over a megabyte of repetitive text that
        // compresses well.
        for (int i = 0; i < 60000; ++i)
            text += QByteArray::number(i) + ";Faktura;123,45\n";
        // A zero-length entry must still be stored with DEFLATE and read back as zero bytes.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("incompressible") << noise;
        QTest::newRow("text") << text;
    }
    void contents_read_back()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString a = test::touch_file(dir.path() + "/a.bin", content);
        const QString b = test::touch_file(dir.path() + "/b.bin", "second");
        const QString zip = dir.path() + "/out.zip";
        QCOMPARE(write_flat_zip(zip, {a, b}), QString());
        int err = 0;
        // ZIP_CHECKCONS makes libzip check the archive's consistency when opening it, not only
        // when reading entries.
        zip_t* za = zip_open(QFile::encodeName(zip).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        QVERIFY(za);
        for (const auto& [name, expected] : {std::pair{"a.bin", content}, std::pair{"b.bin", QByteArray("second")}}) {
            zip_stat_t st;
            QCOMPARE(zip_stat(za, name, 0, &st), 0);
            QCOMPARE(int(st.comp_method), int(ZIP_CM_DEFLATE));
            QCOMPARE(qint64(st.size), qint64(expected.size()));
            // One spare byte, so a read that returned more data than the stated size would show in
            // the returned count.
            QByteArray read(expected.size() + 1, '\0');
            zip_file_t* f = zip_fopen(za, name, 0);
            QVERIFY(f);
            QCOMPARE(zip_fread(f, read.data(), zip_uint64_t(read.size())), zip_int64_t(expected.size()));
            // The entry was read to its end, so zip_fclose returning 0 also means its CRC matched.
            QCOMPARE(zip_fclose(f), 0);
            read.truncate(expected.size());
            QVERIFY(read == expected);
        }
        zip_discard(za);
        // And through a reader of its own: Python's zipfile checks every CRC while reading.
        const test::PythonRun check = test::run_system_python(
            "import sys, zipfile\nz = zipfile.ZipFile(sys.stdin.readline().strip())\n"
            "print(z.testzip(), len(z.read('a.bin')))",
            zip.toUtf8() + "\n");
        QVERIFY2(check.finished && check.exit_code == 0, check.err.constData());
        QCOMPARE(check.out.trimmed(), "None " + QByteArray::number(content.size()));
    }

    // A source that vanished fails the whole archive and leaves no half-written file behind.
    void failure_leaves_no_archive()
    {
        QTemporaryDir dir;
        const QString a = test::touch_file(dir.path() + "/a.xml", "<a/>");
        const QString zip = dir.path() + "/out.zip";
        // The second source does not exist, so the whole write must fail.
        QVERIFY(!write_flat_zip(zip, {a, dir.path() + "/gone.xml"}).isEmpty());
        QVERIFY(!QFileInfo::exists(zip));
        // The destination's parent folders do not exist, so the archive cannot be created.
        QVERIFY(!write_flat_zip(dir.path() + "/no/such/folder/out.zip", {a}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestZipExport)
#include "test_zip_export.moc"

#include "common/test_env.h"
#include "common/test_zip.h"
#include "parsers/zip_handler.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>


using namespace mirelund;

namespace {

using Entry = test::ZipEntry;
using test::make_zip;

using test::read_all;

void write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Every file below `root`, as paths relative to it.
QStringList files_below(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

const QDateTime FIXED_NOW(QDate(2025, 3, 5), QTime(10, 15, 0));

} // namespace

class TestZipHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    QString _xml_root, _pdf_root, _src;

    std::unique_ptr<ZipHandler> handler(std::optional<QString> nip = std::nullopt)
    {
        auto h = std::make_unique<ZipHandler>(_xml_root, _pdf_root, QString(), std::move(nip));
        h->clock = [] { return FIXED_NOW; };
        return h;
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _xml_root = _dir->filePath("xml");
        _pdf_root = _dir->filePath("pdf");
        _src = _dir->filePath("src");
        QDir().mkpath(_src);
    }

    void roots_and_defaults()
    {
        test::TempAppEnv env;
        {
            ZipHandler defaults;
            QCOMPARE(defaults.xml_storage_dir, env.app_folder() + "/XMLs");
            QVERIFY(defaults.pdf_storage_dir.endsWith("/Mirelund"));
            QVERIFY(QFileInfo(defaults.xml_storage_dir).isDir());
            QVERIFY(QFileInfo(defaults.pdf_storage_dir).isDir());
            QVERIFY(defaults.temp_dir.isNull());
        }
        ZipHandler one_root(QString(), QString(), _dir->filePath("both"));
        QCOMPARE(one_root.xml_storage_dir, _dir->filePath("both"));
        QCOMPARE(one_root.pdf_storage_dir, _dir->filePath("both"));
        QCOMPARE(one_root.storage_dir, one_root.xml_storage_dir);
    }

    // Where a filed XML lands for a given tax ID (or none) and issue date.
    void filing_folder_data()
    {
        QTest::addColumn<std::optional<QString>>("nip");
        QTest::addColumn<std::optional<QString>>("default_nip");
        QTest::addColumn<QString>("issue_date");
        QTest::addColumn<QString>("folder");
        const std::optional<QString> none;
        QTest::newRow("ten digits with blanks") << std::optional<QString>(" 1234567890 ") << none << "05.03.2025"
                                                << "1234567890/202503";
        QTest::newRow("country prefix") << std::optional<QString>("PL1234567890") << none << "05.03.2025"
                                        << "_inne/202503";
        QTest::newRow("dashes") << std::optional<QString>("123-456-78-90") << none << "05.03.2025"
                                << "_inne/202503";
        QTest::newRow("empty tax ID beats default")
            << std::optional<QString>("") << std::optional<QString>("1111111111") << "05.03.2025"
            << "_inne/202503";
        QTest::newRow("handler default") << none << std::optional<QString>("1111111111") << "5.3.2025"
                                         << "1111111111/202503";
        QTest::newRow("legacy without tax ID") << none << none << "05.03.2025"
                                               << "202503";
        QTest::newRow("iso date") << std::optional<QString>("1234567890") << none << "2025-03-05"
                                  << "1234567890/unknown";
        QTest::newRow("no such day") << std::optional<QString>("1234567890") << none << "31.02.2025"
                                     << "1234567890/unknown";
        QTest::newRow("no date") << std::optional<QString>("1234567890") << none << ""
                                 << "1234567890/unknown";
    }
    void filing_folder()
    {
        QFETCH(std::optional<QString>, nip);
        QFETCH(std::optional<QString>, default_nip);
        QFETCH(QString, issue_date);
        QFETCH(QString, folder);
        write_file(_src + "/a.xml", "<a/>");
        auto h = handler(default_nip);
        const StoredFiles stored = h->copy_to_storage(_src + "/a.xml", QString(), issue_date, nip);
        QVERIFY2(stored.success, qPrintable(stored.error));
        QCOMPARE(stored.xml_path, _xml_root + "/" + folder + "/a.xml");
        QVERIFY(!stored.pdf_path);
        QVERIFY(!QFileInfo::exists(_pdf_root + "/" + folder)); // no PDF, no PDF folder
        QCOMPARE(h->get_pdf_subfolder_path(issue_date, nip), _pdf_root + "/" + folder);
        QVERIFY(QFileInfo(_pdf_root + "/" + folder).isDir());
    }

    void never_overwrites()
    {
        write_file(_src + "/faktura.xml", "first");
        const QDateTime old_time(QDate(2024, 1, 2), QTime(3, 4, 5));
        {
            QFile f(_src + "/faktura.xml");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old_time, QFileDevice::FileModificationTime));
        }
        write_file(_src + "/faktura.pdf", "%PDF");
        auto h = handler(QStringLiteral("1234567890"));
        const QString folder = _xml_root + "/1234567890/202503/";

        const StoredFiles first = h->copy_to_storage(_src + "/faktura.xml", _src + "/faktura.pdf", "05.03.2025");
        QVERIFY(first.success);
        QCOMPARE(first.xml_path, folder + "faktura.xml");
        QCOMPARE(first.pdf_path, std::optional<QString>(_pdf_root + "/1234567890/202503/faktura.pdf"));
        QCOMPARE(QFileInfo(first.xml_path).lastModified(), old_time);

        write_file(_src + "/faktura.xml", "second");
        const StoredFiles second = h->copy_to_storage(_src + "/faktura.xml", QString(), "05.03.2025");
        QCOMPARE(second.xml_path, folder + "faktura_20250305_101500.xml");
        const StoredFiles third = h->copy_to_storage(_src + "/faktura.xml", QString(), "05.03.2025");
        QCOMPARE(third.xml_path, folder + "faktura_20250305_101500_2.xml");
        QCOMPARE(read_all(folder + "faktura.xml"), QByteArray("first"));
        QCOMPARE(read_all(second.xml_path), QByteArray("second"));

        const StoredFiles missing = h->copy_to_storage(_src + "/nope.xml", QString(), "05.03.2025");
        QVERIFY(!missing.success);
        QVERIFY(missing.error.contains("nope.xml"));
    }

    // Two threads filing the same name each keep their own file, whole.
    void concurrent_filing_keeps_every_file()
    {
        constexpr int threads = 8;
        QList<int> ids;
        for (int i = 0; i < threads; ++i) {
            ids << i;
            write_file(QStringLiteral("%1/t%2/same.xml").arg(_src).arg(i), QByteArray(100000, char('a' + i)));
        }
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        const QStringList stored = QtConcurrent::blockingMapped<QStringList>(&pool, ids, [this](int i) {
            auto h = handler(QStringLiteral("1234567890"));
            return h->copy_to_storage(QStringLiteral("%1/t%2/same.xml").arg(_src).arg(i), QString(), "05.03.2025")
                .xml_path;
        });
        QCOMPARE(QSet<QString>(stored.begin(), stored.end()).size(), threads);
        for (int i = 0; i < threads; ++i)
            QCOMPARE(read_all(stored[i]), QByteArray(100000, char('a' + i)));
    }

    void extracts_xml_files()
    {
        const QString zip = _src + "/in.zip";
        QVERIFY(make_zip(zip, {{"faktury/a.XML", "<a/>"}, {"b.xml", "<b/>"}, {"c.pdf", "%PDF"}, {"puste/", {}}}));
        auto h = handler();
        const ZipExtractResult r = h->extract_zip(zip);
        QVERIFY2(r.success, qPrintable(r.error));
        QVERIFY(QFileInfo(h->temp_dir).fileName().startsWith("mirelund_"));
        QCOMPARE(QFileInfo(h->temp_dir).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QCOMPARE(r.xml_paths, QStringList({h->temp_dir + "/b.xml", h->temp_dir + "/faktury/a.XML"}));
        QCOMPARE(read_all(h->temp_dir + "/faktury/a.XML"), QByteArray("<a/>"));
        QVERIFY(QFileInfo::exists(h->temp_dir + "/c.pdf"));
        QVERIFY(r.refused.isEmpty());

        const QString temp = h->temp_dir;
        h->cleanup();
        QVERIFY(h->temp_dir.isNull());
        QVERIFY(!QFileInfo::exists(temp));
        h->cleanup(); // a second call does nothing
        handler()->cleanup();

        // The destructor removes the folder as well.
        QString kept;
        {
            auto other = handler();
            QVERIFY(other->extract_zip(zip).success);
            kept = other->temp_dir;
        }
        QVERIFY(!QFileInfo::exists(kept));
    }

    // Entries that could land outside the folder, links and duplicates are left out; the rest is unpacked.
    void refuses_unsafe_entries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("symlink");
        QTest::newRow("climbs two folders") << "../../x.xml" << false;
        QTest::newRow("climbs from inside") << "a/../../x.xml" << false;
        QTest::newRow("backslash climb") << "..\\..\\x.xml" << false;
        QTest::newRow("absolute") << "/tmp/x.xml" << false;
        QTest::newRow("drive") << "C:/x.xml" << false;
        QTest::newRow("drive backslash") << "C:\\x.xml" << false;
        QTest::newRow("link") << "link.xml" << true;
        QTest::newRow("duplicate after normalising") << "./ok/ok.xml" << false;
    }
    void refuses_unsafe_entries()
    {
        QFETCH(QString, name);
        QFETCH(bool, symlink);
        const QString zip = _src + "/bad.zip";
        QVERIFY(make_zip(zip, {{"ok/ok.xml", "<ok/>"}, {name, "/etc/passwd", symlink}}));
        auto h = handler();
        const ZipExtractResult r = h->extract_zip(zip);
        QVERIFY2(r.success, qPrintable(r.error));
        QCOMPARE(r.refused, QStringList{name});
        QCOMPARE(r.xml_paths, QStringList{h->temp_dir + "/ok/ok.xml"});
        QCOMPARE(files_below(h->temp_dir), QStringList{"ok/ok.xml"});
        QCOMPARE(read_all(h->temp_dir + "/ok/ok.xml"), QByteArray("<ok/>"));
        QCOMPARE(files_below(_dir->path()), QStringList{"src/bad.zip"}); // nothing beside it
    }

    void archive_limits()
    {
        const QString zip = _src + "/big.zip";
        QVERIFY(make_zip(zip, {{"a.xml", QByteArray(3000, 'a')}, {"b.xml", QByteArray(3000, 'b')}, {"c.xml", "c"}}));
        {
            auto h = handler();
            h->max_entries = 2;
            const ZipExtractResult r = h->extract_zip(zip);
            QVERIFY(!r.success);
            QVERIFY(r.error.contains("too many entries"));
            QVERIFY(h->temp_dir.isNull());
        }
        {
            auto h = handler();
            h->max_total_size = 5000; // a bomb is stopped while it is written
            const ZipExtractResult r = h->extract_zip(zip);
            QVERIFY(!r.success);
            QVERIFY(r.error.contains("more than 5000 bytes"));
            QVERIFY(h->temp_dir.isNull());
        }
        auto h = handler();
        h->max_total_size = 6001;
        h->max_entries = 3;
        QVERIFY(h->extract_zip(zip).success);
    }

    void missing_and_damaged_archives()
    {
        auto h = handler();
        const ZipExtractResult missing = h->extract_zip(_src + "/none.zip");
        QVERIFY(!missing.success);
        QCOMPARE(missing.error, "ZIP file not found: " + _src + "/none.zip");
        QVERIFY(h->temp_dir.isNull());

        write_file(_src + "/broken.zip", QByteArray("PK\x03\x04 this is not really an archive", 38));
        const ZipExtractResult damaged = h->extract_zip(_src + "/broken.zip");
        QVERIFY(!damaged.success);
        QVERIFY(!damaged.error.isEmpty());
        QVERIFY(h->temp_dir.isNull());

        // A truncated archive: the central directory is gone.
        QVERIFY(make_zip(_src + "/whole.zip", {{"a.xml", QByteArray(5000, 'x')}}));
        const QByteArray whole = read_all(_src + "/whole.zip");
        write_file(_src + "/cut.zip", whole.left(whole.size() / 2));
        QVERIFY(!h->extract_zip(_src + "/cut.zip").success);
    }
};

QTEST_GUILESS_MAIN(TestZipHandler)
#include "test_zip_handler.moc"

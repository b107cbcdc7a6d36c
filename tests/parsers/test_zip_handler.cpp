/*
 * Tests ZipHandler, which files XML and PDF invoices into storage folders chosen by tax ID and
 * issue month, and unpacks ZIP archives into a private temporary folder. init() gives each test a
 * fresh temporary tree. The handler() helper builds handlers over its xml and pdf roots with a
 * frozen clock, so timestamped names are predictable. Archives come from make_zip, sometimes with
 * their headers edited byte by byte. TempRoot redirects TMPDIR so leftover extraction folders can
 * be counted. The tests cover folder naming, filing without overwrites (including concurrent
 * filing), refusal of unsafe or oversized entries, Polish texts for libzip error codes and removal
 * of stale extraction folders.
 */
#include "common/test_env.h"
#include "common/test_zip.h"
#include "parsers/zip_handler.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtEndian>
#include <QtTest>

using namespace mirelund;

namespace {

using Entry = test::ZipEntry;
using test::make_zip;

using test::read_all;

void write_file(const QString& path, const QByteArray& data)
{
    // Creates missing parent folders first, so callers can name paths in folders that do not exist
    // yet; an existing file is truncated.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Every file below `root`, as paths relative to it.
QStringList files_below(const QString& root)
{
    QStringList out;
    // Hidden and system files are included, so any leftover shows; the list is sorted so it can be
    // compared directly.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Points the system temporary folder (TMPDIR) at a folder of the test while it lives.
struct TempRoot
{
    // The previous TMPDIR value is saved here and put back by the destructor, so the redirect
    // lasts only as long as this object.
    explicit TempRoot(const QString& folder) : path(folder), _saved(qgetenv("TMPDIR"))
    {
        QDir().mkpath(path);
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TempRoot() { qputenv("TMPDIR", _saved); }
    QStringList entries() const
    {
        // Lists every entry, hidden ones included, sorted by name, so an empty list means nothing
        // was left in the redirected temporary folder.
        return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    }
    QString path;

private:
    QByteArray _saved;
};

// Rewrites the uncompressed size that the archive states for `name`, in its local and central headers.
bool set_declared_size(QByteArray& zip, const QByteArray& name, quint32 size)
{
    // Counts the headers rewritten; a name stored once in a normal archive has one local and one
    // central header.
    int patched = 0;
    for (const auto& [signature, size_at, name_at] :
         {std::tuple{QByteArray("PK\x03\x04", 4), 22, 30}, std::tuple{QByteArray("PK\x01\x02", 4), 24, 46}}) {
        // Searching again from at + 1 finds every occurrence of the signature, and the name check
        // skips headers of other entries.
        for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 1)) {
            if (zip.mid(at + name_at, name.size()) != name)
                continue;
            // Only the uncompressed size changes; CRC and compressed size stay, so a reader finds
            // the mismatch only while inflating.
            qToLittleEndian<quint32>(size, zip.data() + at + size_at);
            ++patched;
        }
    }
    // True only when exactly one local and one central header were patched.
    return patched == 2;
}

// Frozen time of 2025-03-05 10:15:00; it produces the _20250305_101500 suffix expected in
// never_overwrites.
const QDateTime FIXED_NOW(QDate(2025, 3, 5), QTime(10, 15, 0));

} // namespace

class TestZipHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    QString _xml_root, _pdf_root, _src;

    // nip becomes the handler's default tax ID; the empty third argument leaves the single shared
    // root unset, and the clock is replaced so renamed copies get a fixed timestamp.
    std::unique_ptr<ZipHandler> handler(std::optional<QString> nip = std::nullopt)
    {
        auto h = std::make_unique<ZipHandler>(_xml_root, _pdf_root, QString(), std::move(nip));
        h->clock = [] { return FIXED_NOW; };
        return h;
    }

private Q_SLOTS:
    // Runs before every test function; replacing _dir deletes the previous temporary tree, so no
    // test sees another's files.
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
        // TempAppEnv gives the handler an application folder that the test can query.
        test::TempAppEnv env;
        {
            // With no arguments, XMLs go into the application folder's XMLs subfolder, both roots
            // are created at once, and temp_dir stays null until an archive is extracted.
            ZipHandler defaults;
            QCOMPARE(defaults.xml_storage_dir, env.app_folder() + "/XMLs");
            QVERIFY(defaults.pdf_storage_dir.endsWith("/Mirelund"));
            QVERIFY(QFileInfo(defaults.xml_storage_dir).isDir());
            QVERIFY(QFileInfo(defaults.pdf_storage_dir).isDir());
            QVERIFY(defaults.temp_dir.isNull());
        }
        // One storage root given: both XML and PDF roots are set to it, and storage_dir equals the
        // XML root.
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
        // Blanks around ten digits are trimmed, and the digits name the folder.
        QTest::newRow("ten digits with blanks") << std::optional<QString>(" 1234567890 ") << none << "05.03.2025"
                                                << "1234567890/202503";
        // Anything other than exactly ten digits, such as a country prefix or dashes, files under
        // _inne.
        QTest::newRow("country prefix") << std::optional<QString>("PL1234567890") << none << "05.03.2025"
                                        << "_inne/202503";
        QTest::newRow("dashes") << std::optional<QString>("123-456-78-90") << none << "05.03.2025"
                                << "_inne/202503";
        // An explicit empty tax ID is used as given rather than falling back to the handler's
        // default.
        QTest::newRow("empty tax ID beats default")
            << std::optional<QString>("") << std::optional<QString>("1111111111") << "05.03.2025"
            << "_inne/202503";
        // With no tax ID passed, the handler default applies; day and month without leading zeros
        // still parse to 202503.
        QTest::newRow("handler default") << none << std::optional<QString>("1111111111") << "5.3.2025"
                                         << "1111111111/202503";
        // No tax ID anywhere: the month folder sits directly under the XML root.
        QTest::newRow("legacy without tax ID") << none << none << "05.03.2025"
                                               << "202503";
        // Only the day.month.year form is read; an ISO date, an impossible day or no date gives
        // the unknown folder.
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
        // The PDF path is empty, so only the XML is copied and pdf_path stays unset.
        const StoredFiles stored = h->copy_to_storage(_src + "/a.xml", QString(), issue_date, nip);
        QVERIFY2(stored.success, qPrintable(stored.error));
        QCOMPARE(stored.xml_path, _xml_root + "/" + folder + "/a.xml");
        QVERIFY(!stored.pdf_path);
        QVERIFY(!QFileInfo::exists(_pdf_root + "/" + folder)); // no PDF, no PDF folder
        // Asking for the PDF folder computes the same path as the XML folder under the PDF root,
        // and creates it.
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
            // An old modification time on the source lets the test check that the stored copy
            // keeps it.
            QVERIFY(f.setFileTime(old_time, QFileDevice::FileModificationTime));
        }
        write_file(_src + "/faktura.pdf", "%PDF");
        auto h = handler(QStringLiteral("1234567890"));
        const QString folder = _xml_root + "/1234567890/202503/";

        // No tax ID argument, so the handler default 1234567890 picks the folder.
        const StoredFiles first = h->copy_to_storage(_src + "/faktura.xml", _src + "/faktura.pdf", "05.03.2025");
        QVERIFY(first.success);
        QCOMPARE(first.xml_path, folder + "faktura.xml");
        QCOMPARE(first.pdf_path, std::optional<QString>(_pdf_root + "/1234567890/202503/faktura.pdf"));
        QCOMPARE(QFileInfo(first.xml_path).lastModified(), old_time);

        write_file(_src + "/faktura.xml", "second");
        const StoredFiles second = h->copy_to_storage(_src + "/faktura.xml", QString(), "05.03.2025");
        // The name is taken, so the copy gets the frozen clock's timestamp; a third copy collides
        // with that too and adds _2.
        QCOMPARE(second.xml_path, folder + "faktura_20250305_101500.xml");
        const StoredFiles third = h->copy_to_storage(_src + "/faktura.xml", QString(), "05.03.2025");
        QCOMPARE(third.xml_path, folder + "faktura_20250305_101500_2.xml");
        // Earlier copies keep their contents; a new file never replaces an existing one.
        QCOMPARE(read_all(folder + "faktura.xml"), QByteArray("first"));
        QCOMPARE(read_all(second.xml_path), QByteArray("second"));

        // A missing source fails, and the error names the file.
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
            // Each thread files a differently filled source of 100000 bytes under the same name,
            // so any mix-up or partial copy shows in the content check.
            write_file(QStringLiteral("%1/t%2/same.xml").arg(_src).arg(i), QByteArray(100000, char('a' + i)));
        }
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        // Each call builds its own handler, so only the storage folder is shared between threads.
        const QStringList stored = QtConcurrent::blockingMapped<QStringList>(&pool, ids, [this](int i) {
            auto h = handler(QStringLiteral("1234567890"));
            return h->copy_to_storage(QStringLiteral("%1/t%2/same.xml").arg(_src).arg(i), QString(), "05.03.2025")
                .xml_path;
        });
        // Eight distinct paths: each copy got its own name despite the race.
        QCOMPARE(QSet<QString>(stored.begin(), stored.end()).size(), threads);
        for (int i = 0; i < threads; ++i)
            QCOMPARE(read_all(stored[i]), QByteArray(100000, char('a' + i)));
    }

    void extracts_xml_files()
    {
        const QString zip = _src + "/in.zip";
        // A nested entry with an upper-case .XML extension, a plain XML, a PDF and an empty folder
        // entry.
        QVERIFY(make_zip(zip, {{"faktury/a.XML", "<a/>"}, {"b.xml", "<b/>"}, {"c.pdf", "%PDF"}, {"puste/", {}}}));
        auto h = handler();
        const ZipExtractResult r = h->extract_zip(zip);
        QVERIFY2(r.success, qPrintable(r.error));
        QVERIFY(QFileInfo(h->temp_dir).fileName().startsWith("mirelund_"));
        // The extraction folder must grant no read to group or others and no write to others.
        QCOMPARE(QFileInfo(h->temp_dir).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        // Only XML files are listed, matched regardless of extension case and sorted by full path;
        // the PDF is unpacked but not listed.
        QCOMPARE(r.xml_paths, QStringList({h->temp_dir + "/b.xml", h->temp_dir + "/faktury/a.XML"}));
        QCOMPARE(read_all(h->temp_dir + "/faktury/a.XML"), QByteArray("<a/>"));
        QVERIFY(QFileInfo::exists(h->temp_dir + "/c.pdf"));
        QVERIFY(r.refused.isEmpty());

        const QString temp = h->temp_dir;
        // cleanup deletes the folder and resets temp_dir; calling it again, or on a handler that
        // never extracted, is harmless.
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
        // Each row adds one unsafe or duplicate entry beside ok/ok.xml; every one must be listed
        // as refused while extraction still succeeds.
        QTest::newRow("climbs two folders") << "../../x.xml" << false;
        QTest::newRow("climbs from inside") << "a/../../x.xml" << false;
        QTest::newRow("backslash climb") << "..\\..\\x.xml" << false;
        QTest::newRow("absolute") << "/tmp/x.xml" << false;
        QTest::newRow("drive") << "C:/x.xml" << false;
        QTest::newRow("drive backslash") << "C:\\x.xml" << false;
        // A symbolic link entry, whose stored content is its target path.
        QTest::newRow("link") << "link.xml" << true;
        // ./ok/ok.xml normalises to ok/ok.xml, which is already taken, so the second entry is
        // refused.
        QTest::newRow("duplicate after normalising") << "./ok/ok.xml" << false;
    }
    void refuses_unsafe_entries()
    {
        QFETCH(QString, name);
        QFETCH(bool, symlink);
        const QString zip = _src + "/bad.zip";
        // The second entry's data serves as the link target when it is a symlink and as file
        // content otherwise.
        QVERIFY(make_zip(zip, {{"ok/ok.xml", "<ok/>"}, {name, "/etc/passwd", symlink}}));
        auto h = handler();
        const ZipExtractResult r = h->extract_zip(zip);
        QVERIFY2(r.success, qPrintable(r.error));
        QCOMPARE(r.refused, QStringList{name});
        QCOMPARE(r.xml_paths, QStringList{h->temp_dir + "/ok/ok.xml"});
        QCOMPARE(files_below(h->temp_dir), QStringList{"ok/ok.xml"});
        QCOMPARE(read_all(h->temp_dir + "/ok/ok.xml"), QByteArray("<ok/>"));
        // Nothing was written into the test's own tree beside the source archive.
        QCOMPARE(files_below(_dir->path()), QStringList{"src/bad.zip"}); // nothing beside it
    }

    void archive_limits()
    {
        const QString zip = _src + "/big.zip";
        // Three entries with declared sizes 3000, 3000 and 1, 6001 bytes in all.
        QVERIFY(make_zip(zip, {{"a.xml", QByteArray(3000, 'a')}, {"b.xml", QByteArray(3000, 'b')}, {"c.xml", "c"}}));
        TempRoot tmp(_dir->filePath("tmp"));
        {
            auto h = handler();
            // Three entries exceed a limit of two, so extraction fails before any folder is made.
            h->max_entries = 2;
            const ZipExtractResult r = h->extract_zip(zip);
            QVERIFY(!r.success);
            QVERIFY(r.error.contains("zbyt wiele wpisów"));
            QVERIFY(h->temp_dir.isNull());
        }
        {
            auto h = handler();
            // 6001 declared bytes exceed 5000.
            h->max_total_size = 5000; // refused on the declared sizes, before anything is written
            const ZipExtractResult r = h->extract_zip(zip);
            QVERIFY(!r.success);
            QVERIFY2(r.error.contains("zajęłoby więcej niż"), qPrintable(r.error));
            QVERIFY(h->temp_dir.isNull());
            QCOMPARE(tmp.entries(), QStringList());
        }
        {
            // An XML entry larger than an invoice may be is listed and never unpacked; the rest is.
            auto h = handler();
            // a.xml and b.xml are 3000 bytes, one over the limit, so both are skipped; the 1-byte
            // c.xml is unpacked and extraction succeeds.
            h->max_xml_size = 2999;
            const ZipExtractResult r = h->extract_zip(zip);
            QVERIFY2(r.success, qPrintable(r.error));
            QCOMPARE(r.too_large, QStringList({"a.xml", "b.xml"}));
            QCOMPARE(files_below(h->temp_dir), QStringList{"c.xml"});
        }
        auto h = handler();
        // Limits equal to the archive's exact totals pass, so both limits are inclusive.
        h->max_total_size = 6001;
        h->max_entries = 3;
        QVERIFY(h->extract_zip(zip).success);
    }

    // A high-ratio archive: refused on what it declares, and stopped as soon as an entry inflates past
    // its declared size when the declaration lies.
    void high_ratio_archives_data()
    {
        QTest::addColumn<qint64>("declared"); // -1: as written
        QTest::addColumn<QString>("error");
        QTest::newRow("honest sizes") << qint64(-1) << "zajęłoby więcej niż";
        QTest::newRow("declares 1 KB") << qint64(1000) << "zawiera więcej danych, niż deklaruje";
    }
    void high_ratio_archives()
    {
        QFETCH(qint64, declared);
        QFETCH(QString, error);
        const QString zip = _src + "/bomb.zip";
        // 32 MiB of zero bytes compresses to a tiny entry, far over the 4 MiB limit set below once
        // inflated.
        QVERIFY(make_zip(zip, {{"ok.xml", "<ok/>"}, {"bomb.bin", QByteArray(32 * 1024 * 1024, '\0')}}));
        // With honest sizes the archive is refused on its declared total; declaring only 1000
        // bytes passes that check, so extraction must stop while inflating.
        if (declared >= 0) {
            QByteArray bytes = read_all(zip);
            QVERIFY(set_declared_size(bytes, "bomb.bin", quint32(declared)));
            write_file(zip, bytes);
        }
        TempRoot tmp(_dir->filePath("tmp"));
        auto h = handler();
        h->max_total_size = 4 * 1024 * 1024;
        const ZipExtractResult r = h->extract_zip(zip);
        QVERIFY(!r.success);
        QVERIFY2(r.error.contains(error), qPrintable(r.error));
        QVERIFY(h->temp_dir.isNull());
        // In both cases the partly written extraction folder is removed, so the redirected
        // temporary folder ends empty.
        QCOMPARE(tmp.entries(), QStringList()); // nothing left behind
    }

    // libzip's error codes reach the user as Polish sentences, one per code.
    void zip_errors_in_polish()
    {
        QSet<QString> seen;
        // Every libzip code from ZIP_ER_OK (0) to ZIP_ER_CANCELLED needs a message that is not the
        // unknown-code fallback and ends with a period.
        for (int code = ZIP_ER_OK; code <= ZIP_ER_CANCELLED; ++code) {
            const QString text = zip_error_message(code);
            QVERIFY2(!text.startsWith("Nieznany") && text.endsWith('.'), qPrintable(text));
            seen.insert(text);
        }
        // As many distinct texts as codes, so no two codes share a message.
        QCOMPARE(seen.size(), ZIP_ER_CANCELLED + 1);
        // An unknown code falls back to a generic sentence with the number in it.
        QCOMPARE(zip_error_message(999), QString("Nieznany błąd archiwum ZIP (kod 999)."));
    }

    // Folders of a killed import go at the next start; a running handler's folder, anything newer than
    // the start, and anything not named like ours stay.
    void stale_extraction_folders()
    {
        TempRoot tmp(_dir->filePath("tmp"));
        const QString root = tmp.path;
        // Only this real folder has a name shaped like an extraction folder; the others are a
        // link, a plain file, or folders with differently shaped suffixes.
        QVERIFY(QDir().mkpath(root + "/mirelund_Ab3dE9/sub"));
        write_file(root + "/mirelund_Ab3dE9/sub/a.xml", "<a/>");
        QVERIFY(QDir().mkpath(root + "/mirelund_other"));
        QVERIFY(QDir().mkpath(root + "/mirelund_abc"));
        QVERIFY(QDir().mkpath(root + "/elsewhere"));
        QVERIFY(QFile::link(root + "/elsewhere", root + "/mirelund_LinkZZ"));
        write_file(root + "/mirelund_File99", "x");
        const QString zip = _src + "/in.zip";
        QVERIFY(make_zip(zip, {{"a.xml", "<a/>"}}));
        // The running handler's extraction folder sits in the same root, with a .lock file beside
        // it.
        auto running = handler();
        QVERIFY(running->extract_zip(zip).success);
        QVERIFY(running->temp_dir.startsWith(root + "/mirelund_"));

        const QDateTime before_all = QDateTime::currentDateTime().addSecs(-3600);
        // A cutoff an hour in the past makes every folder too new, so none is removed.
        QCOMPARE(remove_stale_extraction_folders(before_all, root), 0); // everything is newer

        const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
        // With a cutoff an hour ahead, only mirelund_Ab3dE9 is removed; the running handler's
        // folder stays beside its lock file.
        QCOMPARE(remove_stale_extraction_folders(later, root), 1);
        QStringList expected = {"elsewhere",
                                "mirelund_File99",
                                "mirelund_LinkZZ",
                                "mirelund_abc",
                                "mirelund_other",
                                QFileInfo(running->temp_dir).fileName(),
                                QFileInfo(running->temp_dir).fileName() + ".lock"};
        expected.sort();
        QCOMPARE(tmp.entries(), expected);
        QVERIFY(QFileInfo::exists(running->temp_dir + "/a.xml"));

        // cleanup removes the folder and its .lock file, leaving only the entries not named like
        // extraction folders.
        running->cleanup(); // folder and lock go
        QCOMPARE(tmp.entries(),
                 QStringList({"elsewhere", "mirelund_File99", "mirelund_LinkZZ", "mirelund_abc", "mirelund_other"}));
    }

    void missing_and_damaged_archives()
    {
        auto h = handler();
        const ZipExtractResult missing = h->extract_zip(_src + "/none.zip");
        QVERIFY(!missing.success);
        // A missing file fails before a temporary folder is made, with an English message naming
        // the path.
        QCOMPARE(missing.error, "ZIP file not found: " + _src + "/none.zip");
        QVERIFY(h->temp_dir.isNull());

        // The file starts with a local header signature but has no central directory, and the
        // error is the Polish text for ZIP_ER_NOZIP.
        write_file(_src + "/broken.zip", QByteArrayLiteral("PK\x03\x04 this is not really an archive"));
        const ZipExtractResult damaged = h->extract_zip(_src + "/broken.zip");
        QVERIFY(!damaged.success);
        QCOMPARE(damaged.error, zip_error_message(ZIP_ER_NOZIP));
        QVERIFY(h->temp_dir.isNull());

        // A truncated archive: the central directory is gone.
        QVERIFY(make_zip(_src + "/whole.zip", {{"a.xml", QByteArray(5000, 'x')}}));
        const QByteArray whole = read_all(_src + "/whole.zip");
        // Keeping only the first half drops the central directory at the end, so opening must
        // fail.
        write_file(_src + "/cut.zip", whole.left(whole.size() / 2));
        QVERIFY(!h->extract_zip(_src + "/cut.zip").success);
    }
};

QTEST_GUILESS_MAIN(TestZipHandler)
#include "test_zip_handler.moc"

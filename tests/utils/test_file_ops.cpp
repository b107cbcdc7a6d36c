/*
 * Tests for the copy helpers in file_ops. Sources get a fixed modification time from old_file, so
 * a time carried over to the target differs from the moment of copying. The tests cover copying
 * that keeps content and time and never replaces an existing target, exclusive copying into a
 * folder under a timestamped name, and carrying only the time over to an existing file.
 */
#include "common/test_env.h"
#include "utils/file_ops.h"

#include <QtTest>

using namespace mirelund;

namespace {
const QDateTime OLD_TIME = QDateTime::fromString("2024-03-05T10:20:30", Qt::ISODate);

// If the file cannot be opened, its time stays current and the later time comparisons fail.
QString old_file(const QString& path, const QByteArray& content)
{
    test::touch_file(path, content);
    QFile f(path);
    if (f.open(QIODevice::ReadWrite))
        f.setFileTime(OLD_TIME, QFileDevice::FileModificationTime);
    return path;
}

// Returns an empty array when the file cannot be read.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestFileOps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copy_keeps_content_and_time_never_replaces()
    {
        QTemporaryDir dir;
        const QString source = old_file(dir.filePath("a.pdf"), "source");
        const QString target = dir.filePath("b.pdf");
        QVERIFY(copy_file_keeping_time(source, target));
        QCOMPARE(read(target), QByteArray("source"));
        QCOMPARE(QFileInfo(target).lastModified(), OLD_TIME);

        test::touch_file(dir.filePath("taken.pdf"), "mine");
        QString error;
        // An existing target is refused with "Cannot write" and keeps its own content.
        QVERIFY(!copy_file_keeping_time(source, dir.filePath("taken.pdf"), &error));
        QVERIFY(error.startsWith("Cannot write"));
        QCOMPARE(read(dir.filePath("taken.pdf")), QByteArray("mine"));
        // A missing source gives "Cannot read" and creates no target.
        QVERIFY(!copy_file_keeping_time(dir.filePath("missing.pdf"), dir.filePath("c.pdf"), &error));
        QVERIFY(error.startsWith("Cannot read"));
        QVERIFY(!QFile::exists(dir.filePath("c.pdf")));
    }

    void exclusive_copy_takes_the_next_free_name()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("out"));
        const QString source = old_file(dir.filePath("a.pdf"), "new");
        test::touch_file(dir.filePath("out/a.pdf"), "old");
        const QDateTime when = QDateTime::fromString("2026-01-02T03:04:05", Qt::ISODate);
        QString error;
        const QString copied = copy_file_exclusive(source, dir.filePath("out"), when, &error);
        // When the name is taken, the copy gets the base name, an underscore, `when` as
        // yyyyMMdd_HHmmss, and then the extension, while the file already there keeps its content.
        QCOMPARE(copied, dir.filePath("out/a_20260102_030405.pdf"));
        QCOMPARE(read(copied), QByteArray("new"));
        QCOMPARE(read(dir.filePath("out/a.pdf")), QByteArray("old"));
        QCOMPARE(QFileInfo(copied).lastModified(), OLD_TIME);
        // A missing folder gives an empty path and "Cannot write".
        QVERIFY(copy_file_exclusive(source, dir.filePath("no/such/folder"), when, &error).isEmpty());
        QVERIFY(error.startsWith("Cannot write"));
    }

    void time_taken_over_by_an_existing_file()
    {
        QTemporaryDir dir;
        const QString source = old_file(dir.filePath("a"), "x");
        const QString target = dir.filePath("b");
        test::touch_file(target, "y");
        // Only the time is carried over, not the content, and a missing source makes the call
        // return false.
        QVERIFY(keep_modification_time(source, target));
        QCOMPARE(QFileInfo(target).lastModified(), OLD_TIME);
        QCOMPARE(read(target), QByteArray("y"));
        QVERIFY(!keep_modification_time(dir.filePath("missing"), target));
    }
};

QTEST_GUILESS_MAIN(TestFileOps)
#include "test_file_ops.moc"

/*
 * Checks check_file_to_open, which decides whether a path may be handed out for opening, given a
 * list of root folders and allowed extensions. Every row builds the same tree in a fresh temporary
 * folder, including two symbolic links. It then compares three things: the refusal kind, the
 * canonical path (filled only on acceptance and empty otherwise), and whether open_refusal_text
 * returns text.
 */
#include "common/test_env.h"
#include "utils/open_guard.h"

#include <QtTest>

using namespace mirelund;

class TestOpenGuard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Only a regular file of the expected type whose real location lies inside a root is handed out.
    void refusals_data()
    {
        QTest::addColumn<QString>("path"); // relative to the temporary folder
        QTest::addColumn<int>("refusal");
        QTest::newRow("pdf in a month folder") << "PDF/5265877635/202603/a.pdf" << int(OpenRefusal::none);
        // The extension match ignores case.
        QTest::newRow("upper-case extension") << "PDF/5265877635/202603/b.PDF" << int(OpenRefusal::none);
        QTest::newRow("outside every root") << "elsewhere/c.pdf" << int(OpenRefusal::outside_roots);
        // A plain prefix test on the string would let PDF2 pass as inside PDF, so the root has to
        // match as a whole folder.
        QTest::newRow("sibling with the root as prefix") << "PDF2/d.pdf" << int(OpenRefusal::outside_roots);
        // The dot-dot segments resolve to a file outside, so the check goes by the resolved
        // location and not by the spelled prefix.
        QTest::newRow("climbing out of the root")
            << "PDF/5265877635/../../elsewhere/c.pdf" << int(OpenRefusal::outside_roots);
        // Links are followed. The target's real place decides, and the link named .pdf below is
        // judged by the script it points to.
        QTest::newRow("link inside pointing outside") << "PDF/link.pdf" << int(OpenRefusal::outside_roots);
        QTest::newRow("link named pdf to a script") << "PDF/script_link.pdf" << int(OpenRefusal::wrong_type);
        QTest::newRow("script inside the root") << "PDF/run.sh" << int(OpenRefusal::wrong_type);
        QTest::newRow("folder named like a pdf") << "PDF/folder.pdf" << int(OpenRefusal::not_regular);
        QTest::newRow("missing file") << "PDF/none.pdf" << int(OpenRefusal::missing);
        // An empty path counts as missing rather than outside.
        QTest::newRow("empty path") << "" << int(OpenRefusal::missing);
    }
    void refusals()
    {
        QFETCH(QString, path);
        QFETCH(int, refusal);
        QTemporaryDir dir;
        const QString root = dir.path() + "/PDF";
        test::touch_file(root + "/5265877635/202603/a.pdf");
        test::touch_file(root + "/5265877635/202603/b.PDF");
        test::touch_file(dir.path() + "/elsewhere/c.pdf");
        test::touch_file(dir.path() + "/PDF2/d.pdf");
        test::touch_file(root + "/run.sh");
        QDir().mkpath(root + "/folder.pdf");
        QVERIFY(QFile::link(dir.path() + "/elsewhere/c.pdf", root + "/link.pdf"));
        QVERIFY(QFile::link(root + "/run.sh", root + "/script_link.pdf"));

        // An empty row stays a null string instead of turning into the temporary folder itself.
        const QString full = path.isEmpty() ? QString() : dir.path() + "/" + path;
        const OpenCheck check = check_file_to_open(full, {root}, {".pdf"});
        QCOMPARE(int(check.refusal), refusal);
        if (check.ok())
            QCOMPARE(check.canonical_path, QFileInfo(full).canonicalFilePath());
        else
            QVERIFY(check.canonical_path.isEmpty());
        // The refusal text is empty exactly when the check passed.
        QCOMPARE(open_refusal_text(check.refusal, full).isEmpty(), check.ok());
    }
};

QTEST_GUILESS_MAIN(TestOpenGuard)
#include "test_open_guard.moc"

// Whatever faces fontconfig hands out for a family, the PDF keeps the text as text: CFF-flavoured OpenType and
// TrueType faces alike are embedded as subsets, read back letter for letter and look as the painter draws them.
#include "common/pdf_readback.h"
#include "parsers/pdf/layout_engine.h"

#include <QFontDatabase>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::pdf;

namespace {

double worst_block_difference(const QImage& a, const QImage& b, int block)
{
    const std::vector<double> ma = test::block_means(a, block), mb = test::block_means(b, block);
    if (ma.size() != mb.size())
        return 255;
    double worst = 0;
    for (size_t i = 0; i < ma.size(); ++i)
        worst = std::max(worst, std::abs(ma[i] - mb[i]));
    return worst;
}

} // namespace

class TestSubstituteFonts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void faces_stay_text_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<QString>("font_row"); // pdffonts: name, type, encoding, embedded, subset, ToUnicode
        QTest::addColumn<int>("qt_block");     // Qt Pdf draws a standard face with its own outlines: compare words
        const QString otf = "/usr/share/fonts/opentype/urw-base35/", t1 = "/usr/share/fonts/type1/urw-base35/";
        const QString dejavu = "/usr/share/fonts/truetype/dejavu/";
        const QString embedded = "\\s+Identity-H\\s+yes\\s+yes\\s+yes";
        QTest::newRow("CFF OpenType") << otf + "NimbusSans-Regular.otf" << false << false
                                      << "^[A-Z]{6}\\+NimbusSans-Regular\\s+CID Type 0C" + embedded << 8;
        QTest::newRow("CFF OpenType bold italic") << otf + "NimbusSans-BoldItalic.otf" << true << true
                                                  << "^[A-Z]{6}\\+NimbusSans-BoldItalic\\s+CID Type 0C" + embedded << 8;
        QTest::newRow("TrueType") << dejavu + "DejaVuSans.ttf" << false << false
                                  << "^[A-Z]{6}\\+DejaVuSans\\s+CID TrueType" + embedded << 8;
        QTest::newRow("TrueType bold") << dejavu + "DejaVuSans-Bold.ttf" << true << false
                                       << "^[A-Z]{6}\\+DejaVuSans-Bold\\s+CID TrueType" + embedded << 8;
        // Nothing to embed: the standard face of the same weight and slant.
        QTest::newRow("Type 1") << t1 + "NimbusSans-Regular.t1" << false << false
                                << "^Helvetica\\s+Type 1\\s+Custom\\s+no\\s+no\\s+no" << 24;
        QTest::newRow("Type 1 bold italic") << t1 + "NimbusSans-BoldItalic.t1" << true << true
                                            << "^Helvetica-BoldOblique\\s+Type 1\\s+Custom\\s+no\\s+no\\s+no" << 24;
    }

    void faces_stay_text()
    {
        QFETCH(QString, file);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QFETCH(QString, font_row);
        QFETCH(int, qt_block);
        QVERIFY2(QFileInfo::exists(file), qPrintable(file + " is missing: scripts/setup-deps.sh installs it"));
        const int id = QFontDatabase::addApplicationFont(file);
        QVERIFY(id >= 0);
        const QString family = QFontDatabase::applicationFontFamilies(id).value(0);
        register_face("Substitute", family, bold, italic);

        ParagraphStyle style;
        style.font_name = "Substitute";
        style.font_size = 14;
        style.leading = 18;
        const QString text = QString::fromUtf8("Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ fiołek 1 234,56 zł");
        FlowDocument doc(PageSetup{QPageSize(QSizeF(300, 120), QPageSize::Point), QMarginsF(10, 10, 10, 10)});
        QVERIFY(doc.build({Paragraph::literal(text, style)}));
        const QByteArray pdf = doc.to_pdf();

        const QString check = test::run_pdf_tool("qpdf", {"--check"}, pdf);
        QVERIFY2(check.contains("No syntax or stream encoding errors found"), qPrintable(check));
        const QString read = test::pdf_text(pdf).simplified();
        QVERIFY2(read.contains(text), qPrintable(read));

        const QStringList fonts = test::run_pdf_tool("pdffonts", {}, pdf).split('\n', Qt::SkipEmptyParts).mid(2);
        QCOMPARE(fonts.size(), 1);
        // name, type, encoding, embedded, subset, ToUnicode
        QVERIFY2(QRegularExpression(font_row).match(fonts[0]).hasMatch(), qPrintable(fonts[0]));
        QVERIFY2(pdf.size() < 12000, qPrintable(QString::number(pdf.size()))); // a subset, not the whole face

        // The embedded glyphs are the ones laid out: both viewers draw what the painter draws.
        const QImage painter = doc.render_page(0, 144);
        QVERIFY2(worst_block_difference(test::poppler_page_image(pdf, 0, 144), painter, 8) < 64,
                 "poppler draws other glyphs");
        const double qt_difference = worst_block_difference(test::pdf_page_image(pdf, 0, 144), painter, qt_block);
        QVERIFY2(qt_difference < 64, qPrintable(QString("Qt Pdf draws other glyphs (%1)").arg(qt_difference)));

        // A letter that the face's font in the file cannot show is drawn as a shape; the rest stays text.
        FlowDocument czech(PageSetup{QPageSize(QSizeF(300, 60), QPageSize::Point), QMarginsF(10, 10, 10, 10)});
        QVERIFY(czech.build({Paragraph::literal(QString::fromUtf8("Dvořák"), style)}));
        QString czech_text = test::pdf_text(czech.to_pdf()).simplified();
        QVERIFY2(czech_text == QString::fromUtf8("Dvořák") || czech_text.remove(' ') == QString::fromUtf8("Dvoák"),
                 qPrintable(czech_text));
        QFontDatabase::removeApplicationFont(id);
    }
};

QTEST_MAIN(TestSubstituteFonts)
#include "test_substitute_fonts.moc"

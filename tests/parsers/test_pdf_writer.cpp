/*
 * Checks the PDF writer end to end. A fixed story is laid out in a FlowDocument: styled Polish
 * paragraphs with inline markup, a rule, a two-column table, three images and a page break. Its
 * bytes are checked with qpdf, pdffonts and pdfimages, read back as text and rasterised for
 * comparison with the painter's own rendering. A separate test subsets Roboto and has a fontTools
 * script compare each glyph's outline and advance. initTestCase must load the Roboto layout into
 * the shared styles and page setup before any document is built.
 */
#include "common/pdf_readback.h"
#include "common/roboto_layout.h"
#include "parsers/pdf/layout_engine.h"
#include "parsers/pdf/pdf_styles.h"
#include "parsers/pdf/truetype_font.h"

#include <QPainter>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::pdf;
using namespace mirelund::test;

namespace {

// With alpha, the background is transparent and the ellipse is drawn at alpha 160, so only this
// variant needs a soft mask; the opaque one is white and fully covered.
QImage sample_image(QImage::Format format, bool with_alpha)
{
    QImage img(48, 32, format);
    img.fill(with_alpha ? Qt::transparent : Qt::white);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#1565c0"));
    p.drawRect(0, 0, 24, 16);
    p.setBrush(QColor(200, 30, 30, with_alpha ? 160 : 255));
    p.drawEllipse(QRect(20, 8, 24, 20));
    p.end();
    return img;
}

QImage checkerboard()
{
    // One bit per pixel with squares three pixels wide, so seven squares per side; index 1 is
    // black and index 0 white.
    QImage img(21, 21, QImage::Format_Mono);
    img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)}); // as the QR code is drawn
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            img.setPixel(x, y, ((x / 3 + y / 3) % 2) ? 1 : 0);
    return img;
}

// Returns stderr when the script fails or runs past 60 seconds and stdout otherwise, so callers
// compare with an expected word and print whatever came back.
QString run_python(const char* script, const QStringList& args)
{
    QProcess p;
    p.start("/usr/bin/python3", QStringList{"-c", QString::fromUtf8(script)} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestPdfWriter : public QObject
{
    Q_OBJECT

private:
    // Filled once in initTestCase and shared by every test.
    PdfStyles _styles;
    PageSetup _setup;

    // Each call builds new flowables, so every test lays out objects of its own.
    std::vector<FlowablePtr> story() const
    {
        const PdfTemplateConfig tpl;
        std::vector<std::vector<CellContent>> rows;
        for (const char* cells : {"Lp.|Nazwa", "1|ĄĆĘŁŃÓŚŹŻ", "2|żółty fiołek"}) {
            std::vector<CellContent> row;
            for (const QString& c : QString::fromUtf8(cells).split('|'))
                row.push_back({Paragraph::literal(c, _styles[rows.empty() ? "table_header" : "table_cell"])});
            rows.push_back(row);
        }
        return {
            std::make_shared<Paragraph>(QString::fromUtf8("Zażółć <b>gęślą</b> <i>jaźń</i> <font color=\"#c00000\">"
                                                          "konfiguracja fluoru</font>"),
                                        _styles["party_text"]),
            _hr(&tpl),
            std::make_shared<Table>(rows, std::vector<double>{40, 200}, grid_table_style(tpl), 1),
            std::make_shared<ImageFlowable>(sample_image(QImage::Format_RGB32, false), 96, 64),
            std::make_shared<ImageFlowable>(sample_image(QImage::Format_ARGB32, true), 96, 64, HAlign::Right),
            std::make_shared<ImageFlowable>(checkerboard(), 84, 84, HAlign::Center),
            std::make_shared<PageBreak>(),
            std::make_shared<Paragraph>("Druga strona", _styles["title"]),
        };
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(load_roboto_layout(_styles, _setup)); }

    // A clean file whose text reads back letter for letter from embedded, tagged subsets.
    void valid_and_searchable()
    {
        // Two pages come from the explicit page break before "Druga strona".
        FlowDocument doc(_setup);
        QVERIFY(doc.build(story()));
        QCOMPARE(doc.page_count(), 2);
        const QByteArray pdf = doc.to_pdf();

        const QString check = run_pdf_tool("qpdf", {"--check"}, pdf);
        QVERIFY2(check.contains("No syntax or stream encoding errors found"), qPrintable(check));
        QCOMPARE(pdf_page_count(pdf), 2);

        const QString text = pdf_text(pdf);
        for (const char* expected :
             {"Zażółć gęślą jaźń konfiguracja fluoru", "ĄĆĘŁŃÓŚŹŻ", "żółty fiołek", "Druga strona"})
            QVERIFY2(text.contains(QString::fromUtf8(expected)), qPrintable(text));
        // Text extracted from the page must hold the plain letters, not the single ligature
        // characters U+FB01 or U+FB02.
        QVERIFY(!text.contains(QChar(0xFB01)) && !text.contains(QChar(0xFB02)));

        const QString fonts = run_pdf_tool("pdffonts", {}, pdf);
        int roboto = 0;
        for (const QString& line : fonts.split('\n')) {
            if (!line.contains("Roboto"))
                continue;
            ++roboto;
            // name, type, encoding, embedded, subset, ToUnicode
            static const QRegularExpression row(
                "^[A-Z]{6}\\+Roboto\\S*\\s+CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes");
            QVERIFY2(row.match(line).hasMatch(), qPrintable(line));
        }
        // Exactly three Roboto fonts appear: the faces of the regular, bold and italic text are
        // each embedded once.
        QCOMPARE(roboto, 3); // regular, bold and italic, each embedded once
        // A size limit of 60000 bytes shows that subsets, not whole font files, were embedded.
        QVERIFY2(pdf.size() < 60000, qPrintable(QString::number(pdf.size())));

        const QString images = run_pdf_tool("pdfimages", {"-list"}, pdf);
        // All three images are on page 1, and just one soft mask comes from the translucent image.
        QCOMPARE(images.count(QRegularExpression("\\n\\s+1\\s+\\d+\\s+image ")), 3);
        QCOMPARE(images.count(QRegularExpression("\\n\\s+1\\s+\\d+\\s+smask ")), 1);
    }

    // The PDF, rasterised by a viewer, shows what the painter draws on a picture of the same page.
    void looks_like_the_picture()
    {
        FlowDocument doc(_setup);
        QVERIFY(doc.build(story()));
        const QByteArray pdf = doc.to_pdf();
        for (int page = 0; page < 2; ++page) {
            // Both renderings are reduced to mean values over 6-pixel blocks at 72 dpi; the
            // biggest block difference must stay under 64, and its block is named if it does not.
            const std::vector<double> viewer = block_means(pdf_page_image(pdf, page, 72), 6);
            const std::vector<double> painter = block_means(doc.render_page(page, 72), 6);
            QCOMPARE(viewer.size(), painter.size());
            double worst = 0;
            size_t where = 0;
            for (size_t i = 0; i < viewer.size(); ++i)
                if (std::abs(viewer[i] - painter[i]) > worst) {
                    worst = std::abs(viewer[i] - painter[i]);
                    where = i;
                }
            QVERIFY2(worst < 64,
                     qPrintable(QString("page %1, block %2 differs by %3").arg(page).arg(where).arg(worst)));
        }
    }

    // A subset renumbers the glyphs, brings the components of composite glyphs along and keeps every outline
    // and advance as it was.
    void subset_keeps_glyphs()
    {
        const QString path = QDir(_find_fonts_dir()).filePath("Roboto-Regular.ttf");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        const auto font = TrueTypeFont::parse(data);
        QVERIFY(font);
        const QByteArray cmap = font->table("cmap");
        const auto records = cmap_records(cmap);
        QVERIFY(records);
        std::optional<std::map<quint32, quint16>> map;
        // Of the platform 3, encoding 1 subtables, the last one found wins; without one the test
        // stops.
        for (const CmapRecord& r : *records)
            if (r.platform == 3 && r.encoding == 1)
                map = read_cmap_subtable(cmap, r.offset);
        QVERIFY(map);
        // Glyph 0 must come first: a list without it is refused at the end of this test.
        std::vector<quint16> glyphs{0};
        // "fi" adds both letters, and duplicates are skipped because the same glyph can map from
        // more than one character.
        for (char32_t c : QString::fromUtf8("ĄąŁłŻżÓófi A").toUcs4())
            if (std::find(glyphs.begin(), glyphs.end(), map->at(c)) == glyphs.end())
                glyphs.push_back(map->at(c));
        const size_t asked = glyphs.size();
        QString error;
        // Subsetting appends the components of composite glyphs to the list it is given, so
        // afterwards the list is longer than before and gives the new glyph order.
        const auto program = font->subset(glyphs, &error);
        QVERIFY2(program, qPrintable(error));
        QVERIFY(glyphs.size() > asked); // the accented letters are composites

        QTemporaryFile original(QDir::tempPath() + "/orig_XXXXXX.ttf"), sub(QDir::tempPath() + "/sub_XXXXXX.ttf");
        QVERIFY(original.open() && sub.open());
        original.write(data);
        original.flush();
        sub.write(*program);
        sub.flush();
        QStringList ids;
        for (quint16 g : glyphs)
            ids << QString::number(g);
        // The subset must hold exactly the listed glyphs, and its glyph n must have the
        // coordinates, end points and advance of original glyph ids[n]; checkChecksums=2 makes
        // fontTools raise on a bad table checksum.
        const char* script = "import sys\n"
                             "from fontTools.ttLib import TTFont\n"
                             "orig = TTFont(sys.argv[1])\n"
                             "sub = TTFont(sys.argv[2], checkChecksums=2)\n"
                             "ids = [int(x) for x in sys.argv[3].split(',')]\n"
                             "assert len(sub.getGlyphOrder()) == len(ids), 'glyph count'\n"
                             "og, sg = orig['glyf'], sub['glyf']\n"
                             "for new, old in enumerate(ids):\n"
                             "    on, sn = orig.getGlyphOrder()[old], sub.getGlyphOrder()[new]\n"
                             "    oc, oe, _ = og[on].getCoordinates(og)\n"
                             "    sc, se, _ = sg[sn].getCoordinates(sg)\n"
                             "    assert list(oc) == list(sc) and list(oe) == list(se), 'outline of %d' % old\n"
                             "    assert orig['hmtx'][on] == sub['hmtx'][sn], 'metrics of %d' % old\n"
                             "print('same')\n";
        const QString out = run_python(script, {original.fileName(), sub.fileName(), ids.join(',')});
        QVERIFY2(out.trimmed() == "same", qPrintable(out));

        // A glyph id beyond the font is refused, and so is a list that lacks glyph 0.
        std::vector<quint16> bad{0, 60000};
        QVERIFY(!font->subset(bad, &error));
        std::vector<quint16> no_notdef{5};
        QVERIFY(!font->subset(no_notdef, &error));
    }
};

QTEST_MAIN(TestPdfWriter)
#include "test_pdf_writer.moc"

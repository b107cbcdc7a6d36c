/*
 * Tests _fix_pdf_font_cmaps on embedded TrueType fonts. Helpers read each font program with qpdf,
 * picking streams that carry /Length1. They list the font's cmap subtables through fontTools in a
 * python3 child process, and they build a copy of the fixture whose font bytes are not a font. The
 * repair test checks that the output opens without qpdf warnings and that a 3,1 format-4 subtable
 * is added with the same mapping as the original 1,0 format-6 one. It also checks the whole-font
 * checksum and that a second run changes nothing. Other tests round-trip format 4 and require
 * unchanged bytes back for inputs that need no repair.
 */
#include "common/pdf_readback.h"
#include "common/test_env.h"
#include "parsers/pdf/font_repair.h"
#include "parsers/pdf/layout_engine.h"
#include "parsers/pdf/pdf_styles.h"
#include "parsers/pdf/truetype_font.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <QtEndian>
#include <QtTest>

using namespace mirelund;

namespace {

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct FontStream
{
    QByteArray program; // decoded
    QStringList keys;   // of the stream dictionary
};

// Every embedded TrueType program of a PDF, read with qpdf; throws (failing the test) on a damaged file.
std::vector<FontStream> font_streams(const QByteArray& pdf, bool* clean)
{
    // Suppressing warnings only stops qpdf from printing them; anyWarnings still reports them, and
    // that is what sets clean.
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("t", pdf.constData(), pdf.size());
    std::vector<FontStream> out;
    for (QPDFObjectHandle& obj : doc.getAllObjects()) {
        // Only streams with /Length1 are taken, the key carried by embedded TrueType programs.
        if (!obj.isStream() || !obj.getDict().hasKey("/Length1"))
            continue;
        // qpdf_dl_generalized decodes filters such as Flate, so program holds the raw font bytes.
        const auto data = obj.getStreamData(qpdf_dl_generalized);
        FontStream fs{QByteArray(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), {}};
        for (const std::string& k : obj.getDict().getKeys())
            fs.keys << QString::fromStdString(k);
        // The keys are sorted so the comparison with an expected list does not depend on
        // dictionary order.
        fs.keys.sort();
        out.push_back(fs);
    }
    *clean = !doc.anyWarnings();
    return out;
}

// The font's cmap subtables as fontTools reads them (checksums verified): "platform,encoding,format:[(code, glyph
// id)]".
QStringList fonttools_cmaps(const QByteArray& program)
{
    QTemporaryFile f(QDir::tempPath() + "/font_XXXXXX.ttf");
    if (!f.open())
        return {};
    f.write(program);
    f.flush();
    const char* script = R"PY(
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1], checkChecksums=2)
font.ensureDecompiled()
for t in font['cmap'].tables:
    print('%d,%d,%d:%s' % (t.platformID, t.platEncID, t.format, sorted((c, font.getGlyphID(g)) for c, g in t.cmap.items())))
)PY";
    QProcess p;
    // Needs python3 with fontTools. On failure stderr comes back as a single entry, so a size
    // check fails and shows the error.
    p.start("/usr/bin/python3", {"-c", script, f.fileName()});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The fixture with its font program replaced by compressed bytes that are no font.
QByteArray with_damaged_font(const QByteArray& pdf)
{
    QPDF doc;
    doc.processMemoryFile("t", pdf.constData(), pdf.size());
    // sizeof garbage - 1 drops only the terminating NUL. The embedded zero bytes are kept because
    // the length is passed explicitly.
    static constexpr char garbage[] = "\0\1\0\0garbage that is not a font";
    for (QPDFObjectHandle& obj : doc.getAllObjects())
        if (obj.isStream() && obj.getDict().hasKey("/Length1"))
            obj.replaceStreamData(std::string(garbage, sizeof garbage - 1), QPDFObjectHandle::newNull(),
                                  QPDFObjectHandle::newNull());
    QPDFWriter w(doc);
    w.setOutputMemory();
    w.write();
    const auto b = w.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

} // namespace

class TestFontRepair : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void repairs_macintosh_only_font()
    {
        const QByteArray input = read_file(test::test_data("pdf/mac_cmap_font.pdf"));
        QVERIFY(!input.isEmpty());
        bool clean = false;
        const auto before = font_streams(input, &clean);
        QCOMPARE(before.size(), size_t(1));
        // Before the repair, fontTools finds exactly one cmap subtable.
        QCOMPARE(fonttools_cmaps(before[0].program).size(), 1);

        const QByteArray output = _fix_pdf_font_cmaps(input);
        QVERIFY(output != input);
        const auto after = font_streams(output, &clean);
        QVERIFY(clean); // opens without recovery: offsets and cross-reference table agree
        QCOMPARE(after.size(), size_t(1));
        // The rewritten stream dictionary holds exactly these three keys.
        QCOMPARE(after[0].keys, QStringList({"/Filter", "/Length", "/Length1"}));

        // fontTools: checksums verified, two subtables with the same mapping.
        const QStringList cmaps = fonttools_cmaps(after[0].program);
        QCOMPARE(cmaps.size(), 2);
        QVERIFY2(cmaps[0].startsWith("1,0,6:"), qPrintable(cmaps.join('\n')));
        QVERIFY2(cmaps[1].startsWith("3,1,4:"), qPrintable(cmaps.join('\n')));
        // mid(6) strips the six-character "1,0,6:" and "3,1,4:" prefixes, so only the
        // code-to-glyph lists are compared.
        QCOMPARE(cmaps[0].mid(6), cmaps[1].mid(6));
        // The Macintosh subtable reads the same as before the repair.
        QCOMPARE(cmaps[0], fonttools_cmaps(before[0].program).value(0));

        // The whole font sums to the magic number once checkSumAdjustment is in.
        const QByteArray font = after[0].program;
        quint32 sum = 0;
        // Pads to a multiple of 4. For example, size 1001 gets 3 zero bytes, and size 1000 gets (4
        // - 0) % 4 = 0.
        QByteArray padded = font + QByteArray((4 - font.size() % 4) % 4, '\0');
        for (qsizetype i = 0; i < padded.size(); i += 4)
            sum += qFromBigEndian<quint32>(padded.constData() + i);
        QCOMPARE(sum, 0xB1B0AFBAu);

        // Text still extracts and the page still renders.
        QCOMPARE(test::pdf_text(output).trimmed(), QString::fromUtf8("Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ"));
        QVERIFY(!test::pdf_page_image(output, 0, 50).isNull());

        // A repaired file needs nothing more.
        QCOMPARE(_fix_pdf_font_cmaps(output), output);
    }

    void format4_round_trip_data()
    {
        QTest::addColumn<QList<int>>("pairs"); // code, glyph, code, glyph...
        QTest::newRow("consecutive glyphs") << QList<int>{32, 1, 33, 2, 34, 3};
        QTest::newRow("scattered glyphs") << QList<int>{32, 7, 33, 2, 34, 9, 40, 1};
        QTest::newRow("single code") << QList<int>{65, 3};
        // Codes above 0xFF, up to 0xFFFE, still within format 4's 16-bit code range.
        QTest::newRow("wide codes") << QList<int>{0x105, 4, 0x106, 5, 0xFFFE, 6};
    }
    void format4_round_trip()
    {
        QFETCH(QList<int>, pairs);
        std::map<quint32, quint16> map;
        for (int i = 0; i < pairs.size(); i += 2)
            map[pairs[i]] = static_cast<quint16>(pairs[i + 1]);
        const QByteArray sub = build_cmap_format4(map);
        // A 12-byte prefix is placed before the subtable so it starts at offset 12, the offset
        // read_cmap_subtable is given.
        QByteArray cmap("\0\0\0\1\0\3\0\1\0\0\0\x0c", 12);
        cmap += sub;
        const auto read = read_cmap_subtable(cmap, 12);
        QVERIFY(read);
        // The read map must equal the input map exactly, with no extra or missing codes.
        QVERIFY(*read == map);
    }

    // Nothing to repair, or nothing safe to do: the very same bytes come back.
    void unchanged_inputs()
    {
        const auto styles = _get_styles(nullptr);
        pdf::FlowDocument doc(*invoice_page_setup(PdfTemplateConfig()));
        QVERIFY(doc.build(
            {std::make_shared<pdf::Paragraph>(QString::fromUtf8("Łódź <b>żółw</b>"), (*styles)["party_text"])}));
        const QByteArray own_pdf = doc.to_pdf();
        QCOMPARE(_fix_pdf_font_cmaps(own_pdf), own_pdf); // our CID fonts carry no cmap

        const QByteArray fixture = read_file(test::test_data("pdf/mac_cmap_font.pdf"));
        // Empty input, non-PDF text, a truncated fixture and a fixture whose font is not a font
        // must each come back unchanged.
        const QList<QByteArray> inputs = {QByteArray(), QByteArray("not a pdf at all"),
                                          fixture.left(fixture.size() / 2), with_damaged_font(fixture)};
        for (const QByteArray& in : inputs)
            QCOMPARE(_fix_pdf_font_cmaps(in), in);
    }
};

QTEST_MAIN(TestFontRepair)
#include "test_font_repair.moc"

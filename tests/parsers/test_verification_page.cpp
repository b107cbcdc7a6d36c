#include "common/pdf_readback.h"
#include "common/test_env.h"
#include "parsers/pdf/verification_page.h"

#include <QtTest>

using namespace mirelund;

namespace {

QString write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes);
    return path;
}

// What zbarimg decodes from a picture; empty when it finds no code.
QString decode_qr(const QImage& image, const QString& dir)
{
    const QString png = dir + "/scan.png";
    if (!image.save(png))
        return {};
    QProcess p;
    p.start("zbarimg", {"--raw", "-q", png});
    if (!p.waitForFinished(60000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestVerificationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void link_rules_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("nip");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("expected_tail"); // after the base address
        // SHA-256 of "abc", Base64URL without padding.
        QTest::newRow("plain") << QByteArray("abc") << "1234567890"
                               << "01.02.2026"
                               << "/invoice/1234567890/01-02-2026/ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0";
        // The published SHA-256 test vector of a million "a": many blocks, as a large invoice has.
        QTest::newRow("a million bytes")
            << QByteArray(1000000, 'a') << "1234567890"
            << "01.02.2026"
            << "/invoice/1234567890/01-02-2026/zcduXJkU-5KBocfihNc-Z_GAmkiklyAOBG05zMcRLNA";
        QTest::newRow("empty date keeps its slashes")
            << QByteArray("abc") << "1234567890"
            << ""
            << "/invoice/1234567890//ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0";
        QTest::newRow("empty nip") << QByteArray("abc") << ""
                                   << "5.1.2025"
                                   << "/invoice//5-1-2025/ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0";
    }
    void link_rules()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, nip);
        QFETCH(QString, date);
        QFETCH(QString, expected_tail);
        QCOMPARE(build_kod_i_link(xml, nip, date), QString(KSEF_QR_BASE_URL) + expected_tail);
        QCOMPARE(build_kod_i_link(xml, nip, date, "http://127.0.0.1:9/"), "http://127.0.0.1:9" + expected_tail);
    }

    // The hash is over the exact bytes: any change, a BOM or a line end included, gives another link.
    void hash_follows_exact_bytes()
    {
        QFile source(test::shared_fixture("invoices/fa3/FA3_example_1.xml"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray xml = source.readAll();
        QTemporaryDir dir;
        const QString a = write_file(dir.filePath("a.xml"), xml);
        const QrImage first = _generate_qr_image(a, "1111111111", "01.02.2026");
        QVERIFY(first.success);
        QCOMPARE(_generate_qr_image(a, "1111111111", "01.02.2026").url, first.url);
        const QString hash = first.url.section('/', -1);
        QCOMPARE(hash.size(), 43);
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(hash).hasMatch());
        for (const QByteArray& changed :
             {xml + " ", QByteArray("\xEF\xBB\xBF") + xml, QByteArray(xml).replace("\n", "\r\n")}) {
            const QString path = write_file(dir.filePath("b.xml"), changed);
            QVERIFY(_generate_qr_image(path, "1111111111", "01.02.2026").url != first.url);
        }
        const QrImage missing = _generate_qr_image(dir.filePath("none.xml"), "1", "1.1.2025");
        QVERIFY(!missing.success);
        QVERIFY(!missing.error.isEmpty());
    }

    void qr_image_geometry()
    {
        const QString link = build_kod_i_link("x", "1234567890", "01.02.2026");
        QVERIFY(link.size() >= 85 && link.size() <= 106);
        const QImage img = QImage::fromData(render_qr_png(link));
        QCOMPARE(img.size(), QSize(360, 360)); // version 6: (41 + 2 * 2) modules of 8 pixels
        QCOMPARE(QColor(img.pixel(0, 0)), QColor(Qt::white));
        QCOMPARE(QColor(img.pixel(16, 16)), QColor(Qt::black)); // finder pattern after the 2-module quiet zone
    }

    // The smallest version at level M, the level raised to Q or H where the text still fits that version, and a
    // code that reads back as the text; too long a text gives no code.
    void qr_version_and_level_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("size"); // 0: no code
        QTest::addColumn<QString>("level");
        QTest::newRow("short: raised to H") << 5 << 21 << "H";
        QTest::newRow("raised to Q") << 10 << 21 << "Q";
        QTest::newRow("version 1 full at M") << 14 << 21 << "M";
        QTest::newRow("version 2, raised to Q") << 15 << 25 << "Q";
        QTest::newRow("invoice link") << 100 << 41 << "M";
        QTest::newRow("version 7") << 107 << 45 << "M";
        QTest::newRow("largest at M") << 2331 << 177 << "M";
        QTest::newRow("too long") << 2332 << 0 << "";
    }
    void qr_version_and_level()
    {
        QFETCH(int, length);
        QFETCH(int, size);
        QFETCH(QString, level);
        QString text;
        for (int i = 0; i < length; ++i)
            text += QChar(u"https://qr.example/invoice-0123456789"[(i * 7) % 37]);
        const QrMatrix qr = encode_qr(text);
        QCOMPARE(qr.size, size);
        if (size == 0)
            return;
        // The level from the format bits beside the top-left finder (masked with 101010000010010).
        const int bits = ((qr.at(0, 8) ? 2 : 0) | (qr.at(1, 8) ? 1 : 0)) ^ 2;
        QCOMPARE(QString("MLHQ")[bits], level.front());
        QTemporaryDir dir;
        QCOMPARE(decode_qr(qr_image(qr, 4, 4), dir.path()), text);
    }

    // The raster is the matrix, pixel for pixel, at any scale and quiet zone (also where a row ends mid-byte).
    void qr_image_matches_matrix_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("border");
        QTest::newRow("invoice size") << 8 << 2;
        QTest::newRow("one pixel per module") << 1 << 0;
        QTest::newRow("odd scale") << 3 << 1;
        QTest::newRow("wide quiet zone") << 5 << 4;
    }
    void qr_image_matches_matrix()
    {
        QFETCH(int, scale);
        QFETCH(int, border);
        const QrMatrix qr = encode_qr(build_kod_i_link("x", "1234567890", "01.02.2026"));
        QCOMPARE(qr.size, 41);
        const QImage img = qr_image(qr, scale, border);
        QCOMPARE(img.size(), QSize((41 + 2 * border) * scale, (41 + 2 * border) * scale));
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const int mx = x / scale - border, my = y / scale - border;
                const bool dark = mx >= 0 && my >= 0 && mx < qr.size && my < qr.size && qr.at(mx, my);
                if ((img.pixelIndex(x, y) == 1) != dark)
                    QFAIL(qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
            }
        QVERIFY(qr_image(QrMatrix(), 8, 2).isNull());
        QVERIFY(qr_image(qr, 0, 2).isNull());
    }

    // The invoice's code is drawn as one vector shape: no image in the file, and the pages of both viewers and of
    // the painter scan to the exact link.
    void vector_code()
    {
        QTemporaryDir dir;
        const QString link = build_kod_i_link("<Faktura/>", "5260250274", "15.03.2025");
        const QrMatrix qr = encode_qr(link);
        QVERIFY(!qr.isNull());

        // The outline holds exactly the dark modules: filled at one pixel per module, the picture is the matrix.
        const int side = qr.size + 4;
        QImage filled(side + 10, side + 20, QImage::Format_RGB32);
        filled.fill(Qt::white);
        QPainter painter(&filled);
        painter.fillPath(qr_outline(qr, side, 2, QPointF(10, 20)), Qt::black);
        painter.end();
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const bool dark = x >= 2 && y >= 2 && x < qr.size + 2 && y < qr.size + 2 && qr.at(x - 2, y - 2);
                if ((qGray(filled.pixel(x + 10, y + 20)) < 128) != dark)
                    QFAIL(qPrintable(QString("module %1,%2").arg(x - 2).arg(y - 2)));
            }

        const auto styles = _get_styles(nullptr);
        QVERIFY(styles);
        QString error;
        auto page = _build_page2_flowables(qr, link, "5260250274-20250315-0100A0B1C2D3-E4", QString(), *styles, nullptr,
                                           &error);
        QVERIFY2(!page.empty(), qPrintable(error));
        pdf::FlowDocument doc(*invoice_page_setup(PdfTemplateConfig()));
        QVERIFY(doc.build(page));
        const QByteArray pdf = doc.to_pdf();
        QCOMPARE(test::pdf_page_count(pdf), 1);
        const QString check = test::run_pdf_tool("qpdf", {"--check"}, pdf);
        QVERIFY2(check.contains("No syntax or stream encoding errors found"), qPrintable(check));
        QCOMPARE(test::run_pdf_tool("pdfimages", {"-list"}, pdf).count('\n'), 2); // the heading only
        QCOMPARE(decode_qr(test::poppler_page_image(pdf, 0, 150), dir.path()), link);
        QCOMPARE(decode_qr(test::pdf_page_image(pdf, 0, 150), dir.path()), link);
        QCOMPARE(decode_qr(doc.render_page(0, 150), dir.path()), link);

        QString refused;
        QVERIFY(_build_page2_flowables(QrMatrix(), link, "x", QString(), *styles, nullptr, &refused).empty());
        QVERIFY(!refused.isEmpty());
    }

    // Invoice page, then the verification page: read back, the QR decodes to the exact link.
    void page_round_trip()
    {
        QTemporaryDir dir;
        const QString xml = write_file(dir.filePath("inv.xml"), QByteArray("<Faktura>ą</Faktura>\n"));
        const QrImage qr = _generate_qr_image(xml, "5260250274", "15.03.2025");
        QVERIFY(qr.success);
        const auto styles = _get_styles(nullptr);
        QVERIFY(styles);
        const QString ksef = "5260250274-20250315-0100A0B1C2D3-E4";
        QString error;
        auto page = _build_page2_flowables(qr.png, qr.url, ksef, "Program <b>X</b> & Co", *styles, nullptr, &error);
        QVERIFY2(!page.empty(), qPrintable(error));
        std::vector<pdf::FlowablePtr> story = {std::make_shared<pdf::Paragraph>("Invoice data", (*styles)["title"])};
        story.insert(story.end(), page.begin(), page.end());

        pdf::FlowDocument doc(*invoice_page_setup(PdfTemplateConfig()));
        QVERIFY(doc.build(story));
        const QByteArray pdf = doc.to_pdf();
        QCOMPARE(test::pdf_page_count(pdf), 2);
        const auto words = test::pdf_words(pdf);
        const auto title = test::find_words(words, "Sprawdź,");
        QCOMPARE(title.size(), size_t(1));
        QCOMPARE(title[0].page, 1);
        QCOMPARE(test::find_words(words, ksef).size(), size_t(1));
        const QString text = test::pdf_text(pdf);
        QVERIFY(text.contains("Nie możesz zeskanować kodu z obrazka?"));
        QVERIFY(text.contains("Wytworzona w: Program <b>X</b> & Co")); // the value stays literal
        QString joined = text;
        joined.remove(QRegularExpression("\\s"));
        QVERIFY2(joined.contains(qr.url), qPrintable(text)); // printed whole, broken over lines if needed

        // The QR sits at the top-left of its 45 mm column and decodes to the exact link.
        const QImage page2 = test::pdf_page_image(pdf, 1, 200);
        QCOMPARE(decode_qr(page2, dir.path()), qr.url);
        QCOMPARE(decode_qr(doc.render_page(1, 200), dir.path()), qr.url);

        // Without system information the page ends with the rule under the KSeF number.
        auto bare = _build_page2_flowables(qr.png, qr.url, ksef, QString(), *styles, nullptr);
        QVERIFY(dynamic_cast<pdf::HorizontalRule*>(bare.back().get()));
        QVERIFY(dynamic_cast<pdf::PageBreak*>(bare.front().get()));
    }
};

QTEST_MAIN(TestVerificationPage)
#include "test_verification_page.moc"

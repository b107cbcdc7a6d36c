/*
 * Qt Test cases for the PDF paragraph styles, the separator rule, page setup and font
 * registration, including what is logged along the way. Messages in the pdf_generator category are
 * caught by a temporary message handler and appended to a shared list, which register_from clears
 * and returns after re-running registration against a chosen resource folder. Tests then count the
 * warnings or look for exact texts. cleanup re-registers the shipped fonts, because several tests
 * leave Helvetica or a mixed family registered.
 */
#include "common/pdf_readback.h"
#include "common/test_env.h"
#include "parsers/pdf/pdf_styles.h"

#include <QtTest>

using namespace mirelund;

namespace {

// Filled only while capture is installed, and cleared before each capture. Each entry is "W " or
// "I " followed by the message.
QStringList g_messages; // every PDF-category message while capturing

// Drops messages from other categories. Any type other than a warning, including critical and
// debug, is tagged "I ", so warnings_in counts warnings only.
void capture(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    if (QByteArray(ctx.category) == "Mirelund.parsers.pdf_generator")
        g_messages << QString("%1 %2").arg(type == QtWarningMsg ? "W" : "I", msg);
}

// Registers the fonts from a resource folder of the test's choosing; the messages of that registration.
QStringList register_from(const QString& resource_dir)
{
    // Without the reset, a second registration neither searches nor logs (see
    // font_registration_once), so nothing would be captured. The variable is set before
    // registering and the handler is installed only around the call. Both are undone afterwards so
    // later tests see the default resource lookup and normal logging.
    reset_font_registration_for_tests();
    qputenv("MIRELUND_RESOURCE_DIR", QFile::encodeName(resource_dir));
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    _register_fonts();
    qInstallMessageHandler(previous);
    qunsetenv("MIRELUND_RESOURCE_DIR");
    return g_messages;
}

// Counts entries tagged "W " by capture. For example, a partial folder that lacks only the regular
// face yields 1.
int warnings_in(const QStringList& messages)
{
    return static_cast<int>(
        std::count_if(messages.begin(), messages.end(), [](const QString& m) { return m.startsWith("W "); }));
}

} // namespace

class TestPdfStyles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function, including one that failed part-way, so the next test starts
    // with the shipped Roboto faces.
    void cleanup()
    {
        // Leave the shipped fonts registered for the next test.
        reset_font_registration_for_tests();
        _register_fonts();
    }

    // Each row gives a "fonts" override object and the values expected for one named style.
    // Defaults give party_text 9/11 pt. body_size 10 moves the body styles to 10/12, including the
    // bold party_bold. A fractional qr_title_size of 12.5 gives leading 15.5, keeping its +3 gap.
    // table_cell_size 7 gives table_cell_center 7/9.
    void style_values_data()
    {
        QTest::addColumn<QString>("fonts_json");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("face");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("leading");
        QTest::addColumn<QString>("color");
        QTest::addColumn<double>("before");
        QTest::addColumn<double>("after");
        QTest::newRow("title") << "{}"
                               << "title"
                               << "Roboto-Bold" << 18.0 << 22.0 << "#222222" << 0.0 << 0.0;
        QTest::newRow("section header") << "{}"
                                        << "section_header"
                                        << "Roboto-Bold" << 12.0 << 15.0 << "#222222" << 6.0 << 3.0;
        QTest::newRow("body") << "{}"
                              << "party_text"
                              << "Roboto" << 9.0 << 11.0 << "#222222" << 0.0 << 0.0;
        QTest::newRow("table heading") << "{}"
                                       << "table_header_right"
                                       << "Roboto-Bold" << 8.0 << 10.0 << "#222222" << 0.0 << 0.0;
        QTest::newRow("total") << "{}"
                               << "total"
                               << "Roboto-Bold" << 10.0 << 13.0 << "#222222" << 4.0 << 0.0;
        QTest::newRow("type label") << "{}"
                                    << "type_label"
                                    << "Roboto" << 10.0 << 12.0 << "#444444" << 0.0 << 0.0;
        QTest::newRow("footer") << "{}"
                                << "footer"
                                << "Roboto" << 8.0 << 10.0 << "#888888" << 4.0 << 0.0;
        QTest::newRow("qr text") << "{}"
                                 << "qr_text_blue"
                                 << "Roboto" << 9.0 << 12.0 << "#0000ee" << 0.0 << 0.0;
        QTest::newRow("currency note") << "{}"
                                       << "currency_note"
                                       << "Roboto" << 9.0 << 11.0 << "#222222" << 0.0 << 4.0;
        QTest::newRow("body 10") << "{\"body_size\":10}"
                                 << "detail_text"
                                 << "Roboto" << 10.0 << 12.0 << "#222222" << 0.0 << 0.0;
        QTest::newRow("body 10 bold") << "{\"body_size\":10}"
                                      << "party_bold"
                                      << "Roboto-Bold" << 10.0 << 12.0 << "#222222" << 0.0 << 0.0;
        QTest::newRow("fraction") << "{\"qr_title_size\":12.5}"
                                  << "qr_title"
                                  << "Roboto-Bold" << 12.5 << 15.5 << "#222222" << 6.0 << 6.0;
        QTest::newRow("cells follow text_items") << "{\"table_cell_size\":7}"
                                                 << "table_cell_center"
                                                 << "Roboto" << 7.0 << 9.0 << "#222222" << 0.0 << 0.0;
    }
    // Builds a template whose only key is "fonts", so every other setting keeps its default.
    void style_values()
    {
        QFETCH(QString, fonts_json);
        QFETCH(QString, style);
        const PdfTemplateConfig tpl(Json{{"fonts", Json::parse(ustr(fonts_json))}});
        const auto styles = _get_styles(&tpl);
        QVERIFY(styles);
        // The style sheet and the name list must both hold 23 entries. If a style is added to only
        // one of them, this check fails.
        QCOMPARE(styles->paragraphs.size(), 23);
        QCOMPARE(PDF_STYLE_NAMES().size(), 23);
        const pdf::ParagraphStyle& s = (*styles)[style];
        QCOMPARE(s.name, style);
        QTEST(s.font_name, "face");
        QTEST(s.font_size, "size");
        QTEST(s.leading, "leading");
        // QColor::name() gives lowercase "#rrggbb", which is why the expected colours are written
        // in lowercase.
        QTEST(s.text_color.name(), "color");
        QTEST(s.space_before, "before");
        QTEST(s.space_after, "after");
    }

    void alignment_and_faces()
    {
        // A null template means every default applies.
        const auto styles = _get_styles(nullptr);
        QVERIFY(styles);
        QCOMPARE((*styles)["invoice_number"].alignment, pdf::HAlign::Right);
        QCOMPARE((*styles)["table_cell_center"].alignment, pdf::HAlign::Center);
        QCOMPARE((*styles)["title"].alignment, pdf::HAlign::Left);
        QCOMPARE(styles->_font_bi, QString("Roboto-BoldItalic"));
        // Inline markup finds the family's faces.
        QCOMPARE(pdf::resolve_face("Roboto-Bold", false, true), QString("Roboto-BoldItalic"));
        QCOMPARE(pdf::resolve_face("Roboto", true, false), QString("Roboto-Bold"));
        // An unusable colour fails the styles.
        const PdfTemplateConfig bad(Json{{"colors", Json{{"link", "not a colour"}}}});
        QString error;
        QVERIFY(!_get_styles(&bad, &error));
        QVERIFY(error.contains("link"));
    }

    void separator_rule()
    {
        // Only thickness and space_before are set. space_after is therefore the default of 6.
        const PdfTemplateConfig tpl(Json{{"separator", Json{{"thickness", 2}, {"space_before", 10}}}});
        const auto rule = _hr(&tpl);
        QVERIFY(rule);
        // The rule takes the full available width, and its height is the thickness. The available
        // height of 100 is ignored.
        QCOMPARE(rule->wrap(500, 100), QSizeF(500, 2));
        QCOMPARE(rule->space_before(), 10.0);
        QCOMPARE(rule->space_after(), 6.0);
        const PdfTemplateConfig bad(Json{{"separator", Json{{"thickness", "thick"}}}});
        QVERIFY(!_hr(&bad));
        // A non-numeric margin makes page setup fail instead of falling back.
        const PdfTemplateConfig margin(Json{{"page", Json{{"margin_mm", "wide"}}}});
        QVERIFY(!invoice_page_setup(margin));
        const PdfTemplateConfig m20(Json{{"page", Json{{"margin_mm", 20}}}});
        // With a 20 mm margin, 170 mm of content is 210 mm less a margin on each side. The 0.01 pt
        // tolerance absorbs rounding in the mm-to-point conversion.
        QVERIFY(std::abs(content_width_pt(*invoice_page_setup(m20)) - 170 * MM) < 0.01);
    }

    void font_registration_once()
    {
        // The build folder holds the shipped fonts, so registration must succeed with no warnings
        // and end on its success line.
        const QStringList first = register_from(QStringLiteral(MIRELUND_BIN_DIR));
        QCOMPARE(warnings_in(first), 0);
        QVERIFY(first.last().startsWith("I Roboto fonts registered from "));
        // No reset here, so the repeated registration and style generation must stay silent.
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        _register_fonts();
        QVERIFY(_get_styles(nullptr));
        qInstallMessageHandler(previous);
        QVERIFY(g_messages.isEmpty()); // the second generation neither searches nor logs
        QCOMPARE(_get_font_name(), QString("Roboto"));
    }

    void helvetica_fallback()
    {
        // A fresh temporary root with no fonts folder, so every search location fails.
        test::TempAppEnv env;
        const QStringList none = register_from(env.root);
        QVERIFY(none.contains(
            QString::fromUtf8("W _find_fonts_dir: fonts not found in any location — will use Helvetica fallback")));
        QVERIFY(none.contains(QString::fromUtf8("W Roboto fonts not found — using Helvetica fallback")));
        QCOMPARE(_get_font_name(), QString("Helvetica"));
        const auto styles = _get_styles(nullptr);
        QCOMPARE(styles->_font_bold, QString("Helvetica-Bold"));
        QCOMPARE((*styles)["title"].font_name, QString("Helvetica-Bold"));

        // A PDF is still produced.
        pdf::FlowDocument doc(*invoice_page_setup(PdfTemplateConfig()));
        QVERIFY(doc.build({std::make_shared<pdf::Paragraph>("<b>Fallback</b> text", (*styles)["party_text"])}));
        QVERIFY(test::pdf_text(doc.to_pdf()).contains("Fallback text"));

        // A folder without the regular face: one warning, Helvetica chosen.
        QVERIFY(QDir().mkpath(env.path("fonts")));
        // Bold, Italic and BoldItalic are copied, but Regular is not.
        for (const char* face : {"Bold", "Italic", "BoldItalic"})
            QVERIFY(QFile::copy(QString(MIRELUND_BIN_DIR "/assets/fonts/Roboto-%1.ttf").arg(face),
                                env.path(QString("fonts/Roboto-%1.ttf").arg(face))));
        // The missing regular face alone produces one warning naming its path and makes the whole
        // family fall back to Helvetica.
        const QStringList partial = register_from(env.root);
        QCOMPARE(warnings_in(partial), 1);
        QVERIFY(partial.contains("W Font file not found: " + env.path("fonts/Roboto-Regular.ttf")));
        QCOMPARE(_get_font_name(), QString("Helvetica"));

        // A damaged face stops the registration with its warning; the family falls back face by face.
        QFile::remove(env.path("fonts/Roboto-Bold.ttf"));
        QVERIFY(QFile::copy(QString(MIRELUND_BIN_DIR "/assets/fonts/Roboto-Regular.ttf"),
                            env.path("fonts/Roboto-Regular.ttf")));
        QFile broken(env.path("fonts/Roboto-Bold.ttf"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a font");
        broken.close();
        const QStringList damaged = register_from(env.root);
        // The damaged file yields a single registration-failure warning. The regular face stays
        // Roboto while bold falls back to Helvetica-Bold.
        QCOMPARE(warnings_in(damaged), 1);
        QVERIFY(damaged.filter("Failed to register Roboto fonts").size() == 1);
        const auto mixed = _get_styles(nullptr);
        QCOMPARE(mixed->_font, QString("Roboto"));
        QCOMPARE(mixed->_font_bold, QString("Helvetica-Bold"));
    }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestPdfStyles)
#include "test_pdf_styles.moc"

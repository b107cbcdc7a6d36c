#include "common/pdf_readback.h"
#include "common/roboto_layout.h"
#include "parsers/pdf/layout_engine.h"
#include "parsers/pdf/pdf_styles.h"

#include <QFontMetricsF>
#include <QtConcurrent>
#include <QtTest>

#include <set>

using namespace mirelund;
using namespace mirelund::pdf;
using namespace mirelund::test;

namespace {

std::vector<CellContent> text_row(const QStringList& cells, const ParagraphStyle& style)
{
    std::vector<CellContent> row;
    for (const QString& c : cells)
        row.push_back({Paragraph::literal(c, style)});
    return row;
}

} // namespace

class TestLayoutEngine : public QObject
{
    Q_OBJECT

private:
    PdfStyles _styles;
    PageSetup _setup;

private Q_SLOTS:
    void initTestCase() { QVERIFY(load_roboto_layout(_styles, _setup)); }

    void paragraph_markup_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<bool>("literal");
        QTest::addColumn<QString>("text");
        QTest::newRow("inline elements") << "<b>Krajowy</b> System <i>e-<font color=\"red\">Faktur</font></i>" << false
                                         << "Krajowy System e-Faktur";
        QTest::newRow("line break") << "Nr:<br/>  FV/1" << false << QString("Nr:") + QChar::LineSeparator + "FV/1";
        QTest::newRow("entities") << "a &lt;b&gt; &amp; &#261;" << false << QString::fromUtf8("a <b> & ą");
        QTest::newRow("white space collapses") << "  a \n\t b  " << false << "a b";
        QTest::newRow("unknown tag stays text") << "x <blink>y" << false << "x <blink>y";
        QTest::newRow("invoice value stays literal")
            << "<b>&amp;<br/><img src=x>" << true << "<b>&amp;<br/><img src=x>";
    }
    void paragraph_markup()
    {
        QFETCH(QString, markup);
        QFETCH(bool, literal);
        QFETCH(QString, text);
        const auto p = literal ? std::static_pointer_cast<Paragraph>(Paragraph::literal(markup, _styles["party_text"]))
                               : std::make_shared<Paragraph>(markup, _styles["party_text"]);
        QCOMPARE(p->plain_text(), text);
    }

    // A literal paragraph is built without markup, yet comes out exactly as its escaped text parsed as markup.
    void literal_equals_escaped_markup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("single spaces only") << "Usługa serwisowa, 2 szt.";
        QTest::newRow("one space") << " ";
        QTest::newRow("double space inside") << "a  b";
        QTest::newRow("white space at the ends") << "  FV/1  ";
        QTest::newRow("mixed white space") << "a \t\n b\r\n\nc";
        QTest::newRow("line separators") << QString("x ") + QChar::LineSeparator + "  y" + QChar::LineSeparator;
        QTest::newRow("markup and entities") << "<b>&amp; &#65; &lt;br/&gt;</b> <br/> <font color=\"red\">";
        QTest::newRow("no-break spaces") << QString::fromUtf8("10\u00A0\u00A0000,00");
        QTest::newRow("outside the basic plane") << QString::fromUtf8("zestaw \U0001F600 serwisowy");
    }
    void literal_equals_escaped_markup()
    {
        QFETCH(QString, text);
        const ParagraphStyle& style = _styles["table_cell"];
        const auto pdf_of = [this](FlowablePtr p) {
            FlowDocument doc(_setup);
            return doc.build({std::move(p)}) ? doc.to_pdf() : QByteArray();
        };
        const FlowablePtr literal = Paragraph::literal(text, style);
        const auto parsed = std::make_shared<Paragraph>(escape_markup(text), style);
        QCOMPARE(std::static_pointer_cast<Paragraph>(literal)->plain_text(), parsed->plain_text());
        const QByteArray expected = pdf_of(parsed);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(pdf_of(literal), expected);
    }

    // Leading is a fixed pitch; a long word (a link) breaks inside rather than running out of its column.
    void paragraph_wraps_at_leading()
    {
        Paragraph p(QString(200, 'x'), _styles["qr_url"]); // 8 pt on 10 pt
        const QSizeF size = p.wrap(100, 1000);
        QVERIFY(p.line_count() > 3);
        QCOMPARE(size.height(), p.line_count() * 10.0);
        const auto parts = p.split(100, 25);
        QCOMPARE(parts.size(), size_t(2));
        QCOMPARE(parts[0]->wrap(100, 1000).height(), 20.0);
        const auto first = std::static_pointer_cast<Paragraph>(parts[0]);
        const auto rest = std::static_pointer_cast<Paragraph>(parts[1]);
        QCOMPARE(first->plain_text() + rest->plain_text(), QString(200, 'x'));
        QVERIFY(p.split(100, 9).empty()); // not even one line fits
    }

    // The specimen: a long table with a repeated heading, a one-row table that must move whole, an over-tall row.
    void specimen_document()
    {
        const double W = content_width_pt(_setup);
        std::vector<FlowablePtr> story;
        story.push_back(std::make_shared<Paragraph>("Specimen <b>title</b>", _styles["title"]));

        std::vector<std::vector<CellContent>> rows = {
            text_row({"Lp.", "HeadingName", "HeadingValue"}, _styles["table_header"])};
        for (int i = 1; i <= 90; ++i)
            rows.push_back(text_row({QString::number(i), QString("item%1").arg(i), QString("value%1").arg(i)},
                                    _styles["table_cell"]));
        story.push_back(std::make_shared<Table>(rows, std::vector<double>{20 * MM, 100 * MM, 60 * MM},
                                                grid_table_style(PdfTemplateConfig()), 1));

        // Fill the page so that only a little room is left, then a one-row table of three lines.
        story.push_back(std::make_shared<PageBreak>());
        const double frame_h = _setup.frame_rect().height();
        story.push_back(std::make_shared<Spacer>(10, frame_h - 20));
        std::vector<std::vector<CellContent>> one = {
            {{Paragraph::literal("OneLeft", _styles["party_text"])},
             {std::make_shared<Paragraph>("OneRight<br/>second<br/>third", _styles["party_text"])}}};
        story.push_back(
            std::make_shared<Table>(one, std::vector<double>{W / 2, W / 2}, party_table_style(PdfTemplateConfig())));

        // A row taller than a whole page: 150 lines in one cell.
        QStringList lines;
        for (int i = 1; i <= 150; ++i)
            lines << QString("tall%1").arg(i);
        std::vector<std::vector<CellContent>> tall = {
            text_row({"TallHead"}, _styles["table_header"]),
            {{std::make_shared<Paragraph>(lines.join("<br/>"), _styles["table_cell"])}},
            text_row({"AfterTall"}, _styles["table_cell"])};
        story.push_back(
            std::make_shared<Table>(tall, std::vector<double>{W}, grid_table_style(PdfTemplateConfig()), 1));
        story.push_back(std::make_shared<Paragraph>("EndMarker", _styles["footer"]));

        FlowDocument doc(_setup);
        QVERIFY(doc.build(story));
        const QByteArray pdf = doc.to_pdf();
        QVERIFY(pdf.startsWith("%PDF-"));
        QCOMPARE(pdf_page_count(pdf), doc.page_count());
        const auto words = pdf_words(pdf);
        QVERIFY(!words.empty());

        // Table rows stay in order and split between pages; the heading row tops every page of the table.
        const auto first = find_words(words, "item1");
        const auto last = find_words(words, "item90");
        QCOMPARE(first.size(), size_t(1));
        QCOMPARE(last.size(), size_t(1));
        QVERIFY(last[0].page > first[0].page);
        const auto headings = find_words(words, "HeadingName");
        QCOMPARE(int(headings.size()), last[0].page - first[0].page + 1);
        const double frame_top = _setup.frame_rect().top();
        for (const PdfWord& h : headings) {
            if (h.page == 0)
                continue;
            QVERIFY2(h.y_min > frame_top && h.y_min < frame_top + 15, qPrintable(QString::number(h.y_min)));
            double lowest_item = 0;
            for (const PdfWord& w : words)
                if (w.page == h.page && w.text.startsWith("item"))
                    lowest_item = std::max(lowest_item, w.y_max);
            QVERIFY(lowest_item > h.y_max);
        }
        for (int i = 1; i <= 90; ++i)
            QCOMPARE(find_words(words, QString("item%1").arg(i)).size(), size_t(1));

        // The one-row table did not fit under the spacer: it moved whole to the next page.
        const auto one_left = find_words(words, "OneLeft");
        const auto third = find_words(words, "third");
        QCOMPARE(one_left.size(), size_t(1));
        QCOMPARE(third.size(), size_t(1));
        QCOMPARE(one_left[0].page, third[0].page);
        QVERIFY(one_left[0].y_min < frame_top + 15);

        // The over-tall row was split over pages: every line printed once, heading repeated, order kept.
        const auto t1 = find_words(words, "tall1");
        const auto t150 = find_words(words, "tall150");
        QCOMPARE(t1.size(), size_t(1));
        QCOMPARE(t150.size(), size_t(1));
        QVERIFY(t150[0].page > t1[0].page);
        QVERIFY(find_words(words, "TallHead").size() >= 2);
        int previous_page = 0;
        for (int i = 1; i <= 150; ++i) {
            const auto w = find_words(words, QString("tall%1").arg(i));
            QCOMPARE(w.size(), size_t(1));
            QVERIFY(w[0].page >= previous_page);
            previous_page = w[0].page;
        }
        const auto after = find_words(words, "AfterTall");
        const auto end = find_words(words, "EndMarker");
        QCOMPARE(after.size(), size_t(1));
        QCOMPARE(end.size(), size_t(1));
        QVERIFY(end[0].page == doc.page_count() - 1);

        // Everything stays inside the page margins.
        const QSizeF page = _setup.page_size_pt();
        for (const PdfWord& w : words) {
            QVERIFY(w.y_max < page.height() - _setup.margins.bottom() + 1);
            QVERIFY(w.x_min > _setup.margins.left() - 1);
        }
    }

    // What must not be parted at a page end: a heading from the start of what follows, a table's heading row from
    // its first body row, the footer from the content before it. room is what a filler leaves on page 1.
    void kept_together_data()
    {
        QTest::addColumn<double>("room");
        QTest::addColumn<int>("follower");  // 0 table of rows, 1 one-row table, 2 heading chain, 3 footer
        QTest::addColumn<QString>("stays"); // a word that must share its page...
        QTest::addColumn<QString>("with");  // ...with this word
        QTest::newRow("heading and a table whose first row does not fit") << 40.0 << 0 << "Heading"
                                                                          << "body1";
        QTest::newRow("heading row never alone, heading not repeated") << 25.0 << 0 << "HeadCell"
                                                                       << "body1";
        QTest::newRow("heading and a one-row table") << 30.0 << 1 << "Heading"
                                                     << "OnlyRow";
        QTest::newRow("heading, sub-heading and table") << 45.0 << 2 << "Heading"
                                                        << "body1";
        QTest::newRow("sub-heading stays too") << 45.0 << 2 << "Sub"
                                               << "body1";
        QTest::newRow("footer comes with the last line") << 14.0 << 3 << "LastLine"
                                                         << "FooterLine";
    }
    void kept_together()
    {
        QFETCH(double, room);
        QFETCH(int, follower);
        QFETCH(QString, stays);
        QFETCH(QString, with);
        const double W = content_width_pt(_setup);
        std::vector<FlowablePtr> story = {std::make_shared<Paragraph>("FirstPage", _styles["party_text"]),
                                          std::make_shared<Spacer>(10, _setup.frame_rect().height() - 11 - room)};
        auto heading = [&](const QString& text, const char* style) {
            FlowablePtr h = std::make_shared<Paragraph>(text, _styles[style]);
            h->set_keep_with_next(true);
            story.push_back(h);
        };
        if (follower == 3) {
            story.push_back(std::make_shared<Paragraph>("LastLine", _styles["payment_text"]));
            story.push_back(_hr(nullptr));
            FlowablePtr footer = std::make_shared<Paragraph>("FooterLine", _styles["footer"]);
            footer->set_keep_with_previous(true);
            story.push_back(footer);
        } else if (follower == 1) {
            heading("Heading", "section_header");
            story.push_back(std::make_shared<Table>(std::vector<std::vector<CellContent>>{{{std::make_shared<Paragraph>(
                                                        "OnlyRow<br/>two<br/>three", _styles["party_text"])}}},
                                                    std::vector<double>{W}, frame_table_style()));
        } else {
            if (room > 30)
                heading("Heading", "section_header");
            if (follower == 2)
                heading("Sub", "party_bold");
            std::vector<std::vector<CellContent>> rows = {text_row({"HeadCell"}, _styles["table_header"])};
            // Body rows of two lines, taller than what is left under the heading row.
            for (int i = 1; i <= 5; ++i)
                rows.push_back(
                    {{std::make_shared<Paragraph>(QString("body%1<br/>more").arg(i), _styles["table_cell"])}});
            story.push_back(
                std::make_shared<Table>(rows, std::vector<double>{W}, grid_table_style(PdfTemplateConfig()), 1, false));
        }
        FlowDocument doc(_setup);
        QVERIFY(doc.build(story));
        const auto words = pdf_words(doc.to_pdf());
        const auto a = find_words(words, stays);
        const auto b = find_words(words, with);
        QCOMPARE(a.size(), size_t(1));
        QCOMPARE(b.size(), size_t(1));
        QCOMPARE(a[0].page, 1);
        QCOMPARE(b[0].page, 1);
        QCOMPARE(find_words(words, "FirstPage")[0].page, 0);
        if (follower == 0 || follower == 2)
            QCOMPARE(find_words(words, "HeadCell").size(), size_t(1)); // not repeated
    }

    // A long paragraph in a cell runs over several pages: its pieces reuse the lines laid out for the whole text,
    // so every word is printed once, in order, inside the margins.
    void long_cell_paragraph_over_pages()
    {
        QStringList text;
        for (int i = 1; i <= 2500; ++i)
            text << QString("w%1").arg(i);
        std::vector<std::vector<CellContent>> rows = {text_row({"Nazwa"}, _styles["table_header"]),
                                                      {{Paragraph::literal(text.join(' '), _styles["table_cell"])}}};
        FlowDocument doc(_setup);
        QVERIFY(doc.build(
            {std::make_shared<Table>(rows, std::vector<double>{65 * MM}, grid_table_style(PdfTemplateConfig()), 1)}));
        QVERIFY(doc.page_count() >= 2);
        const auto words = pdf_words(doc.to_pdf());
        QStringList seen;
        for (const PdfWord& w : words) {
            if (w.text.startsWith('w'))
                seen << w.text;
            QVERIFY(w.y_max < _setup.page_size_pt().height() - _setup.margins.bottom() + 1);
        }
        QCOMPARE(seen, text);
        QCOMPARE(int(find_words(words, "Nazwa").size()), doc.page_count());
    }

    // Numbers in a one-line column are never broken: the column takes room from the widest other column, and
    // what that cannot give is made up by smaller type.
    void one_line_columns_data()
    {
        QTest::addColumn<double>("number_col");
        QTest::addColumn<QString>("number");
        QTest::newRow("quantity in 11 mm") << 11 * MM << "288,52";
        QTest::newRow("item number in 7 mm") << 7 * MM << "99999";
        QTest::newRow("long price in 23 mm") << 23 * MM << "12345678901234,12345678";
        QTest::newRow("more than the other column can give") << 7 * MM << "12345678901234567890";
    }
    void one_line_columns()
    {
        QFETCH(double, number_col);
        QFETCH(QString, number);
        const double text_col = 40 * MM;
        std::vector<std::vector<CellContent>> rows = {text_row({"Name", "Qty"}, _styles["table_header"]),
                                                      text_row({"towar", "1"}, _styles["table_cell_right"]),
                                                      text_row({"towar", number}, _styles["table_cell_right"])};
        auto table = std::make_shared<Table>(rows, std::vector<double>{text_col, number_col},
                                             grid_table_style(PdfTemplateConfig()), 1);
        table->set_one_line_columns({1});
        FlowDocument doc(_setup);
        QVERIFY(doc.build({table}));
        const QSizeF size = table->wrap(content_width_pt(_setup), 1000);
        QVERIFY(std::abs(size.width() - (text_col + number_col)) < 0.01); // the table keeps its width
        // Heading row 10 + 4 pt, each body row one line: 11 + 4 pt.
        QVERIFY2(std::abs(size.height() - 44) < 0.01, qPrintable(QString::number(size.height())));
        const auto words = pdf_words(doc.to_pdf());
        QCOMPARE(find_words(words, number).size(), size_t(1));
        const auto cell = find_words(words, number)[0];
        QVERIFY(cell.x_max <= _setup.frame_rect().left() + (content_width_pt(_setup) + text_col + number_col) / 2);
    }

    // Widths of texts are remembered per face and size: a text measured in one style never lends its width to
    // another, the first measurement or a later one.
    void natural_width_per_face_and_size()
    {
        const QString text = QStringLiteral("1 234,56");
        ParagraphStyle big = _styles["table_cell"];
        big.font_size *= 2;
        struct Case
        {
            ParagraphStyle style;
            QString markup;
            bool bold;
        };
        const Case cases[] = {{_styles["table_cell"], text, false},
                              {_styles["table_cell"], "<b>" + text + "</b>", true},
                              {big, text, false},
                              {_styles["table_cell"], text + "<br/>1", false}};
        for (int round = 0; round < 2; ++round)
            for (const Case& c : cases) {
                const QFontMetricsF metrics(
                    font_for_face(resolve_face(c.style.font_name, c.bold, false), c.style.font_size));
                QCOMPARE(Paragraph(c.markup, c.style).natural_width(), metrics.horizontalAdvance(text));
            }
    }

    // Short texts share their laid-out lines; the same text in another alignment, colour or width is its own.
    void same_text_in_other_styles()
    {
        ParagraphStyle red = _styles["table_cell"], blue = _styles["table_cell"];
        red.text_color = QColor("#ff0000");
        blue.text_color = QColor("#0000ff");
        const QRectF frame = _setup.frame_rect();
        std::vector<FlowablePtr> story = {
            std::make_shared<Paragraph>("Same", _styles["table_cell"]),
            std::make_shared<Paragraph>("Same", _styles["table_cell_right"]),
            std::make_shared<Paragraph>(QString(12, 'M'), red),
            std::make_shared<Paragraph>(QString(12, 'M'), blue),
        };
        auto narrow = std::make_shared<Paragraph>("Kwota netto razem", _styles["table_cell"]);
        auto wide = std::make_shared<Paragraph>("Kwota netto razem", _styles["table_cell"]);
        QCOMPARE(wide->wrap(300, 100).height(), 11.0);
        QVERIFY(narrow->wrap(30, 100).height() > 11);
        QCOMPARE(wide->wrap(300, 100).height(), 11.0);

        FlowDocument doc(_setup);
        QVERIFY(doc.build(story));
        const auto same = find_words(pdf_words(doc.to_pdf()), "Same");
        QCOMPARE(same.size(), size_t(2));
        QVERIFY(std::abs(same[0].x_min - frame.left()) < 2);
        QVERIFY(std::abs(same[1].x_max - frame.right()) < 2);
        const QImage page = doc.render_page(0, 144);
        bool reddish = false, bluish = false;
        for (int y = qRound(frame.top() * 2); y < qRound((frame.top() + 60) * 2); ++y)
            for (int x = qRound(frame.left() * 2); x < qRound((frame.left() + 80) * 2); ++x) {
                const QColor c(page.pixel(x, y));
                reddish = reddish || (c.red() > 200 && c.blue() < 80 && c.green() < 80);
                bluish = bluish || (c.blue() > 200 && c.red() < 80 && c.green() < 80);
            }
        QVERIFY(reddish && bluish);
    }

    // A short text shares one laid-out text, and its glyph runs, with every cell that holds it: each cell still
    // shows it in its own place, in this document and the next.
    void shared_text_in_every_row()
    {
        for (int document = 0; document < 2; ++document) {
            std::vector<std::vector<CellContent>> rows;
            for (int i = 0; i < 40; ++i)
                rows.push_back(
                    text_row({QString::number(i), "szt.", QString::fromUtf8("żółć")}, _styles["table_cell"]));
            FlowDocument doc(_setup);
            QVERIFY(doc.build(
                {std::make_shared<Table>(rows, std::vector<double>{}, grid_table_style(PdfTemplateConfig()))}));
            const auto words = pdf_words(doc.to_pdf());
            for (const QString& text : {QStringLiteral("szt."), QString::fromUtf8("żółć")}) {
                const auto found = find_words(words, text);
                QCOMPARE(found.size(), size_t(40));
                std::set<int> rows_seen;
                for (const auto& w : found)
                    rows_seen.insert(w.page * 10000 + qRound(w.y_min));
                QCOMPARE(rows_seen.size(), size_t(40));
            }
        }
    }

    // Alignment of paragraphs in the column and of a narrower table placed at the right edge.
    void placement_in_column()
    {
        const QRectF frame = _setup.frame_rect();
        std::vector<FlowablePtr> story = {
            std::make_shared<Paragraph>("RightText", _styles["invoice_number"]),
            std::make_shared<Paragraph>("CentreText", _styles["table_cell_center"]),
            std::make_shared<Table>(
                std::vector<std::vector<CellContent>>{text_row({"TermCell"}, _styles["table_cell"])},
                std::vector<double>{100}, payment_term_table_style(PdfTemplateConfig())),
        };
        FlowDocument doc(_setup);
        QVERIFY(doc.build(story));
        const auto words = pdf_words(doc.to_pdf());
        const auto right = find_words(words, "RightText");
        const auto centre = find_words(words, "CentreText");
        const auto term = find_words(words, "TermCell");
        QCOMPARE(right.size(), size_t(1));
        QVERIFY(std::abs(right[0].x_max - frame.right()) < 2);
        QVERIFY(std::abs((centre[0].x_min + centre[0].x_max) / 2 - frame.center().x()) < 2);
        QVERIFY(std::abs(term[0].x_min - (frame.right() - 100 + 4)) < 2);
    }

    // Picture of a page: heading background, grid lines and the separator rule in their template colours.
    void renders_to_picture()
    {
        const PdfTemplateConfig tpl;
        const double W = content_width_pt(_setup);
        std::vector<FlowablePtr> story = {
            _hr(&tpl),
            std::make_shared<Table>(std::vector<std::vector<CellContent>>{text_row({"H"}, _styles["table_header"]),
                                                                          text_row({"c"}, _styles["table_cell"])},
                                    std::vector<double>{W}, grid_table_style(tpl)),
        };
        FlowDocument doc(_setup);
        QVERIFY(doc.build(story));
        const QImage img = doc.render_page(0, 144);
        const QRectF frame = _setup.frame_rect();
        auto px = [&](double x, double y) { return QColor(img.pixel(qRound(x * 2), qRound(y * 2))); };
        // Rule: 0.5 pt (one pixel here) at the top of the column, separator grey #cccccc.
        int darkest = 255;
        for (int row = qRound(frame.top() * 2) - 2; row <= qRound(frame.top() * 2) + 2; ++row)
            darkest = std::min(darkest, qGray(img.pixel(qRound(frame.center().x() * 2), row)));
        QVERIFY2(std::abs(darkest - 0xcc) <= 8, qPrintable(QString::number(darkest)));
        // The heading row starts after the rule's 6 pt; its background is #f0f0f0 away from the text.
        const double row_top = frame.top() + 0.5 + 6;
        QCOMPARE(px(frame.right() - 20, row_top + 5).name(), QStringLiteral("#f0f0f0"));
        QCOMPARE(px(frame.right() - 20, row_top + 20).name(), QStringLiteral("#ffffff"));
    }

    // Generations run on worker threads, several at once: each gets the same pages.
    void parallel_documents()
    {
        auto make = [this](int) {
            FlowDocument doc(_setup);
            std::vector<std::vector<CellContent>> rows;
            for (int i = 0; i < 120; ++i)
                rows.push_back(
                    text_row({QString("r%1").arg(i), QString::fromUtf8("żółć %1").arg(i)}, _styles["table_cell"]));
            doc.build({std::make_shared<Table>(rows, std::vector<double>{}, grid_table_style(PdfTemplateConfig()), 1)});
            return pdf_text(doc.to_pdf());
        };
        const QList<QString> texts = QtConcurrent::blockingMapped(QList<int>{1, 2, 3, 4}, make);
        QVERIFY(texts[0].contains(QString::fromUtf8("żółć 119")));
        for (const QString& t : texts)
            QCOMPARE(t, texts[0]);
    }

    void embeds_font_subsets()
    {
        FlowDocument doc(_setup);
        QVERIFY(doc.build({std::make_shared<Paragraph>(QString::fromUtf8("Zażółć <b>gęślą</b> <i>jaźń</i>"),
                                                       _styles["party_text"])}));
        const QByteArray pdf = doc.to_pdf();
        const QString fonts = run_pdf_tool("pdffonts", {}, pdf);
        QVERIFY2(fonts.contains("Roboto"), qPrintable(fonts));
        for (const QString& line : fonts.split('\n')) {
            if (!line.contains("Roboto"))
                continue;
            // Embedded TrueType, written as CID fonts.
            QVERIFY2(QRegularExpression("CID TrueType\\s+Identity-H\\s+yes").match(line).hasMatch(), qPrintable(line));
        }
        // Subsets: three faces of a few glyphs each weigh far less than one whole Roboto file (~300 kB).
        QVERIFY2(pdf.size() < 60000, qPrintable(QString::number(pdf.size())));
        QVERIFY(fonts.contains("Bold"));
        QVERIFY(fonts.contains("Italic"));
        QVERIFY(pdf_text(pdf).contains(QString::fromUtf8("Zażółć gęślą jaźń")));
    }
};

QTEST_MAIN(TestLayoutEngine)
#include "test_layout_engine.moc"

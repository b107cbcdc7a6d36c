// The invoice table's cell painters, drawn into images and read back pixel by pixel.
#include "gui/invoice_table_painters.h"
#include "invoice_list/invoice_list.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QtTest>

using namespace mirelund;

namespace {

constexpr int CELL_W = 200;
constexpr int CELL_H = 40;

// Paints one cell through the delegate into a white ARGB image, so the tests can read back what
// the delegate drew. With selected set, the delegate also gets State_Selected and can draw its
// highlight.
QImage paint_cell(const QStyledItemDelegate& delegate, const QModelIndex& index, bool selected = false)
{
    QImage image(CELL_W, CELL_H, QImage::Format_ARGB32);
    // The white fill is a known background, so has_colour only finds what the delegate itself put
    // there.
    image.fill(Qt::white);
    QStyleOptionViewItem opt;
    opt.rect = QRect(0, 0, CELL_W, CELL_H);
    opt.palette = QApplication::palette();
    opt.font = QApplication::font();
    opt.state = QStyle::State_Enabled | QStyle::State_Active;
    // Without this flag, a selected cell's highlight might not cover the whole cell, so the
    // highlight checks would not match a real table row.
    opt.showDecorationSelected = true; // as a table row selection
    if (selected)
        opt.state |= QStyle::State_Selected;
    QPainter p(&image);
    delegate.paint(&p, opt, index);
    // Ends the painter before the image leaves the function, so no painting is still in progress
    // on the copy that is returned.
    p.end();
    return image;
}

// Each of red, green and blue must differ by less than 24, and alpha is ignored, so antialiased
// and blended edge pixels still count. For example, #a855f7 (168,85,247) matches (180,90,240)
// because the differences are 12, 5 and 7.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

// True when some pixel of the area is close to the colour.
bool has_colour(const QImage& image, const QRect& area, const QColor& c)
{
    // QRect's right() and bottom() are inclusive (left + width - 1), so a rect 20 wide at x 0
    // scans columns 0 to 19. The scan stops at the first pixel that matches.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), c))
                return true;
    return false;
}

// Where the status painter puts its four glyphs in a cell of CELL_W.
QRect slot_rect(int slot)
{
    // The four glyphs and three gaps form one group centred in the cell: left = (CELL_W - group) /
    // 2. Slot n then starts at left + n * (ICON_W + GAP), and each slot is ICON_W wide and as tall
    // as the cell.
    const int group = 4 * StatusIconDelegate::ICON_W + 3 * StatusIconDelegate::GAP;
    const int left = (CELL_W - group) / 2;
    return QRect(left + slot * (StatusIconDelegate::ICON_W + StatusIconDelegate::GAP), 0, StatusIconDelegate::ICON_W,
                 CELL_H);
}

// The same two constants are fed to the delegate and used as expected colours, so a change to
// either one changes both sides together.
const QString NOWA = "#a855f7";   // "Nowa" drawn in its own colour, so it differs from an error
const QString CUSTOM = "#f97316"; // custom status 2

} // namespace

class TestTablePainters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each flag has its own slot and colour; the "new" mark only without printed/e-mailed/error.
    void status_cell_data()
    {
        QTest::addColumn<int>("flags");
        // An empty string equals none of the checked colours, so an empty slot must show none of
        // them.
        QTest::addColumn<QStringList>("marks"); // colour expected in slots 0..3, "" for an empty slot
        const QString red = StatusIconDelegate::COLOR_ERROR, blue = StatusIconDelegate::COLOR_EMAIL,
                      green = StatusIconDelegate::COLOR_PRINT;
        QTest::newRow("new") << 0 << QStringList{"", NOWA, "", ""};
        QTest::newRow("printed") << 1 << QStringList{"", "", "", green};
        QTest::newRow("e-mailed and printed") << 3 << QStringList{"", "", blue, green};
        QTest::newRow("error") << 4 << QStringList{"", red, "", ""};
        QTest::newRow("error, printed") << 5 << QStringList{"", red, "", green};
        // The << operator binds tighter than |, so this is 1 | 16 = 17: the printed bit plus
        // custom status 2 stored from bit 3 upward.
        QTest::newRow("custom 2, printed") << (1 | 2 << 3) << QStringList{CUSTOM, "", "", green};
        QTest::newRow("custom 2, new") << (2 << 3) << QStringList{CUSTOM, NOWA, "", ""};
        // 2 | 5 << 3 = 2 | 40 = 42: the e-mailed bit plus custom status 5. Status 5 is absent from
        // the delegate's list, so slot 0 is expected to stay empty.
        QTest::newRow("unknown custom 5, e-mailed") << (2 | 5 << 3) << QStringList{"", "", blue, ""};
    }
    void status_cell()
    {
        QFETCH(int, flags);
        QFETCH(QStringList, marks);
        // The delegate gets three callbacks. The first returns the custom status list, holding
        // only id 2 with the CUSTOM colour; the second always returns false; the third returns the
        // style of the "new" mark.
        StatusIconDelegate delegate(
            [] {
                return Json::array({Json{{"id", 2},
                                         {"name", "Zaksięgowana"},
                                         {"glyph", QString(QChar(0xE73E)).toStdString()},
                                         {"color", CUSTOM.toStdString()}}});
            },
            [] { return false; },
            [] {
                return Json{{"color", NOWA.toStdString()}};
            });
        QStandardItemModel model(1, 1);
        // The flags go into Qt::UserRole, and the display role is left empty.
        model.setData(model.index(0, 0), flags, Qt::UserRole);
        const QImage image = paint_cell(delegate, model.index(0, 0));
        const QStringList all = {StatusIconDelegate::COLOR_ERROR, StatusIconDelegate::COLOR_EMAIL,
                                 StatusIconDelegate::COLOR_PRINT, NOWA, CUSTOM};
        // Every slot is checked against all five colours both ways. The expected colour must be
        // present and the other four absent, so a glyph drawn in the wrong slot fails twice: once
        // where it is missing and once where it appears.
        for (int slot = 0; slot < 4; ++slot) {
            for (const QString& colour : all) {
                const bool want = marks[slot] == colour;
                QVERIFY2(has_colour(image, slot_rect(slot), QColor(colour)) == want,
                         qPrintable(QStringLiteral("slot %1, colour %2, expected %3").arg(slot).arg(colour).arg(want)));
            }
        }
    }

    // The KSeF cell: its own text colour unless selected, and both halves drawn around the bold separator.
    void ksef_number_cell_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("selected");
        // The cell holds the text returned by _shorten_ksef_number, which is the form the delegate
        // receives in the table.
        QTest::newRow("shortened") << _shorten_ksef_number("5265877635-20260115-0100A0B1C2D3-E4") << false;
        QTest::newRow("shortened, selected") << _shorten_ksef_number("5265877635-20260115-0100A0B1C2D3-E4") << true;
        QTest::newRow("short number") << "FA3_example_1" << false;
    }
    void ksef_number_cell()
    {
        QFETCH(QString, text);
        QFETCH(bool, selected);
        KSeFNumberDelegate delegate;
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), text, Qt::DisplayRole);
        // The model sets its own red foreground. The delegate must use it when the cell is not
        // selected and give way to the palette's highlighted text when it is.
        model.setData(model.index(0, 0), QBrush(QColor("#dc2626")), Qt::ForegroundRole);
        const QImage image = paint_cell(delegate, model.index(0, 0), selected);
        const QRect all(0, 0, CELL_W, CELL_H);
        const QColor highlighted = QApplication::palette().color(QPalette::HighlightedText);
        // Red must appear exactly when the cell is not selected, so a selected cell that still
        // shows red fails.
        QCOMPARE(has_colour(image, all, QColor("#dc2626")), !selected);
        if (selected)
            QVERIFY(has_colour(image, all, highlighted));

        const qsizetype at = text.indexOf(KSeFNumberDelegate::SEP);
        // A text without the separator (the short-number row) only gets the colour checks above.
        if (at < 0)
            return;
        // The last characters are drawn where they belong: right of the prefix and the bold separator.
        QFont bold = QApplication::font();
        bold.setBold(true);
        // The suffix is expected to start after a 6 px inset, then the prefix in the normal font,
        // then the separator in bold. The suffix itself is measured from the third character after
        // the separator's start.
        const int suffix_left = 6 + QFontMetrics(QApplication::font()).horizontalAdvance(text.left(at)) +
                                QFontMetrics(bold).horizontalAdvance(KSeFNumberDelegate::SEP);
        const int suffix_width = QFontMetrics(QApplication::font()).horizontalAdvance(text.mid(at + 3));
        const QColor ink = selected ? highlighted : QColor("#dc2626");
        QVERIFY(has_colour(image, QRect(suffix_left, 0, suffix_width, CELL_H), ink));
        // Nothing in the ink colour may appear from 2 px past the measured suffix to the cell's
        // right edge, so the suffix must sit where the metrics put it rather than further along.
        QVERIFY(!has_colour(
            image, QRect(suffix_left + suffix_width + 2, 0, CELL_W - suffix_left - suffix_width - 2, CELL_H), ink));
    }
};

QTEST_MAIN(TestTablePainters)
#include "test_table_painters.moc"

/*
 * Checks that the theme tables agree on their five keys and that every palette field is well
 * formed. It also checks that the generated stylesheet holds only the palette's colours and that,
 * rendered on screen, the table header's corners take the theme's colours. The remaining tests
 * cover the checkmark image file written beside the stylesheet, the pure tooltip placement and
 * markup functions, and GlobalTooltipFilter: how it picks a tooltip, shows and hides it, and
 * restyles it when the theme changes.
 */
#include "gui/themes.h"
#include "gui/tooltips.h"

#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTableWidget>
#include <QtTest>

using namespace mirelund;

class TestThemes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tables_share_the_theme_keys()
    {
        // The order is fixed and doubles as the data rows of the header corner test further down.
        QCOMPARE(THEME_ORDER(), QStringList({"jasny", "ciemny", "jasno-ciemny", "kontrastowy", "bardzo-kontrastowy"}));
        // Labels and icons must each have exactly five entries, one per ordered key, so a key
        // added to only one table fails here.
        for (const auto* table : {&THEME_LABELS(), &THEME_ICONS()}) {
            QCOMPARE(int(table->size()), 5);
            for (const QString& key : THEME_ORDER())
                QVERIFY(table->count(key));
        }
        QCOMPARE(int(THEMES().size()), 5);
        QCOMPARE(ThemePalette::field_names().front(), "bg_main");
        QCOMPARE(ThemePalette::field_names().back(), "bg_alt_row");
        // An unknown key falls back to the light palette instead of failing.
        QCOMPARE(theme_palette("nie-ma-takiego"), THEME_LIGHT);
        QCOMPARE(valid_theme_key("ciemny"), QString("ciemny"));
        // The mixed theme: light window, dark cards, light text on them.
        QCOMPARE(THEME_MIXED.bg_main, QString("#f8fafc"));
        QCOMPARE(THEME_MIXED.bg_card, QString("#1e293b"));
        QCOMPARE(THEME_MIXED.text_primary, QString("#f1f5f9"));
    }

    void every_field_is_a_colour_or_alpha()
    {
        // Fields ending in _alpha must be exactly two lowercase hex digits; every other field must
        // be a lowercase #rrggbb colour.
        const QRegularExpression colour("^#[0-9a-f]{6}$"), alpha("^[0-9a-f]{2}$");
        for (const auto& [key, p] : THEMES()) {
            for (int i = 0; i < ThemePalette::FIELD_COUNT; ++i) {
                const QString name = ThemePalette::field_names()[size_t(i)];
                const bool is_alpha = name.endsWith("_alpha");
                QVERIFY2((is_alpha ? alpha : colour).match(p.field(i)).hasMatch(), qPrintable(key + "." + name));
                // Looking a field up by name and by index must give the same value, which ties the
                // order of field_names to the order of field(i).
                QCOMPARE(p.value(name), p.field(i));
            }
        }
    }

    void stylesheet_uses_the_palette_colours()
    {
        for (const auto& [key, p] : THEMES()) {
            const QString css = generate_stylesheet(p);
            QVERIFY(!css.contains('@')); // every placeholder filled
            // Generating twice from the same palette must give identical text.
            QCOMPARE(generate_stylesheet(p), css);
            // Every colour in the text is one of the palette's own or a fixed neutral.
            QRegularExpressionMatchIterator it = QRegularExpression("#[0-9a-fA-F]{6}\\b").globalMatch(css);
            QSet<QString> own;
            for (int i = 0; i < ThemePalette::FIELD_COUNT; ++i)
                own << p.field(i);
            while (it.hasNext()) {
                const QString c = it.next().captured(0);
                QVERIFY2(own.contains(c), qPrintable(key + ": " + c));
            }
            // These exact rules pin the main window to bg_main and the table to bg_card.
            QVERIFY(css.contains("QMainWindow { background-color: " + p.bg_main + "; }"));
            QVERIFY(css.contains("QTableWidget { background-color: " + p.bg_card));
        }
    }

    // The header's rounded first and last sections leave their outer corners to the table's own rounded
    // frame, in every theme: nothing of the default (light) palette shows there.
    void table_header_corners_follow_the_theme_data()
    {
        QTest::addColumn<QString>("theme");
        for (const QString& key : THEME_ORDER())
            QTest::newRow(qPrintable(key)) << key;
    }
    void table_header_corners_follow_the_theme()
    {
        QFETCH(QString, theme);
        const ThemePalette& p = theme_palette(theme);
        QMainWindow host;
        // The stylesheet is set on the host window, so the table and its header get it as the
        // window's children, as in the application.
        host.setStyleSheet(generate_stylesheet(p));
        auto* table = new QTableWidget(2, 3);
        table->setHorizontalHeaderLabels({"Nr KSeF", "Nabywca", "Status"});
        table->horizontalHeader()->setStretchLastSection(true);
        table->verticalHeader()->hide(); // as in the invoice table
        host.setCentralWidget(table);
        host.resize(420, 220);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage image = host.grab().toImage();
        QHeaderView* header = table->horizontalHeader();
        // The header's top-left pixel and its top-right pixel (width - 1), mapped into host
        // coordinates, are the points the rounded corners leave uncovered.
        const QPoint left = header->mapTo(&host, QPoint(0, 0));
        const QPoint right = header->mapTo(&host, QPoint(header->width() - 1, 0));
        const QColor behind(p.bg_main);
        for (const QPoint& corner : {left, right}) {
            const QColor c = image.pixelColor(corner);
            // Each channel must be within 8 of bg_main. That tolerance is tight enough that a
            // light default colour showing in a dark theme fails.
            QVERIFY2(qAbs(c.red() - behind.red()) < 8 && qAbs(c.green() - behind.green()) < 8 &&
                         qAbs(c.blue() - behind.blue()) < 8,
                     qPrintable(QStringLiteral("%1 at (%2,%3), expected %4")
                                    .arg(c.name())
                                    .arg(corner.x())
                                    .arg(corner.y())
                                    .arg(p.bg_main)));
        }
        // Inside the curve the header is drawn in its own colour.
        const QColor inside = image.pixelColor(header->mapTo(&host, QPoint(20, header->height() / 2)));
        QCOMPARE(inside.name(), QColor(p.bg_card).name());
    }

    void checkmark_is_redrawn_when_removed()
    {
        const QString css = generate_stylesheet(THEME_LIGHT);
        const QString path = _get_checkmark_path();
        // The path is placed inside url() in the stylesheet text, so it must use forward slashes
        // only.
        QVERIFY(!path.contains('\\'));
        QVERIFY(css.contains("image: url(" + path + ")"));
        QImage tick(path);
        QCOMPARE(tick.size(), QSize(16, 16));
        // The pixel at (6, 12) is expected to be part of the drawn tick rather than transparent.
        QVERIFY(tick.pixelColor(6, 12).alpha() > 0); // the corner of the tick
        // After the file is deleted, generating any stylesheet writes it again at the same path. A
        // stale url() therefore never points at a missing image.
        QVERIFY(QFile::remove(path));
        generate_stylesheet(THEME_DARK);
        QVERIFY(QFile::exists(path));
        QCOMPARE(_get_checkmark_path(), path);
    }

    void tooltip_placement_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QPoint>("expected");
        const QRect area(0, 0, 1920, 1040);
        Q_UNUSED(area);
        // With room to spare, the tooltip sits at pos + (14, 22): (100, 100) becomes (114, 122).
        QTest::newRow("free space") << QPoint(100, 100) << QPoint(114, 122);
        // 1900 + 14 + 200 would pass 1920, so x becomes 1920 - 200 - 4 = 1716 while y stays at
        // 122.
        QTest::newRow("right edge") << QPoint(1900, 100) << QPoint(1920 - 200 - 4, 122);
        // 1030 + 22 + 50 would pass 1040, so y becomes 1040 - 50 - 4 = 986 while x stays at 114.
        QTest::newRow("bottom edge") << QPoint(100, 1030) << QPoint(114, 1040 - 50 - 4);
        // A point far above and left of the area is clamped to the area's top-left corner.
        QTest::newRow("never left or above the area") << QPoint(-500, -500) << QPoint(0, 0);
    }
    void tooltip_placement()
    {
        QFETCH(QPoint, pos);
        QFETCH(QPoint, expected);
        QCOMPARE(tooltip_position(pos, QSize(200, 50), QRect(0, 0, 1920, 1040)), expected);
        // Without an area, the offset (14, 22) is applied and nothing is clamped.
        QCOMPARE(tooltip_position(pos, QSize(200, 50), std::nullopt), pos + QPoint(14, 22));
    }

    void tooltip_text_keeps_lines_and_escapes_plain_text()
    {
        // Line breaks become <br>. Text that already holds tags keeps them, while a lone < in
        // plain text is escaped.
        QCOMPARE(tooltip_markup("a\nb"), QString("a<br>b"));
        QCOMPARE(tooltip_markup("<b>x</b>\ny"), QString("<b>x</b><br>y"));
        QCOMPARE(tooltip_markup("x < y"), QString("x &lt; y"));
    }

    void resolves_cell_tooltips_and_consumes_the_event()
    {
        // The filter is installed on the application, so it sees events from every widget, as it
        // does in the application.
        GlobalTooltipFilter filter(THEME_LIGHT, qApp);
        QTableWidget table(2, 2);
        table.setToolTip("widok");
        auto* item = new QTableWidgetItem("x");
        item->setToolTip("komórka");
        table.setItem(0, 0, item);
        table.resize(300, 200);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        const QPoint cell = table.visualItemRect(item).center();
        // The item's own tooltip wins over the tooltip set on the view.
        QCOMPARE(GlobalTooltipFilter::_resolve_tooltip(table.viewport(), cell), QString("komórka"));
        // A cell without text falls back to the viewport's own tooltip (none here).
        QCOMPARE(GlobalTooltipFilter::_resolve_tooltip(table.viewport(), table.visualRect(table.model()->index(1, 1)).center()),
                 QString());
        // A child without a tooltip shows nothing, even though its parent has one.
        QWidget parent;
        parent.setToolTip("rodzic");
        QLabel child(&parent);
        // The lookup does not climb to the parent widget's tooltip.
        QCOMPARE(GlobalTooltipFilter::_resolve_tooltip(&child, QPoint(1, 1)), QString());

        QHelpEvent help(QEvent::ToolTip, cell, table.viewport()->mapToGlobal(cell));
        // Returning true means the tooltip event is consumed, so Qt's own tooltip does not also
        // appear beside the themed one.
        QVERIFY(filter.eventFilter(table.viewport(), &help));
        QVERIFY(filter.tooltip()->isVisible());
        QVERIFY(filter.tooltip()->label()->text().contains("komórka"));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        // A key press is not consumed, so it still reaches the table, but it hides the visible
        // tooltip.
        QVERIFY(!filter.eventFilter(&table, &key));
        QVERIFY(!filter.tooltip()->isVisible());
    }

    void theme_change_recolours_a_visible_tooltip()
    {
        GlobalTooltipFilter filter(THEME_LIGHT, qApp);
        filter.tooltip()->show_at(QPoint(10, 10), "tekst");
        QVERIFY(filter.tooltip()->label()->styleSheet().contains(THEME_LIGHT.tooltip_bg));
        filter.update_theme(THEME_DARK);
        // update_theme restyles a tooltip that is already showing, without hiding and reshowing
        // it.
        QVERIFY(filter.tooltip()->label()->styleSheet().contains("background-color: " + THEME_DARK.tooltip_bg));
        QVERIFY(filter.tooltip()->label()->styleSheet().contains(THEME_DARK.border_medium));
        // A translucent background lets the label's rounded frame show, and showing without
        // activation keeps focus on the widget under the mouse.
        QVERIFY(filter.tooltip()->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(filter.tooltip()->testAttribute(Qt::WA_ShowWithoutActivating));
    }
};

QTEST_MAIN(TestThemes)
#include "test_themes.moc"

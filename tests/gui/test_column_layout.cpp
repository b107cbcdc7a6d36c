/*
 * Tests how ColumnLayout fits column widths into a viewport: only visible columns get widths, and
 * those widths add up to the viewport minus 48 and the status width. Other tests cover a dragged
 * column left out of the fit, all columns hidden, loading saved JSON and resetting the weights.
 * The same file tests sync_toast_text, which turns sync counts into the toast's title, body,
 * level, duration and sound.
 */
#include "gui/column_layout.h"
#include "gui/sync_toast_text.h"

#include <QtTest>

using namespace mirelund;

class TestColumnLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fit_fills_budget_exactly_data();
    void fit_fills_budget_exactly();
    void drag_keeps_skipped_column();
    void all_hidden_fits_nothing();
    void load_clamps_and_ignores_bad_values();
    void reset_keeps_hidden();
    void toast_text_data();
    void toast_text();
};

void TestColumnLayout::fit_fills_budget_exactly_data()
{
    QTest::addColumn<int>("viewport");
    QTest::addColumn<QList<int>>("hidden");
    QTest::newRow("1000 all visible") << 1000 << QList<int>{};
    // An odd width checks that rounding still fills the budget to the last pixel.
    QTest::newRow("1373 odd width") << 1373 << QList<int>{};
    QTest::newRow("some hidden") << 900 << QList<int>{2, 7, 11};
    // Only column 12 stays visible, so it takes the whole budget.
    QTest::newRow("one visible") << 700 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
}

void TestColumnLayout::fit_fills_budget_exactly()
{
    QFETCH(int, viewport);
    QFETCH(QList<int>, hidden);
    ColumnLayout l;
    for (int c : hidden)
        l.set_hidden(c, true);
    // fit returns a map from column to width for the visible columns only.
    const QMap<int, int> w = l.fit(viewport, ColumnLayout::_MIN_STATUS_WIDTH);
    int sum = 0;
    for (auto it = w.begin(); it != w.end(); ++it) {
        QVERIFY(!hidden.contains(it.key()));
        QVERIFY(it.value() >= ColumnLayout::MIN_WEIGHT);
        sum += it.value();
    }
    QCOMPARE(w.size(), 12 - hidden.size());
    // The test passes _MIN_STATUS_WIDTH yet subtracts 100, so that constant is 100 here; for
    // example, 1000 leaves 852.
    QCOMPARE(sum, viewport - 48 - 100);
    if (hidden.isEmpty()) // ratio of the defaults: Sprzedawca (180) vs Waluta (65)
        QVERIFY(qAbs(w[8] * 65 - w[7] * 180) <= 180);
}

void TestColumnLayout::drag_keeps_skipped_column()
{
    ColumnLayout l;
    l.set_weight(8, 300);
    const QMap<int, int> before = l.fit(1400, 100);
    // Dragged column 8 keeps its 300 and is left out: the other columns share 1400 − 48 − 100 −
    // 300 = 952.
    const QMap<int, int> w = l.fit(1400, 100, 8, 300);
    QVERIFY(!w.contains(8));
    int sum = 0;
    for (int v : w)
        sum += v;
    QCOMPARE(sum, 1400 - 48 - 100 - 300);
    // The others keep their mutual ratio.
    QVERIFY(qAbs(w[1] * 140 - w[2] * 160) <= 160);
    QVERIFY(before.contains(8));
    // The dragged width is stored as the weight of column 8.
    QCOMPARE(l.widths_json()["8"].get<int>(), 300);
}

void TestColumnLayout::all_hidden_fits_nothing()
{
    ColumnLayout l;
    for (int c = 1; c <= 12; ++c)
        l.set_hidden(c, true);
    QVERIFY(l.fit(1000, 100).isEmpty());
    // Hidden columns give an empty map even when the viewport is smaller than the fixed 148.
    QVERIFY(l.fit(100, 100).isEmpty());
    l.show_all();
    QCOMPARE(l.fit(1000, 100).size(), 12);
}

void TestColumnLayout::load_clamps_and_ignores_bad_values()
{
    ColumnLayout l;
    // 10 is clamped up to 30, "wide" is ignored so column 2 keeps its 140, and 250.7 is stored as
    // 250; of the hidden entries only 13 is kept.
    l.load(Json::parse(R"({"1": 10, "2": "wide", "8": 250.7})"), Json::parse("[0, 13, 99, \"3\"]"));
    QCOMPARE(l.weight(1), 30);
    QCOMPARE(l.weight(2), 140);
    QCOMPARE(l.weight(8), 250);
    QCOMPARE(l.hidden_columns(), QList<int>{13});
    QCOMPARE(l.hidden_json().dump(), std::string("[13]"));

    ColumnLayout m;
    // A string and a number that are not an object or a list leave the defaults and no hidden
    // columns.
    m.load(Json("garbage"), Json(5));
    QCOMPARE(m.weight(7), 65);
    QVERIFY(m.hidden_columns().isEmpty());
}

void TestColumnLayout::reset_keeps_hidden()
{
    ColumnLayout l;
    l.set_weight(3, 500);
    l.set_hidden(4, true);
    // The weights return to their defaults while the hidden set stays.
    l.reset_weights();
    QCOMPARE(l.weight(3), 100);
    QVERIFY(l.is_hidden(4));
}

void TestColumnLayout::toast_text_data()
{
    QTest::addColumn<int>("downloaded");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("errors");
    QTest::addColumn<QStringList>("details");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("duration");
    QTest::addColumn<bool>("sound");
    QTest::newRow("new with failure") << 3 << 5 << 1 << QStringList{"x"} << "Synchronizacja KSeF zakończona"
                                      << "Pobrano 3 nowych • znaleziono 5 (1 błędów)"
                                      << "info" << 5000 << true;
    QTest::newRow("all new") << 2 << 2 << 0 << QStringList{} << "Synchronizacja KSeF zakończona"
                             << "Pobrano 2 nowych"
                             << "info" << 5000 << true;
    // With nothing downloaded, the body is the first error detail, shown as a warning for 8 s with
    // no sound.
    QTest::newRow("only failures") << 0 << 4 << 2 << QStringList{"Timeout", "Other"} << "Błąd synchronizacji KSeF"
                                   << "Timeout"
                                   << "warning" << 8000 << false;
    // With no detail text, the body falls back to "Nieznany błąd".
    QTest::newRow("failure without text") << 0 << 0 << 1 << QStringList{} << "Błąd synchronizacji KSeF"
                                          << "Nieznany błąd"
                                          << "warning" << 8000 << false;
    QTest::newRow("nothing") << 0 << 0 << 0 << QStringList{} << "Synchronizacja KSeF"
                             << "Brak nowych faktur"
                             << "info" << 5000 << false;
}

void TestColumnLayout::toast_text()
{
    QFETCH(int, downloaded);
    QFETCH(int, total);
    QFETCH(int, errors);
    QFETCH(QStringList, details);
    const SyncToastText t = sync_toast_text(downloaded, total, errors, details);
    // QTEST compares each field with the data column of that name.
    QTEST(t.title, "title");
    QTEST(t.body, "body");
    QTEST(t.level, "level");
    QTEST(t.duration_ms, "duration");
    QTEST(t.play_sound, "sound");
}

QTEST_GUILESS_MAIN(TestColumnLayout)
#include "test_column_layout.moc"

/*
 * Tests for money helpers that work in whole grosze held as qint64. parse_grosze turns text into
 * an optional amount, format_grosze and format_grosze_pl turn amounts into text, format_amount
 * regroups display text, and add_grosze adds with an overflow check. Rows are data-driven, and
 * format also checks that dot text parses back to the same amount.
 */
#include "utils/decimal.h"

#include <QtTest>
#include <limits>

using namespace mirelund;

class TestDecimal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("grosze");

        QTest::newRow("short fraction") << "1234.5" << true << qint64(123450);
        QTest::newRow("comma, negative") << "-0,07" << true << qint64(-7);
        QTest::newRow("blanks around") << " 12 \t" << true << qint64(1200);
        QTest::newRow("plus sign") << "+3.10" << true << qint64(310);
        QTest::newRow("no integer part") << ".5" << true << qint64(50);
        QTest::newRow("no fraction digits") << "5." << true << qint64(500);
        // Rounding at the third decimal goes half away from zero: 0.005 gives 1, -0.005 gives -1,
        // and 0.004999 gives 0.
        QTest::newRow("half rounds up") << "0.005" << true << qint64(1);
        QTest::newRow("below half rounds down") << "0.004999" << true << qint64(0);
        QTest::newRow("negative half rounds away") << "-0.005" << true << qint64(-1);
        // A double cannot hold this exactly; grosze can.
        QTest::newRow("beyond double precision") << "9999999999999999.99" << true << qint64(999999999999999999);
        // 92233720368547758.07 is exactly the qint64 maximum counted in grosze, so one grosz more
        // overflows and must be refused.
        QTest::newRow("int64 max") << "92233720368547758.07" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("int64 overflow") << "92233720368547758.08" << false << qint64(0);
        QTest::newRow("huge") << "123456789012345678901234567890" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("blank") << "   " << false << qint64(0);
        QTest::newRow("sign only") << "-" << false << qint64(0);
        QTest::newRow("dot only") << "." << false << qint64(0);
        // Only plain digits with at most one dot or comma are accepted, so exponents, inner
        // blanks, two separators and words fail.
        QTest::newRow("exponent") << "1e3" << false << qint64(0);
        QTest::newRow("thousands separator") << "1 000.00" << false << qint64(0);
        QTest::newRow("two separators") << "1.000,00" << false << qint64(0);
        QTest::newRow("word") << "abc" << false << qint64(0);
        QTest::newRow("inf") << "inf" << false << qint64(0);
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, grosze);
        const auto value = parse_grosze(text);
        QCOMPARE(value.has_value(), ok);
        if (ok)
            QCOMPARE(*value, grosze);
    }

    void format_data()
    {
        QTest::addColumn<qint64>("grosze");
        QTest::addColumn<QString>("dot");
        QTest::addColumn<QString>("comma");
        QTest::addColumn<QString>("polish");
        // Columns give the text with a dot, with a comma, and in Polish style with blank-separated
        // groups of three digits.
        QTest::newRow("zero") << qint64(0) << "0.00"
                              << "0,00"
                              << "0,00";
        QTest::newRow("cents") << qint64(-7) << "-0.07"
                               << "-0,07"
                               << "-0,07";
        QTest::newRow("units") << qint64(123450) << "1234.50"
                               << "1234,50"
                               << "1 234,50";
        QTest::newRow("three digits") << qint64(-99900) << "-999.00"
                                      << "-999,00"
                                      << "-999,00";
        // INT64_MIN has no positive counterpart, yet it must still format with its full digits and
        // sign.
        QTest::newRow("int64 min") << std::numeric_limits<qint64>::min() << "-92233720368547758.08"
                                   << "-92233720368547758,08"
                                   << "-92 233 720 368 547 758,08";
    }
    void format()
    {
        QFETCH(qint64, grosze);
        QFETCH(QString, dot);
        QFETCH(QString, comma);
        QFETCH(QString, polish);
        QCOMPARE(format_grosze(grosze), dot);
        QCOMPARE(format_grosze(grosze, QLatin1Char(',')), comma);
        QCOMPARE(format_grosze_pl(grosze), polish);
        if (grosze != std::numeric_limits<qint64>::min())
            QCOMPARE(parse_grosze(dot), grosze); // round trip
    }

    // format_amount regroups numeric text Polish-style and pads it to two decimals. "12 769,57"
    // comes back unchanged. "1.234,56" and "abc" are returned as given.
    void amount_display_text_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("groups") << "12769.57"
                                << "12 769,57";
        QTest::newRow("one decimal") << "95.1"
                                     << "95,10";
        QTest::newRow("comma input") << "10,00"
                                     << "10,00";
        QTest::newRow("already formatted") << "12 769,57"
                                           << "12 769,57";
        QTest::newRow("million") << "1000000"
                                 << "1 000 000,00";
        QTest::newRow("zero") << "0"
                              << "0,00";
        QTest::newRow("negative") << "-1234.5"
                                  << "-1 234,50";
        QTest::newRow("thousands point and comma") << "1.234,56"
                                                   << "1.234,56";
        QTest::newRow("text") << "abc"
                              << "abc";
    }
    void amount_display_text()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(format_amount(in), out);
    }

    void checked_addition()
    {
        // A result of nullopt signals overflow, so the maximum plus 1 must not wrap around.
        QCOMPARE(add_grosze(10, -25), std::optional<std::int64_t>(-15));
        QVERIFY(!add_grosze(std::numeric_limits<qint64>::max(), 1));
    }
};

QTEST_GUILESS_MAIN(TestDecimal)
#include "test_decimal.moc"

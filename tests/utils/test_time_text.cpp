// UTC times of the database shown in local time.
#include "utils/time_text.h"

#include <QtTest>
#include <ctime>

using namespace mirelund;

class TestTimeText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Polish time as a rule, so no zone database is needed.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // The rule gives UTC+1 in winter and UTC+2 from the last Sunday of March to the last
        // Sunday of October; tzset makes the C library read it before any conversion runs.
        tzset();
    }

    void local_text_of_utc_data()
    {
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("local");
        // Adding one hour to 23:30 UTC crosses both the day and the month; the summer row adds two
        // hours.
        QTest::newRow("winter") << "2026-01-31 23:30:00"
                                << "2026-02-01 00:30:00";
        QTest::newRow("summer") << "2026-07-15 07:30:00"
                                << "2026-07-15 09:30:00";
        QTest::newRow("T and a fraction") << "2026-07-15T07:30:00.123"
                                          << "2026-07-15 09:30:00";
        // Missing seconds, a bad month, a zone suffix and empty input all give a null string, not
        // merely an empty one.
        QTest::newRow("no seconds") << "2026-07-15 07:30" << QString();
        QTest::newRow("month 13") << "2026-13-01 00:00:00" << QString();
        QTest::newRow("with a zone") << "2026-07-15 07:30:00+02:00" << QString();
        QTest::newRow("empty") << "" << QString();
    }
    void local_text_of_utc()
    {
        QFETCH(QString, utc);
        QFETCH(QString, local);
        const QString shown = mirelund::local_text_of_utc(utc);
        QCOMPARE(shown, local);
        // QCOMPARE treats a null and an empty QString as equal, so null-ness is checked
        // separately.
        QCOMPARE(shown.isNull(), local.isNull());
    }
};

QTEST_GUILESS_MAIN(TestTimeText)
#include "test_time_text.moc"

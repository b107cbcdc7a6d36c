#include "gui/filter_bar.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace mirelund;

namespace {

CalendarWithShortcuts* calendar_of(QDateEdit* edit)
{
    return qobject_cast<CalendarWithShortcuts*>(edit->calendarWidget());
}

} // namespace

class TestFilterBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void calendar_buttons_by_role()
    {
        FilterBar bar;
        CalendarWithShortcuts* from = calendar_of(bar.date_from);
        CalendarWithShortcuts* to = calendar_of(bar.date_to);
        QVERIFY(from && to);
        QCOMPARE(from->month_button->text(), QStringLiteral("<< Poprzedni m-c"));
        QCOMPARE(to->month_button->text(), QStringLiteral("Bieżący m-c"));
        for (CalendarWithShortcuts* c : {from, to}) {
            QCOMPARE(c->first_day_button->text(), QStringLiteral("1. dzień"));
            QCOMPARE(c->today_button->text(), QStringLiteral("Dzisiaj"));
            QCOMPARE(c->findChildren<QPushButton*>(QStringLiteral("calShortcutBtn")).size(), 3);
            QCOMPARE(c->firstDayOfWeek(), Qt::Monday);
        }
        QDateEdit plain;
        CalendarWithShortcuts none(&plain, QString());
        QVERIFY(!none.month_button);
    }

    // The month buttons set the whole range, each date announcing its change; the day buttons set
    // only their own field.
    void month_and_day_shortcuts_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        const QDate start_from(2025, 11, 1), start_to(2025, 11, 30);
        QTest::newRow("previous month") << "from"
                                        << "month" << QDate(2026, 2, 1) << QDate(2026, 2, 28);
        QTest::newRow("current month") << "to"
                                       << "month" << QDate(2026, 3, 1) << QDate(2026, 3, 31);
        QTest::newRow("first day, from") << "from"
                                         << "first" << QDate(2026, 3, 1) << start_to;
        QTest::newRow("today, to") << "to"
                                   << "today" << start_from << QDate(2026, 3, 15);
        QTest::newRow("previous month over a year") << "from@jan"
                                                    << "month" << QDate(2025, 12, 1) << QDate(2025, 12, 31);
    }
    void month_and_day_shortcuts()
    {
        QFETCH(QString, field);
        QFETCH(QString, button);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        FilterBar bar;
        bar.date_from->setDate(QDate(2025, 11, 1));
        bar.date_to->setDate(QDate(2025, 11, 30));
        const QDate today = field.endsWith("@jan") ? QDate(2026, 1, 20) : QDate(2026, 3, 15);
        CalendarWithShortcuts* cal = calendar_of(field.startsWith("from") ? bar.date_from : bar.date_to);
        cal->today = [today] { return today; };
        QSignalSpy changes(&bar, &FilterBar::filters_changed);
        QPushButton* b = button == "month"   ? cal->month_button
                         : button == "first" ? cal->first_day_button
                                             : cal->today_button;
        b->click();
        QCOMPARE(bar.date_from->date(), from);
        QCOMPARE(bar.date_to->date(), to);
        QCOMPARE(changes.size(), button == "month" ? 2 : 1);
        QCOMPARE(bar.get_filters().date_from, from.toString("dd.MM.yyyy"));
    }
};

QTEST_MAIN(TestFilterBar)
#include "test_filter_bar.moc"

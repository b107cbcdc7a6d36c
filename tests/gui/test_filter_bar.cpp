/*
 * Exercises FilterBar: the shortcut calendars of its two date edits, the debounced search fields,
 * the JST mode where a recipient combo replaces the counterparty field, and the restoring of saved
 * filter state. Tests act on the widgets directly, count filters_changed with a QSignalSpy and
 * read the result back through get_filters(). The calendars' idea of today is set through each
 * calendar's today function, so the date shortcuts are checked against fixed dates. FilterState is
 * compared through its JSON form.
 */
#include "gui/filter_bar.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace mirelund;

namespace {

CalendarWithShortcuts* calendar_of(QDateEdit* edit)
{
    // qobject_cast returns null when the date edit uses any other calendar widget. The first test
    // checks both calendars for that.
    return qobject_cast<CalendarWithShortcuts*>(edit->calendarWidget());
}

// The counterparty field of either mode.
QLineEdit* kontrahent_edit(FilterBar& bar)
{
    // After enable_jst_mode, filter_kontrahent is null, as jst_mode_filter asserts, so the combo's
    // line edit takes its place.
    return bar.jst_mode() ? bar.recipient_combo->lineEdit() : bar.filter_kontrahent;
}

// The combo lists an empty entry and "BRAK" before these, so the two recipients sit at indexes 2
// and 3.
const QStringList RECIPIENTS = {"Szkoła Podstawowa nr 1", "Gminny Ośrodek Kultury"};

bool same(const FilterState& a, const FilterState& b)
{
    // Two states count as equal when they serialise to the same JSON.
    return a.to_json() == b.to_json();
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
        // The month button depends on the role: the "from" calendar jumps to the previous month
        // and the "to" calendar to the current one.
        QCOMPARE(from->month_button->text(), QStringLiteral("<< Poprzedni m-c"));
        QCOMPARE(to->month_button->text(), QStringLiteral("Bieżący m-c"));
        for (CalendarWithShortcuts* c : {from, to}) {
            QCOMPARE(c->first_day_button->text(), QStringLiteral("1. dzień"));
            QCOMPARE(c->today_button->text(), QStringLiteral("Dzisiaj"));
            // Each calendar carries exactly three buttons named calShortcutBtn: month, first day
            // and today.
            QCOMPARE(c->findChildren<QPushButton*>(QStringLiteral("calShortcutBtn")).size(), 3);
            QCOMPARE(c->firstDayOfWeek(), Qt::Monday);
        }
        QDateEdit plain;
        // With an empty role string, the calendar gets no month button.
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
        // These are the dates set on the bar before each click. The day-button rows expect the
        // other field to keep them.
        const QDate start_from(2025, 11, 1), start_to(2025, 11, 30);
        // With today fixed at 15.03.2026, the previous month is 1–28 February, since 2026 is not a
        // leap year.
        QTest::newRow("previous month") << "from"
                                        << "month" << QDate(2026, 2, 1) << QDate(2026, 2, 28);
        QTest::newRow("current month") << "to"
                                       << "month" << QDate(2026, 3, 1) << QDate(2026, 3, 31);
        QTest::newRow("first day, from") << "from"
                                         << "first" << QDate(2026, 3, 1) << start_to;
        QTest::newRow("today, to") << "to"
                                   << "today" << start_from << QDate(2026, 3, 15);
        // With today moved to 20.01.2026, the previous month crosses the year into December 2025.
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
        // The injected clock replaces the real date, so the expected dates do not depend on when
        // the test runs.
        cal->today = [today] { return today; };
        QSignalSpy changes(&bar, &FilterBar::filters_changed);
        QPushButton* b = button == "month"   ? cal->month_button
                         : button == "first" ? cal->first_day_button
                                             : cal->today_button;
        b->click();
        QCOMPARE(bar.date_from->date(), from);
        QCOMPARE(bar.date_to->date(), to);
        // A month button changes both dates, so two signals arrive. A day button changes only its
        // own field, so one arrives.
        QCOMPARE(changes.size(), button == "month" ? 2 : 1);
        // get_filters reports dates as dd.MM.yyyy text.
        QCOMPARE(bar.get_filters().date_from, from.toString("dd.MM.yyyy"));
    }

    // Typing in any search field announces the change once, after the keystrokes, not with each of them.
    void search_fields_debounce_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("jst");
        QTest::newRow("number") << "number" << false;
        QTest::newRow("counterparty") << "kontrahent" << false;
        QTest::newRow("nip") << "nip" << false;
        QTest::newRow("recipient combo") << "kontrahent" << true;
        QTest::newRow("number in JST mode") << "number" << true;
    }
    void search_fields_debounce()
    {
        QFETCH(QString, field);
        QFETCH(bool, jst);
        FilterBar bar;
        if (jst)
            bar.enable_jst_mode(RECIPIENTS);
        QLineEdit* edit = field == "number" ? bar.filter_number
                          : field == "nip"  ? bar.filter_nip
                                            : kontrahent_edit(bar);
        QSignalSpy changes(&bar, &FilterBar::filters_changed);
        // Ten keystrokes arrive within one burst. Nothing is announced synchronously, and
        // QTRY_COMPARE then polls until the single delayed announcement arrives.
        QTest::keyClicks(edit, "5261040828");
        QCOMPARE(changes.size(), 0);
        QTRY_COMPARE(changes.size(), 1);
        QTest::qWait(400); // no second announcement for the same burst
        QCOMPARE(changes.size(), 1);
        const FilterState s = bar.get_filters();
        // Each field feeds its own FilterState member. In JST mode the counterparty comes from the
        // combo's edit.
        QCOMPARE(field == "number" ? s.number : field == "nip" ? s.nip : s.kontrahent, QString("5261040828"));
    }

    // In JST mode the counterparty comes from the recipient combo, and its entry decides how it is matched.
    void jst_mode_filter_data()
    {
        QTest::addColumn<QString>("carried"); // plain field text before the switch
        QTest::addColumn<int>("pick");        // entry picked, -1 for none
        QTest::addColumn<QString>("typed");   // edit text after that, "" for none
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("kontrahent");
        QTest::addColumn<QString>("mode_after_reload"); // a text that is no entry is matched loosely again
        // Text typed into the plain field before the switch is carried into the combo's edit.
        QTest::newRow("plain text carried over") << "Gmina" << -1 << ""
                                                 << "normal"
                                                 << "Gmina"
                                                 << "normal";
        // Surrounding spaces are trimmed from the reported counterparty.
        QTest::newRow("typed text") << "" << -1 << "  ośrodek "
                                    << "normal"
                                    << "ośrodek"
                                    << "normal";
        // Picking "BRAK" sets the no_recipient mode with an empty counterparty.
        QTest::newRow("BRAK") << "" << 1 << ""
                              << "no_recipient"
                              << ""
                              << "no_recipient";
        QTest::newRow("a recipient") << "" << 3 << ""
                                     << "exact_recipient"
                                     << "Gminny Ośrodek Kultury"
                                     << "exact_recipient";
        // Typing over a picked recipient keeps the exact mode until a reload. "Szkoła" is not a
        // whole entry, so the reload turns the mode back to normal.
        QTest::newRow("typed after a recipient") << "" << 2 << "Szkoła"
                                                 << "exact_recipient"
                                                 << "Szkoła"
                                                 << "normal";
        // Picking the empty first entry clears the carried text.
        QTest::newRow("empty first entry") << "Gmina" << 0 << ""
                                           << "normal"
                                           << ""
                                           << "normal";
    }
    void jst_mode_filter()
    {
        QFETCH(QString, carried);
        QFETCH(int, pick);
        QFETCH(QString, typed);
        QFETCH(QString, mode);
        QFETCH(QString, kontrahent);
        QFETCH(QString, mode_after_reload);
        FilterBar bar;
        // Set before enable_jst_mode, because the plain field no longer exists afterwards.
        bar.filter_kontrahent->setText(carried);
        bar.enable_jst_mode(RECIPIENTS);
        QVERIFY(bar.jst_mode());
        QVERIFY(!bar.filter_kontrahent);
        QCOMPARE(bar.recipient_combo->itemText(1), QString("BRAK"));
        QSignalSpy changes(&bar, &FilterBar::filters_changed);
        if (pick >= 0) {
            bar.recipient_combo->setCurrentIndex(pick);
            Q_EMIT bar.recipient_combo->activated(pick); // as a click in the list does
            QCOMPARE(changes.size(), 1);                 // at once, without the debounce
        }
        if (!typed.isEmpty())
            bar.recipient_combo->setEditText(typed);
        const FilterState s = bar.get_filters();
        QCOMPARE(s.recipient_mode, mode);
        QCOMPARE(s.kontrahent, kontrahent);

        // A second switch only refills the list (as every reload does) and keeps the text.
        bar.enable_jst_mode(RECIPIENTS + QStringList{"Nowy odbiorca"});
        // Two fixed entries plus three recipients give five.
        QCOMPARE(bar.recipient_combo->count(), 5);
        QCOMPARE(bar.get_filters().kontrahent, kontrahent);
        QCOMPARE(bar.get_filters().recipient_mode, mode_after_reload);
    }

    // The saved filters come back as they were, silently; what does not fit leaves the field as it is.
    void saved_state_round_trip_data()
    {
        QTest::addColumn<bool>("jst");
        QTest::addColumn<QString>("saved");    // JSON of the setting
        QTest::addColumn<QString>("expected"); // JSON of get_filters afterwards; "=" for the saved one
        const QString full = R"({"date_from":"01.02.2026","date_to":"15.03.2026","number":"FV/1","kontrahent":"Gmina",)"
                             R"("nip":"526","recipient_mode":"normal","status":"printed"})";
        QTest::newRow("plain") << false << full << "=";
        QTest::newRow("JST") << true << full << "=";
        QTest::newRow("bad date and unknown status")
            << false << R"({"date_from":"31.02.2026","date_to":"2026-03-15","status":"custom_9"})"
            << R"({"date_from":"01.01.2026","date_to":"31.01.2026","number":"","kontrahent":"","nip":"",)"
               R"("recipient_mode":"normal","status":"emailed"})";
    }
    void saved_state_round_trip()
    {
        QFETCH(bool, jst);
        QFETCH(QString, saved);
        QFETCH(QString, expected);
        FilterBar bar;
        if (jst)
            bar.enable_jst_mode(RECIPIENTS);
        // These prior values are the ones that unfitting saved input must leave in place.
        bar.date_from->setDate(QDate(2026, 1, 1));
        bar.date_to->setDate(QDate(2026, 1, 31));
        bar.set_status("emailed");
        QSignalSpy changes(&bar, &FilterBar::filters_changed);

        const Json json = Json::parse(saved.toStdString());
        bar.set_filters(FilterState::from_json(json));
        const Json want = expected == "=" ? json : Json::parse(expected.toStdString());
        QCOMPARE(QString::fromStdString(bar.get_filters().to_json().dump()), QString::fromStdString(want.dump()));
        QTest::qWait(400); // not even the debounce fires
        QCOMPARE(changes.size(), 0);
        // Reading the state back through its own JSON gives the same state, so saving and loading
        // it again changes nothing.
        QVERIFY(same(FilterState::from_json(bar.get_filters().to_json()), bar.get_filters()));
    }
};

QTEST_MAIN(TestFilterBar)
#include "test_filter_bar.moc"

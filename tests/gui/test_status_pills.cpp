/*
 * Tests the sync and KSeF status pills through Qt Test's data-driven slots. Each `_data` slot adds
 * typed columns and named rows, and its paired slot runs once per row. That slot fetches the row's
 * values, builds a fresh pill, drives it only through public calls and checks its state, text,
 * tooltip, dot colour and style sheet. Timers are found by object name and fired by hand, so hide
 * and pulse steps are checked without waiting out their intervals. `ksef_tooltip` sets an app-wide
 * style sheet and clears it again before returning.
 */
#include "gui/status_indicators.h"
#include "gui/themes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace mirelund;

namespace {

// Fires a pill's timer as if its interval had run out.
void fire(QObject* pill, const char* timer_name)
{
    // The pill must name its timer objects `hideTimer` or `pulseTimer`, or `findChild` finds
    // nothing.
    auto* timer = pill->findChild<QTimer*>(QLatin1String(timer_name));
    QVERIFY(timer);
    // Emits `timeout` directly, so every connected slot runs at once, in this call, whether or not
    // the timer is running.
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}

// Returns the named timer, or nullptr when there is none, so a test can read its interval or
// active flag without firing it.
QTimer* timer_of(QObject* pill, const char* timer_name)
{
    return pill->findChild<QTimer*>(QLatin1String(timer_name));
}

// The run's tallies that follow the first `" | "` in a progress message; the progress rows below
// expect the pill to drop them.
const QString COUNTS = QStringLiteral(" | Nowe: 1  Pominięte: 0  Błędy: 0");

} // namespace

class TestStatusPills : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Shown text is the message before its first `|`, trimmed, with `(current/total)` appended
    // only when total is nonzero.
    void progress_text_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("shown");
        // With total 0, no counter is added, so only the part before the bar is left.
        QTest::newRow("counts cut off") << "Pobieranie faktur" + COUNTS << 0 << 0 << "Pobieranie faktur";
        QTest::newRow("counts cut off, counter")
            << "Pobieranie faktur" + COUNTS << 2 << 10 << "Pobieranie faktur (2/10)";
        QTest::newRow("no bar: whole") << "Szukanie faktur..." << 0 << 0 << "Szukanie faktur...";
        QTest::newRow("no bar, counter") << "Pobieranie" << 3 << 7 << "Pobieranie (3/7)";
        // Surrounding spaces are trimmed and only the part before the first of two bars is kept:
        // `"  Eksport | część 1 | 2  "` with 1/3 gives `"Eksport (1/3)"`.
        QTest::newRow("first bar only") << "  Eksport | część 1 | 2  " << 1 << 3 << "Eksport (1/3)";
    }
    void progress_text()
    {
        QFETCH(QString, message);
        QFETCH(int, current);
        QFETCH(int, total);
        SyncStatusIndicator pill;
        // Progress is only taken while a run is on, so `start_sync` must come first; it shows the
        // fixed syncing label checked next.
        pill.start_sync();
        QCOMPARE(pill.text(), QString("Synchronizacja..."));
        pill.update_progress(current, total, message);
        QTEST(pill.text(), "shown");
        QCOMPARE(pill.state(), QString("syncing"));
    }

    // The three ways a run can end; progress arriving after any of them must leave the pill as it
    // was.
    void late_progress_changes_nothing_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("completed") << "completed";
        QTest::newRow("reset") << "reset";
        QTest::newRow("cancel pressed") << "cancel";
    }
    void late_progress_changes_nothing()
    {
        QFETCH(QString, after);
        SyncStatusIndicator pill;
        pill.start_sync();
        pill.update_progress(1, 2, "Pobieranie" + COUNTS);
        if (after == "completed")
            pill.show_completed(1, 0, 0, 1);
        else if (after == "reset")
            pill.reset();
        else
            QTest::mouseClick(pill.cancel_button(), Qt::LeftButton);
        // The snapshot is taken after the run ended, so the check holds whatever the ending itself
        // did to state, text or visibility.
        const QString state = pill.state(), text = pill.text();
        const bool visible = pill.isVisible();
        pill.update_progress(2, 2, "Pobieranie" + COUNTS);
        QCOMPARE(pill.state(), state);
        QCOMPARE(pill.text(), text);
        QCOMPARE(pill.isVisible(), visible);
    }

    // Each row gives `show_completed`'s inputs and the expected state, label, tooltip and hide
    // delay.
    void show_completed_data()
    {
        QTest::addColumn<int>("downloaded");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<int>("hide_ms");

        const QStringList seven{"d1", "d2", "d3", "d4", "d5", "d6", "d7"};
        // Every found invoice is new (3 of 3), so the label counts only the new ones.
        QTest::newRow("all found are new") << 3 << 0 << 0 << 3 << QStringList() << "completed"
                                           << "Pobrano 3 nowych"
                                           << "Znalezione: 3\nPobrane (nowe): 3\nPominięte (już w bazie): 0" << 5000;
        // Some were already stored (3 new of 10 found), so the label names both counts.
        QTest::newRow("some already stored") << 3 << 7 << 0 << 10 << QStringList() << "completed"
                                             << "Pobrano 3 • znaleziono 10"
                                             << "Znalezione: 10\nPobrane (nowe): 3\nPominięte (już w bazie): 7" << 5000;
        // Errors alongside downloads keep the completed state; the tooltip adds an error count
        // line and one bullet per detail.
        QTest::newRow("new with an error")
            << 2 << 0 << 1 << 2 << QStringList{"Faktura X: zły XML"} << "completed"
            << "Pobrano 2 nowych, 1 błędów"
            << "Znalezione: 2\nPobrane (nowe): 2\nPominięte (już w bazie): 0\nBłędy: 1\n  • Faktura X: zły XML" << 5000;
        QTest::newRow("nothing new") << 0 << 0 << 0 << 0 << QStringList() << "completed"
                                     << "Brak nowych faktur"
                                     << "Znalezione: 0\nPobrane (nowe): 0\nPominięte (już w bazie): 0" << 5000;
        // With no errors, details are not listed in the tooltip, so a cancel note leaves only the
        // three count lines.
        QTest::newRow("cancelled, all skipped")
            << 0 << 4 << 0 << 4 << QStringList{"Anulowano przez użytkownika"} << "completed"
            << "Brak nowych faktur"
            << "Znalezione: 4\nPobrane (nowe): 0\nPominięte (już w bazie): 4" << 5000;
        // Errors with nothing downloaded switch to the error state: the label quotes the first
        // detail and the pill stays 8000 ms instead of 5000.
        QTest::newRow("errors only") << 0 << 0 << 2 << 0 << QStringList{"Timeout", "HTTP 500"} << "error"
                                     << "Błąd: Timeout"
                                     << "Błędy: 2\n  • Timeout\n  • HTTP 500" << 8000;
        // With no detail to quote, the label falls back to a fixed text and the tooltip holds only
        // the count line.
        QTest::newRow("errors without details") << 0 << 0 << 1 << 0 << QStringList() << "error"
                                                << "Błąd: Nieznany błąd"
                                                << "Błędy: 1" << 8000;
        // Seven details, but the tooltip lists only the first five.
        QTest::newRow("seven details, five listed") << 0 << 0 << 7 << 7 << seven << "error"
                                                    << "Błąd: d1"
                                                    << "Błędy: 7\n  • d1\n  • d2\n  • d3\n  • d4\n  • d5" << 8000;
    }
    void show_completed()
    {
        QFETCH(int, downloaded);
        QFETCH(int, skipped);
        QFETCH(int, errors);
        QFETCH(int, total);
        QFETCH(QStringList, details);
        QFETCH(QString, state);
        QFETCH(int, hide_ms);
        SyncStatusIndicator pill;
        pill.start_sync();
        // The dot pulses while syncing; completion must stop it.
        QVERIFY(pill.pulse_active());
        pill.show_completed(downloaded, skipped, errors, total, details);
        QTEST(pill.state(), "state");
        QTEST(pill.text(), "text");
        QTEST(pill.text_tooltip(), "tooltip");
        // The dot colour follows the state: one value for `"error"`, another for `"completed"`.
        QCOMPARE(pill.dot_color(), QString(state == "error" ? "#ef4444" : "#10b981"));
        QVERIFY(!pill.pulse_active());
        QVERIFY(pill.cancel_button()->isHidden());
        QVERIFY(!pill.isHidden());

        // The hide delay depends on the outcome; firing it hides the pill and returns it to
        // `"idle"`.
        QTimer* hide = timer_of(&pill, "hideTimer");
        QVERIFY(hide && hide->isActive());
        QCOMPARE(hide->interval(), hide_ms);
        fire(&pill, "hideTimer");
        QVERIFY(pill.isHidden());
        QCOMPARE(pill.state(), QString("idle"));
    }

    // A new `start_sync` during the hide delay stops the hide timer, shows the cancel button and
    // syncing label again, but leaves the previous run's error tooltip in place.
    void next_run_cancels_the_pending_hide_and_keeps_the_tooltip()
    {
        SyncStatusIndicator pill;
        pill.start_sync();
        pill.show_completed(0, 0, 1, 0, {"Timeout"});
        pill.start_sync();
        QCOMPARE(pill.state(), QString("syncing"));
        QVERIFY(!timer_of(&pill, "hideTimer")->isActive());
        QVERIFY(!pill.isHidden());
        QVERIFY(!pill.cancel_button()->isHidden());
        QCOMPARE(pill.text(), QString("Synchronizacja..."));
        QCOMPARE(pill.text_tooltip(), QString("Błędy: 1\n  • Timeout"));
    }

    // After `reset`, a completion that arrives late must not make the pill visible again.
    void show_completed_does_not_show_a_reset_pill()
    {
        SyncStatusIndicator pill;
        pill.start_sync();
        pill.reset();
        pill.show_completed(1, 0, 0, 1);
        QVERIFY(pill.isHidden());
    }

    // The cancel button stays hidden until a run starts, but its tooltip is set from construction.
    void cancel_press()
    {
        SyncStatusIndicator pill;
        QVERIFY(pill.isHidden());
        QVERIFY(pill.cancel_button()->isHidden());
        QCOMPARE(pill.cancel_button()->toolTip(), QString("Anuluj synchronizację"));
        QSignalSpy cancelled(&pill, &SyncStatusIndicator::cancel_requested);
        pill.start_sync();
        // One click sends one `cancel_requested`, greys the button without hiding it, and switches
        // the label to the cancelling text.
        QTest::mouseClick(pill.cancel_button(), Qt::LeftButton);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!pill.cancel_button()->isEnabled());
        QVERIFY(!pill.cancel_button()->isHidden());
        QCOMPARE(pill.text(), QString("Anulowanie..."));
        QTest::mouseClick(pill.cancel_button(), Qt::LeftButton); // greyed out: no second request
        QCOMPARE(cancelled.count(), 1);

        // Completion hides the button; only the next `start_sync` enables it again.
        pill.show_completed(0, 0, 0, 0, {"Anulowano przez użytkownika"});
        QCOMPARE(pill.text(), QString("Brak nowych faktur"));
        QVERIFY(pill.cancel_button()->isHidden());
        pill.start_sync(); // the next run may be cancelled again
        QVERIFY(pill.cancel_button()->isEnabled());
        QTest::mouseClick(pill.cancel_button(), Qt::LeftButton);
        QCOMPARE(cancelled.count(), 2);
    }

    void sync_pulse_and_palette()
    {
        SyncStatusIndicator pill;
        pill.start_sync();
        // The pulse ticks every 500 ms, and each tick swaps the dot between two colours, so two
        // ticks restore the first.
        QCOMPARE(timer_of(&pill, "pulseTimer")->interval(), 500);
        QCOMPARE(pill.dot_color(), QString("#3b82f6"));
        fire(&pill, "pulseTimer");
        QCOMPARE(pill.dot_color(), QString("#94a3b8"));
        fire(&pill, "pulseTimer");
        QCOMPARE(pill.dot_color(), QString("#3b82f6"));

        const ThemePalette& dark = THEME_DARK;
        // A palette change recolours the border and background, and later pulse ticks use that
        // palette's `primary` and `primary_disabled`.
        pill.update_palette(dark);
        QVERIFY(pill.styleSheet().contains("2px solid " + dark.primary));
        QVERIFY(pill.styleSheet().contains(dark.bg_card));
        // The dot was on its main colour after two ticks, so the next tick gives the palette's
        // disabled colour.
        fire(&pill, "pulseTimer");
        QCOMPARE(pill.dot_color(), dark.primary_disabled);
        fire(&pill, "pulseTimer");
        QCOMPARE(pill.dot_color(), dark.primary);

        // A palette without the colours keeps the ones the pill has.
        const QString before = pill.styleSheet();
        pill.update_palette(ThemePalette{});
        QCOMPARE(pill.styleSheet(), before);

        // An error completion draws the border in the palette's `danger`; a later palette change
        // redraws it with the new palette's `danger`.
        pill.show_completed(0, 0, 1, 0);
        QVERIFY(pill.styleSheet().contains("2px solid " + dark.danger));
        pill.update_palette(THEME_LIGHT);
        QVERIFY(pill.styleSheet().contains("2px solid " + THEME_LIGHT.danger));
    }

    // Each status maps to a label and a colour; the tooltip is the label, plus a new line and the
    // detail only when the detail is not empty.
    void ksef_tooltip_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("error with detail") << "error"
                                           << "x"
                                           << "KSeF Błąd"
                                           << "#ef4444"
                                           << "KSeF Błąd\nx";
        QTest::newRow("error without detail") << "error"
                                              << ""
                                              << "KSeF Błąd"
                                              << "#ef4444"
                                              << "KSeF Błąd";
        QTest::newRow("connecting step") << "connecting"
                                         << "Autoryzacja XAdES..."
                                         << "Łączenie KSeF..."
                                         << "#f59e0b"
                                         << "Łączenie KSeF...\nAutoryzacja XAdES...";
        QTest::newRow("online") << "online"
                                << ""
                                << "KSeF Online"
                                << "#10b981"
                                << "KSeF Online";
        // A status outside the known set gets a fallback label and colour rather than being shown
        // as given.
        QTest::newRow("unknown state") << "zawieszony"
                                       << ""
                                       << "Nieznany"
                                       << "#6b7280"
                                       << "Nieznany";
    }
    void ksef_tooltip()
    {
        QFETCH(QString, status);
        QFETCH(QString, detail);
        QFETCH(QString, color);
        KSeFStatusIndicator pill;
        pill.set_status(status, detail);
        QCOMPARE(pill.status(), status);
        QCOMPARE(pill.detail(), detail);
        QTEST(pill.text(), "text");
        QTEST(pill.toolTip(), "tooltip");
        QCOMPARE(pill.dot_color(), color);
        // The KSeF pill's border is 1px in the state colour, while the sync pill's is 2px.
        QVERIFY(pill.styleSheet().contains("1px solid " + color));
        // The text in the state's colour, readable on light and dark status bars alike.
        qApp->setStyleSheet(generate_stylesheet(THEME_DARK));
        pill.show();
        for (QLabel* label : pill.findChildren<QLabel*>()) {
            QCOMPARE(label->palette().color(QPalette::WindowText), QColor(color));
        }
        // The style sheet is cleared so later slots in the same process start without it.
        qApp->setStyleSheet(QString());
    }

    // A new pill is offline, with its status also set as the `"status"` dynamic property, a fixed
    // height of 28 and no pulse.
    void ksef_starts_offline()
    {
        KSeFStatusIndicator pill;
        QCOMPARE(pill.status(), QString("offline"));
        QCOMPARE(pill.property("status").toString(), QString("offline"));
        QCOMPARE(pill.text(), QString("KSeF Offline"));
        QCOMPARE(pill.toolTip(), QString("KSeF Offline"));
        QVERIFY(!pill.pulse_active());
        QCOMPARE(pill.height(), 28);
    }

    // Only the connecting and refreshing states pulse.
    void ksef_pulse_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("pulses");
        QTest::newRow("offline") << "offline" << false;
        QTest::newRow("connecting") << "connecting" << true;
        QTest::newRow("online") << "online" << false;
        QTest::newRow("error") << "error" << false;
        QTest::newRow("refreshing") << "refreshing" << true;
    }
    void ksef_pulse()
    {
        QFETCH(QString, status);
        QFETCH(bool, pulses);
        KSeFStatusIndicator pill;
        pill.set_status(status);
        QTEST(pill.pulse_active(), "pulses");
        if (pulses) {
            QCOMPARE(timer_of(&pill, "pulseTimer")->interval(), 500);
            const QString color = pill.dot_color();
            fire(&pill, "pulseTimer");
            // KSeF pulse ticks blank the dot to transparent, and the next tick restores the state
            // colour.
            QCOMPARE(pill.dot_color(), QString("transparent"));
            fire(&pill, "pulseTimer");
            QCOMPARE(pill.dot_color(), color);
        }
    }

    // Going online while the dot is blank must stop the pulse and show the online colour; calling
    // `set_status` without a detail leaves only the label in the tooltip.
    void ksef_connecting_to_online_stops_the_pulse_with_the_dot_shown()
    {
        KSeFStatusIndicator pill;
        pill.set_status("connecting", "Ładowanie certyfikatu...");
        fire(&pill, "pulseTimer"); // dot blank at the moment of the change
        QCOMPARE(pill.dot_color(), QString("transparent"));
        pill.set_status("online");
        QVERIFY(!pill.pulse_active());
        QCOMPARE(pill.dot_color(), QString("#10b981"));
        QCOMPARE(pill.toolTip(), QString("KSeF Online"));
    }

    void ksef_click_on_any_button()
    {
        KSeFStatusIndicator pill;
        QSignalSpy clicked(&pill, &KSeFStatusIndicator::clicked);
        // A press with either mouse button emits `clicked`, so two presses count as 2.
        QTest::mousePress(&pill, Qt::LeftButton);
        QTest::mousePress(&pill, Qt::RightButton);
        QCOMPARE(clicked.count(), 2);
    }
};

// `QTEST_MAIN` creates the application object and runs each private slot in order; the moc include
// compiles the `Q_OBJECT` class defined in this file.
QTEST_MAIN(TestStatusPills)
#include "test_status_pills.moc"

/*
 * Tests NIP handling in three places: the checksum function, NIPManagerDialog, and KsefPart's
 * toolbar NIP selector. The dialog is driven by calling its private slots directly
 * (_show_add_form, _on_save, _on_edit_label, _on_set_active, _on_remove) against a ConfigManager
 * inside a TempAppEnv. It writes the configuration directly, so results are checked through config
 * getters and through rows(), which reads the list's visible text. A QSignalSpy on nip_changed
 * counts changes of the active NIP, each carrying the new NIP, or an empty string once the list is
 * empty. RecordingUserInteraction replaces message boxes, recording notices and questions and
 * answering from its queue or default_answer.
 */
#include "common/gui/recording_user_interaction.h"
#include "common/test_env.h"
#include "gui/ksef/cert_choice_dialog.h"
#include "gui/ksef/nip_manager_dialog.h"
#include "gui/main_window/ksef_part.h"
#include "utils/config_manager.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {
// A, B and C are valid NIPs used as list entries; the tests rely on their order A, B, C.
const QString A = QStringLiteral("5260250274");
const QString B = QStringLiteral("1234563218");
const QString C = QStringLiteral("5261040828");
const QString BAD = QStringLiteral("7010012345"); // weighted sum leaves 10

// Returns the visible text of every item in list order, including labels and markers.
QStringList rows(const NIPManagerDialog& d)
{
    QStringList out;
    for (int i = 0; i < d._list->count(); ++i)
        out << d._list->item(i)->text();
    return out;
}

// Matches on the item's UserRole data, the bare NIP, because the visible text also carries the
// label and markers.
void select(NIPManagerDialog& d, const QString& nip)
{
    for (int i = 0; i < d._list->count(); ++i)
        if (d._list->item(i)->data(Qt::UserRole).toString() == nip)
            d._list->setCurrentRow(i);
}
} // namespace

class TestNipManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksum_data()
    {
        QTest::addColumn<QString>("nip");
        QTest::addColumn<bool>("valid");
        // Ten zeros is expected to pass, so the check tests only format and check digit.
        QTest::newRow("ten zeros") << "0000000000" << true;
        QTest::newRow("valid") << A << true;
        QTest::newRow("wrong check digit") << "5260250275" << false;
        QTest::newRow("remainder 10") << BAD << false;
        QTest::newRow("nine digits") << "526025027" << false;
        QTest::newRow("eleven digits") << "52602502740" << false;
        QTest::newRow("letter") << "526025027a" << false;
        // Separators are not stripped: the input must be exactly ten digits.
        QTest::newRow("dashes") << "526-025-02-74" << false;
        QTest::newRow("empty") << "" << false;
    }
    void checksum()
    {
        QFETCH(QString, nip);
        QFETCH(bool, valid);
        QCOMPARE(_validate_nip_checksum(nip), valid);
    }

    void adding_checks_what_is_typed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("notice");
        QTest::newRow("empty") << ""
                               << "warning|Błąd|Podaj NIP.";
        QTest::newRow("nine digits") << "526025027"
                                     << "warning|Nieprawidłowy NIP|NIP musi składać się z dokładnie 10 cyfr.";
        QTest::newRow("bad check digit")
            << "5260250275"
            << "warning|Nieprawidłowy NIP|NIP 5260250275 ma błędną cyfrę kontrolną.\n\nSprawdź poprawność wpisanego "
               "numeru NIP.";
        QTest::newRow("remainder 10") << BAD
                                      << "warning|Nieprawidłowy NIP|NIP 7010012345 ma błędną cyfrę kontrolną.\n\n"
                                         "Sprawdź poprawność wpisanego numeru NIP.";
        QTest::newRow("already listed") << B << "information|NIP już istnieje|NIP 1234563218 jest już na liście.";
    }
    // B is already stored. Each typed value must leave the list unchanged and give exactly one
    // notice, whose text includes the offending NIP. Error warnings keep the form open for
    // correction; the form's state after the "already listed" information is not checked.
    void adding_checks_what_is_typed()
    {
        QFETCH(QString, typed);
        QFETCH(QString, notice);
        TempAppEnv env;
        ConfigManager config;
        config.add_nip(B);
        RecordingUserInteraction ui;
        // The fourth argument, which the fetch-button test fills with a callable returning
        // nullptr, is left empty here.
        NIPManagerDialog d(config, THEME_LIGHT, nullptr, {}, nullptr, ui);
        d._show_add_form();
        d._nip_edit->setText(typed);
        d._on_save();
        QCOMPARE(ui.notice_lines(), QStringList{notice});
        QCOMPARE(config.get_nip_list(), QStringList{B});
        if (!notice.startsWith("information"))
            QVERIFY(d.form_visible());
    }

    void add_label_activate_remove()
    {
        TempAppEnv env;
        ConfigManager config;
        RecordingUserInteraction ui;
        NIPManagerDialog d(config, THEME_LIGHT, nullptr, {}, nullptr, ui);
        QSignalSpy changed(&d, &NIPManagerDialog::nip_changed);

        // The first NIP becomes active and is announced; later ones are not.
        d._show_add_form();
        d._nip_edit->setText(A);
        // The label is trimmed: the row shows "Urząd Gminy" with no leading spaces, followed by
        // the two-space separator before "(aktywny)".
        d._label_edit->setText("  Urząd Gminy  ");
        d._on_save();
        QVERIFY(!d.form_visible());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), A);
        QCOMPARE(rows(d), QStringList{A + " - Urząd Gminy  (aktywny)"});
        // The active NIP's row is bold, and Remove is disabled right after the save.
        QVERIFY(d._list->item(0)->font().bold());
        QVERIFY(!d._remove_button->isEnabled());
        for (const QString& nip : {B, C}) {
            d._show_add_form();
            d._nip_edit->setText(nip);
            d._on_save();
        }
        // Adding B and C does not change the active NIP, so no further signal is emitted.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(config.get_nip_list(), QStringList({A, B, C}));

        // A label is cut at 20 characters as it is typed; an empty one removes it.
        select(d, B);
        QVERIFY(d._edit_button->isEnabled());
        d._on_edit_label();
        // While a label is edited the NIP field is read-only, so only the label can change.
        QVERIFY(d._nip_edit->isReadOnly());
        d._label_edit->setText("Gmina Przykladowo Wielka");
        // The 24-character text is cut to its first 20 characters by the field itself, before
        // saving.
        QCOMPARE(d._label_edit->text(), QStringLiteral("Gmina Przykladowo Wi"));
        d._on_save();
        QCOMPARE(config.get_nip_label(B), QStringLiteral("Gmina Przykladowo Wi"));
        select(d, A);
        d._on_edit_label();
        d._label_edit->clear();
        d._on_save();
        // With the label cleared the row falls back to the NIP and the marker. The active NIP did
        // not change, so no signal is emitted.
        QCOMPARE(rows(d).value(0), A + "  (aktywny)");
        QCOMPARE(changed.count(), 1);

        // Activating the active NIP does nothing; another one is announced.
        select(d, A);
        d._on_set_active();
        QCOMPARE(changed.count(), 1);
        select(d, C);
        d._on_set_active();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1).at(0).toString(), C);
        QCOMPARE(config.get_active_nip(), C);

        // Removing asks first ("Nie" is the default) and takes the NIP's bookmarks with it.
        config.set_nip_sync_date(C, "Subject2", "2026-01-01T00:00:00+00:00");
        select(d, C);
        // default_answer is still false, so the question is recorded, answered no, and all three
        // NIPs stay.
        d._on_remove();
        QCOMPARE(ui.questions.value(0).title, QStringLiteral("Usuń NIP"));
        QCOMPARE(ui.questions.value(0).text, QStringLiteral("Czy na pewno chcesz usunąć NIP %1?\n\nZostaną usunięte "
                                                            "również daty synchronizacji dla tego NIPu.")
                                                 .arg(C));
        QVERIFY(!ui.questions.value(0).default_yes);
        QCOMPARE(config.get_nip_list().size(), 3);
        ui.default_answer = true;
        select(d, C);
        // Removing the active C makes A, the first one left, active; that change is announced and
        // C's sync date is gone.
        d._on_remove(); // the active one: the first left takes over
        QCOMPARE(config.get_nip_list(), QStringList({A, B}));
        QCOMPARE(config.get_active_nip(), A);
        QVERIFY(config.get_nip_sync_date(C, "Subject2").isNull());
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed.at(2).at(0).toString(), A);
        select(d, B);
        d._on_remove(); // not active: no announcement
        QCOMPARE(changed.count(), 3);
        select(d, A);
        // Removing the last NIP announces an empty active NIP.
        d._on_remove(); // the last one
        QCOMPARE(changed.count(), 4);
        QCOMPARE(changed.at(3).at(0).toString(), QString());
        QVERIFY(config.get_nip_list().isEmpty());
    }

    // A stored NIP with a wrong check digit is shown marked and kept, with its bookmarks, until the
    // user removes it.
    void stored_bad_nip_is_kept_and_marked()
    {
        TempAppEnv env;
        ConfigManager config;
        // BAD is added first, so it becomes the active NIP. Opening the dialog must not drop,
        // replace or warn about it: list, active NIP and bookmark stay as they were, and only the
        // row text gets the warning suffix.
        config.add_nip(BAD);
        config.add_nip(A);
        config.set_nip_sync_date(BAD, "Subject2", "2026-01-01T00:00:00+00:00");
        RecordingUserInteraction ui;
        NIPManagerDialog d(config, THEME_LIGHT, nullptr, {}, nullptr, ui);
        QCOMPARE(config.get_nip_list(), QStringList({BAD, A}));
        QCOMPARE(config.get_active_nip(), BAD);
        QCOMPARE(config.get_nip_sync_date(BAD, "Subject2"), QStringLiteral("2026-01-01T00:00:00+00:00"));
        QCOMPARE(rows(d).value(0), BAD + "  (aktywny)  ⚠️ błędna cyfra kontrolna");
        QVERIFY(ui.notices.isEmpty());
    }

    void fetch_button_needs_a_session()
    {
        TempAppEnv env;
        ConfigManager config;
        RecordingUserInteraction ui;
        // The fetch button is enabled only when a session can be obtained; here the getter returns
        // nullptr.
        NIPManagerDialog d(
            config, THEME_LIGHT, nullptr, [] { return nullptr; }, nullptr, ui);
        QVERIFY(!d._fetch_button->isEnabled());
        QCOMPARE(d._fetch_button->toolTip(), QStringLiteral("Pobierz NIPy podmiotów podrzędnych (JST) z KSeF\n"
                                                            "⚠️ Wymaga aktywnego połączenia z KSeF"));
    }

    // The toolbar selector: filled from the settings, a switch asks, sets the active NIP, filters the
    // list and asks the window to reconnect; "Nie" puts the selector back.
    void selector_switch_asks_for_reconnect()
    {
        TempAppEnv env;
        ConfigManager config;
        config.add_nip(A);
        config.add_nip(B);
        config.set_nip_label(B, "Urząd Gminy");
        RecordingUserInteraction ui;
        QWidget window;
        QStatusBar bar(&window);
        QLabel last_sync(&window);
        QComboBox selector(&window);
        QLabel nip_label(&window);
        // Only these context fields and the last-sync label are filled in for the part.
        WindowContext ctx;
        ctx.window = &window;
        ctx.ui = &ui;
        ctx.config = &config;
        ctx.status_bar = &bar;
        KsefPart::Needs needs;
        needs.last_sync_label = &last_sync;
        KsefPart part(ctx, needs);
        int filtered = 0;
        // The selector is attached as a combo box, a label and a callback run whenever the list
        // needs filtering; filtered counts those runs.
        part.attach_nip_selector({&selector, &nip_label, [&] { ++filtered; }});
        // Filling the selector lists both NIPs, appends " - label" where a label exists, selects
        // the active A and filters once.
        part._populate_nip_selector();
        QCOMPARE(selector.count(), 2);
        QCOMPARE(selector.itemText(1), B + " - Urząd Gminy");
        QCOMPARE(selector.currentData().toString(), A);
        QVERIFY(!selector.isHidden());
        QCOMPARE(filtered, 1);

        // Changing the index runs the switch handler at once. With no queued answer the question
        // is answered "Nie", so the selector returns to A and nothing is written or announced.
        selector.setCurrentIndex(1); // answered "Nie"
        QCOMPARE(ui.questions.value(0).title, QStringLiteral("Zmiana NIPu"));
        QCOMPARE(ui.questions.value(0).text,
                 QStringLiteral("Zmienić aktywny NIP na %1 - Urząd Gminy?\n\nPołączenie z KSeF zostanie rozłączone i "
                                "nawiązane ponownie.")
                     .arg(B));
        // Unlike the removal question, this one defaults to yes.
        QVERIFY(ui.questions.value(0).default_yes);
        QCOMPARE(selector.currentData().toString(), A);
        QCOMPARE(config.get_active_nip(), A);
        QVERIFY(bar.currentMessage().isEmpty());

        // Yes: disconnected at once, the connect flow again 500 ms later (here it finds no certificate
        // and offers to load one).
        bool choice_offered = false;
        // After the reconnect delay the connect flow opens a modal CertChoiceDialog. A 20 ms timer
        // polls for it and rejects it so the test does not block.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<CertChoiceDialog*>(QApplication::activeModalWidget())) {
                choice_offered = true;
                d->reject();
            }
        });
        closer.start(20);
        ui.answers.push_back(true);
        selector.setCurrentIndex(1);
        // A yes switches both the active NIP and the KSeF NIP setting, and reports the disconnect
        // in the status bar immediately.
        QCOMPARE(config.get_active_nip(), B);
        QCOMPARE(config.get_string(setting_key::ksef_nip), B);
        QCOMPARE(bar.currentMessage(), QStringLiteral("KSeF: rozłączono"));
        QCOMPARE(ui.questions.size(), 2);
        // QTRY_VERIFY spins the event loop until the delayed connect flow has opened and the timer
        // has closed the choice dialog.
        QTRY_VERIFY(choice_offered);

        // With no NIPs stored, refilling hides both the selector and its label.
        config.remove_nip(A);
        config.remove_nip(B);
        part._populate_nip_selector();
        QVERIFY(selector.isHidden());
        QVERIFY(nip_label.isHidden());
    }
};

QTEST_MAIN(TestNipManager)
#include "test_nip_manager.moc"

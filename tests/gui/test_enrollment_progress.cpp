// The enrolment progress dialog: driven by a real enrolment worker against the KSeF double (the steps as
// the worker reports them, the result, cancellation) and by the worker's signals for the views and the
// password's handling.
#include "common/gui/grab.h"
#include "common/gui/recording_user_interaction.h"
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "gui/ksef/enrollment_progress_dialog.h"
#include "gui/ksef/enrollment_ui.h"
#include "ksef/auth.h"
#include "ksef/cert_enrollment.h"
#include "ksef/cert_password.h"
#include "ksef/ksef_double_fixture.h"
#include "utils/config_manager.h"
#include "utils/setting_keys.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {

const QString NIP = QStringLiteral("5260250274");

// Builds a finished-enrolment result by hand, with paths inside the given folder but no files
// written there, so the dialog's success view can be tested without a worker. Later tests expect
// exactly these name, date and path values in labels and in the saved file, so a change here must
// be matched there.
GeneratedCertFiles issued(const QString& folder)
{
    GeneratedCertFiles files;
    files.key_path = folder + "/ksef_auth.key";
    files.cert_path = folder + "/ksef_auth.crt";
    files.password = QStringLiteral("Zq3-password-of-the-key_0123456789abcdefXYZ");
    files.common_name = QStringLiteral("Mirelund Test");
    files.not_before = QStringLiteral("2026-01-01 10:00");
    files.not_after = QStringLiteral("2028-01-01 10:00");
    return files;
}

// Finds a dialog button by its current caption and returns null when none matches, so callers that
// dereference the result rely on that caption existing in the dialog's present state. Captions
// change with state: after a click, the cancel button is found only as "Anulowanie...".
QPushButton* button(QDialog& dialog, const QString& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Picks the status label out of the dialog by its look: 12px style, word wrap, visible, and not
// the summary that starts with "Podmiot". Returns an empty string when nothing matches. It also
// supplies the failure message when enrolment ends without a result.
QString step_label(QDialog& dialog)
{
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->styleSheet().contains("font-size: 12px") && label->wordWrap() && label->isVisibleTo(&dialog) &&
            !label->text().startsWith("Podmiot"))
            return label->text();
    return {};
}

} // namespace

// Each test gets a fresh KSeF double, app environment and temporary folder from init, all dropped
// in cleanup. The PKI with its seal is made once for the whole run.
class TestEnrollmentProgress : public KSeFDoubleFixture
{
    Q_OBJECT
    std::unique_ptr<TempAppEnv> _env;
    // Holds the signed request, the worker's certs subfolder and any saved password files for one
    // test.
    std::unique_ptr<QTemporaryDir> _dir;

    // Fetches a challenge from the running double and signs an authorisation XML for NIP with it,
    // returning the signed file's path. The challenge comes from this test's double because the
    // double is restarted for every test.
    QString signed_request()
    {
        const QString challenge = json_text(client()->get_challenge()["challenge"]);
        return sign_auth_request(build_unsigned_auth_xml(challenge, NIP), _dir->path() + "/KSeF_autoryzacja.xml");
    }

    // Creates the worker without starting it, pointed at the double with the test CA and the
    // fixture's clock and sleeper, so the worker's waits follow the fixture's time. Issued files
    // go to a certs subfolder of the temporary folder.
    std::unique_ptr<CertEnrollmentThread> worker(const QString& path)
    {
        KSeFClientOptions o;
        o.base_url = _double->base_url();
        o.ca_file = _pki->ca_file();
        o.sleeper = _time.sleeper();
        o.clock = _time.clock();
        return std::make_unique<CertEnrollmentThread>(path, NIP, QStringLiteral("test"), _dir->path() + "/certs", o);
    }

    // Wired as the main window wires it: queued signals into the dialog's slots.
    static void wire(CertEnrollmentThread& thread, CertEnrollmentProgressDialog& dialog)
    {
        // Gives the dialog the worker that cancel and Escape act on; the tests below show both
        // stopping it.
        dialog.set_thread(&thread);
        QObject::connect(&thread, &CertEnrollmentThread::step_progress, &dialog,
                         &CertEnrollmentProgressDialog::on_step_progress);
        QObject::connect(&thread, &CertEnrollmentThread::step_number, &dialog,
                         &CertEnrollmentProgressDialog::on_step_number);
        QObject::connect(&thread, &CertEnrollmentThread::finished, &dialog, &CertEnrollmentProgressDialog::on_finished);
    }

private Q_SLOTS:
    // The CA and seal for NIP are shared by every test, while the double and folders are rebuilt
    // in init.
    void initTestCase() { make_pki_with_seal(NIP); }
    void init()
    {
        start_double();
        _env = std::make_unique<TempAppEnv>();
        _dir = std::make_unique<QTemporaryDir>();
    }
    // The double is reset first, then the folder its requests wrote into, then the app
    // environment.
    void cleanup()
    {
        _double.reset();
        _dir.reset();
        _env.reset();
    }

    void shows_the_workers_steps_then_the_certificate()
    {
        ConfigManager config;
        RecordingUserInteraction ui;
        CertEnrollmentProgressDialog dialog(THEME_LIGHT, nullptr, ui);
        dialog.set_config(&config);
        auto thread = worker(signed_request());
        wire(*thread, dialog);
        // What the list and bar show right after each step number reached the dialog.
        QList<QStringList> seen_lines;
        QList<int> seen_values;
        auto* bar = dialog.findChild<QProgressBar*>();
        // This is connected after wire, and both connections are queued to the dialog's thread in
        // connection order. So each snapshot is taken after on_step_number has already updated the
        // list and the bar.
        connect(thread.get(), &CertEnrollmentThread::step_number, &dialog, [&] {
            seen_lines << dialog.step_lines();
            seen_values << bar->value();
        });
        dialog.show();
        thread->start();
        // The wait ends on a result or on the Zamknij button, which only the end views show. A
        // failed enrolment therefore stops the wait early, and QVERIFY2 below prints its message.
        QTRY_VERIFY_WITH_TIMEOUT(dialog._result.has_value() || button(dialog, "Zamknij")->isVisible(), 60000);
        QVERIFY(thread->wait(10000));
        QVERIFY2(dialog._result, qPrintable(step_label(dialog)));

        // One snapshot per step number, and the bar value equals the step. The snapshot at index 2
        // (step 3) shows earlier steps done, step 3 in progress and later steps still pending.
        QCOMPARE(seen_values, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        QCOMPARE(seen_lines.at(2).at(0), QStringLiteral("  ✅  1. Odczyt podpisanego XML"));
        QCOMPARE(seen_lines.at(2).at(2), QStringLiteral("  ⏳  3. Autoryzacja"));
        QCOMPARE(seen_lines.at(2).at(3), QStringLiteral("  ○  4. Pobieranie tokenów"));
        QCOMPARE(bar->text(), QStringLiteral("Krok 9 / 9"));
        grab_if_asked(&dialog, "enrollment_progress_success");

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Generowanie certyfikatu KSeF"));
        QCOMPARE(step_label(dialog), QStringLiteral("Certyfikat wygenerowany pomyślnie!"));
        QVERIFY(dialog.step_lines().at(8).startsWith("  ✅  9."));
        QCOMPARE(dialog.findChild<QLineEdit*>()->text(), dialog._result->password);
        QVERIFY(button(dialog, "Połącz z KSeF")->isVisible());
        QVERIFY(!button(dialog, "Anuluj")->isVisible());
        // The password is stored for the new certificate the moment it is issued.
        config.set(setting_key::ksef_cert_path, dialog._result->cert_path);
        QCOMPARE(load_cert_password(config), std::optional<QString>(dialog._result->password));

        // Connecting after a successful issue accepts the dialog without asking anything, unlike
        // closing it in the test further down.
        button(dialog, "Połącz z KSeF")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(ui.questions.isEmpty());
    }

    void cancel_stops_the_worker_and_shows_the_error()
    {
        RecordingUserInteraction ui;
        CertEnrollmentProgressDialog dialog(THEME_LIGHT, nullptr, ui);
        auto thread = worker(signed_request());
        wire(*thread, dialog);
        dialog.show();
        // Cancel is clicked before the thread runs. The dialog switches to its cancelling state at
        // once and disables the button so it cannot be pressed twice.
        button(dialog, "Anuluj")->click();
        QCOMPARE(step_label(dialog), QStringLiteral("Anulowanie..."));
        QVERIFY(!button(dialog, "Anulowanie...")->isEnabled());
        // Starting after the cancel tests that the worker checks for cancellation before its first
        // network step.
        thread->start(); // cancelled before its first check
        QTRY_VERIFY_WITH_TIMEOUT(button(dialog, "Zamknij")->isVisible(), 20000);
        QCOMPARE(step_label(dialog), QStringLiteral("Anulowano"));
        QVERIFY(!dialog._result);
        // No enrolment request reached the double, so the cancellation took effect before any
        // certificate was requested.
        QVERIFY(_double->requests("POST /certificates/enrollments").empty());
        button(dialog, "Zamknij")->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(ui.questions.isEmpty());
    }

    void escape_while_running_cancels_and_waits()
    {
        RecordingUserInteraction ui;
        auto dialog = std::make_unique<CertEnrollmentProgressDialog>(THEME_LIGHT, nullptr, ui);
        auto thread = worker(signed_request());
        wire(*thread, *dialog);
        dialog->show();
        thread->start();
        // Escape while the worker runs hides the dialog immediately. The worker must then end
        // within the wait below.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QVERIFY(thread->wait(10000));
        // A report that comes after closing changes nothing.
        QCoreApplication::processEvents();
        QVERIFY(!dialog->_result);
    }

    void failure_shows_the_error_view_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::newRow("api error") << false << QStringLiteral("Błąd API KSeF: 21405");
        // This row reports success but passes no files. The dialog must still show the error view,
        // with the given message in the status label.
        QTest::newRow("success without a result") << true << QStringLiteral("Certyfikat wygenerowany pomyślnie!");
    }
    void failure_shows_the_error_view()
    {
        QFETCH(bool, success);
        QFETCH(QString, message);
        RecordingUserInteraction ui;
        CertEnrollmentProgressDialog dialog(THEME_LIGHT, nullptr, ui);
        dialog.show();
        // Step 4 of 9 is the current step when the failure arrives. The assertions below expect it
        // to keep its in-progress marker rather than being marked done.
        dialog.on_step_number(4, 9);
        dialog.on_finished(success, message, std::nullopt);
        QCOMPARE(step_label(dialog), message);
        QVERIFY(button(dialog, "Zamknij")->isVisible());
        QVERIFY(!button(dialog, "Anuluj")->isVisible());
        QVERIFY(!button(dialog, "Połącz z KSeF")->isVisible());
        QCOMPARE(dialog.step_lines().at(3), QStringLiteral("  ⏳  4. Pobieranie tokenów"));
        grab_if_asked(&dialog, "enrollment_progress_error");
        // The password field stays hidden when there is no certificate.
        QVERIFY(!dialog.findChild<QLineEdit*>()->isVisible());
    }

    void closing_after_issue_asks_and_keeps_the_password_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("close button") << false;
    }
    void closing_after_issue_asks_and_keeps_the_password()
    {
        QFETCH(bool, escape);
        ConfigManager config;
        RecordingUserInteraction ui;
        CertEnrollmentProgressDialog dialog(THEME_LIGHT, nullptr, ui);
        dialog.set_config(&config);
        dialog.show();
        const GeneratedCertFiles files = issued(_dir->path());
        // The password is stored for the new certificate path when the success result arrives, as
        // in the worker-driven test.
        dialog.on_finished(true, QStringLiteral("Certyfikat wygenerowany pomyślnie!"), files);
        config.set(setting_key::ksef_cert_path, files.cert_path);
        QCOMPARE(load_cert_password(config), std::optional<QString>(files.password));

        // Escape goes through the key handler, the other row through close(). Both paths must ask
        // the same question.
        const auto close = [&] { escape ? QTest::keyClick(&dialog, Qt::Key_Escape) : void(dialog.close()); };
        // A "no" answer keeps the dialog open with the password still shown. The question's text
        // says the password has been saved.
        ui.answers = {false};
        close();
        QCOMPARE(ui.questions.size(), 1);
        QVERIFY(ui.questions.at(0).text.contains("zostało zapisane"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.findChild<QLineEdit*>()->text(), files.password);

        // A "yes" answer lets the dialog close, and it counts as rejected.
        ui.answers = {true};
        close();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void summary_without_name_or_dates_still_shows_the_password()
    {
        RecordingUserInteraction ui;
        CertEnrollmentProgressDialog dialog(THEME_LIGHT, nullptr, ui);
        dialog.show();
        GeneratedCertFiles files = issued(_dir->path());
        // With the name and end date empty, neither the subject nor the validity label is built,
        // but the password field is still filled.
        files.common_name.clear();
        files.not_after.clear();
        dialog.on_finished(true, QStringLiteral("ok"), files);
        for (QLabel* label : dialog.findChildren<QLabel*>())
            QVERIFY(!label->text().startsWith("Podmiot") && !label->text().startsWith("Ważność"));
        QCOMPARE(dialog.findChild<QLineEdit*>()->text(), files.password);

        // A second success report is ignored. The full summary that this complete result would
        // produce must not appear.
        dialog.on_finished(true, QStringLiteral("ok"), issued(_dir->path()));
        QVERIFY(dialog.findChildren<QLabel*>().size() > 0);
        bool has_summary = false;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            has_summary |= label->text() == "Podmiot: Mirelund Test\nWażność: 2026-01-01 10:00 — 2028-01-01 10:00";
        QVERIFY2(!has_summary, "a second report changed the view");
    }

    void saves_the_password_file_owner_only()
    {
        RecordingUserInteraction ui;
        CertEnrollmentProgressDialog dialog(THEME_LIGHT, nullptr, ui);
        dialog.show();
        const GeneratedCertFiles files = issued(_dir->path());
        dialog.on_finished(true, QStringLiteral("ok"), files);

        const QString path = _dir->path() + "/haslo.txt";
        // The queued path answers the file dialog. The dialog's suggested start path ends in the
        // desktop file name checked below.
        ui.chosen_paths = {path};
        button(dialog, "Zapisz do pliku")->click();
        QCOMPARE(ui.choices.at(0).title, QStringLiteral("Zapisz hasło do pliku"));
        QVERIFY(ui.choices.at(0).start.endsWith("/Desktop/ksef_cert_password.txt"));
        QCOMPARE(ui.notices.last().title, QStringLiteral("Zapisano"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 "=== Hasło klucza prywatnego certyfikatu KSeF ===\n\nHasło: " + files.password +
                     "\n\nCertyfikat: " + files.cert_path + "\nKlucz: " + files.key_path +
                     "\nPodmiot: Mirelund Test\nWażność: 2026-01-01 10:00 — 2028-01-01 10:00\n\n"
                     "UWAGA: Przechowuj ten plik w bezpiecznym miejscu!\n");
        // Masks out the owner and user read and write bits. Any bit left over would mean group or
        // other users can access the file.
        QCOMPARE(QFileInfo(path).permissions() &
                     ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                 QFile::Permissions());

        // A folder that cannot be written: a warning, the password stays on screen.
        ui.chosen_paths = {_dir->path() + "/haslo.txt/inside.txt"};
        button(dialog, "Zapisz do pliku")->click();
        QCOMPARE(ui.notices.last().kind, NoticeKind::Warning);
        QCOMPARE(ui.notices.last().title, QStringLiteral("Błąd zapisu"));
        QVERIFY(ui.notices.last().text.startsWith("Nie udało się zapisać: "));
        QCOMPARE(dialog.findChild<QLineEdit*>()->text(), files.password);
    }

    void clipboard_is_cleared_only_while_it_holds_the_password()
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // With a short clearing delay, the clipboard is emptied later because it still holds that
        // password.
        copy_password_to_clipboard(QStringLiteral("secret-1"), 50);
        QCOMPARE(clipboard->text(), QStringLiteral("secret-1"));
        QTRY_COMPARE(clipboard->text(), QString());

        // Here the clipboard is overwritten before the delay runs out, and the newer text must
        // survive the clearing.
        copy_password_to_clipboard(QStringLiteral("secret-2"), 50);
        clipboard->setText(QStringLiteral("something else"));
        QTest::qWait(150);
        QCOMPARE(clipboard->text(), QStringLiteral("something else"));

        RecordingUserInteraction ui;
        CertEnrollmentProgressDialog dialog(THEME_LIGHT, nullptr, ui);
        // The dialog is never shown, yet the copy button still works. issued returns the same
        // password on every call, so a fresh call gives the expected text.
        dialog.on_finished(true, QStringLiteral("ok"), issued(_dir->path()));
        button(dialog, "Kopiuj hasło")->click();
        QCOMPARE(clipboard->text(), issued(_dir->path()).password);
        QCOMPARE(ui.notices.last().title, QStringLiteral("Skopiowano"));
        // Empties the clipboard so the copied password is not left there after the test.
        clipboard->clear();
    }
};

QTEST_MAIN(TestEnrollmentProgress)
#include "test_enrollment_progress.moc"

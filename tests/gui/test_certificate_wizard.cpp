/*
 * Tests the certificate wizard dialog one step at a time: the NIP check, reading the certificate
 * and matching the key, the file chooser, the environment label, a connection test against a KSeF
 * double, saving settings and the key password, and the rules of the file drop zone. Every test
 * builds a Wizard, drives the dialog through its private members such as _go_next and
 * _on_cert_dropped, and then checks the step index, the status labels and the notices the
 * recording user saw. initTestCase makes the RSA, EC and expired client files once, and the
 * data-driven rows and later tests share them.
 */
#include "common/gui/recording_user_interaction.h"
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "gui/drop_zone.h"
#include "gui/ksef/certificate_wizard_dialog.h"
#include "ksef/cert_password.h"
#include "utils/config_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {
// Passed to every generated client certificate and typed in the NIP step; the "valid" row shows
// the wizard accepts it, and every test that goes past step 0 relies on that.
const QString NIP = QStringLiteral("5260250274");

// The wizard of one test: a fresh settings folder, a recording user and tests that do not sleep.
struct Wizard
{
    // Members are built in declaration order, so env exists before config and the dialog are
    // constructed, and it is destroyed after them.
    TempAppEnv env;
    ConfigManager config;
    RecordingUserInteraction ui;
    std::unique_ptr<CertificateWizardDialog> dialog;

    // prepare runs on the config before the dialog is constructed, so the dialog sees those
    // settings from its first read.
    explicit Wizard(std::function<void(ConfigManager&)> prepare = {})
    {
        if (prepare)
            prepare(config);
        dialog = std::make_unique<CertificateWizardDialog>(config, nullptr, ui);
        // Any delay the session timing asks for through sleeper returns at once, so the connection
        // test does not wait in real time.
        dialog->test_session_timing.sleeper = [](std::chrono::milliseconds) {};
    }
    // These forward to the dialog, so a test can write w->member or *w.
    CertificateWizardDialog& operator*() { return *dialog; }
    CertificateWizardDialog* operator->() { return dialog.get(); }

    // NIP typed, certificate and key chosen, password typed: the wizard on the key step.
    void to_key_step(const QString& cert, const QString& key, const QString& password)
    {
        // Step 0 takes the NIP, step 1 the certificate and step 2 the key. The helper stops on
        // step 2 without advancing, so callers can check the key status before they call _go_next.
        dialog->_nip_edit->setText(NIP);
        dialog->_go_next();
        dialog->_on_cert_dropped(cert);
        dialog->_go_next();
        dialog->_on_key_dropped(key);
        dialog->_password_edit->setText(password);
    }
};

// Returns the label's text, so a comparison reads as text_of(label).
QString text_of(const QLabel* label)
{
    return label->text();
}
} // namespace

class TestCertificateWizard : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestPki> _pki;
    // Written once in initTestCase and reused by every test and data row.
    ClientFiles _rsa, _ec, _expired;

private Q_SLOTS:
    void initTestCase()
    {
        _pki = std::make_unique<TestPki>();
        _rsa = _pki->write_client(_pki->make_client(ClientOptions(KeyKind::Rsa2048, NIP)), "rsa");
        _ec = _pki->write_client(_pki->make_client(ClientOptions(KeyKind::EcP256, NIP)), "ec");
        ClientOptions expired(KeyKind::EcP256, NIP);
        // The validity window runs from 400 days ago to yesterday, so the whole window lies in the
        // past.
        expired.not_before = QDateTime::currentDateTimeUtc().addDays(-400);
        expired.not_after = QDateTime::currentDateTimeUtc().addDays(-1);
        _expired = _pki->write_client(_pki->make_client(expired), "expired");
    }

    void nip_step_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("notice"); // empty: the wizard moves on
        // Expected notices have the form kind|title|text; an empty notice means the wizard
        // accepted the NIP and moved on.
        QTest::newRow("valid") << "5260250274"
                               << "✅ NIP poprawny"
                               << "";
        // Nine digits break the 10-digit length rule.
        QTest::newRow("nine digits") << "526025027"
                                     << "❌ NIP musi mieć 10 cyfr (format: [1-9]XX...X)"
                                     << "warning|NIP|Podaj prawidłowy NIP (10 cyfr)";
        // Ten digits, but the format needs a first digit of 1–9.
        QTest::newRow("leading zero") << "0260250274"
                                      << "❌ NIP musi mieć 10 cyfr (format: [1-9]XX...X)"
                                      << "warning|NIP|Podaj prawidłowy NIP (10 cyfr)";
        // The valid NIP with its last digit changed from 4 to 5, so only the check digit fails and
        // the notice names the number.
        QTest::newRow("bad check digit")
            << "5260250275"
            << "❌ NIP ma błędną cyfrę kontrolną"
            << "warning|Nieprawidłowy NIP|NIP 5260250275 ma błędną cyfrę kontrolną.\n\nSprawdź poprawność wpisanego "
               "numeru NIP.";
        // An empty field shows no status, yet the step still refuses with the length notice.
        QTest::newRow("empty") << ""
                               << ""
                               << "warning|NIP|Podaj prawidłowy NIP (10 cyfr)";
    }
    void nip_step()
    {
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, notice);
        Wizard w;
        // QLineEdit reports a change only when the text differs, so setting "x" first makes the
        // empty row also run the validation.
        w->_nip_edit->setText("x");
        w->_nip_edit->setText(typed);
        QCOMPARE(text_of(w->_nip_status), status);
        w->_go_next();
        // The wizard reaches step 1 only when no notice is expected; otherwise it stays on step 0.
        QCOMPARE(w->current_step(), notice.isEmpty() ? 1 : 0);
        // value(0) gives an empty string when nothing was recorded, so the accepted rows also
        // check that no notice appeared.
        QCOMPARE(w.ui.notice_lines().value(0), notice);
    }

    // RSA and EC, every key encoding, with and without the password it needs.
    void key_step_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("notice"); // empty: the wizard moves on
        const QString ok = QStringLiteral("✅ Klucz pasuje do certyfikatu");
        const QString locked = QStringLiteral("🔑 Klucz jest zaszyfrowany — wpisz hasło poniżej");
        const QString needs_password = QStringLiteral("warning|Klucz prywatny — wymagane hasło|Klucz prywatny jest "
                                                      "zaszyfrowany.\n\nWpisz hasło w polu 'Hasło klucza prywatnego' "
                                                      "i spróbuj ponownie.");
        // The EC encrypted row also uses this password and expects success, so the row relies on
        // both clients sharing one password.
        const QString password = QString::fromUtf8(_rsa.password);
        QTest::newRow("RSA PKCS#8 PEM") << _rsa.cert_pem << _rsa.key_pem << "" << ok << "";
        // The certificate is given in DER and the key in the traditional PEM form.
        QTest::newRow("RSA traditional, DER certificate")
            << _rsa.cert_der << _rsa.key_pem_traditional << "" << ok << "";
        QTest::newRow("RSA encrypted DER") << _rsa.cert_pem << _rsa.key_der_encrypted << password << ok << "";
        QTest::newRow("EC DER") << _ec.cert_pem << _ec.key_der << "" << ok << "";
        QTest::newRow("EC traditional") << _ec.cert_pem << _ec.key_pem_traditional << "" << ok << "";
        QTest::newRow("EC encrypted PEM") << _ec.cert_pem << _ec.key_pem_encrypted << password << ok << "";
        // Encrypted with no password: the status asks for one and the step refuses.
        QTest::newRow("encrypted, no password")
            << _ec.cert_pem << _ec.key_pem_encrypted << "" << locked << needs_password;
        // A wrong password gives the same locked status and notice as no password.
        QTest::newRow("encrypted, wrong password")
            << _rsa.cert_pem << _rsa.key_pem_encrypted << "złe hasło" << locked << needs_password;
        QTest::newRow("certificate chosen as key")
            << _rsa.cert_pem << _rsa.cert_pem << ""
            << "❌ Nie udało się odczytać klucza"
            << "warning|Klucz prywatny|Nie udało się odczytać klucza prywatnego.\n\nSprawdź czy wybrałeś właściwy "
               "plik (.key lub .pem).";
        // An EC key with the RSA certificate: the status says the key does not match, but the
        // notice is the same one used for an unreadable key.
        QTest::newRow("key of another certificate")
            << _rsa.cert_pem << _ec.key_pem << ""
            << "❌ Klucz nie pasuje do certyfikatu"
            << "warning|Klucz prywatny|Nie udało się odczytać klucza prywatnego.\n\nSprawdź czy wybrałeś właściwy "
               "plik (.key lub .pem).";
    }
    void key_step()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(QString, password);
        QFETCH(QString, status);
        QFETCH(QString, notice);
        Wizard w;
        w.to_key_step(cert, key, password);
        // to_key_step never advances past step 2, whatever the key.
        QCOMPARE(w->current_step(), 2);
        QCOMPARE(text_of(w->_key_status), status);
        w->_go_next();
        // The wizard reaches step 3 only for rows that expect no notice.
        QCOMPARE(w->current_step(), notice.isEmpty() ? 3 : 2);
        QCOMPARE(w.ui.notice_lines().value(0), notice);
        // Locked keys also turn the password placeholder into a warning.
        if (status.startsWith(QStringLiteral("🔑")))
            QCOMPARE(w->_password_edit->placeholderText(), QStringLiteral("⚠️ Wpisz hasło klucza prywatnego!"));
    }

    void certificate_step_shows_details_and_validity()
    {
        Wizard w;
        w->_nip_edit->setText(NIP);
        w->_go_next();
        w->_on_cert_dropped(_expired.cert_pem);
        // An expired certificate still fills in its subject and issuer details, but the status
        // warns.
        QCOMPARE(text_of(w->_cert_status), QStringLiteral("⚠️ Certyfikat wygasł lub jeszcze nie jest ważny"));
        QVERIFY(
            text_of(w->_cert_info).startsWith(QStringLiteral("Podmiot: Mirelund Test\nWystawca: Mirelund Test CA\n")));
        // The 700 ms wait gives any advance timer a chance to fire before the test checks that the
        // step did not change.
        QTest::qWait(700);
        QCOMPARE(w->current_step(), 1); // no automatic advance for an expired certificate

        // The dropped file is a private key: the status shows the parse error and the details from
        // the expired certificate are cleared.
        w->_on_cert_dropped(_rsa.key_pem); // a key is no certificate
        QVERIFY(text_of(w->_cert_status).startsWith(QStringLiteral("❌ Błąd: Cannot parse certificate")));
        QVERIFY(text_of(w->_cert_info).isEmpty());

        w->_on_cert_dropped(_rsa.cert_pem);
        QCOMPARE(text_of(w->_cert_status), QStringLiteral("✅ Certyfikat ważny"));
        // A valid certificate moves to step 2 on its own; QTRY_COMPARE polls until that happens.
        QTRY_COMPARE(w->current_step(), 2);
    }

    void chooser_goes_through_the_user_interaction()
    {
        Wizard w;
        // The file the recording user returns to the next file chooser.
        w.ui.chosen_files.push_back({_ec.cert_pem});
        w->_browse_cert();
        QCOMPARE(w.ui.choices.value(0).title, QStringLiteral("Wybierz certyfikat"));
        QCOMPARE(w.ui.choices.value(0).filter, QStringLiteral("Certyfikaty (*.crt *.pem *.cer);;Wszystkie pliki (*)"));
        QCOMPARE(w->_cert_path, std::optional<QString>(_ec.cert_pem));
        QCOMPARE(w->_cert_zone->file(), _ec.cert_pem);
        // No more files are queued, so this chooser ends without a file.
        w->_browse_key(); // cancelled
        // The key chooser opens in the folder of the chosen certificate.
        QCOMPARE(w.ui.choices.value(1).start, QFileInfo(_ec.cert_pem).absolutePath());
        // A cancelled choice leaves the key path empty.
        QCOMPARE(w->_key_path, std::nullopt);
    }

    void environment_is_named_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("shown");
        // Each settings value maps to the upper-case name shown in the dialog.
        QTest::newRow("prod") << "prod"
                              << "PRODUKCJA";
        QTest::newRow("demo") << "demo"
                              << "DEMO";
        QTest::newRow("test") << "test"
                              << "TEST";
    }
    void environment_is_named()
    {
        QFETCH(QString, environment);
        QFETCH(QString, shown);
        // The environment is set before construction, so both environment_text and the label
        // reflect it.
        Wizard w([&](ConfigManager& c) { c.set(setting_key::ksef_environment, environment); });
        QCOMPARE(w->environment_text(), shown);
        QCOMPARE(text_of(w->_env_label), QStringLiteral("Środowisko: ") + shown);
    }

    // The test step authenticates against the environment the settings name (here the double as
    // "test"); a passed test stops counting once the files or the password change.
    void connection_test_against_the_double()
    {
        // The double uses the same PKI that issued the client certificates.
        KSeFDouble ksef(*_pki);
        Wizard w([&](ConfigManager& c) {
            c.set(setting_key::ksef_environment, "test");
            // The "test" environment points at the double's URL and trusts the PKI's CA.
            c.set(setting_key::ksef_api_url_test, ksef.base_url());
            c.set(setting_key::ksef_ca_file, _pki->ca_file());
        });
        w.to_key_step(_ec.cert_pem, _ec.key_pem_encrypted, QString::fromUtf8(_ec.password));
        w->_go_next();
        QCOMPARE(w->current_step(), 3);
        // The test runs in the background: the button is disabled while it runs, and the check
        // waits up to 20 s for it to come back.
        w->_run_test();
        QVERIFY(!w->_test_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w->_test_button->isEnabled(), 20000);
        QCOMPARE(text_of(w->_test_result),
                 QStringLiteral("✅ Test zakończony pomyślnie!\nPołączono jako: Mirelund Test"));
        QVERIFY(w->_test_passed);
        // One passed test redeems exactly one token at the double.
        QCOMPARE(ksef.request_count("POST /auth/token/redeem"), 1);

        // Changing the key clears _test_passed, so the earlier success no longer counts.
        w->_on_key_dropped(_ec.key_pem);
        QVERIFY(!w->_test_passed);
        w->_go_next(); // untested now: asked, answered "Nie"
        QCOMPARE(w.ui.questions.value(0).title, QStringLiteral("Test połączenia"));
        // The question defaults to "no", and the wizard stays on step 3.
        QVERIFY(!w.ui.questions.value(0).default_yes);
        QCOMPARE(w->current_step(), 3);

        // Both files are replaced by the expired pair, and the test then fails with the
        // expired-certificate message.
        w->_on_cert_dropped(_expired.cert_pem);
        w->_on_key_dropped(_expired.key_pem);
        w->_run_test();
        QTRY_VERIFY_WITH_TIMEOUT(w->_test_button->isEnabled(), 20000);
        QCOMPARE(text_of(w->_test_result),
                 QStringLiteral("❌ Test nieudany:\nCertyfikat wygasł lub jeszcze nie jest ważny"));
        QCOMPARE(ksef.request_count("POST /auth/challenge"), 1);
    }

    void save_writes_settings_and_password_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("encrypted key") << true;
        QTest::newRow("key without password") << false;
    }
    void save_writes_settings_and_password()
    {
        QFETCH(bool, encrypted);
        Wizard w([&](ConfigManager& c) {
            // The list already holds another NIP, so saving must add NIP after it rather than
            // replace the list; see the check of get_nip_list.
            c.add_nip(QStringLiteral("1234563218"));
            // A password stored earlier for the same certificate path must not survive.
            save_cert_password(c, _rsa.cert_pem, QStringLiteral("stare"));
        });
        // Without encryption the password is an empty QString, so load_cert_password is expected
        // to return an engaged optional holding "", not nullopt.
        const QString password = encrypted ? QString::fromUtf8(_rsa.password) : QString();
        w.to_key_step(_rsa.cert_pem, encrypted ? _rsa.key_pem_encrypted : _rsa.key_pem, password);
        w->_go_next();
        // The queued "yes" answers the question asked when the user moves on without a test.
        w.ui.answers.push_back(true); // go on without a test
        w->_go_next();
        // Step 4 is the summary, where the next button becomes "Zapisz i połącz".
        QCOMPARE(w->current_step(), 4);
        QCOMPARE(text_of(w->_sum_nip), NIP);
        QCOMPARE(text_of(w->_sum_cert), QStringLiteral("Mirelund Test"));
        QCOMPARE(text_of(w->_sum_test), QStringLiteral("⚠️ Pominięty"));
        QCOMPARE(w->_next_button->text(), QStringLiteral("💾 Zapisz i połącz"));

        // With every invoice kind unchecked, the warning shows, saving is refused with a notice,
        // the dialog stays unaccepted and no certificate path is written.
        for (QCheckBox* box : w->_subject_boxes)
            box->setChecked(false);
        QVERIFY(w->_subject_warning->isVisibleTo(w.dialog.get()));
        w->_go_next();
        QCOMPARE(w.ui.notice_lines().value(0),
                 QStringLiteral("warning|Rodzaj faktur|Wybierz przynajmniej jeden rodzaj faktur do pobierania."));
        QCOMPARE(w->result(), int(QDialog::Rejected));
        QVERIFY(w.config.get_string(setting_key::ksef_cert_path).isEmpty());

        // The third box is the kind saved as "Subject3" in ksef_subject_types.
        w->_subject_boxes[2]->setChecked(true);
        w->_polling->setValue(15);
        w->_auto_connect->setChecked(false);
        w->_go_next();
        QCOMPARE(w->result(), int(QDialog::Accepted));
        QCOMPARE(w.config.get_string(setting_key::ksef_cert_path), _rsa.cert_pem);
        QCOMPARE(w.config.get_string(setting_key::ksef_key_path), encrypted ? _rsa.key_pem_encrypted : _rsa.key_pem);
        QCOMPARE(w.config.get_nip_list(), QStringList({"1234563218", NIP}));
        QCOMPARE(w.config.get_active_nip(), NIP);
        QCOMPARE(w.config.get_string(setting_key::ksef_nip), NIP);
        QCOMPARE(w.config.get_int(setting_key::ksef_polling_minutes), 15);
        // The default of true would pass if nothing were saved, so this check proves that false
        // was written.
        QVERIFY(!w.config.get_bool(setting_key::ksef_auto_connect, true));
        QCOMPARE(w.config.get(setting_key::ksef_subject_types), Json::array({"Subject3"}));
        QCOMPARE(CertificateWizardDialog::load_cert_password(w.config), std::optional<QString>(password));
    }

    void drop_zone_takes_one_file_of_its_endings_data()
    {
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<QStringList>("files"); // created in a temporary folder; a trailing "/" makes a folder
        QTest::addColumn<bool>("accepted");
        const QStringList cert{".crt", ".pem", ".cer"};
        QTest::newRow("certificate") << cert << QStringList{"a.crt"} << true;
        // Three files whose first has a wrong ending: the drop is refused.
        QTest::newRow("first of three is text") << cert << QStringList{"a.txt", "b.crt", "c.pem"} << false;
        // Endings match without regard to case.
        QTest::newRow("capital ending") << QStringList{".key", ".pem"} << QStringList{"klucz.PEM"} << true;
        // A folder is refused even though its name ends in .pem.
        QTest::newRow("folder named .pem") << cert << QStringList{"dir.pem/"} << false;
        // An empty list of endings accepts any file.
        QTest::newRow("any file") << QStringList{} << QStringList{"notatki.txt"} << true;
    }
    void drop_zone_takes_one_file_of_its_endings()
    {
        QFETCH(QStringList, extensions);
        QFETCH(QStringList, files);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        QList<QUrl> urls;
        for (const QString& name : files) {
            const QString path = dir.filePath(name);
            if (name.endsWith('/'))
                QDir().mkpath(path);
            else
                QFile(path).open(QIODevice::WriteOnly);
            // cleanPath drops the trailing "/" of a folder before it becomes a URL.
            urls << QUrl::fromLocalFile(QDir::cleanPath(path));
        }
        FileDropZone zone(extensions, QStringLiteral("Przeciągnij i upuść plik certyfikatu tutaj"));
        // The label of endings exists only when the zone has endings.
        QCOMPARE(zone.findChild<QLabel*>("dropZoneExtensions") != nullptr, !extensions.isEmpty());
        QSignalSpy dropped(&zone, &FileDropZone::file_dropped);
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&zone, &enter);
        // Whether the drag is accepted decides the rest of the row.
        QCOMPARE(enter.isAccepted(), accepted);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&zone, &drop);
        // An accepted drop emits file_dropped once and keeps the path of the first URL; a refused
        // one keeps nothing.
        QCOMPARE(dropped.count(), accepted ? 1 : 0);
        QCOMPARE(zone.file(), accepted ? urls.first().toLocalFile() : QString());
        if (accepted) {
            // Dragging over a filled zone and leaving again returns to the filled look.
            QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&zone, &again);
            QDragLeaveEvent leave;
            QApplication::sendEvent(&zone, &leave);
            // After the leave, the zone shows the green border of a filled zone again.
            QVERIFY(zone.styleSheet().contains(QStringLiteral("2px solid #10b981")));
        }
    }
};

QTEST_MAIN(TestCertificateWizard)
#include "test_certificate_wizard.moc"

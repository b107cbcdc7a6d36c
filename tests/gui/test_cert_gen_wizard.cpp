// The certificate generation wizard against the KSeF double: the tax-ID checks, the request it writes,
// the signed file's check, a whole enrolment with the files and the stored password, and leaving the
// wizard after the certificate was issued.
#include "common/gui/grab.h"
#include "common/gui/recording_user_interaction.h"
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "gui/ksef/cert_gen_wizard_dialog.h"
#include "gui/ksef/enrollment_ui.h"
#include "ksef/auth.h"
#include "ksef/cert_password.h"
#include "ksef/ksef_double_fixture.h"
#include "utils/config_manager.h"
#include "utils/setting_keys.h"
#include "utils/storage_paths.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Every test here works on one tax ID, the same one the fixture's seal certificate is made for in
// initTestCase.
const QString NIP = QStringLiteral("5260250274");
// All nine owner, group and other bits; masking with them drops the ReadUser, WriteUser and
// ExeUser flags Qt also reports for the current user, so a comparison checks the file's mode
// alone.
const QFile::Permissions ANYONE = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                  QFile::ExeOther;

// A file with mode 0600 gives exactly ReadOwner | WriteOwner here, whoever runs the test.
QFile::Permissions mode(const QString& path)
{
    return QFileInfo(path).permissions() & ANYONE;
}

// A file that cannot be opened reads as an empty array, so comparisons on it fail instead of the
// test stopping.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test gets a fresh double, a temporary environment, a config pointing at the double and its
// CA, and a shown wizard. The wizard holds references to the config and the recording interaction,
// so cleanup frees it first. The helpers drive the wizard through its private members and slots
// rather than by clicks, and pages are counted from 0.
class TestCertGenWizard : public KSeFDoubleFixture
{
    Q_OBJECT
    std::unique_ptr<TempAppEnv> _env;
    std::unique_ptr<ConfigManager> _config;
    std::unique_ptr<RecordingUserInteraction> _ui;
    std::unique_ptr<CertGenWizardDialog> _wizard;

    // Derived from the config on each call, so it follows the temporary environment of the current
    // test.
    QString cert_folder() const { return StoragePaths(*_config).get_cert_storage_path(); }

    // What the user brings back from the e-signature page: the wizard's request, signed under the
    // double's CA.
    QString sign(const QString& request_path)
    {
        // The wizard writes the request with Windows line ends; they are folded to "\n" before
        // signing, and the signed copy is written under the temporary home.
        return sign_auth_request(QString::fromUtf8(read(request_path)).replace("\r\n", "\n"),
                                 _env->root + "/home/KSeF_podpisany.xml");
    }

    // Page 1 done: the request written and the wizard on page 2.
    void to_import_page()
    {
        _wizard->_nip_edit->setText(NIP);
        _wizard->_generate_request();
        // If no request was written, the failure message is the wizard's request status text.
        QVERIFY2(!_wizard->_request_path.isEmpty(), qPrintable(_wizard->_request_status->text()));
        // The page change is waited for rather than checked at once.
        QTRY_COMPARE(_wizard->current_page(), 1);
    }

    // A whole run: the wizard on page 4 with the issued certificate.
    void to_summary_page()
    {
        to_import_page();
        _wizard->_check_signed(sign(_wizard->_request_path));
        // Page 3 is the summary; enrolment runs against the double, so the long timeout covers it.
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->current_page(), 3, 60000);
        QVERIFY(_wizard->_result);
    }

private Q_SLOTS:
    void initTestCase() { make_pki_with_seal(NIP); }
    void init()
    {
        // The double must be running before init reads its base URL into the config.
        start_double();
        _env = std::make_unique<TempAppEnv>();
        _config = std::make_unique<ConfigManager>();
        _config->set(setting_key::ksef_api_url_test, _double->base_url());
        _config->set(setting_key::ksef_ca_file, _pki->ca_file());
        _config->set(setting_key::ksef_environment, "test");
        _ui = std::make_unique<RecordingUserInteraction>();
        _wizard = std::make_unique<CertGenWizardDialog>(*_config, nullptr, *_ui);
        // The wizard's sleeps and clock go through the fixture's fake time.
        _wizard->sleeper = _time.sleeper();
        _wizard->clock = _time.clock();
        _wizard->show();
    }
    void cleanup()
    {
        // Reverse order of creation: the wizard goes before the config and interaction it
        // references.
        _wizard.reset();
        _ui.reset();
        _config.reset();
        _double.reset();
        _env.reset();
    }

    void refuses_a_wrong_tax_id_data()
    {
        QTest::addColumn<QString>("nip");
        QTest::addColumn<QString>("status");
        QTest::newRow("too short") << "123456789"
                                   << "❌ NIP musi mieć 10 cyfr";
        // Ten characters but a leading zero, refused with the same message as a short value.
        QTest::newRow("leading zero") << "0123456789"
                                      << "❌ NIP musi mieć 10 cyfr";
        QTest::newRow("letters") << "52602502AB"
                                 << "❌ NIP musi mieć 10 cyfr";
        // An empty field shows no status at all, yet is still refused below.
        QTest::newRow("empty") << ""
                               << "";
    }
    void refuses_a_wrong_tax_id()
    {
        QFETCH(QString, nip);
        QFETCH(QString, status);
        _wizard->_nip_edit->setText(nip);
        QCOMPARE(_wizard->_nip_status->text(), status);
        _wizard->_generate_request();
        _wizard->_go_next();
        // One notice from _generate_request and one from _go_next, both with the same title and
        // text.
        QCOMPARE(_ui->notices.size(), 2);
        for (const auto& notice : _ui->notices) {
            QCOMPARE(notice.title, QStringLiteral("NIP"));
            QCOMPARE(notice.text, QStringLiteral("Podaj prawidłowy NIP (10 cyfr)"));
        }
        // The tax ID is judged before any challenge is asked of the double.
        QCOMPARE(_double->request_count("POST /auth/challenge"), 0);
        QVERIFY(_wizard->_request_path.isEmpty());
        QCOMPARE(_wizard->current_page(), 0);
        // Next stays disabled while no request exists.
        QVERIFY(!_wizard->_next_button->isEnabled());

        // The status recovers as soon as a valid value is typed.
        _wizard->_nip_edit->setText(NIP);
        QCOMPARE(_wizard->_nip_status->text(), QStringLiteral("✅ NIP poprawny"));
    }

    void writes_the_request_and_opens_the_signer()
    {
        to_import_page();
        const QString path = QDir(cert_folder()).filePath("auth_request.xml");
        QCOMPARE(_wizard->_request_path, path);
        const QByteArray first = read(path);
        QVERIFY(first.contains(NIP.toUtf8()));
        // Every line end is CRLF: once the "\r\n" pairs are removed, no bare "\n" remains.
        QVERIFY(first.contains("\r\n"));
        QVERIFY(!QByteArray(first).replace("\r\n", "").contains('\n'));
        QCOMPARE(_ui->opened.size(), 1);
        QCOMPARE(_ui->opened.at(0).path, path);
        // The request is shown selected in the file manager.
        QVERIFY(_ui->opened.at(0).in_file_manager && _ui->opened.at(0).select_file);
        // The config sets no signer URL, so the default one is opened.
        QCOMPARE(_ui->urls, QStringList{QString::fromLatin1(setting_key::DEFAULT_KSEF_SIGNER_URL)});
        QCOMPARE(_wizard->_nip, NIP);
        grab_if_asked(_wizard.get(), "cert_gen_import");

        // Generating again replaces the request with one for a new challenge.
        _wizard->_go_back();
        const QByteArray before = read(path);
        _wizard->_generate_request();
        QVERIFY(read(path) != before);
    }

    void checks_the_signed_file()
    {
        to_import_page();
        const QString unsigned_path = _wizard->_request_path;
        // The unsigned request given as the signed file is refused with a ❌ status and no signed
        // path.
        _wizard->_check_signed(unsigned_path);
        QVERIFY(_wizard->_signed_status->text().startsWith("❌ "));
        QVERIFY(_wizard->_signed_path.isEmpty());
        QVERIFY(!_wizard->_next_button->isEnabled());
        grab_if_asked(_wizard.get(), "cert_gen_import_refused");
        // Still on page 1 after 900 ms: a refused file does not move the wizard on.
        QTest::qWait(900);
        QCOMPARE(_wizard->current_page(), 1);
    }

    void enrols_stores_the_password_and_saves_on_confirmation()
    {
        to_summary_page();
        const GeneratedCertFiles files = *_wizard->_result;
        QCOMPARE(files.key_path, QDir(cert_folder()).filePath("ksef_auth.key"));
        QCOMPARE(files.cert_path, QDir(cert_folder()).filePath("ksef_auth.crt"));
        // The private key file is owner-only.
        QCOMPARE(mode(files.key_path), QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QFileInfo(files.cert_path).isFile());
        QCOMPARE(_wizard->_password_field->text(), files.password);
        QVERIFY(_wizard->_summary_fingerprint->text().endsWith("..."));
        // 20 colons mean 21 colon-separated pieces are shown before the "..." that ends the
        // shortened fingerprint.
        QCOMPARE(_wizard->_summary_fingerprint->text().count(':'), 20);
        grab_if_asked(_wizard.get(), "cert_gen_summary");
        // The password is stored as soon as the certificate is issued, owner-only.
        QCOMPARE(mode(cert_password_file(*_config)), QFile::ReadOwner | QFile::WriteOwner);

        // The password text file: owner-only, Windows line ends, with the serial number.
        const QString text_path = _env->root + "/home/haslo.txt";
        // The recorded interaction answers the save dialog with this path.
        _ui->chosen_paths = {text_path};
        _wizard->_save_password_to_file();
        QCOMPARE(mode(text_path), QFile::ReadOwner | QFile::WriteOwner);
        // Compared against the text key_password_file_text builds for the same files with Windows
        // line ends.
        QCOMPARE(QString::fromUtf8(read(text_path)), key_password_file_text(files, true, "\r\n"));
        QVERIFY(read(text_path).contains("\r\nNumer seryjny: " + files.serial_number.toUtf8() + "\r\n"));
        QCOMPARE(_ui->notices.last().title, QStringLiteral("Zapisano"));

        // On the summary page Next turns into the automatic configure-and-connect step.
        QVERIFY(_wizard->_next_button->isEnabled());
        QCOMPARE(_wizard->_next_button->text(), QStringLiteral("✅ Konfiguruj automatycznie i połącz"));
        _wizard->_go_next();
        QCOMPARE(_wizard->result(), int(QDialog::Accepted));
        // Accepting writes the certificate, key, tax ID and password into the config.
        QCOMPARE(_config->get_string(setting_key::ksef_cert_path), files.cert_path);
        QCOMPARE(_config->get_string(setting_key::ksef_key_path), files.key_path);
        QCOMPARE(_config->get_string(setting_key::ksef_nip), NIP);
        QCOMPARE(load_cert_password(*_config), std::optional<QString>(files.password));
        // Leaving through Next asks nothing.
        QVERIFY(_ui->questions.isEmpty());
    }

    void leaving_after_issue_asks_first_data()
    {
        // 0 clicks Cancel, 1 presses Escape, 2 closes the window; each way must ask before
        // leaving.
        QTest::addColumn<int>("way");
        QTest::newRow("cancel button") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("window closed") << 2;
    }
    void leaving_after_issue_asks_first()
    {
        QFETCH(int, way);
        to_summary_page();
        const QString password = _wizard->_result->password;
        const auto leave = [&] {
            if (way == 0)
                _wizard->_cancel_button->click();
            else if (way == 1)
                QTest::keyClick(_wizard.get(), Qt::Key_Escape);
            else
                _wizard->close();
        };
        // The user declines to leave: the wizard stays open with the password still shown.
        _ui->answers = {false};
        leave();
        QCOMPARE(_ui->questions.size(), 1);
        QVERIFY(_ui->questions.at(0).text.contains("zostało zapisane"));
        QVERIFY(_wizard->isVisible());
        QCOMPARE(_wizard->_password_field->text(), password);

        // Agreeing closes the wizard as rejected, and the certificate path is left unset.
        _ui->answers = {true};
        leave();
        QVERIFY(!_wizard->isVisible());
        QCOMPARE(_wizard->result(), int(QDialog::Rejected));
        QVERIFY(_config->get_string(setting_key::ksef_cert_path).isEmpty());
        // The password kept for the issued certificate reads back once that certificate is configured.
        _config->set(setting_key::ksef_cert_path, QDir(cert_folder()).filePath("ksef_auth.crt"));
        QCOMPARE(load_cert_password(*_config), std::optional<QString>(password));
    }

    void failed_run_offers_the_way_back()
    {
        to_import_page();
        const QString signed_path = sign(_wizard->_request_path);
        // The double answers the XAdES authentication with a KSeF error, so the enrolment started
        // by the signed file fails.
        _double->script("POST /auth/xades-signature", ScriptedAnswer::ksef_error(400, 21405, "Invalid signature"));
        _wizard->_check_signed(signed_path);
        QTRY_VERIFY_WITH_TIMEOUT(_wizard->_enroll_error->isVisible(), 30000);
        QVERIFY(_wizard->_enroll_status->text().startsWith("❌ "));
        QVERIFY(_wizard->_back_button->isVisible());
        QVERIFY(!_wizard->_result);
        grab_if_asked(_wizard.get(), "cert_gen_failed_run");
        _wizard->_go_back();
        // Back from the failed run goes to page 0, keeping the signed file so Next can retry at
        // once.
        QCOMPARE(_wizard->current_page(), 0);
        QCOMPARE(_wizard->_signed_path, signed_path);
        QVERIFY(_wizard->_next_button->isEnabled());
        _wizard->_cancel_button->click();
        // No certificate was issued, so cancelling asks no question.
        QVERIFY(_ui->questions.isEmpty());
        QCOMPARE(_wizard->result(), int(QDialog::Rejected));
    }
};

// QTEST_MAIN creates the application and runs the slots; the moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestCertGenWizard)
#include "test_cert_gen_wizard.moc"

/*
 * Exercises the SMTP settings dialog and the OAuth sign-in dialog through their accessors and
 * underscore-prefixed handlers, with fakes in place of the browser, the keyring and message boxes.
 * The test PKI is made once in initTestCase and shared by every slot. init gives each slot a fresh
 * TempMachineEnv and a credential store over an empty in-memory secret store. SMTP slots inject
 * the connection tester as a lambda, so they can see the settings map the dialog would send and
 * choose its answer. OAuth slots run a real flow against a local provider double on a free
 * loopback port. cleanup restores the default OAuth settings, so a double pointed at by one slot
 * does not leak into the next.
 */
#include "common/gui/grab.h"
#include "common/gui/recording_user_interaction.h"
#include "common/machine_env.h"
#include "common/memory_secret_store.h"
#include "common/oauth_double.h"
#include "gui/mail/oauth_auth_dialog.h"
#include "gui/mail/oauth_flow_thread.h"
#include "gui/mail/smtp_config_dialog.h"
#include "mail/smtp_password_cipher.h"
#include "platform/credential_store.h"
#include "utils/config_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QTcpServer>
#include <QtTest>

using namespace mirelund;

using mirelund::test::grab_if_asked;

class TestMailDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempMachineEnv> _env;
    // Built once for the whole run; its CA file is what the provider double's settings and the
    // fake browser trust.
    std::unique_ptr<test::TestPki> _pki;
    std::shared_ptr<test::MemorySecretStore> _secrets;
    // Rebuilt in init around _secrets, so every slot starts with an empty keyring; its fallback
    // file is the one OAuthManager uses for tokens.
    std::shared_ptr<platform::CredentialStore> _credentials;

    // Builds what OAuthAuthDialog needs: its own credential store over a separate empty secret
    // store (not _credentials), one callback port, and a URL opener. Without a browser the opener
    // reports success but nothing visits the page, so the flow keeps waiting on its port;
    // oauth_dialog_cancel relies on that.
    OAuthEnvironment oauth_environment(test::FakeBrowser* browser, int port)
    {
        OAuthEnvironment env;
        env.store = std::make_shared<platform::CredentialStore>(KEYRING_SERVICE, OAuthManager::_fallback_token_path(),
                                                                std::make_shared<test::MemorySecretStore>());
        env.callback_ports = {port};
        env.open_url = browser ? browser->opener() : [](const QString&, QString*) { return true; };
        return env;
    }

    // Switches the OAuth settings to the double's endpoints with the test CA trusted; cleanup
    // resets them to the defaults.
    void point_at(const test::OAuthDouble& provider_double)
    {
        set_oauth_settings(provider_double.settings(_pki->ca_file()));
    }

private Q_SLOTS:
    void initTestCase() { _pki = std::make_unique<test::TestPki>(); }
    void init()
    {
        // Recreated per slot and dropped in cleanup, so settings written by one slot are not seen
        // by the next.
        _env = std::make_unique<test::TempMachineEnv>();
        _secrets = std::make_shared<test::MemorySecretStore>();
        _credentials = std::make_shared<platform::CredentialStore>(KEYRING_SERVICE,
                                                                   OAuthManager::_fallback_token_path(), _secrets);
    }
    void cleanup()
    {
        set_oauth_settings(default_oauth_settings());
        _env.reset();
    }

    // Each row gives the stored port, tls and ssl flags and the combo index the form must show.
    // For example, port 2525 with tls stored shows STARTTLS and keeps 2525, not the choice's usual
    // 587.
    void smtp_form_keeps_stored_encryption_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("ssl");
        QTest::addColumn<int>("shown");
        QTest::newRow("STARTTLS on 2525") << 2525 << true << false << SMTPConfigDialog::_ENC_STARTTLS;
        QTest::newRow("SSL/TLS on 465") << 465 << false << true << SMTPConfigDialog::_ENC_SSL;
        QTest::newRow("plain on 25") << 25 << false << false << SMTPConfigDialog::_ENC_NONE;
    }
    // The form shows the stored choice and port as they are and writes them back unchanged; the test
    // uses them too.
    void smtp_form_keeps_stored_encryption()
    {
        QFETCH(int, port);
        QFETCH(bool, tls);
        QFETCH(bool, ssl);
        QFETCH(int, shown);
        ConfigManager config;
        config.set(setting_key::smtp_server, "mail.example.com");
        config.set(setting_key::smtp_port, port);
        config.set(setting_key::smtp_tls, tls);
        config.set(setting_key::smtp_ssl, ssl);
        test::RecordingUserInteraction ui;
        QVariantMap tested;
        // The tester records the map it receives and answers success; its server_info "OK" appears
        // after the blank line in the information notice checked below.
        SMTPConfigDialog dialog(
            config, THEME_LIGHT, nullptr, &ui,
            [&tested](const QVariantMap& c) {
                tested = c;
                return QVariantMap{{"success", true}, {"server_info", "OK"}};
            },
            _credentials);
        QCOMPARE(dialog.encryption_combo()->currentIndex(), shown);
        QCOMPARE(dialog.port_spin()->value(), port);
        dialog.show();
        grab_if_asked(&dialog, QStringLiteral("smtp_config_%1").arg(port));

        // The test runs asynchronously and the button is re-enabled when it ends, so QTRY_VERIFY
        // waits on the button before `tested` is read.
        dialog._on_test_clicked();
        QTRY_VERIFY(dialog.test_button()->isEnabled());
        QCOMPARE(tested.value("port").toInt(), port);
        QCOMPARE(tested.value("tls").toBool(), tls);
        QCOMPARE(tested.value("ssl").toBool(), ssl);
        QCOMPARE(ui.notice_lines().value(0), QStringLiteral("information|Test SMTP|Połączenie udane!\n\nOK"));

        // Saving straight after the test shows the stored port and flags round-trip unchanged
        // through the form.
        dialog._on_save();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(config.get_int(setting_key::smtp_port), port);
        QCOMPARE(config.get_bool(setting_key::smtp_tls), tls);
        QCOMPARE(config.get_bool(setting_key::smtp_ssl), ssl);
    }

    // Choosing STARTTLS or SSL/TLS sets its usual port; "Brak" leaves the port alone.
    void smtp_form_encryption_choice_sets_port()
    {
        ConfigManager config;
        config.set(setting_key::smtp_port, 2525);
        config.set(setting_key::smtp_tls, false);
        test::RecordingUserInteraction ui;
        // The empty tester is never called here. The combo starts at "Brak" because tls is stored
        // false and ssl is unset.
        SMTPConfigDialog dialog(config, THEME_LIGHT, nullptr, &ui, {}, _credentials);
        QCOMPARE(dialog.encryption_combo()->currentIndex(), SMTPConfigDialog::_ENC_NONE);
        // SSL/TLS moves the port to 465 and STARTTLS to 587. The port is then set back to 2525 by
        // hand, and choosing "Brak" must keep it.
        dialog.encryption_combo()->setCurrentIndex(SMTPConfigDialog::_ENC_SSL);
        QCOMPARE(dialog.port_spin()->value(), 465);
        dialog.encryption_combo()->setCurrentIndex(SMTPConfigDialog::_ENC_STARTTLS);
        QCOMPARE(dialog.port_spin()->value(), 587);
        dialog.port_spin()->setValue(2525);
        dialog.encryption_combo()->setCurrentIndex(SMTPConfigDialog::_ENC_NONE);
        QCOMPARE(dialog.port_spin()->value(), 2525);
    }

    // The password is kept in the credential store only (never in the settings) and comes back into the
    // field; an empty field removes it; a form without a server is refused.
    void smtp_form_password_and_server()
    {
        ConfigManager config;
        test::RecordingUserInteraction ui;
        {
            // The inner scope destroys the first dialog before the second one reads the same
            // config and credential store.
            SMTPConfigDialog dialog(config, THEME_LIGHT, nullptr, &ui, {}, _credentials);
            dialog.password_edit()->setText("zażółć-hasło");
            // The first save has no server: it gives one warning notice, leaves the dialog
            // Rejected and writes no server to the config.
            dialog._on_save();
            QCOMPARE(ui.notice_lines().value(0), QStringLiteral("warning|Brak serwera|Podaj adres serwera SMTP."));
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(config.get(setting_key::smtp_server).is_null());
            // Surrounding spaces are trimmed on save, as the check of the stored server further
            // down shows.
            dialog.server_edit()->setText("  mail.example.com ");
            // The skip-verify box is stored and shown again by the next dialog, yet the tester
            // still receives skip_ssl_verify false.
            dialog.skip_verify_check()->setChecked(true);
            dialog._on_save();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QVERIFY(config.get(setting_key::smtp_password_encrypted).is_null());
        QCOMPARE(_credentials->read("smtp_password"), std::optional<QString>("zażółć-hasło"));
        QCOMPARE(config.get_string(setting_key::smtp_server), QStringLiteral("mail.example.com"));

        QVariantMap tested;
        // The tester answers failure without any message, so the warning notice falls back to
        // "Nieznany błąd".
        SMTPConfigDialog again(
            config, THEME_LIGHT, nullptr, &ui,
            [&tested](const QVariantMap& c) {
                tested = c;
                return QVariantMap{{"success", false}};
            },
            _credentials);
        QCOMPARE(again.password_edit()->text(), QStringLiteral("zażółć-hasło"));
        QVERIFY(again.skip_verify_check()->isChecked());
        again._on_test_clicked();
        QTRY_VERIFY(again.test_button()->isEnabled());
        QCOMPARE(tested.value("skip_ssl_verify").toBool(), false); // certificates are always verified
        QCOMPARE(ui.notice_lines().last(),
                 QStringLiteral("warning|Test SMTP|Połączenie nie powiodło się:\n\nNieznany błąd"));
        // Saving with an emptied field deletes the stored password instead of keeping the old one.
        again.password_edit()->clear();
        again._on_save();
        QVERIFY(!_credentials->read("smtp_password"));
    }

    // A password an older version kept in the settings as this machine's token moves into the store
    // once; without any store answering it goes to the owner-only fallback file, never the settings.
    void smtp_password_moves_out_of_the_settings()
    {
        ConfigManager config;
        // The legacy field is filled using the dialog's own encryption. One load_smtp_password
        // call decrypts it, returns it, writes it to the store and clears the settings key.
        config.set(setting_key::smtp_password_encrypted, SMTPConfigDialog::_encrypt_password("stare-hasło"));
        QCOMPARE(load_smtp_password(config, *_credentials), std::optional<QString>("stare-hasło"));
        QVERIFY(config.get(setting_key::smtp_password_encrypted).is_null());
        QCOMPARE(_credentials->read("smtp_password"), std::optional<QString>("stare-hasło"));

        // This store's secret store is built with false. Saving through it must still succeed and
        // the value must read back, with the settings key left empty.
        platform::CredentialStore no_store(KEYRING_SERVICE, OAuthManager::_fallback_token_path(),
                                           std::make_shared<test::MemorySecretStore>(false));
        QVERIFY(save_smtp_password(config, no_store, "nowe-hasło"));
        QVERIFY(config.get(setting_key::smtp_password_encrypted).is_null());
        QCOMPARE(no_store.read("smtp_password"), std::optional<QString>("nowe-hasło"));
        // Only the substring "nowe" is searched for, which shows the fallback file does not hold
        // the password as plain text.
        QVERIFY(!test::read_all(OAuthManager::_fallback_token_path()).contains("nowe"));
    }

    // A second press while a test runs starts nothing.
    void smtp_test_runs_once_at_a_time()
    {
        ConfigManager config;
        test::RecordingUserInteraction ui;
        // The tester blocks on this semaphore until the second click has been made, so that click
        // lands while the first run is still in progress.
        QSemaphore release;
        // Atomic because the tester runs off the GUI thread; the blocking acquire below would
        // otherwise stop the test itself.
        std::atomic<int> runs{0};
        SMTPConfigDialog dialog(
            config, THEME_LIGHT, nullptr, &ui,
            [&](const QVariantMap&) {
                ++runs;
                release.acquire();
                return QVariantMap{{"success", true}, {"server_info", "OK"}};
            },
            _credentials);
        dialog._on_test_clicked();
        QCOMPARE(dialog.test_button()->text(), QStringLiteral("Testowanie..."));
        QVERIFY(!dialog.test_button()->isEnabled());
        // The button is disabled at this point; this click must not start a second run, as runs ==
        // 1 confirms.
        dialog._on_test_clicked();
        release.release();
        QTRY_VERIFY(dialog.test_button()->isEnabled());
        QCOMPARE(runs.load(), 1);
        // When the run ends, the label returns from "Testowanie..." to "Test połączenia".
        QCOMPARE(dialog.test_button()->text(), QStringLiteral("Test połączenia"));
    }

    // A sign-in through the provider: the dialog closes as accepted and then reports once.
    void oauth_dialog_success()
    {
        test::OAuthDouble provider_double(*_pki, "client");
        point_at(provider_double);
        test::FakeBrowser browser(_pki->ca_file());
        test::RecordingUserInteraction ui;
        OAuthAuthDialog dialog("office365", "Office 365", nullptr, &ui,
                               oauth_environment(&browser, test::free_loopback_port()));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Autoryzacja Office 365"));
        QList<QVariantMap> reports;
        int result_when_reported = -1;
        // Records each report together with the dialog's result at the moment of the signal. This
        // proves the dialog is already Accepted when authorized is emitted.
        connect(&dialog, &OAuthAuthDialog::authorized, this, [&](const QVariantMap& r) {
            reports << r;
            result_when_reported = dialog.result();
        });
        dialog.open();
        // The full HTTPS round trip through the fake browser gets 20 s. join waits for the browser
        // to finish before the remaining checks.
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, 20000);
        browser.join();
        QCOMPARE(result_when_reported, int(QDialog::Accepted));
        QCOMPARE(reports[0].value("email").toString(), QStringLiteral("jan.kowalski@example.com"));
        QVERIFY(!dialog.isVisible());
        QVERIFY(ui.notices.isEmpty());
    }

    // A refused sign-in stays on screen with the error and "Zamknij".
    void oauth_dialog_failure()
    {
        test::OAuthDouble provider_double(*_pki, "client");
        point_at(provider_double);
        // The Deny page makes the provider refuse. The dialog must stay visible, show the error,
        // switch its button to "Zamknij" and give exactly one warning notice.
        provider_double.set_page(test::OAuthDouble::Page::Deny);
        test::FakeBrowser browser(_pki->ca_file());
        test::RecordingUserInteraction ui;
        OAuthAuthDialog dialog("office365", "Office 365", nullptr, &ui,
                               oauth_environment(&browser, test::free_loopback_port()));
        QSignalSpy authorized(&dialog, &OAuthAuthDialog::authorized);
        dialog.open();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.button()->text(), QStringLiteral("Zamknij"), 20000);
        browser.join();
        QCOMPARE(dialog.status_label()->text(), QStringLiteral("Błąd: Użytkownik anulował autoryzację."));
        grab_if_asked(&dialog, QStringLiteral("oauth_failed"));
        QCOMPARE(ui.notice_lines(), QStringList{"warning|Błąd autoryzacji|Użytkownik anulował autoryzację."});
        QVERIFY(dialog.isVisible());
        QCOMPARE(authorized.count(), 0);
    }

    // The two ways of leaving: clicking the dialog's button ("Anuluj") or pressing Escape.
    void oauth_dialog_cancel_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Anuluj") << false;
        QTest::newRow("Escape") << true;
    }
    // Leaving while the browser page is open closes the dialog at once, ends the sign-in and frees its
    // port; nothing is reported.
    void oauth_dialog_cancel()
    {
        QFETCH(bool, escape);
        test::OAuthDouble provider_double(*_pki, "client");
        point_at(provider_double);
        test::RecordingUserInteraction ui;
        const int port = test::free_loopback_port();
        // Made on the heap so the slot can delete it and then watch the flow thread go away. No
        // browser is used, so the flow stays waiting on the port.
        auto* dialog = new OAuthAuthDialog("gmail", "Gmail", nullptr, &ui, oauth_environment(nullptr, port));
        QSignalSpy authorized(dialog, &OAuthAuthDialog::authorized);
        dialog->open();
        // Waits until the flow thread exists and its callback listener holds the port.
        QTRY_VERIFY(dialog->thread() && !test::loopback_port_is_free(port));
        grab_if_asked(dialog, QStringLiteral("oauth_waiting"));
        // The QPointer turns null once the thread object is deleted; that is what the wait after
        // the delete checks.
        QPointer<OAuthFlowThread> thread = dialog->thread();
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->button(), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // Deleting the dialog must end the flow: the thread finishes and is deleted, and the port
        // becomes free again.
        delete dialog;
        QTRY_VERIFY(thread.isNull()); // finished and deleted
        QVERIFY(test::loopback_port_is_free(port));
        QCOMPARE(authorized.count(), 0);
        QVERIFY(ui.notices.isEmpty());
    }
};

QTEST_MAIN(TestMailDialogs)
#include "test_mail_dialogs.moc"

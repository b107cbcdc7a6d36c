// The settings dialog's e-mail tab inside a plain dialog on a temporary settings store: what may be
// saved, the keys written, the password kept only in the credential store and only when edited, the
// stored encryption choice, the connection test against the SMTP double, the OAuth sign-in through the
// OAuth double and its revocation, and a running test thread outliving the dialog.
#include "common/gui/grab.h"
#include "common/gui/recording_user_interaction.h"
#include "common/machine_env.h"
#include "common/memory_secret_store.h"
#include "common/oauth_double.h"
#include "common/smtp_double.h"
#include "gui/mail/oauth_auth_dialog.h"
#include "gui/mail/oauth_flow_thread.h" // completes the dialog's thread() accessor
#include "gui/mail/smtp_config_dialog.h"
#include "gui/settings/email_tab.h"
#include "platform/credential_store.h"
#include "utils/config_manager.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

using namespace mirelund;

namespace {

const QString PASSWORD_ENTRY = QStringLiteral("smtp_password");

// The tab on its page inside a plain dialog, with the recording user and the memory credential store.
struct Host
{
    QDialog dialog;
    test::RecordingUserInteraction ui;
    QList<int> shown_tabs;
    SettingsTabContext context;
    std::unique_ptr<EmailTab> tab;

    Host(ConfigManager& config, EmailTab::Services services)
        : context{config, THEME_LIGHT, &dialog, ui, [this](int index) { shown_tabs << index; }}
    {
        tab = std::make_unique<EmailTab>(context, std::move(services));
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tab->page());
        dialog.resize(680, 780);
    }
};

void set_text(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    Q_EMIT edit->editingFinished();
}

QVariantMap test_answer(bool success, const QString& text)
{
    return success ? QVariantMap{{"success", true}, {"server_info", text}}
                   : QVariantMap{{"success", false}, {"error", text}};
}

} // namespace

class TestEmailTab : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempMachineEnv> _env;
    std::unique_ptr<test::TestPki> _pki;
    std::shared_ptr<test::MemorySecretStore> _secrets;
    std::shared_ptr<platform::CredentialStore> _credentials;
    std::unique_ptr<ConfigManager> _config;
    QList<QVariantMap> _tested; // the maps the fake connection test received

    EmailTab::Services services()
    {
        EmailTab::Services s;
        s.credentials = _credentials;
        s.connection_test = [this](const QVariantMap& c) {
            _tested << c;
            return test_answer(true, "OK");
        };
        s.oauth.store = _credentials;
        s.now = [] { return QDateTime(QDate(2026, 12, 17), QTime(9, 30, 15)); };
        return s;
    }
    std::unique_ptr<Host> host(EmailTab::Services s) { return std::make_unique<Host>(*_config, std::move(s)); }
    std::unique_ptr<Host> host() { return host(services()); }

private Q_SLOTS:
    void initTestCase() { _pki = std::make_unique<test::TestPki>(); }
    void init()
    {
        _env = std::make_unique<test::TempMachineEnv>();
        _secrets = std::make_shared<test::MemorySecretStore>();
        _credentials = std::make_shared<platform::CredentialStore>(KEYRING_SERVICE,
                                                                   OAuthManager::_fallback_token_path(), _secrets);
        _config = std::make_unique<ConfigManager>();
        _tested.clear();
    }
    void cleanup()
    {
        set_oauth_settings(default_oauth_settings());
        _config.reset();
        _env.reset();
    }

    void validation_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("stored_password"); // the credential store holds one when the tab opens
        QTest::addColumn<bool>("edit_password");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QStringList>("missing"); // empty: valid

        const int smtp = EmailTab::METHOD_SMTP;
        QTest::newRow("nothing filled in") << smtp << ""
                                           << "" << false << false << ""
                                           << "" << QStringList();
        QTest::newRow("complete") << smtp << "smtp.example.com"
                                  << "jan" << false << true << "x"
                                  << "jan@example.com" << QStringList();
        QTest::newRow("only the server") << smtp << " smtp.example.com "
                                         << "" << false << false << ""
                                         << "" << QStringList{"Login", "Hasło", "E-mail nadawcy"};
        QTest::newRow("only a password") << smtp << ""
                                         << "" << false << true << "x"
                                         << "" << QStringList{"Serwer SMTP", "Login", "E-mail nadawcy"};
        QTest::newRow("no server") << smtp << ""
                                   << "jan" << false << true << "x"
                                   << "jan@example.com" << QStringList{"Serwer SMTP"};
        QTest::newRow("password of blanks") << smtp << "smtp.example.com"
                                            << "jan" << false << true << "   "
                                            << "jan@example.com" << QStringList{"Hasło"};
        QTest::newRow("sender without a domain") << smtp << "smtp.example.com"
                                                 << "jan" << false << true << "x"
                                                 << "abc" << QStringList{"E-mail nadawcy (nieprawidłowy format)"};
        QTest::newRow("stored password untouched") << smtp << "smtp.example.com"
                                                   << "jan" << true << false << ""
                                                   << "jan@example.com" << QStringList();
        QTest::newRow("stored password cleared") << smtp << "smtp.example.com"
                                                 << "jan" << true << true << ""
                                                 << "jan@example.com" << QStringList{"Hasło"};
        QTest::newRow("Gmail with half a server") << int(EmailTab::METHOD_GMAIL) << "smtp.example.com"
                                                  << "" << false << false << ""
                                                  << "" << QStringList();
        QTest::newRow("Office 365 with a bad sender") << int(EmailTab::METHOD_OFFICE365) << ""
                                                      << "" << false << false << ""
                                                      << "abc" << QStringList();
    }
    // An own server is saved only complete; nothing filled in means the relay account; OAuth always
    // passes. A refusal brings tab 3 to the front and lists what is missing.
    void validation()
    {
        QFETCH(int, method);
        QFETCH(QString, server);
        QFETCH(QString, login);
        QFETCH(bool, stored_password);
        QFETCH(bool, edit_password);
        QFETCH(QString, password);
        QFETCH(QString, sender);
        QFETCH(QStringList, missing);
        if (stored_password)
            QVERIFY(_credentials->write(PASSWORD_ENTRY, "zapisane"));
        auto h = host();
        h->tab->method_button(method)->setChecked(true);
        h->tab->server_edit()->setText(server);
        h->tab->username_edit()->setText(login);
        if (edit_password)
            h->tab->password_edit()->setText(password);
        h->tab->from_email_edit()->setText(sender);

        QCOMPARE(h->tab->validate(), missing.isEmpty());
        if (missing.isEmpty()) {
            QVERIFY(h->ui.notices.isEmpty());
            QVERIFY(h->shown_tabs.isEmpty());
            return;
        }
        QCOMPARE(h->shown_tabs, QList<int>{3});
        QCOMPARE(h->ui.notice_lines(),
                 QStringList{"warning|Niekompletna konfiguracja poczty|Wypełnij wymagane pola w zakładce Poczta "
                             "e-mail:\n\n• " +
                             missing.join("\n• ")});
    }

    // "Zapisz" writes every key of the tab as its control holds it; the sender name comes from the page
    // of the selected method; a format the tab does not know is saved as "pdf".
    void saving_writes_the_keys()
    {
        _config->set(setting_key::smtp_from_name, "Stara nazwa");
        _config->set(setting_key::email_send_format, "html");
        _config->set(setting_key::email_default_subject, "");
        auto h = host();
        EmailTab& tab = *h->tab;
        QCOMPARE(tab.send_format_combo()->currentText(), QStringLiteral("Tylko PDF"));
        QCOMPARE(tab.subject_edit()->text(), QStringLiteral("Faktury KSeF - {recipient} - {date_range}"));
        QCOMPARE(tab.signature_edit()->toPlainText(), QStringLiteral("Z poważaniem,\nMirelund"));
        QVERIFY(tab.zip_check()->isChecked());

        tab.method_button(EmailTab::METHOD_GMAIL)->setChecked(true);
        QCOMPARE(tab.method_stack()->currentIndex(), 1);
        tab.oauth_from_name_edit()->setText("  Biuro Gminy ");
        tab.from_name_edit()->setText("Nazwa strony SMTP");
        tab.server_edit()->setText(" smtp.example.com ");
        tab.port_spin()->setValue(2525);
        tab.encryption_combo()->setCurrentIndex(SMTPConfigDialog::_ENC_NONE);
        tab.username_edit()->setText(" jan ");
        tab.from_email_edit()->setText(" jan@example.com ");
        tab.skip_verify_check()->setChecked(true);
        tab.subject_edit()->setText("  ");
        tab.signature_edit()->setPlainText("Pozdrawiam\n ");
        tab.send_format_combo()->setCurrentIndex(2);
        tab.zip_check()->setChecked(false);
        QVERIFY(tab.validate());
        QVERIFY(tab.save());

        const Json expected = {{"email_auth_method", "oauth2_gmail"},
                               {"smtp_server", "smtp.example.com"},
                               {"smtp_port", 2525},
                               {"smtp_tls", false},
                               {"smtp_ssl", false},
                               {"smtp_username", "jan"},
                               {"smtp_from_email", "jan@example.com"},
                               {"smtp_skip_ssl_verify", true},
                               {"smtp_from_name", "Biuro Gminy"},
                               {"smtp_password_encrypted", nullptr},
                               {"email_default_subject", ""},
                               {"email_signature", "Pozdrawiam\n "},
                               {"email_send_format", "both"},
                               {"email_zip_attachments", false}};
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(QString::fromStdString(_config->get(it.key()).dump()), QString::fromStdString(it->dump()));
        QVERIFY(!_credentials->read(PASSWORD_ENTRY)); // never typed, never stored

        // Switching to Office 365 before saving puts the stored name back on the OAuth page.
        tab.oauth_from_name_edit()->setText("Inna");
        tab.method_button(EmailTab::METHOD_OFFICE365)->setChecked(true);
        QCOMPARE(tab.oauth_from_name_edit()->text(), QStringLiteral("Biuro Gminy"));
        QVERIFY(tab.save());
        QCOMPARE(_config->get_string(setting_key::email_auth_method), QStringLiteral("oauth2_office365"));

        // A cleared subject shows the default again the next time.
        auto again = host();
        QCOMPARE(again->tab->subject_edit()->text(), QStringLiteral("Faktury KSeF - {recipient} - {date_range}"));
        QCOMPARE(again->tab->method_stack()->currentIndex(), 1);
        QVERIFY(again->tab->method_button(EmailTab::METHOD_OFFICE365)->isChecked());
    }

    void password_saving_data()
    {
        QTest::addColumn<QString>("typed"); // null: the field is not touched
        QTest::addColumn<QString>("kept");  // in the credential store afterwards; null: none
        QTest::newRow("untouched") << QString() << "stare-hasło";
        QTest::newRow("edited") << "nowe-hasło ą"
                                << "nowe-hasło ą";
        QTest::newRow("cleared") << "" << QString();
    }
    // The stored password loads masked, with the eye hidden, and counts as not edited; it is written
    // only when the field was edited, into the credential store (an empty field removes it); the
    // settings never hold it.
    void password_saving()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QVERIFY(_credentials->write(PASSWORD_ENTRY, "stare-hasło"));
        auto h = host();
        EmailTab& tab = *h->tab;
        QCOMPARE(tab.password_edit()->text(), QStringLiteral("stare-hasło"));
        QCOMPARE(tab.password_edit()->echoMode(), QLineEdit::Password);
        QVERIFY(!tab.password_eye_action()->isVisible());
        QVERIFY(!tab.smtp_password_modified());
        if (!typed.isNull())
            tab.password_edit()->setText(typed);
        QVERIFY(tab.save());
        QCOMPARE(_credentials->read(PASSWORD_ENTRY), kept.isNull() ? std::nullopt : std::optional<QString>(kept));
        QVERIFY(_config->get(setting_key::smtp_password_encrypted).is_null());
    }

    // A password an older version kept in the settings as this machine's token opens through the
    // cipher, shows masked and moves into the credential store; another machine's token gives an empty
    // field, still counts as a saved password and stays as it is while the field is not edited.
    void password_from_an_older_version()
    {
        _config->set(setting_key::smtp_password_encrypted, SMTPConfigDialog::_encrypt_password("stare-hasło"));
        {
            auto h = host();
            QCOMPARE(h->tab->password_edit()->text(), QStringLiteral("stare-hasło"));
            QVERIFY(!h->tab->password_eye_action()->isVisible());
            QVERIFY(!h->tab->smtp_password_modified());
        }
        QVERIFY(_config->get(setting_key::smtp_password_encrypted).is_null());
        QCOMPARE(_credentials->read(PASSWORD_ENTRY), std::optional<QString>("stare-hasło"));

        _credentials->remove(PASSWORD_ENTRY);
        _env->use_other_machine();
        const QString foreign = SMTPConfigDialog::_encrypt_password("cudze");
        _env->use_this_machine();
        QCOMPARE(SMTPConfigDialog::_decrypt_password(foreign), QString());
        _config->set(setting_key::smtp_password_encrypted, foreign);
        auto h = host();
        QCOMPARE(h->tab->password_edit()->text(), QString());
        h->tab->server_edit()->setText("smtp.example.com");
        h->tab->username_edit()->setText("jan");
        h->tab->from_email_edit()->setText("jan@example.com");
        QVERIFY(h->tab->validate());
        QVERIFY(h->tab->save());
        QCOMPARE(_config->get_string(setting_key::smtp_password_encrypted), foreign);
    }

    // A password that cannot be kept anywhere stops the saving pass with "Błąd szyfrowania": the keys
    // before it stay written, the sending settings after it are not.
    void password_that_cannot_be_kept()
    {
        const QString blocker = test::touch_file(_env->path("blocker"));
        EmailTab::Services s = services();
        s.credentials = std::make_shared<platform::CredentialStore>(KEYRING_SERVICE, blocker + "/tokens.json",
                                                                    std::make_shared<test::MemorySecretStore>(false));
        auto h = host(s);
        h->tab->server_edit()->setText("smtp.example.com");
        h->tab->password_edit()->setText("tajne");
        h->tab->subject_edit()->setText("Nowy temat");
        QVERIFY(!h->tab->save());
        QCOMPARE(h->ui.notices.size(), 1);
        QCOMPARE(h->ui.notices[0].kind, NoticeKind::Critical);
        QCOMPARE(h->ui.notices[0].title, QStringLiteral("Błąd szyfrowania"));
        QVERIFY(!h->ui.notices[0].text.contains("tajne"));
        QCOMPARE(_config->get_string(setting_key::smtp_server), QStringLiteral("smtp.example.com"));
        QCOMPARE(_config->get_string(setting_key::email_default_subject),
                 QStringLiteral("Faktury KSeF - {recipient} - {date_range}"));
        QVERIFY(!QString::fromStdString(_config->snapshot().dump()).contains("tajne"));
    }

    void loading_encryption_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QVariant>("tls"); // invalid: stored as null
        QTest::addColumn<QVariant>("ssl");
        QTest::addColumn<int>("shown");
        const QVariant none;
        QTest::newRow("STARTTLS kept on 2525")
            << 2525 << QVariant(true) << QVariant(false) << SMTPConfigDialog::_ENC_STARTTLS;
        QTest::newRow("SSL/TLS on 465") << 465 << QVariant(false) << QVariant(true) << SMTPConfigDialog::_ENC_SSL;
        QTest::newRow("plain on 25") << 25 << QVariant(false) << QVariant(false) << SMTPConfigDialog::_ENC_NONE;
        QTest::newRow("SSL/TLS kept on 587") << 587 << QVariant(true) << QVariant(true) << SMTPConfigDialog::_ENC_SSL;
        QTest::newRow("nothing stored, 465") << 465 << none << none << SMTPConfigDialog::_ENC_SSL;
        QTest::newRow("nothing stored, 587") << 587 << none << none << SMTPConfigDialog::_ENC_STARTTLS;
        QTest::newRow("nothing stored, 2525") << 2525 << none << none << SMTPConfigDialog::_ENC_NONE;
    }
    // The stored encryption choice is shown as it is, with the port unchanged (the port's usual choice
    // only when none is stored), and "Zapisz" writes both back as shown.
    void loading_encryption()
    {
        QFETCH(int, port);
        QFETCH(QVariant, tls);
        QFETCH(QVariant, ssl);
        QFETCH(int, shown);
        _config->set(setting_key::smtp_port, port);
        _config->set(setting_key::smtp_tls, tls.isValid() ? Json(tls.toBool()) : Json(nullptr));
        _config->set(setting_key::smtp_ssl, ssl.isValid() ? Json(ssl.toBool()) : Json(nullptr));
        auto h = host();
        QCOMPARE(h->tab->encryption_combo()->currentIndex(), shown);
        QCOMPARE(h->tab->port_spin()->value(), port);
        QVERIFY(h->tab->save());
        QCOMPARE(_config->get_int(setting_key::smtp_port), port);
        QCOMPARE(_config->get_bool(setting_key::smtp_tls), shown == SMTPConfigDialog::_ENC_STARTTLS);
        QCOMPARE(_config->get_bool(setting_key::smtp_ssl), shown == SMTPConfigDialog::_ENC_SSL);
    }

    // Choosing STARTTLS or SSL/TLS sets its usual port; "Brak" leaves the port alone.
    void encryption_choice_sets_port()
    {
        _config->set(setting_key::smtp_port, 2525);
        auto h = host();
        QComboBox* encryption = h->tab->encryption_combo();
        encryption->setCurrentIndex(SMTPConfigDialog::_ENC_SSL);
        QCOMPARE(h->tab->port_spin()->value(), 465);
        h->tab->port_spin()->setValue(2525);
        encryption->setCurrentIndex(SMTPConfigDialog::_ENC_NONE);
        QCOMPARE(h->tab->port_spin()->value(), 2525);
        encryption->setCurrentIndex(SMTPConfigDialog::_ENC_STARTTLS);
        QCOMPARE(h->tab->port_spin()->value(), 587);
    }

    // A login that is an address fills an empty sender field when editing ends, and only then.
    void login_fills_the_sender()
    {
        auto h = host();
        EmailTab& tab = *h->tab;
        set_text(tab.username_edit(), "jan");
        QCOMPARE(tab.from_email_edit()->text(), QString());
        set_text(tab.username_edit(), " jan@biuro.example ");
        QCOMPARE(tab.from_email_edit()->text(), QStringLiteral("jan@biuro.example"));
        set_text(tab.username_edit(), "anna@biuro.example");
        QCOMPARE(tab.from_email_edit()->text(), QStringLiteral("jan@biuro.example"));
    }

    // Typing shows the eye; it switches between plain and masked text with its icon and tooltip; the
    // struck-through eye is the open one with the stroke.
    void password_eye()
    {
        auto h = host();
        EmailTab& tab = *h->tab;
        QAction* eye = tab.password_eye_action();
        QVERIFY(!eye->isVisible());
        tab.password_edit()->setText("a");
        QVERIFY(eye->isVisible());
        QVERIFY(tab.smtp_password_modified());
        QCOMPARE(eye->toolTip(), QStringLiteral("Pokaż hasło"));
        eye->trigger();
        QCOMPARE(tab.password_edit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(eye->toolTip(), QStringLiteral("Ukryj hasło"));
        eye->trigger();
        QCOMPARE(tab.password_edit()->echoMode(), QLineEdit::Password);
        QCOMPARE(eye->toolTip(), QStringLiteral("Pokaż hasło"));
        tab.password_edit()->clear();
        QVERIFY(!eye->isVisible());

        const QImage open = tab._make_eye_pixmap(false).toImage();
        const QImage struck = tab._make_eye_pixmap(true).toImage();
        QCOMPARE(open.size(), QSize(18, 18));
        QCOMPARE(qAlpha(open.pixel(0, 0)), 0);
        QCOMPARE(open.pixelColor(9, 9).rgb(), QColor(THEME_LIGHT.text_tertiary).rgb()); // the pupil
        QCOMPARE(qAlpha(open.pixel(3, 3)), 0);
        QVERIFY(qAlpha(struck.pixel(3, 3)) > 128);
    }

    void smtp_test_against_the_double_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("notice");
        QTest::newRow("accepted") << "tajne-hasło"
                                  << "information|Test SMTP|Połączenie udane!\n\nOK";
        QTest::newRow("refused") << "złe"
                                 << "warning|Test SMTP|Połączenie nie powiodło się:\n\nBłąd uwierzytelnienia:";
    }
    // The test uses the fields as typed (not the settings) against a real server and gives its button
    // back; nothing is written.
    void smtp_test_against_the_double()
    {
        QFETCH(QString, password);
        QFETCH(QString, notice);
        test::SmtpDouble server(*_pki);
        _config->set(setting_key::mail_ca_file, _pki->ca_file());
        EmailTab::Services s = services();
        s.connection_test = {}; // the mail sender's
        auto h = host(s);
        EmailTab& tab = *h->tab;
        tab.server_edit()->setText(" 127.0.0.1 ");
        tab.port_spin()->setValue(server.port());
        tab.username_edit()->setText("jan@biuro.example");
        tab.password_edit()->setText(password);
        const Json before = _config->snapshot();

        tab.smtp_test_button()->click();
        QCOMPARE(tab.smtp_test_button()->text(), QStringLiteral("Testowanie..."));
        QVERIFY(!tab.smtp_test_button()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(tab.smtp_test_button()->isEnabled(), 30000);
        QCOMPARE(tab.smtp_test_button()->text(), QStringLiteral("Test połączenia"));
        QCOMPARE(h->ui.notices.size(), 1);
        QVERIFY2(h->ui.notice_lines()[0].startsWith(notice), qPrintable(h->ui.notice_lines()[0]));
        QVERIFY(!server.sessions().empty()); // a refused login is tried once per offered mechanism
        for (const test::SmtpSession& session : server.sessions())
            QVERIFY(session.tls);
        QVERIFY(_config->snapshot() == before);
    }

    // While a test runs a second press starts nothing; a dialog closed meanwhile leaves the thread
    // running to its end, unreported, and it is deleted afterwards.
    void test_thread_outlives_the_dialog()
    {
        QSemaphore release;
        std::atomic<int> runs{0};
        EmailTab::Services s = services();
        s.connection_test = [&](const QVariantMap&) {
            ++runs;
            release.acquire();
            return test_answer(true, "OK");
        };
        auto h = host(s);
        h->tab->smtp_test_button()->click();
        QPointer<SMTPTestThread> thread = h->tab->smtp_test_thread();
        QVERIFY(thread && thread->isRunning());
        h->tab->_on_smtp_test();
        h.reset();
        QVERIFY(thread && thread->isRunning());
        release.release();
        QTRY_VERIFY(thread.isNull());
        QCOMPARE(runs.load(), 1);
    }

    void relay_group_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no own server") << ""
                                       << "basic" << true;
        QTest::newRow("own server") << "smtp.example.com"
                                    << "basic" << false;
        QTest::newRow("OAuth") << ""
                               << "oauth2_gmail" << false;
    }
    // The relay account's group shows while no own server and no OAuth account is chosen; typing a
    // server leaves it until the dialog opens again.
    void relay_group()
    {
        QFETCH(QString, server);
        QFETCH(QString, method);
        QFETCH(bool, shown);
        _config->set(setting_key::smtp_server, server);
        _config->set(setting_key::email_auth_method, method);
        auto h = host();
        QCOMPARE(h->tab->relay_info_group() != nullptr, shown);
        h->tab->server_edit()->setText("smtp.example.com");
        QCOMPARE(h->tab->relay_info_group() != nullptr, shown);
    }

    void oauth_display_data()
    {
        QTest::addColumn<QString>("authorized_at");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ISO time") << "2026-12-17T09:30:15"
                                  << "2026-12-17 09:30";
        QTest::newRow("other text") << "wczoraj"
                                    << "wczoraj";
        QTest::newRow("empty") << ""
                               << "—";
    }
    // One grant shows for both providers; the time in minutes, other text as stored.
    void oauth_display()
    {
        QFETCH(QString, authorized_at);
        QFETCH(QString, shown);
        _config->set(setting_key::email_auth_method, "oauth2_gmail");
        _config->set(setting_key::oauth_email, "jan@gmail.example");
        _config->set(setting_key::oauth_authorized_at, authorized_at);
        auto h = host();
        EmailTab& tab = *h->tab;
        tab.method_button(EmailTab::METHOD_OFFICE365)->setChecked(true);
        QCOMPARE(tab.oauth_status_label()->text(), QStringLiteral("Autoryzowano"));
        QCOMPARE(tab.oauth_account_label()->text(), QStringLiteral("jan@gmail.example"));
        QCOMPARE(tab.oauth_authorized_label()->text(), shown);
        QVERIFY(tab.oauth_revoke_button()->isEnabled());
        QVERIFY(tab.oauth_test_button()->isEnabled());
    }

    void oauth_test_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("provider");
        QTest::newRow("Gmail") << int(EmailTab::METHOD_GMAIL) << "gmail";
        QTest::newRow("Office 365") << int(EmailTab::METHOD_OFFICE365) << "office365";
    }
    // The OAuth test takes the route and server from the provider table and the account from the grant.
    void oauth_test()
    {
        QFETCH(int, method);
        QFETCH(QString, provider);
        _config->set(setting_key::oauth_email, "jan@gmail.example");
        EmailTab::Services s = services();
        s.connection_test = [this](const QVariantMap& c) {
            _tested << c;
            return test_answer(false, QString());
        };
        auto h = host(s);
        EmailTab& tab = *h->tab;
        tab.method_button(method)->setChecked(true);
        tab.oauth_from_name_edit()->setText(" Biuro ");
        tab.oauth_test_button()->click();
        QCOMPARE(tab.oauth_test_button()->text(), QStringLiteral("Testowanie..."));
        QTRY_VERIFY(tab.oauth_test_button()->isEnabled());
        QCOMPARE(tab.oauth_test_button()->text(), QStringLiteral("Test połączenia"));
        QCOMPARE(h->ui.notice_lines(), QStringList{"warning|Test OAuth|Połączenie nie powiodło się:\n\nNieznany błąd"});
        const OAuthProvider entry = PROVIDERS().at(provider);
        const QVariantMap expected{{"server", entry.smtp_server},
                                   {"port", entry.smtp_port > 0 ? entry.smtp_port : 587},
                                   {"tls", true},
                                   {"ssl", false},
                                   {"username", QString()},
                                   {"password", QString()},
                                   {"from_email", "jan@gmail.example"},
                                   {"from_name", "Biuro"},
                                   {"skip_ssl_verify", false},
                                   {"auth_method", provider == "gmail" ? "xoauth2" : "graph_api"},
                                   {"oauth_provider", provider}};
        QCOMPARE(_tested.size(), 1);
        QCOMPARE(_tested[0], expected);
    }

    void oauth_authorise_and_revoke_data()
    {
        QTest::addColumn<QString>("stored_sender");
        QTest::addColumn<QString>("sender_after");
        QTest::newRow("no sender stored") << ""
                                          << "jan.kowalski@example.com";
        QTest::newRow("sender stored") << "biuro@gmina.example"
                                       << "biuro@gmina.example";
    }
    // "Autoryzuj" runs the sign-in dialog against the OAuth double and writes the account, the time and
    // (when none is stored) the sender at once; "Odwołaj" confirmed deletes the tokens (whichever OAuth
    // button is selected) and clears both keys, refused changes nothing.
    void oauth_authorise_and_revoke()
    {
        QFETCH(QString, stored_sender);
        QFETCH(QString, sender_after);
        test::OAuthDouble provider_double(*_pki, "client");
        set_oauth_settings(provider_double.settings(_pki->ca_file()));
        test::FakeBrowser browser(_pki->ca_file());
        _config->set(setting_key::smtp_from_email, stored_sender);
        _config->set(setting_key::email_auth_method, "oauth2_gmail");

        EmailTab::Services s = services();
        s.oauth.open_url = browser.opener();
        s.oauth.callback_ports = {test::free_loopback_port()};
        QString title;
        s.run_oauth_dialog = [&title](OAuthAuthDialog& dialog) {
            title = dialog.windowTitle();
            QTimer::singleShot(20000, &dialog, &QDialog::reject); // a hung sign-in fails the test, not the run
            return dialog.exec();
        };
        auto h = host(s);
        EmailTab& tab = *h->tab;
        QCOMPARE(tab.oauth_status_label()->text(), QStringLiteral("Nie autoryzowano"));
        QVERIFY(!tab.oauth_revoke_button()->isEnabled());
        tab.oauth_authorize_button()->click();
        browser.join();
        QCOMPARE(title, QStringLiteral("Autoryzacja Gmail"));
        QCOMPARE(h->ui.notice_lines(),
                 QStringList{"information|Autoryzacja|Konto jan.kowalski@example.com zostało autoryzowane."});
        QCOMPARE(_config->get_string(setting_key::oauth_email), QStringLiteral("jan.kowalski@example.com"));
        QCOMPARE(_config->get_string(setting_key::oauth_authorized_at), QStringLiteral("2026-12-17T09:30:15"));
        QCOMPARE(_config->get_string(setting_key::smtp_from_email), sender_after);
        QCOMPARE(tab.oauth_status_label()->text(), QStringLiteral("Autoryzowano"));
        QCOMPARE(tab.oauth_account_label()->text(), QStringLiteral("jan.kowalski@example.com"));
        QCOMPARE(tab.oauth_authorized_label()->text(), QStringLiteral("2026-12-17 09:30"));
        QVERIFY(_credentials->read("oauth/gmail/refresh_token"));

        h->ui.answers = {false};
        tab.oauth_revoke_button()->click();
        QCOMPARE(h->ui.questions.size(), 1);
        QCOMPARE(h->ui.questions[0].title, QStringLiteral("Odwołaj autoryzację"));
        QCOMPARE(h->ui.questions[0].text, QStringLiteral("Czy na pewno chcesz odwołać autoryzację OAuth?\nBędziesz "
                                                         "musiał autoryzować ponownie aby wysyłać e-maile."));
        QVERIFY(_credentials->read("oauth/gmail/refresh_token"));
        QCOMPARE(_config->get_string(setting_key::oauth_email), QStringLiteral("jan.kowalski@example.com"));

        // Revoked with the other provider selected: the account's tokens go all the same.
        tab.method_button(EmailTab::METHOD_OFFICE365)->setChecked(true);
        h->ui.answers = {true};
        tab.oauth_revoke_button()->click();
        QVERIFY(!_credentials->read("oauth/gmail/refresh_token"));
        QVERIFY(!_credentials->read("oauth/gmail/access_token"));
        QVERIFY(_config->get(setting_key::oauth_email).is_null());
        QVERIFY(_config->get(setting_key::oauth_authorized_at).is_null());
        QCOMPARE(tab.oauth_status_label()->text(), QStringLiteral("Nie autoryzowano"));
        QCOMPARE(tab.oauth_account_label()->text(), QStringLiteral("—"));
        QVERIFY(!tab.oauth_revoke_button()->isEnabled());
        QVERIFY(!tab.oauth_test_button()->isEnabled());
    }

    // A sign-in that fails stays in its dialog (which shows the error) and writes nothing here.
    void oauth_failure_writes_nothing()
    {
        test::OAuthDouble provider_double(*_pki, "client");
        set_oauth_settings(provider_double.settings(_pki->ca_file()));
        provider_double.set_page(test::OAuthDouble::Page::Deny);
        test::FakeBrowser browser(_pki->ca_file());
        EmailTab::Services s = services();
        s.oauth.open_url = browser.opener();
        s.oauth.callback_ports = {test::free_loopback_port()};
        s.run_oauth_dialog = [](OAuthAuthDialog& dialog) {
            dialog.open();
            const bool failed =
                QTest::qWaitFor([&dialog] { return dialog.button()->text() == QLatin1String("Zamknij"); }, 20000);
            dialog.button()->click();
            return failed ? dialog.result() : -1;
        };
        auto h = host(s);
        const Json before = _config->snapshot();
        h->tab->method_button(EmailTab::METHOD_OFFICE365)->setChecked(true);
        h->tab->oauth_authorize_button()->click();
        browser.join();
        QCOMPARE(h->ui.notice_lines(), QStringList{"warning|Błąd autoryzacji|Użytkownik anulował autoryzację."});
        QVERIFY(_config->snapshot() == before);
        QCOMPARE(h->tab->oauth_status_label()->text(), QStringLiteral("Nie autoryzowano"));
    }

    // Both pages as the user sees them (with MIRELUND_GRAB_DIR set).
    void pages_on_screen()
    {
        _config->set(setting_key::smtp_from_name, "Biuro Gminy");
        _config->set(setting_key::oauth_email, "jan@gmail.example");
        _config->set(setting_key::oauth_authorized_at, "2026-12-17T09:30:15");
        auto h = host();
        h->dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h->dialog));
        h->tab->password_edit()->setText("tajne");
        test::grab_if_asked(&h->dialog, "email_tab_smtp");
        h->tab->method_button(EmailTab::METHOD_GMAIL)->setChecked(true);
        QTest::qWait(50); // the page's new layout
        test::grab_if_asked(&h->dialog, "email_tab_oauth");
        QCOMPARE(h->tab->method_stack()->currentIndex(), 1);
    }
};

QTEST_MAIN(TestEmailTab)
#include "test_email_tab.moc"

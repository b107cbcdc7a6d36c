// The relay account from the installation's settings, end to end through the SMTP double, and the
// e-mail footer.
#include "common/smtp_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "mail/relay_account.h"
#include "security/secret_cipher.h"
#include "utils/config_manager.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {

const QString PEPPER = QStringLiteral("pieprz-instalacji-1");
const QString COMPONENT = QStringLiteral("skladnik-klucza-relay-23");

void set_relay(ConfigManager& config, const QByteArray& token, const QString& pepper = PEPPER)
{
    config.set(setting_key::mail_relay, Json{{setting_key::mail_relay_field::data, token.toStdString()},
                                             {setting_key::mail_relay_field::pepper, ustr(pepper)},
                                             {setting_key::mail_relay_field::component, ustr(COMPONENT)}});
}

} // namespace

class TestRelayAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The relay token deciphers into a send over implicit TLS with the relay's login.
    void relay_account_sends()
    {
        TempAppEnv env;
        ConfigManager config(env.app_folder());
        TestPki pki;
        SmtpDoubleOptions o;
        o.mode = SmtpMode::ImplicitTls;
        o.user = "relay@mirelund.example";
        o.password = "hasło-relay";
        o.auth = {"PLAIN", "LOGIN"};
        SmtpDouble server(pki, o);
        set_relay(config, _encrypt_relay_data("127.0.0.1", server.port(), "relay@mirelund.example", "hasło-relay",
                                              COMPONENT, PEPPER));

        QString error;
        std::optional<SMTPConfig> relay = get_relay_smtp_config(config, &error);
        QVERIFY2(relay, qPrintable(error));
        QCOMPARE(*relay, (SMTPConfig{{"server", "127.0.0.1"},
                                     {"port", server.port()},
                                     {"tls", false},
                                     {"ssl", true},
                                     {"username", "relay@mirelund.example"},
                                     {"password", "hasło-relay"},
                                     {"from_email", "relay@mirelund.example"},
                                     {"from_name", "Mirelund"},
                                     {"skip_ssl_verify", false}}));
        (*relay)["reply_to"] = "ksiegowa@biuro.example";
        EmailSenderOptions options;
        options.ca_file = pki.ca_file();
        const EmailSendResult sent = EmailSender(options).send_email(*relay, "anna@gmina.example", "x", "<p>x</p>");
        QVERIFY2(sent["success"].toBool(), qPrintable(sent["error"].toString()));
        const SmtpSession delivered = server.deliveries().at(0);
        QCOMPARE(delivered.auth_mechanism, std::string("PLAIN"));
        QCOMPARE(delivered.mail_from, std::string("relay@mirelund.example"));
        QVERIFY(delivered.data.find("Reply-To: ksiegowa@biuro.example\r\n") != std::string::npos);
    }

    void relay_failures_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("pepper");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing supplied") << QByteArray() << PEPPER << "Relay credentials not configured";
        QTest::newRow("key inputs missing") << QByteArray("gAAAA") << QString() << "Relay credentials not configured";
        QTest::newRow("other key inputs")
            << _encrypt_relay_data("smtp.example", 465, "u@x.example", "pw", COMPONENT, "inny-pieprz") << PEPPER
            << "Cannot decrypt relay credentials: invalid token (other key inputs, or damaged or altered data)";
        QTest::newRow("altered token")
            << _encrypt_relay_data("smtp.example", 465, "u@x.example", "pw", COMPONENT, PEPPER).replace(20, 4, "AAAA")
            << PEPPER
            << "Cannot decrypt relay credentials: invalid token (other key inputs, or damaged or altered data)";
        QTest::newRow("member missing")
            << security::Fernet(_derive_relay_key(COMPONENT, PEPPER)).encrypt(R"({"s":"smtp.example","p":465,"u":"x"})")
            << PEPPER << R"(Cannot decrypt relay credentials: member "pw" missing)";
        QTest::newRow("not JSON") << security::Fernet(_derive_relay_key(COMPONENT, PEPPER)).encrypt("s=smtp") << PEPPER
                                  << "Cannot decrypt relay credentials: the content is not a JSON object";
    }
    void relay_failures()
    {
        QFETCH(QByteArray, token);
        QFETCH(QString, pepper);
        QFETCH(QString, error);
        TempAppEnv env;
        ConfigManager config(env.app_folder());
        set_relay(config, token, pepper);
        QString reason;
        QVERIFY(!get_relay_smtp_config(config, &reason));
        QCOMPARE(reason, error);
    }

    void footer()
    {
        TempAppEnv env;
        ConfigManager config(env.app_folder());
        config.set(setting_key::email_footer,
                   Json{{setting_key::email_footer_field::tagline, "Faktury <b>bez</b> stresu"},
                        {setting_key::email_footer_field::website_url, "https://www.mirelund.example/pl"},
                        {setting_key::email_footer_field::contact_email, "kontakt@mirelund.example"},
                        {setting_key::email_footer_field::phone, "+48221234567"}});
        const QString html = get_email_footer(config);
        QVERIFY(!html.contains(QLatin1Char('\n')) && !html.contains(QLatin1Char('\r')));
        QCOMPARE(html.count(QStringLiteral(" · ")), 4);
        QVERIFY(html.contains(QStringLiteral("<span style=\"font-weight:bold;color:#444;\">Mirelund</span>")));
        QVERIFY(html.contains(QStringLiteral("Faktury &lt;b&gt;bez&lt;/b&gt; stresu")));
        QVERIFY(html.contains(QStringLiteral(">www.mirelund.example</a>")));
        QVERIFY(html.contains(QStringLiteral("href=\"mailto:kontakt@mirelund.example\"")));
        QVERIFY(html.contains(QStringLiteral("href=\"tel:+48221234567\" style=\"color:#666;text-decoration:none;\">"
                                             "+48 221 23 45 67</a>")));
        QVERIFY(
            html.startsWith(QStringLiteral("<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\" width=\"80%\"")));
    }
};

QTEST_GUILESS_MAIN(TestRelayAccount)
#include "test_relay_account.moc"

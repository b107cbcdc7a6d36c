/*
 * Tests OAuthManager against an OAuthDouble provider and a FakeBrowser that follows the sign-in
 * page. It covers the authorization-code sign-in over a loopback listener, its refusals, time
 * limit and cancel, and the choice of a free port. It also covers refresh-token handling, the 60
 * second margin for access tokens, revoke, token masking and the XOAUTH2 string. Each test gets a
 * fresh machine environment and an in-memory secret store from init. environment() builds the
 * OAuthEnvironment that injects the store, a settable clock, the callback ports, the time limit
 * and the URL opener. point_at swaps the global OAuth settings to a double's endpoints, and
 * cleanup restores the defaults after every test.
 */
#include "common/machine_env.h"
#include "common/memory_secret_store.h"
#include "common/oauth_double.h"
#include "mail/oauth_manager.h"

#include <QTcpServer>
#include <QUrlQuery>
#include <QtTest>

using namespace mirelund;
using test::FakeBrowser;
using test::OAuthDouble;

namespace {

// Client id that every OAuthDouble in these tests is built with.
const std::string CLIENT_ID = "11111111-2222-3333-4444-555555555555";

// Only gmail gets a client secret; office365 gets an empty one, and refresh checks the form's
// client_secret against this value.
std::string secret_of(const QString& provider)
{
    return provider == "gmail" ? "GOCSPX-test-secret" : "";
}

// Key under which the manager's credential store keeps a provider's refresh token, used to seed
// and inspect the memory secret store.
QString entry(const QString& provider)
{
    return QStringLiteral("%1/oauth/%2/refresh_token").arg(KEYRING_SERVICE, provider);
}

// Returns the first value for name, or an empty string when the form lacks it, so an absent field
// and an empty one compare the same.
std::string form_value(const std::multimap<std::string, std::string>& form, const std::string& name)
{
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

} // namespace

class TestOAuthManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempMachineEnv> _env;
    std::unique_ptr<test::TestPki> _pki;
    std::shared_ptr<test::MemorySecretStore> _secrets;
    // Fake clock in seconds, read through env.now at each call. init does not reset it, so each
    // test relies only on how far it moves it.
    qint64 _now = 1'800'000'000;

    // Sets the process-wide OAuth settings to the double's endpoints and CA; cleanup undoes this.
    void point_at(const OAuthDouble& provider_double) { set_oauth_settings(provider_double.settings(_pki->ca_file())); }

    // Builds an environment over the shared _secrets, so every manager in a test sees the same
    // stored tokens. With no ports given it takes one free loopback port. Without a browser the
    // opener reports success, but nothing ever calls back, so a sign-in waits for its time limit
    // or a cancel.
    OAuthEnvironment environment(FakeBrowser* browser = nullptr, std::vector<int> ports = {})
    {
        OAuthEnvironment env;
        env.store = std::make_shared<platform::CredentialStore>(KEYRING_SERVICE, OAuthManager::_fallback_token_path(),
                                                                _secrets);
        env.now = [this] { return _now; };
        env.callback_ports = ports.empty() ? std::vector<int>{test::free_loopback_port()} : ports;
        env.sign_in_time_limit = std::chrono::seconds(20);
        if (browser)
            env.open_url = browser->opener();
        else
            env.open_url = [](const QString&, QString*) { return true; }; // the user never comes back
        return env;
    }

private Q_SLOTS:
    void initTestCase() { _pki = std::make_unique<test::TestPki>(); }
    // A fresh environment and an empty secret store for each test, so stored refresh tokens never
    // carry over between tests.
    void init()
    {
        _env = std::make_unique<test::TempMachineEnv>();
        _secrets = std::make_shared<test::MemorySecretStore>();
    }
    // Restores the default settings so the next test does not use the URLs of a double that is
    // already gone.
    void cleanup()
    {
        set_oauth_settings(default_oauth_settings());
        _env.reset();
    }

    void sign_in_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::newRow("office365") << "office365";
        QTest::newRow("gmail") << "gmail";
    }
    // The code grant end to end: PKCE S256 and state on the way out, the code redeemed with the
    // verifier, the refresh token stored, the address taken from the ID token, the browser told it is
    // done and the port freed; the access token then serves without another request.
    void sign_in()
    {
        QFETCH(QString, provider);
        OAuthDouble provider_double(*_pki, CLIENT_ID, secret_of(provider));
        point_at(provider_double);
        FakeBrowser browser(_pki->ca_file());
        OAuthEnvironment env = environment(&browser);
        const int port = env.callback_ports.front();
        OAuthManager manager(env);

        const OAuthResult result = manager.authorize(provider);
        // Waits for the fake browser to finish before its opened URLs and final pages are read.
        browser.join();
        QVERIFY(result.success);
        QCOMPARE(result.email, QStringLiteral("jan.kowalski@example.com"));

        const QUrlQuery opened(QUrl(browser.opened().value(0)));
        QCOMPARE(opened.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
        // The redirect must use the port the environment offered, with a trailing slash.
        QCOMPARE(opened.queryItemValue("redirect_uri", QUrl::FullyDecoded),
                 QStringLiteral("http://localhost:%1/").arg(port));
        // gmail asks for consent, office365 for account selection.
        QCOMPARE(opened.queryItemValue("prompt"), provider == "gmail" ? QStringLiteral("consent") : "select_account");
        const auto forms = provider_double.token_forms();
        // Exactly one token request, the code redemption, with grant_type authorization_code and a
        // non-empty PKCE verifier.
        QCOMPARE(forms.size(), size_t(1));
        QCOMPARE(form_value(forms[0], "grant_type"), std::string("authorization_code"));
        QVERIFY(!form_value(forms[0], "code_verifier").empty());
        QVERIFY(browser.final_pages().value(0).contains("Autoryzacja zakończona"));
        QVERIFY(test::loopback_port_is_free(port));

        QVERIFY(_secrets->entries.at(entry(provider)).startsWith("refresh-"));
        // The access token from the sign-in is handed out from memory: it is live at the double,
        // and the token request count stays at one.
        const QString access = manager.get_access_token(provider);
        QVERIFY(provider_double.live_access_tokens().count(access.toStdString()));
        QCOMPARE(provider_double.token_forms().size(), size_t(1));
    }

    void refused_sign_in_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("error");
        // The port fills %1 in refused_sign_in; the office365 text has no %1, so arg leaves it as
        // it is.
        QTest::newRow("wrong state")
            << "gmail" << int(OAuthDouble::Page::WrongState)
            << "Błąd autoryzacji Gmail (port %1): niezgodny parametr state, odpowiedź odrzucona";
        QTest::newRow("office365 cancelled")
            << "office365" << int(OAuthDouble::Page::Deny) << "Użytkownik anulował autoryzację.";
        QTest::newRow("gmail denied")
            << "gmail" << int(OAuthDouble::Page::Deny)
            << "Błąd autoryzacji Gmail (port %1): access_denied: The user cancelled the sign-in";
    }
    // A redirect that is not ours, or a refusal on the provider's page: no code is redeemed, nothing is
    // stored, and the port is freed.
    void refused_sign_in()
    {
        QFETCH(QString, provider);
        QFETCH(int, page);
        QFETCH(QString, error);
        OAuthDouble provider_double(*_pki, CLIENT_ID, secret_of(provider));
        point_at(provider_double);
        provider_double.set_page(OAuthDouble::Page(page));
        FakeBrowser browser(_pki->ca_file());
        OAuthEnvironment env = environment(&browser);
        const int port = env.callback_ports.front();
        OAuthManager manager(env);

        QString caught;
        try {
            // Each row must throw OAuthError; if authorize returns instead, caught stays empty and
            // the comparison fails.
            manager.authorize(provider);
        } catch (const OAuthError& e) {
            caught = e.text();
        }
        browser.join();
        QCOMPARE(caught, error.arg(port));
        QVERIFY(provider_double.token_forms().empty());
        QVERIFY(_secrets->entries.empty());
        // Even on refusal the browser is sent a failure page before the listener closes.
        QVERIFY(browser.final_pages().value(0).contains("nie powiodła się"));
        QVERIFY(test::loopback_port_is_free(port));
    }

    void abandoned_sign_in_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("time limit") << false;
        QTest::newRow("cancelled") << true;
    }
    // Nobody comes back from the browser: the sign-in ends at its time limit, or at once when cancelled,
    // and closes its listener.
    void abandoned_sign_in()
    {
        QFETCH(bool, cancel);
        OAuthDouble provider_double(*_pki, CLIENT_ID);
        point_at(provider_double);
        OAuthEnvironment env = environment();
        // Without cancel the limit is 300 ms. With cancel it is 60 s and the flag is set after 200
        // ms, so only the cancel can end the wait in time.
        env.sign_in_time_limit = std::chrono::milliseconds(cancel ? 60000 : 300);
        env.cancel = std::make_shared<std::atomic<bool>>(false);
        const int port = env.callback_ports.front();
        if (cancel)
            QTimer::singleShot(200, [flag = env.cancel] { flag->store(true); });
        OAuthManager manager(env);
        QString caught;
        try {
            manager.authorize("office365");
        } catch (const OAuthCancelled&) {
            caught = "cancelled";
        } catch (const OAuthError& e) {
            caught = e.text();
        }
        QCOMPARE(caught, cancel ? QStringLiteral("cancelled")
                                : QStringLiteral("Błąd autoryzacji Office 365 (port %1): przekroczono czas oczekiwania "
                                                 "na logowanie w przeglądarce")
                                      .arg(port));
        QVERIFY(test::loopback_port_is_free(port));
    }

    // A busy port is passed over; with every port busy no browser opens.
    void busy_ports()
    {
        OAuthDouble provider_double(*_pki, CLIENT_ID, secret_of("gmail"));
        point_at(provider_double);
        QTcpServer occupied;
        // Port 0 lets the system pick a port, which this server holds busy for the whole test.
        QVERIFY(occupied.listen(QHostAddress::LocalHost, 0));
        FakeBrowser browser(_pki->ca_file());
        const int free = test::free_loopback_port();
        // The busy port is listed first; the redirect_uri checked below must name the free one.
        OAuthManager manager(environment(&browser, {occupied.serverPort(), free}));
        QVERIFY(manager.authorize("gmail").success);
        browser.join();
        QCOMPARE(QUrlQuery(QUrl(browser.opened().value(0))).queryItemValue("redirect_uri", QUrl::FullyDecoded),
                 QStringLiteral("http://localhost:%1/").arg(free));

        FakeBrowser unused(_pki->ca_file());
        // Only the busy port is offered, so authorize throws, and no browser is opened.
        OAuthManager blocked(environment(&unused, {occupied.serverPort()}));
        QVERIFY_THROWS_EXCEPTION(OAuthError, blocked.authorize("gmail"));
        // Called again so the thrown text can be compared.
        try {
            blocked.authorize("gmail");
        } catch (const OAuthError& e) {
            QCOMPARE(e.text(), QStringLiteral("Nie udało się uruchomić serwera HTTP na portach 8400-8410.\n"
                                              "Sprawdź czy porty nie są zajęte."));
        }
        QVERIFY(unused.opened().isEmpty());
    }

    void refresh_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("answer"); // "ok", an OAuth error code, or "down"
        QTest::addColumn<QString>("error");  // the error text expected; empty: success
        QTest::addColumn<bool>("token_kept");
        const QString reauth = "Autoryzacja wygasła. Otwórz Ustawienia > Poczta e-mail i autoryzuj ponownie.";
        for (const QString provider : {"office365", "gmail"}) {
            QTest::addRow("%s ok", qPrintable(provider)) << provider << "ok" << QString() << true;
            QTest::addRow("%s invalid_grant", qPrintable(provider)) << provider << "invalid_grant" << reauth << false;
            QTest::addRow("%s temporarily_unavailable", qPrintable(provider))
                << provider << "temporarily_unavailable"
                << "Błąd sieci przy odświeżaniu tokenu: temporarily_unavailable: try later" << true;
        }
        // A closed port makes the request fail with no answer. Only the prefix is fixed, and
        // refresh compares with startsWith, because the rest comes from the network error.
        QTest::newRow("office365 server down") << "office365"
                                               << "down"
                                               << "Błąd sieci przy odświeżaniu tokenu: " << true;
    }
    // Only a grant the provider no longer honours is forgotten; a passing fault keeps the refresh token.
    void refresh()
    {
        QFETCH(QString, provider);
        QFETCH(QString, answer);
        QFETCH(QString, error);
        QFETCH(bool, token_kept);
        OAuthDouble provider_double(*_pki, CLIENT_ID, secret_of(provider));
        point_at(provider_double);
        // Only office365 is made to rotate refresh tokens, so only its stored token changes on
        // success.
        provider_double.set_rotate_refresh_tokens(provider == "office365");
        _secrets->entries[entry(provider)] = "refresh-stored";
        // For invalid_grant the double is never given the stored token, so it refuses it.
        if (answer != "invalid_grant")
            provider_double.add_refresh_token("refresh-stored");
        // The refresh token stays valid, but the token endpoint is scripted to answer 400
        // temporarily_unavailable.
        if (answer == "temporarily_unavailable")
            provider_double.script("POST /token",
                                   OAuthDouble::oauth_error(400, "temporarily_unavailable", "try later"));
        if (answer == "down") {
            // Points this provider's token URL at a port where nothing listens.
            OAuthSettings s = oauth_settings();
            s.providers[provider].token_url =
                QStringLiteral("https://127.0.0.1:%1/token").arg(test::KSeFDouble::closed_port());
            set_oauth_settings(s);
        }

        OAuthManager manager(environment());
        QString caught;
        QString token;
        try {
            token = manager.get_access_token(provider);
        } catch (const OAuthError& e) {
            caught = e.text();
        }
        if (error.isEmpty()) {
            QVERIFY2(caught.isEmpty(), qPrintable(caught));
            QVERIFY(provider_double.live_access_tokens().count(token.toStdString()));
            // The only token request is the refresh, and it carries the provider's client secret;
            // for office365 that is empty or absent, which form_value does not tell apart.
            const auto form = provider_double.token_forms().at(0);
            QCOMPARE(form_value(form, "grant_type"), std::string("refresh_token"));
            QCOMPARE(form_value(form, "client_secret"), secret_of(provider));
        } else {
            QVERIFY2(caught.startsWith(error), qPrintable(caught));
        }
        // The stored entry is gone only after invalid_grant; a passing fault keeps it for the next
        // attempt.
        QCOMPARE(_secrets->entries.count(entry(provider)) == 1, token_kept);
        if (answer == "ok") // the identity platform hands out a new refresh token with each refresh
            QCOMPARE(_secrets->entries.at(entry(provider)) == "refresh-stored", provider == "gmail");
    }

    // Nothing stored: the user has to sign in again, and nothing goes over the network.
    void refresh_without_token()
    {
        OAuthDouble provider_double(*_pki, CLIENT_ID);
        point_at(provider_double);
        OAuthManager manager(environment());
        // The empty provider name is tried too and throws the same way.
        for (const QString provider : {"office365", "gmail", ""})
            QVERIFY_THROWS_EXCEPTION(OAuthReauthorizationRequired, manager.get_access_token(provider));
        QVERIFY(provider_double.token_forms().empty());
    }

    // A token with more than 60 s left is handed out; with 60 s left it is refreshed first.
    void access_token_margin()
    {
        OAuthDouble provider_double(*_pki, CLIENT_ID);
        point_at(provider_double);
        // Access tokens live 3600 s. The first call refreshes at _now. Moving 3539 s leaves 61 s,
        // so the cached token comes back. One more second leaves 60 s, so a second refresh runs,
        // two token requests in all.
        provider_double.set_access_lifetime(3600);
        provider_double.add_refresh_token("refresh-stored");
        _secrets->entries[entry("office365")] = "refresh-stored";
        OAuthManager manager(environment());
        const QString first = manager.get_access_token("office365");
        _now += 3600 - 61;
        QCOMPARE(manager.get_access_token("office365"), first);
        _now += 1;
        QVERIFY(manager.get_access_token("office365") != first);
        QCOMPARE(provider_double.token_forms().size(), size_t(2));
    }

    void revoke()
    {
        _secrets->entries[entry("gmail")] = "refresh-stored";
        OAuthManager manager(environment());
        manager.revoke("gmail");
        QVERIFY(_secrets->entries.empty());
        // Without a stored refresh token, revoke returns without throwing.
        manager.revoke("office365"); // nothing stored: no error
    }

    void mask_token_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("masked");
        // Tokens under 12 characters, the empty one included, mask to ***. From 12 on, the first 6
        // and the last 4 stay, so abcdefghijkl gives abcdef...ijkl.
        QTest::newRow("empty") << ""
                               << "***";
        QTest::newRow("11 characters") << "abcdefghijk"
                                       << "***";
        QTest::newRow("12 characters") << "abcdefghijkl"
                                       << "abcdef...ijkl";
    }
    void mask_token()
    {
        QFETCH(QString, token);
        QFETCH(QString, masked);
        QCOMPARE(OAuthManager::_mask_token(token), masked);
    }

    void xoauth2_string()
    {
        // The decoded string is user= and the address, a 0x01 byte, auth=Bearer and the token,
        // then two 0x01 bytes. The literal is split after \x01 because a following hex letter such
        // as a would otherwise join the escape.
        QCOMPARE(QByteArray::fromBase64(OAuthManager::build_xoauth2_string("a@b.pl", "tok").toLatin1()),
                 QByteArray("user=a@b.pl\x01"
                            "auth=Bearer tok\x01\x01"));
    }
};

// Runs the tests with a core application and no GUI, which gives the QTimer in abandoned_sign_in
// the application it needs.
QTEST_GUILESS_MAIN(TestOAuthManager)
#include "test_oauth_manager.moc"

/*
 * Tests KSeFClient against a local HTTPS double that the fixture starts fresh for each test, using
 * a test PKI built once per run and a fake clock whose sleeper records waits instead of sleeping.
 * Each test scripts answers under "METHOD path" keys, calls the client, and then checks three
 * things: the exception's type, text, status and code; the double's request log; and the recorded
 * sleeps. Data-driven tests pair a _data slot that adds rows with a slot that fetches them. The
 * cases cover environment settings, error-body mapping, rate limits, retries on gateway errors,
 * timeouts and refused connections, TLS trust, request shape, path encoding, export-part downloads
 * and connection reuse across threads.
 */
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "ksef/ksef_client.h"
#include "ksef/ksef_number.h"
#include "ksef/ksef_settings.h"
#include "utils/config_manager.h"
#include "ksef_double_fixture.h"

#include <QtTest>
#include <functional>
#include <thread>

using namespace mirelund;
using namespace mirelund::test;
using namespace std::chrono_literals;

namespace {

// Keys name an endpoint as method plus path without the /v2 prefix. The double's script,
// request_count and requests calls all take this form.
const std::string PUBLIC_KEYS = "GET /security/public-key-certificates";
const std::string REDEEM = "POST /auth/token/redeem";
const QString KSEF_NUMBER = QStringLiteral("5265877635-20250826-0100001AF629-AF");

using ClientCall = std::function<void(KSeFClient&)>;

} // namespace

class TestKsefClient : public KSeFDoubleFixture
{
    Q_OBJECT

private Q_SLOTS:
    // The PKI lives for the whole run, but the double is restarted in init and dropped in cleanup.
    // Scripted answers, request logs and handshake counts therefore start empty in every test.
    void initTestCase() { _pki = std::make_unique<TestPki>(); }
    void init() { start_double(); }
    void cleanup() { _double.reset(); }

    void environments()
    {
        // A default-constructed client picks production, and its base URL must use https and end
        // in /v2, the prefix the double's logged targets also carry.
        KSeFClient prod;
        QCOMPARE(prod.environment(), QStringLiteral("prod"));
        QVERIFY(prod.base_url().startsWith(QStringLiteral("https://")));
        QVERIFY(prod.base_url().endsWith(QStringLiteral("/v2")));
        try {
            // An unknown name makes the constructor throw std::invalid_argument whose message
            // lists the accepted environments, so the QFAIL is reached only if construction
            // succeeds.
            KSeFClient bad(QStringLiteral("staging"));
            QFAIL("an unknown environment was accepted");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Unknown environment: staging. Use: prod, demo, test"));
        }
    }

    // The environment, its address and the extra CA come from the settings; an unknown environment
    // name falls back to production.
    void settings_choose_environment_address_and_ca()
    {
        TempAppEnv env;
        ConfigManager config;
        // With nothing stored the setting reads as prod, and a client built from these settings
        // must match the default client's address.
        QCOMPARE(ksef_environment_setting(config), QStringLiteral("prod"));
        QCOMPARE(KSeFClient(ksef_environment_setting(config), 30, ksef_client_options(config, "prod")).base_url(),
                 KSeFClient().base_url());
        // Storing an unknown name still reads back as prod. The fallback therefore happens in
        // ksef_environment_setting, before the constructor that would throw on it.
        config.set(setting_key::ksef_environment, "staging");
        QCOMPARE(ksef_environment_setting(config), QStringLiteral("prod"));

        config.set(setting_key::ksef_environment, "demo");
        // The demo address is pointed at the double, and the CA file at the test PKI that signed
        // the double's certificate. Both are needed for the handshake and the request to succeed.
        config.set(setting_key::ksef_api_url_demo, _double->base_url());
        config.set(setting_key::ksef_ca_file, _pki->ca_file());
        const QString environment = ksef_environment_setting(config);
        QCOMPARE(environment, QStringLiteral("demo"));
        KSeFClientOptions options = ksef_client_options(config, environment);
        // The recording sleeper replaces any real waiting, so a retry during this request would
        // not slow the test.
        options.sleeper = _time.sleeper();
        KSeFClient demo(environment, 30, options);
        QCOMPARE(demo.base_url(), _double->base_url());
        // One real request proves that the address and the extra CA were both taken from the
        // settings.
        demo.get_public_key_certificates();
        QCOMPARE(_double->request_count(PUBLIC_KEYS), 1);
    }

    // What KSeF's error answers become: its own description, or the program's Polish text with the code.
    void error_mapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code"); // -1: none
        // The HTML body is 6 + 600 + 7 = 613 bytes long, and the expected text is its first 500
        // bytes.
        const QByteArray html = "<html>" + QByteArray(600, 'x') + "</html>";
        auto body = [](const Json& value) { return QByteArray::fromStdString(value.dump()); };
        auto exception = [&](int code, const char* description) {
            return body({{"exception",
                          {{"exceptionDetailList",
                            Json::array({{{"exceptionCode", code}, {"exceptionDescription", description}}})}}}});
        };
        const QByteArray empty_list = body({{"exception", {{"exceptionDetailList", Json::array()}}}});
        // Known codes are replaced by the program's Polish text followed by "(kod: N)", whatever
        // description KSeF sent. The unknown code 12345 keeps KSeF's own description.
        QTest::newRow("9105 table text") << 400 << exception(9105, "Invalid signature")
                                         << QStringLiteral("Nieprawidłowy podpis (kod: 9105)") << 9105;
        QTest::newRow("21111") << 400 << exception(21111, "x")
                               << QStringLiteral("Nieprawidłowe wyzwanie autoryzacyjne (kod: 21111)") << 21111;
        QTest::newRow("21182") << 400 << exception(21182, "x")
                               << QStringLiteral("Osiągnięto limit równoczesnych eksportów — odczekaj i spróbuj "
                                                 "ponownie (kod: 21182)")
                               << 21182;
        QTest::newRow("25011") << 400 << exception(25011, "x")
                               << QStringLiteral("Nieprawidłowy algorytm podpisu CSR (kod: 25011)") << 25011;
        QTest::newRow("unknown code keeps KSeF's text")
            << 400 << exception(12345, "Opis błędu.") << QStringLiteral("Opis błędu.") << 12345;
        // A detail list at the top level of the body is read as well, even when its entry has no
        // description.
        QTest::newRow("list at the top") << 400
                                         << body({{"exceptionDetailList", Json::array({{{"exceptionCode", 21405}}})}})
                                         << QStringLiteral("Błąd walidacji danych wejściowych (kod: 21405)") << 21405;
        // When no code can be found, the text falls back to "HTTP <status>" and error_code is
        // empty. An empty detail list is the exception: there the raw body becomes the text.
        QTest::newRow("exception without list")
            << 400 << body({{"exception", Json::object()}}) << QStringLiteral("HTTP 400") << -1;
        QTest::newRow("empty list: the body") << 400 << empty_list << QString::fromLatin1(empty_list) << -1;
        QTest::newRow("other JSON") << 401 << body({{"title", "Unauthorized"}, {"status", 401}})
                                    << QStringLiteral("HTTP 401") << -1;
        QTest::newRow("empty 403") << 403 << QByteArray() << QStringLiteral("HTTP 403") << -1;
        QTest::newRow("HTML 500 cut to 500") << 500 << html << QString::fromLatin1(html.left(500)) << -1;
    }
    // Each row scripts one answer for the public-key endpoint and expects a KSeFAPIError. The
    // rate-limit handler comes first so that a rate-limit error fails the row instead of being
    // caught by the broader handler.
    void error_mapping()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(int, code);
        ScriptedAnswer answer;
        answer.status = status;
        answer.body = body.toStdString();
        _double->script(PUBLIC_KEYS, answer);
        try {
            client()->get_public_key_certificates();
            QFAIL("no error");
        } catch (const KSeFRateLimitError&) {
            QFAIL("not a rate limit");
        } catch (const KSeFAPIError& e) {
            QCOMPARE(e.text(), text);
            QCOMPARE(e.status_code(), std::optional<int>(status));
            QCOMPARE(e.error_code(), code < 0 ? std::nullopt : std::optional<int>(code));
        }
    }

    void answers_that_are_not_failures()
    {
        // An empty body on a success status yields an empty JSON object rather than an error.
        ScriptedAnswer empty;
        empty.body.clear();
        _double->script(PUBLIC_KEYS, empty);
        QCOMPARE(client()->get_public_key_certificates(), Json::object());

        ScriptedAnswer garbage;
        // A non-JSON body on status 200 is still an error. Its text names the full request URL,
        // and it keeps status 200.
        garbage.body = "not json";
        _double->script(PUBLIC_KEYS, garbage);
        try {
            client()->get_public_key_certificates();
            QFAIL("no error");
        } catch (const KSeFAPIError& e) {
            QCOMPARE(e.text(), QStringLiteral("Invalid JSON response from %1/security/public-key-certificates")
                                   .arg(_double->base_url()));
            QCOMPARE(e.status_code(), std::optional<int>(200));
        }
    }

    void rate_limit_data()
    {
        // Missing and unreadable Retry-After values both fall back to 60 seconds, while an
        // explicit "0" is kept as 0.
        QTest::addColumn<QString>("retry_after"); // null: no header
        QTest::addColumn<int>("seconds");
        QTest::newRow("absent") << QString() << 60;
        QTest::newRow("0") << QStringLiteral("0") << 0;
        QTest::newRow("45") << QStringLiteral("45") << 45;
        QTest::newRow("HTTP date two minutes ahead") << QStringLiteral("+120") << 120;
        QTest::newRow("unreadable") << QStringLiteral("soon") << 60;
    }
    void rate_limit()
    {
        QFETCH(QString, retry_after);
        QFETCH(int, seconds);
        QString header = retry_after;
        // A row starting with '+' becomes an HTTP-date that many seconds after the fake clock's
        // now. For example, "+120" is formatted in the C locale as an RFC 1123 GMT date 120 s
        // ahead. The exact expected 120 relies on the client measuring against the same clock.
        if (retry_after.startsWith(QLatin1Char('+')))
            header = QLocale::c().toString(_time.now_qt().addSecs(retry_after.mid(1).toInt()),
                                           QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        _double->script(REDEEM, ScriptedAnswer::rate_limited(header.toStdString()));
        try {
            client()->redeem_tokens(QStringLiteral("token"));
            QFAIL("no error");
        } catch (const KSeFRateLimitError& e) {
            QCOMPARE(e.retry_after(), seconds);
            QCOMPARE(e.text(), QStringLiteral("Rate limit exceeded, retry after %1s").arg(seconds));
            QCOMPARE(e.status_code(), std::optional<int>(429));
            QCOMPARE(e.error_code(), std::nullopt);
        }
        // A 429 answer is neither repeated nor waited on; it is handed straight to the caller as
        // KSeFRateLimitError.
        QCOMPARE(_double->request_count(REDEEM), 1); // never repeated by the transport
        QVERIFY(_time.sleeps().empty());
    }

    void gateway_errors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("succeeds");
        // failures is how many gateway answers come before a success. Up to three retries are
        // allowed, so three failures still succeed and four do not.
        QTest::newRow("503 twice") << 503 << 2 << true;
        QTest::newRow("502 three times") << 502 << 3 << true;
        QTest::newRow("504 four times") << 504 << 4 << false;
        QTest::newRow("503 four times") << 503 << 4 << false;
    }
    // Gateway errors are repeated for every method, a POST that changes state included: the server
    // answered, so it did not act.
    void gateway_errors()
    {
        QFETCH(int, status);
        QFETCH(int, failures);
        QFETCH(bool, succeeds);
        // Both a read and a state-changing POST are run with the same script. The log and clock
        // are reset at the start of each pass, so counts and sleeps belong to one endpoint.
        for (const std::string& endpoint : {PUBLIC_KEYS, std::string("POST /invoices/exports")}) {
            _double->clear_log();
            _time.reset();
            // The queued gateway answers are followed by one default success, which is reached
            // only when fewer than four attempts fail.
            _double->script_many(endpoint, failures, ScriptedAnswer::gateway(status));
            _double->script(endpoint, ScriptedAnswer{});
            auto c = client();
            const ClientCall call = endpoint == PUBLIC_KEYS
                                        ? ClientCall([](KSeFClient& k) { k.get_public_key_certificates(); })
                                        : ClientCall([](KSeFClient& k) {
                                              k.initiate_export(QStringLiteral("t"), Json::object(), Json::object());
                                          });
            bool transport_error = false;
            try {
                call(*c);
            } catch (const KSeFAPIError&) {
                QFAIL("a gateway error became a KSeF error");
            } catch (const KSeFTransportError&) {
                transport_error = true;
            }
            QCOMPARE(transport_error, !succeeds);
            // Attempts equal failures + 1, capped at 4. For example, 3 failures give 4 requests
            // and a success, while 4 failures give 4 requests and a transport error, and the
            // scripted success is never fetched.
            QCOMPARE(_double->request_count(endpoint), std::min(failures + 1, 4));
            // The backoff doubles from 1 s before each retry: 2 failures record 1 s and 2 s. No
            // wait follows the last failed attempt, so 4 failures still record only three sleeps.
            const std::vector<std::chrono::milliseconds> waits{1000ms, 2000ms, 4000ms};
            QCOMPARE(_time.sleeps(),
                     std::vector<std::chrono::milliseconds>(waits.begin(), waits.begin() + std::min(failures, 3)));
        }
    }

    // A read whose answer is late is asked again; a POST that changes state is never sent twice, since
    // the first one may have been carried out.
    void time_out_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("resent");
        // The refresh POST is treated like a read and may be resent. Redeem, export creation,
        // enrolment and signature submission may not be resent.
        QTest::newRow("GET") << QString::fromStdString(PUBLIC_KEYS) << true;
        QTest::newRow("refresh POST") << QStringLiteral("POST /auth/token/refresh") << true;
        QTest::newRow("redeem") << QString::fromStdString(REDEEM) << false;
        QTest::newRow("export creation") << QStringLiteral("POST /invoices/exports") << false;
        QTest::newRow("enrolment") << QStringLiteral("POST /certificates/enrollments") << false;
        QTest::newRow("signature submission") << QStringLiteral("POST /auth/xades-signature") << false;
    }
    void time_out()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, resent);
        const std::string key = endpoint.toStdString();
        // The first answer arrives after 4.5 s and the second at once. client(2) builds this
        // client with 2 instead of the 30 used elsewhere, so the delay outlasts it and only the
        // second answer can arrive in time.
        _double->script(key, ScriptedAnswer::delayed(4500ms));
        _double->script(key, ScriptedAnswer{});
        auto c = client(2);
        const QString t = QStringLiteral("token");
        // Each endpoint key maps to the client call that produces it; calls.at throws if a data
        // row names a key missing here.
        const std::map<std::string, ClientCall> calls = {
            {PUBLIC_KEYS, [](KSeFClient& k) { k.get_public_key_certificates(); }},
            {"POST /auth/token/refresh", [&](KSeFClient& k) { k.refresh_token(t); }},
            {REDEEM, [&](KSeFClient& k) { k.redeem_tokens(t); }},
            {"POST /invoices/exports", [&](KSeFClient& k) { k.initiate_export(t, Json::object(), Json::object()); }},
            {"POST /certificates/enrollments",
             [&](KSeFClient& k) {
                 k.submit_enrollment(t, QStringLiteral("n"), QStringLiteral("Authentication"), "AA==");
             }},
            {"POST /auth/xades-signature", [](KSeFClient& k) { k.submit_xades(QStringLiteral("<x/>")); }},
        };
        bool failed = false;
        try {
            calls.at(key)(*c);
        } catch (const KSeFTransportError&) {
            failed = true;
        } catch (const KSeFAPIError&) {
            // the double's own answer to the repeated submission; what matters is that it was sent
        }
        QCOMPARE(failed, !resent);
        // A resent call reaches the double twice. A call that is not resent fails after one
        // request with a transport error.
        QCOMPARE(_double->request_count(key), resent ? 2 : 1);
    }

    void unreachable_server()
    {
        // A closed port refuses the connection before any byte is sent. Even redeem is therefore
        // retried, which is why three sleeps, and four attempts, are expected.
        auto c = client(30, QStringLiteral("https://127.0.0.1:%1/v2").arg(KSeFDouble::closed_port()));
        // Nothing was sent, so even the one-time redeem may try again.
        QVERIFY_THROWS_EXCEPTION(KSeFTransportError, c->redeem_tokens(QStringLiteral("token")));
        QCOMPARE(_time.sleeps().size(), size_t(3));
    }

    void server_not_chaining_to_the_configured_ca()
    {
        // The stranger's certificate chains only to a separate CA that the client was never given,
        // so the handshake fails and no request reaches its handler.
        TestPki other(QStringLiteral("Other CA"));
        KSeFDouble stranger(other);
        QVERIFY_THROWS_EXCEPTION(KSeFTransportError, client(30, stranger.base_url())->get_public_key_certificates());
        QCOMPARE(stranger.request_count(PUBLIC_KEYS), 0);
        // Without the CA-file setting only the system's CAs count.
        KSeFClientOptions options;
        options.base_url = _double->base_url();
        options.sleeper = _time.sleeper();
        KSeFClient system_only(QStringLiteral("test"), 30, options);
        QVERIFY_THROWS_EXCEPTION(KSeFTransportError, system_only.get_public_key_certificates());
        QCOMPARE(_double->request_count(PUBLIC_KEYS), 0);
    }

    void request_form()
    {
        auto c = client();
        const Json filters = {{"subjectType", "Subject2"}};
        _double->script("POST /invoices/query/metadata", ScriptedAnswer{});
        // The requested page size of 300 is sent as 250, and 150 is sent as 100 for subordinate
        // entities. The metadata query also gains sortOrder=Asc.
        c->query_invoice_metadata(QStringLiteral("acc"), filters, 2, 300);
        _double->script("POST /permissions/query/subordinate-entities/roles", ScriptedAnswer{});
        c->query_subordinate_entities(QStringLiteral("acc"), 0, 150);
        // The challenge is not scripted; the double's default answer serves it. Its log entry
        // shows that it is sent without authorization, content type or body.
        c->get_challenge();
        _double->script("POST /auth/xades-signature", ScriptedAnswer{});
        // The XAdES body goes out as application/xml, and the non-ASCII character must survive the
        // round trip unchanged.
        c->submit_xades(QStringLiteral("<AuthTokenRequest>ż</AuthTokenRequest>"));

        // Besides the query string, the check covers the bearer token, the JSON content type and
        // body, the JSON accept header and a fixed user agent.
        const LoggedRequest query = _double->requests("POST /invoices/query/metadata").at(0);
        QCOMPARE(query.target, std::string("/v2/invoices/query/metadata?sortOrder=Asc&pageOffset=2&pageSize=250"));
        QCOMPARE(query.authorization, std::string("Bearer acc"));
        QCOMPARE(query.content_type, std::string("application/json"));
        QCOMPARE(Json::parse(query.body), Json(filters));
        QCOMPARE(query.accept, std::string("application/json"));
        QCOMPARE(query.user_agent, std::string("Mirelund/0.13.2"));
        QCOMPARE(_double->requests("POST /permissions/query/subordinate-entities/roles").at(0).target,
                 std::string("/v2/permissions/query/subordinate-entities/roles?pageOffset=0&pageSize=100"));
        const LoggedRequest challenge = _double->requests("POST /auth/challenge").at(0);
        QCOMPARE(challenge.authorization, std::string());
        QCOMPARE(challenge.content_type, std::string());
        QCOMPARE(challenge.body, std::string());
        const LoggedRequest xades = _double->requests("POST /auth/xades-signature").at(0);
        QCOMPARE(xades.content_type, std::string("application/xml"));
        QCOMPARE(QString::fromStdString(xades.body), QStringLiteral("<AuthTokenRequest>ż</AuthTokenRequest>"));
    }

    // Path parts are percent-encoded, and a KSeF number must be one before it becomes a request.
    void path_parts()
    {
        auto c = client();
        _double->script("GET /auth/{referenceNumber}", ScriptedAnswer{});
        // Space, '?' and '#' are percent-encoded, so the reference stays one path segment. The
        // double logs the call under its template key.
        c->check_auth_status(QStringLiteral("ab c?d#e"), QStringLiteral("t"));
        QCOMPARE(_double->requests("GET /auth/{referenceNumber}").at(0).target, std::string("/v2/auth/ab%20c%3Fd%23e"));
        QVERIFY(is_valid_ksef_number(KSEF_NUMBER));
        // Each bad number is rejected with std::invalid_argument before any request is made: a
        // path traversal, a trailing newline, lower case, and a '/' in the final part.
        for (const QString& bad : {QStringLiteral("../../etc/passwd"), KSEF_NUMBER + QLatin1Char('\n'),
                                   KSEF_NUMBER.toLower(), QStringLiteral("5265877635-20250826-0100001AF629-A/")}) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, c->download_invoice(QStringLiteral("t"), bad));
            QVERIFY(!is_valid_ksef_number(bad));
        }
        QCOMPARE(_double->request_count("GET /invoices/ksef/{ksefNumber}"), 0);
        // encode_path_segment also encodes '/', which keeps a value from splitting into extra path
        // segments.
        QCOMPARE(encode_path_segment(QStringLiteral("a/b c?d")), QStringLiteral("a%2Fb%20c%3Fd"));
    }

    void export_part()
    {
        auto c = client();
        // The part URL is absolute, carries its own query and lacks /v2. The final check shows it
        // is requested as given, without the base prefix.
        const QString url = _double->base_url().replace(QLatin1String("/v2"), QLatin1String("/parts/p1?sig=secret"));
        const std::string key = "GET /parts/p1";
        // Both 206 and 404 are refused and reported with the status in the message.
        for (int status : {206, 404}) {
            ScriptedAnswer answer;
            answer.status = status;
            _double->script(key, answer);
            try {
                c->download_export_part(url);
                QFAIL("no error");
            } catch (const KSeFAPIError& e) {
                QCOMPARE(e.text(), QStringLiteral("Export part download failed: HTTP %1").arg(status));
            }
        }
        ScriptedAnswer part;
        part.body = "12345";
        part.content_type = "application/octet-stream";
        _double->script(key, part);
        QCOMPARE(c->download_export_part(url), QByteArray("12345"));
        // A new answer is scripted for each download here. The limit of 4 bytes is below the
        // 5-byte body, so the call throws std::invalid_argument.
        _double->script(key, part);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, c->download_export_part(url, 4));
        QCOMPARE(_double->requests(key).back().target, std::string("/parts/p1?sig=secret"));
    }

    // One client serves several threads at once over a few reused connections.
    void connections_are_reused()
    {
        // Twenty calls in a row share one TLS handshake, so the connection is kept open between
        // requests.
        auto c = client();
        for (int i = 0; i < 20; ++i)
            c->get_public_key_certificates();
        QCOMPARE(_double->handshakes(), 1);

        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        // Four threads make 25 calls each through the same client. Together with the earlier 20,
        // that gives 120 requests, and any exception is counted instead of ending a thread.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 25; ++i) {
                    try {
                        c->get_public_key_certificates();
                    } catch (...) {
                        ++failures;
                    }
                }
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
        // At most five handshakes are allowed: the first connection plus at most one per
        // concurrent thread.
        QVERIFY(_double->handshakes() <= 5);
        QCOMPARE(_double->request_count(PUBLIC_KEYS), 120);
    }
};

// The test runs without a GUI application object, and the moc output is included because Q_OBJECT
// is declared in this source file.
QTEST_GUILESS_MAIN(TestKsefClient)
#include "test_ksef_client.moc"

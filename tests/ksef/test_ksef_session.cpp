/*
 * Drives KSeFSession and its API client against an in-process KSeF double, using the fixture's
 * fake clock and sleeper so that status-poll waits, rate-limit waits and token lifetimes are
 * counted instead of waited out. initTestCase builds a test PKI and two client identities, one RSA
 * and one EC, once for the whole run. init starts a fresh double before every test, so scripted
 * answers, request logs and revocations never carry over. Each test scripts the double per
 * endpoint and runs authenticate, refresh_if_needed or call_with_token. It then checks the
 * session's status and error text against the double's request counts, the Authorization headers
 * it saw and the fake time slept.
 */
#include "common/ksef_double.h"
#include "common/test_pki.h"
#include "ksef/auth.h"
#include "ksef/ksef_session.h"
#include "ksef_double_fixture.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;
using namespace std::chrono_literals;

// Registers KeyKind with Qt's meta-type system, which QTest::addColumn and QFETCH need in order to
// carry it through the key_kinds data table.
Q_DECLARE_METATYPE(mirelund::test::KeyKind)

namespace {

const QString NIP = QStringLiteral("5260250274");
// Endpoint keys in the double's "METHOD path" form, used both to script answers and to count or
// read logged requests; STATUS keeps the path template, so every status poll counts under one key.
const std::string CHALLENGE = "POST /auth/challenge";
const std::string XADES = "POST /auth/xades-signature";
const std::string STATUS = "GET /auth/{referenceNumber}";
const std::string REDEEM = "POST /auth/token/redeem";
const std::string REFRESH = "POST /auth/token/refresh";
const std::string METADATA = "POST /invoices/query/metadata";
// A listing filter the double accepts, as KSeF would.
const Json LISTING = {
    {"subjectType", "Subject2"},
    {"dateRange",
     {{"dateType", "PermanentStorage"}, {"from", "2025-01-01T00:00:00+00:00"}, {"to", "2025-02-01T00:00:00+00:00"}}}};

} // namespace

// _double, _time, _pki and client() come from the fixture; only the two loaded identities are kept
// here across tests.
class TestKsefSession : public KSeFDoubleFixture
{
    Q_OBJECT
    std::shared_ptr<CertificateManager> _rsa;
    // Both are loaded once in initTestCase and shared by all tests; session() uses _ec when no
    // certificate is passed.
    std::shared_ptr<CertificateManager> _ec;

    // Issues a client certificate of the given key kind carrying NIP, writes its certificate and
    // key under name, and loads them; load() runs here so every caller gets a ready manager whose
    // subject later shows NIP behind the VATPL- prefix.
    std::shared_ptr<CertificateManager> load_identity(KeyKind kind, const QString& name)
    {
        ClientOptions options;
        options.kind = kind;
        options.nip = NIP;
        const ClientFiles files = _pki->write_client(_pki->make_client(options), name);
        auto manager = std::make_shared<CertificateManager>(files.cert_pem, files.key_pem);
        manager->load();
        return manager;
    }

    // Builds a session bound to NIP with the fake clock and sleeper, so any wait it makes advances
    // _time instead of blocking; a null cert means the EC identity, and an empty base_url is
    // handed on to client().
    std::unique_ptr<KSeFSession> session(std::shared_ptr<CertificateManager> cert = {}, const QString& base_url = {})
    {
        return std::make_unique<KSeFSession>(client(5, base_url), cert ? cert : _ec, NIP,
                                             KSeFSessionTiming{_time.clock(), _time.sleeper()});
    }

    // The signer reads the fake clock, so the signing time follows _time and moves with every fake
    // sleep.
    QString signed_request(const CertificateManager& cert, const QString& challenge)
    {
        XAdESSigner signer(cert, [this] { return _time.now_qt(); });
        return signer.build_and_sign(challenge, NIP);
    }

    // Every call asks the double for a new challenge, so a request signed over it is a first use
    // unless a test reuses the text on purpose.
    QString fresh_challenge() { return qstr(client()->get_challenge()["challenge"].get<std::string>()); }

    // Shared data table, so each parametrised test runs once with the RSA identity and once with
    // the EC one.
    static void key_kinds()
    {
        QTest::addColumn<KeyKind>("kind");
        QTest::newRow("RSA-2048") << KeyKind::Rsa2048;
        QTest::newRow("EC P-256") << KeyKind::EcP256;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _pki = std::make_unique<TestPki>();
        _rsa = load_identity(KeyKind::Rsa2048, QStringLiteral("rsa"));
        _ec = load_identity(KeyKind::EcP256, QStringLiteral("ec"));
    }
    // A new double per test, so scripts, the request log, token lifetimes and revocations start
    // from its defaults each time.
    void init() { start_double(); }
    void cleanup() { _double.reset(); }

    void authenticates_end_to_end_data() { key_kinds(); }
    void authenticates_end_to_end()
    {
        QFETCH(KeyKind, kind);
        // Two in-progress answers and then success, so the session must keep polling until the
        // third status call.
        _double->script_auth_status({{100, "Uwierzytelnianie w toku", {}},
                                     {100, "Uwierzytelnianie w toku", {}},
                                     {200, "Uwierzytelnianie zakończone sukcesem", {}}});
        auto s = session(kind == KeyKind::Rsa2048 ? _rsa : _ec);
        // On failure this prints the session's error, or the double's reason for refusing the last
        // request when the session has none.
        QVERIFY2(s->authenticate(), qPrintable(s->last_error().value_or(_double->last_rejection())));
        QCOMPARE(_double->last_rejection(), QString());
        QCOMPARE(s->status(), KSeFSessionStatus::ONLINE);
        QVERIFY(s->is_authenticated());
        QVERIFY(!s->access_token().isEmpty());
        QCOMPARE(s->last_error(), std::nullopt);
        // Three polls, each after 2 s, then the one redeem.
        QCOMPARE(_double->request_count(STATUS), 3);
        QCOMPARE(_time.slept_ms(), 6000);
        QCOMPARE(_double->request_count(REDEEM), 1);
        // The redeem must carry the same Authorization header as the status polls did.
        QCOMPARE(_double->requests(REDEEM).at(0).authorization, _double->requests(STATUS).at(0).authorization);

        const KSeFConnectionInfo info = s->get_connection_info();
        QCOMPARE(info.status, QStringLiteral("online"));
        QCOMPARE(info.text, QStringLiteral("KSeF Online"));
        // The detail text and token_remaining_minutes carry the same whole-minute count.
        QCOMPARE(info.detail, QStringLiteral("Token ważny jeszcze 15 min"));
        QCOMPARE(info.token_remaining_minutes, std::optional<int>(15));
        // since is written with ksef_utc_text and equals the fake now, because nothing sleeps
        // between going online and this call.
        QCOMPARE(info.since, ksef_utc_text(_time.now()));
        QVERIFY(info.cert_subject.has_value());
        QCOMPARE(info.cert_subject->value(QStringLiteral("organizationIdentifier")), QStringLiteral("VATPL-") + NIP);

        // After disconnect the info must drop everything tied to the session: since, the last
        // error and the token detail.
        s->disconnect();
        const KSeFConnectionInfo off = s->get_connection_info();
        QCOMPARE(off.status, QStringLiteral("offline"));
        QVERIFY(!off.is_authenticated);
        QCOMPARE(off.since, std::nullopt);
        QCOMPARE(off.last_error, std::nullopt);
        QCOMPARE(off.detail, QString());
    }

    void signature_checked_by_the_double_data() { key_kinds(); }
    // One flipped byte inside SignedInfo and the independent verifier refuses the request.
    void signature_checked_by_the_double()
    {
        QFETCH(KeyKind, kind);
        const CertificateManager& cert = kind == KeyKind::Rsa2048 ? *_rsa : *_ec;
        QString xml = signed_request(cert, fresh_challenge());
        // Finds the first DigestValue after SignedInfo; adding 12, the length of "DigestValue>",
        // points at the first character of the digest text.
        const qsizetype start = xml.indexOf(QLatin1String("SignedInfo"));
        const qsizetype digest = xml.indexOf(QLatin1String("DigestValue>"), start) + 12;
        // Guards both searches before the write: a failed indexOf returns -1, which leaves start
        // at -1 or digest at 11.
        QVERIFY(start > 0 && digest > start);
        // Swapping between A and B changes the character whatever it was, so SignedInfo no longer
        // matches its signature.
        xml[digest] = xml[digest] == u'A' ? u'B' : u'A';
        try {
            client()->submit_xades(xml);
            QFAIL("a tampered request was accepted");
        } catch (const KSeFAPIError& e) {
            QCOMPARE(e.status_code(), std::optional<int>(400));
            QCOMPARE(e.error_code(), std::optional<int>(9105));
            QCOMPARE(e.text(), QStringLiteral("Nieprawidłowy podpis (kod: 9105)"));
        }
        // The double records why it refused; an accepted request that follows, signed over a new
        // challenge, clears that reason.
        QVERIFY(!_double->last_rejection().isEmpty());
        const Json accepted = client()->submit_xades(signed_request(cert, fresh_challenge()));
        QVERIFY(accepted.contains("referenceNumber"));
        QCOMPARE(_double->last_rejection(), QString());
    }

    void ec_signature_value_is_raw_r_and_s()
    {
        const QString xml = signed_request(*_ec, fresh_challenge());
        const qsizetype open = xml.indexOf(QLatin1String("SignatureValue"));
        const qsizetype from = xml.indexOf(QLatin1Char('>'), open) + 1;
        const QString value = xml.mid(from, xml.indexOf(QLatin1Char('<'), from) - from);
        // For EC keys the XML signature value is r and s concatenated, 32 bytes each for P-256,
        // giving 64 bytes; a DER encoding would be longer. simplified() and the removal of spaces
        // strip line breaks from the base64 text before decoding.
        QCOMPARE(QByteArray::fromBase64(value.simplified().remove(QLatin1Char(' ')).toLatin1()).size(), 64);
    }

    void challenge_is_one_time_and_expires_data()
    {
        QTest::addColumn<bool>("reuse");
        QTest::newRow("used twice") << true;
        QTest::newRow("expired") << false;
    }
    void challenge_is_one_time_and_expires()
    {
        QFETCH(bool, reuse);
        // With a 60 s lifetime, the expired row passes it with a 61 s fake sleep; the reuse row
        // first submits the same challenge once and succeeds.
        _double->set_challenge_lifetime(60s);
        const QString challenge = fresh_challenge();
        if (reuse)
            QVERIFY(client()->submit_xades(signed_request(*_ec, challenge)).contains("referenceNumber"));
        else
            _time.sleep(61s);
        try {
            client()->submit_xades(signed_request(*_ec, challenge));
            QFAIL("the challenge was accepted again");
        } catch (const KSeFAPIError& e) {
            QCOMPARE(e.text(), QStringLiteral("Nieprawidłowe wyzwanie autoryzacyjne (kod: 21111)"));
        }
    }

    void status_poll_outcomes_data()
    {
        QTest::addColumn<int>("hundreds");
        QTest::addColumn<int>("final_code");
        QTest::addColumn<QString>("error");
        QTest::newRow("30 times in progress")
            << 30 << 100 << QStringLiteral("Authentication timeout — status poll exceeded max attempts");
        QTest::newRow("refused with details")
            << 1 << 400 << QStringLiteral("Uwierzytelnianie zakończone niepowodzeniem. Nieważny certyfikat.; Drugi");
        QTest::newRow("no description") << 0 << 450 << QStringLiteral("Nieznany błąd");
    }
    void status_poll_outcomes()
    {
        QFETCH(int, hundreds);
        QFETCH(int, final_code);
        QFETCH(QString, error);
        // Scripts hundreds in-progress answers, then the final code unless it is 100. The first
        // row scripts 30 answers of 100 and nothing else, so the session gives up after its 30th
        // poll. The refusal row's error is the description, then ". ", then the details joined by
        // "; ".
        std::vector<AuthStatusStep> steps(static_cast<size_t>(hundreds), AuthStatusStep{100, "W toku", {}});
        if (final_code == 400)
            steps.push_back({400, "Uwierzytelnianie zakończone niepowodzeniem", {"Nieważny certyfikat.", "Drugi"}});
        else if (final_code != 100)
            steps.push_back({final_code, "", {}});
        _double->script_auth_status(steps);
        auto s = session();
        QVERIFY(!s->authenticate());
        QCOMPARE(s->status(), KSeFSessionStatus::ERROR);
        QCOMPARE(s->last_error(), std::optional<QString>(error));
        QCOMPARE(s->get_connection_info().detail, error);
        // Every scripted answer is polled: 1 + 1 = 2 for the refusal, 0 + 1 = 1 for code 450, and
        // 30 when only in-progress answers exist.
        QCOMPARE(_double->request_count(STATUS), final_code == 100 ? 30 : hundreds + 1);
        // None of these outcomes may reach the token redeem.
        QCOMPARE(_double->request_count(REDEEM), 0);
    }

    void authentication_failures_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<int>("kind"); // 0: 429 without Retry-After, 1: KSeF error 9105, 2: no challenge
        QTest::addColumn<QString>("error");
        QTest::newRow("429 at the challenge")
            << QString::fromStdString(CHALLENGE) << 0 << QStringLiteral("Rate limit — odczekaj 60s");
        QTest::newRow("signature refused")
            << QString::fromStdString(XADES) << 1 << QStringLiteral("Nieprawidłowy podpis (kod: 9105)");
        QTest::newRow("challenge malformed") << QString::fromStdString(CHALLENGE) << 2
                                             << QStringLiteral("Błąd połączenia: Invalid challenge format: 2025-xx");
    }
    void authentication_failures()
    {
        QFETCH(QString, endpoint);
        QFETCH(int, kind);
        QFETCH(QString, error);
        // Kind 0 is a 429 with no Retry-After, reported as a 60 s wait. Kind 1's text comes from
        // the session for code 9105, not from the scripted description. Kind 2 is a normal answer
        // whose challenge fails the session's format check and is reported under the
        // connection-error prefix.
        ScriptedAnswer answer = kind == 0   ? ScriptedAnswer::rate_limited()
                                : kind == 1 ? ScriptedAnswer::ksef_error(400, 9105, "Invalid signature")
                                            : ScriptedAnswer{};
        if (kind == 2)
            answer.body = R"({"challenge":"2025-xx"})";
        // Only the named endpoint is scripted; the others answer normally, so the failure happens
        // at that step.
        _double->script(endpoint.toStdString(), answer);
        auto s = session();
        QVERIFY(!s->authenticate());
        QCOMPARE(s->status(), KSeFSessionStatus::ERROR);
        QCOMPARE(s->last_error(), std::optional<QString>(error));
        QVERIFY(!s->is_authenticated());
    }

    void connection_failures_are_reported()
    {
        // Nothing listens on closed_port(), so the session reports a connection error.
        auto closed = session({}, QStringLiteral("https://127.0.0.1:%1/v2").arg(KSeFDouble::closed_port()));
        QVERIFY(!closed->authenticate());
        QVERIFY(closed->last_error()->startsWith(QStringLiteral("Błąd połączenia: ")));

        // A double built on a different CA's PKI; the zero challenge count shows no request
        // reached it.
        TestPki other(QStringLiteral("Other CA"));
        KSeFDouble stranger(other);
        auto untrusted = session({}, stranger.base_url());
        QVERIFY(!untrusted->authenticate());
        QVERIFY(untrusted->last_error()->startsWith(QStringLiteral("Błąd połączenia: ")));
        QCOMPARE(stranger.request_count(CHALLENGE), 0);
    }

    void renewal_margin_data()
    {
        QTest::addColumn<int>("lifetime");
        QTest::addColumn<bool>("renews");
        QTest::newRow("299 s left") << 299 << true;
        QTest::newRow("300 s left") << 300 << false;
    }
    // The rows pin the renewal boundary: with 299 s of access-token life a refresh is made, with
    // 300 s it is not, and refresh_if_needed reports success either way.
    void renewal_margin()
    {
        QFETCH(int, lifetime);
        QFETCH(bool, renews);
        _double->set_token_lifetimes(std::chrono::seconds(lifetime), 3600s);
        auto s = session();
        QVERIFY(s->authenticate());
        const QString before = s->access_token();
        QVERIFY(s->refresh_if_needed());
        QCOMPARE(_double->request_count(REFRESH), renews ? 1 : 0);
        QCOMPARE(s->access_token() != before, renews);
        QCOMPARE(s->status(), KSeFSessionStatus::ONLINE);
        if (renews) {
            // Only the refresh token is accepted there.
            QVERIFY(_double->requests(REFRESH).at(0).authorization != "Bearer " + before.toStdString());
            QVERIFY_THROWS_EXCEPTION(KSeFAPIError, client()->refresh_token(s->access_token()));
        }
    }

    void token_times_in_the_status()
    {
        // A 59 s token shows 0 minutes, so the count is rounded down; after a 60 s fake sleep the
        // token has run out and both fields go empty.
        _double->set_token_lifetimes(59s, 3600s);
        auto s = session();
        QVERIFY(s->authenticate());
        QCOMPARE(s->get_connection_info().detail, QStringLiteral("Token ważny jeszcze 0 min"));
        QCOMPARE(s->get_connection_info().token_remaining_minutes, std::optional<int>(0));
        _time.sleep(60s);
        QCOMPARE(s->get_connection_info().detail, QString());
        QCOMPARE(s->get_connection_info().token_remaining_minutes, std::nullopt);

        // Without a valid-until time the session knows no expiry: even after a day it makes no
        // refresh and shows no remaining time.
        _double->set_omit_valid_until(true);
        auto no_expiry = session();
        QVERIFY(no_expiry->authenticate());
        _time.sleep(24h);
        QVERIFY(no_expiry->refresh_if_needed());
        QCOMPARE(_double->request_count(REFRESH), 0);
        QCOMPARE(no_expiry->get_connection_info().detail, QString());
        QCOMPARE(no_expiry->get_connection_info().token_remaining_minutes, std::nullopt);
    }

    void failed_renewal_leaves_error()
    {
        _double->set_token_lifetimes(100s, 3600s);
        auto s = session();
        QVERIFY(s->authenticate());
        // Only the refresh endpoint fails; the error is the refresh prefix followed by the
        // description KSeF sent.
        _double->script(REFRESH, ScriptedAnswer::ksef_error(401, 21301, "Brak autoryzacji."));
        QVERIFY(!s->refresh_if_needed());
        QCOMPARE(s->status(), KSeFSessionStatus::ERROR);
        QCOMPARE(s->last_error(), std::optional<QString>(QStringLiteral("Błąd odświeżania tokenu: Brak autoryzacji.")));
        QVERIFY(!s->is_authenticated());
        QVERIFY(!s->access_token().isEmpty()); // kept; the state stops its use
    }

    void unauthorized_call_authenticates_once_again()
    {
        auto s = session();
        QVERIFY(s->authenticate());
        // After revocation the next call with the current access token gets a 401; call_with_token
        // authenticates once more and repeats the call, which gives two challenges and two
        // listings.
        _double->revoke_access_tokens();
        const Json answer = s->call_with_token(
            [&](const QString& token) { return s->client().query_invoice_metadata(token, LISTING); });
        QVERIFY(answer.contains("invoices"));
        QCOMPARE(_double->request_count(CHALLENGE), 2);
        QCOMPARE(_double->request_count(METADATA), 2);
        QVERIFY(s->is_authenticated());

        // Refused again after the new authentication: the error passes on, no third authentication.
        _double->clear_log();
        // Two scripted 401s cover the first attempt and the retry made after the new
        // authentication; the second one is thrown to the caller.
        _double->script_many(METADATA, 2, ScriptedAnswer::ksef_error(401, 0, "x"));
        QVERIFY_THROWS_EXCEPTION(KSeFAPIError, s->call_with_token([&](const QString& token) {
            return s->client().query_invoice_metadata(token, LISTING);
        }));
        QCOMPARE(_double->request_count(CHALLENGE), 1);
        QCOMPARE(_double->request_count(METADATA), 2);
    }

    void rate_limited_call_waits_retry_after()
    {
        auto s = session();
        QVERIFY(s->authenticate());
        // Resets the slept-time counter so that only the rate-limit wait is measured.
        _time.reset();
        // One 429 with a Retry-After of 45 s: the session sleeps 45 000 ms of fake time and the
        // retry succeeds, so the listing is requested twice.
        _double->script(METADATA, ScriptedAnswer::rate_limited("45"));
        const Json answer = s->call_with_token(
            [&](const QString& token) { return s->client().query_invoice_metadata(token, LISTING); });
        QVERIFY(answer.contains("invoices"));
        QCOMPARE(_time.slept_ms(), 45000);
        QCOMPARE(_double->request_count(METADATA), 2);

        // A cancel ends the wait at the next second and passes the rate limit on.
        std::atomic_bool cancel{false};
        _time.reset();
        _double->script(METADATA, ScriptedAnswer::rate_limited("45"));
        int calls = 0;
        QVERIFY_THROWS_EXCEPTION(KSeFRateLimitError, s->call_with_token(
                                                         [&](const QString& token) {
                                                             // The flag is raised during the first call, so it is
                                                             // already set when the wait begins: not a single
                                                             // second is slept and the call is not repeated.
                                                             if (++calls == 1)
                                                                 cancel = true;
                                                             return s->client().query_invoice_metadata(token, {});
                                                         },
                                                         &cancel));
        QCOMPARE(calls, 1);
        QCOMPARE(_time.slept_ms(), 0);
    }

    void status_tables()
    {
        // Unknown status values get a default colour and the "Nieznany" label instead of failing.
        QCOMPARE(status_from_value(QStringLiteral("refreshing")), std::optional(KSeFSessionStatus::REFRESHING));
        QCOMPARE(status_value(KSeFSessionStatus::CONNECTING), QStringLiteral("connecting"));
        QCOMPARE(status_color(QStringLiteral("online")), QStringLiteral("#10b981"));
        QCOMPARE(status_label(QStringLiteral("error")), QStringLiteral("KSeF Błąd"));
        QCOMPARE(status_color(QStringLiteral("bogus")), QStringLiteral("#6b7280"));
        QCOMPARE(status_label(QStringLiteral("bogus")), QStringLiteral("Nieznany"));
    }

    void token_time_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros"); // since the epoch; -1: unreadable
        // The first three rows name the same second, 12:23:56 UTC, plus their fractions; the
        // +02:00 row is converted to UTC, and its seventh fractional digit is dropped, so .0154302
        // gives 15430 µs.
        QTest::newRow("Z") << QStringLiteral("2025-07-11T12:23:56Z") << qint64(1752236636000000);
        QTest::newRow("offset, 7 digits")
            << QStringLiteral("2025-07-11T14:23:56.0154302+02:00") << qint64(1752236636015430);
        QTest::newRow("no offset is UTC") << QStringLiteral("2025-07-11T12:23:56.5") << qint64(1752236636500000);
        QTest::newRow("garbage") << QStringLiteral("tomorrow") << qint64(-1);
        // An impossible date is refused just like free text; both rows expect
        // std::invalid_argument.
        QTest::newRow("bad day") << QStringLiteral("2025-02-30T00:00:00Z") << qint64(-1);
    }
    void token_time_text()
    {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        if (micros < 0) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, parse_ksef_time(text));
            return;
        }
        const auto when = parse_ksef_time(text);
        QCOMPARE(qint64(std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count()),
                 micros);
        // Writing a parsed time with ksef_utc_text and parsing the text again must give back the
        // same instant.
        QCOMPARE(parse_ksef_time(ksef_utc_text(when)), when);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestKsefSession)
#include "test_ksef_session.moc"

// The Microsoft Graph route of EmailSender against the Graph double: the sendMail request as Graph
// expects it, Graph's answers turned into results, the refusal of a message too large for Graph's
// inline limit, and the connection test through /me.
#include "common/graph_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "mail/email_sender.h"

#include <QtTest>
#include <nlohmann/json.hpp>

using namespace mirelund;
using namespace mirelund::test;
using nlohmann::json;

class TestGraphSender : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPki> _pki;
    // One Graph double serves every test in the class, so its record of sent messages grows across
    // tests; a test reads its own send by an index counted before it.
    std::unique_ptr<GraphDouble> _graph;
    // Token the callback hands out; init resets it to the one the double accepts, and
    // double_refusals swaps in a token the double does not know.
    QString _token;
    // When not empty, the token callback writes this text to its error and returns no token, which
    // token_failures uses to reach the sender's token-error paths.
    QString _token_error;
    // Last provider the sender asked a token for; init clears it, so an empty value after a send
    // shows no token was requested.
    QString _asked_provider;

    // Builds a new EmailSender per call against the double's URL, trusting the test CA unless
    // another CA file is given. The callback captures this and reads the fields only when called,
    // so _token or _token_error must be set before the send, not before the sender is built.
    EmailSender sender(const QString& ca_file = QString())
    {
        EmailSenderOptions options;
        options.graph_base_url = _graph->base_url();
        options.ca_file = ca_file.isEmpty() ? _pki->ca_file() : ca_file;
        options.access_tokens = [this](const QString& provider, QString* error) -> std::optional<QString> {
            _asked_provider = provider;
            if (!_token_error.isEmpty()) {
                *error = _token_error;
                return std::nullopt;
            }
            return _token;
        };
        return EmailSender(options);
    }

    static SMTPConfig graph_config()
    {
        // auth_method graph_api picks the Graph route; the non-ASCII display name must reach
        // Graph's from field intact.
        return {{"auth_method", "graph_api"}, {"from_email", "jan@biuro.example"}, {"from_name", "Biuro Łódź"}};
    }

private Q_SLOTS:
    // Runs once, so the certificate authority and the double are shared by all tests.
    void initTestCase()
    {
        _pki = std::make_unique<TestPki>();
        _graph = std::make_unique<GraphDouble>(*_pki);
    }
    // Runs before each test so a token or token error set by one test does not leak into the next.
    void init()
    {
        _token = QString::fromStdString(_graph->token());
        _token_error.clear();
        _asked_provider.clear();
    }

    void send_shape()
    {
        QTemporaryDir dir;
        // The 0xA7 filler bytes are not valid UTF-8 on their own, so the base64 round trip below
        // checks that the attachment travels as raw bytes.
        const QByteArray pdf = QByteArray("%PDF-1.7\n") + QByteArray(5000, '\xA7');
        const QString file = touch_file(dir.filePath("Faktura_źródło.pdf"), pdf);
        const size_t before = _graph->sent_messages().size();
        // Two attachment paths are given but only the first exists; the send still succeeds with
        // one attachment, so a missing file is passed over without an error. The comma-separated
        // recipients become two toRecipients entries.
        const EmailSendResult r = sender().send_email(
            graph_config(), "anna@gmina.example, jan@gmina.example", "Faktury – marzec", "<p>Dzień dobry</p>",
            QStringList{file, dir.filePath("brak.pdf")}, "kopia@biuro.example");
        QVERIFY2(r["success"].toBool(), qPrintable(r["error"].toString()));
        QVERIFY(r["error"].isNull());
        // This route returns no message id, so the result holds null.
        QVERIFY(r["message_id"].isNull());
        // Graph sends take their token from the office365 provider.
        QCOMPARE(_asked_provider, QStringLiteral("office365"));

        // Reads the message this send added, by the count taken before it, rather than whatever
        // came last.
        const json body = _graph->sent_messages().at(before);
        QCOMPARE(body["saveToSentItems"], json(true));
        const json& m = body["message"];
        QCOMPARE(m["subject"], json("Faktury – marzec"));
        QCOMPARE(m["body"], json({{"contentType", "HTML"}, {"content", "<p>Dzień dobry</p>"}}));
        QCOMPARE(m["toRecipients"], json::array({{{"emailAddress", {{"address", "anna@gmina.example"}}}},
                                                 {{"emailAddress", {{"address", "jan@gmina.example"}}}}}));
        QCOMPARE(m["ccRecipients"], json::array({{{"emailAddress", {{"address", "kopia@biuro.example"}}}}}));
        QCOMPARE(m["from"], json({{"emailAddress", {{"name", "Biuro Łódź"}, {"address", "jan@biuro.example"}}}}));
        QCOMPARE(m["attachments"].size(), size_t(1));
        QCOMPARE(m["attachments"][0]["@odata.type"], json("#microsoft.graph.fileAttachment"));
        QCOMPARE(m["attachments"][0]["name"], json("Faktura_źródło.pdf"));
        // contentBytes is base64; decoding it must give back exactly the bytes written to the
        // file.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(m["attachments"][0]["contentBytes"])), pdf);

        // No attachments and no display name: neither key goes out.
        SMTPConfig bare = graph_config();
        bare.remove("from_name");
        QVERIFY(sender().send_email(bare, "anna@gmina.example", "x", "x")["success"].toBool());
        const json plain = _graph->sent_messages().back()["message"];
        // With no cc given, ccRecipients is left out rather than sent empty.
        QVERIFY(!plain.contains("attachments") && !plain.contains("from") && !plain.contains("ccRecipients"));
    }

    void graph_answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        // A 401 becomes the fixed token-expired text whatever Graph's message says, while the
        // other statuses quote Graph's error.message.
        QTest::newRow("401") << 401 << R"({"error":{"code":"InvalidAuthenticationToken","message":"expired"}})"
                             << GRAPH_TOKEN_EXPIRED_TEXT;
        QTest::newRow("400 with Graph's error")
            << 400 << R"({"error":{"code":"ErrorInvalidRecipients","message":"Invalid recipients."}})"
            << "Microsoft Graph API błąd (400): Invalid recipients.";
        QTest::newRow("413") << 413 << R"({"error":{"code":"RequestEntityTooLarge","message":"Too large."}})"
                             << "Microsoft Graph API błąd (413): Too large.";
        // A body that is not JSON is quoted raw and cut: 32 characters of HTML plus 300 'x' make
        // 332, and the expected text keeps the first 200, the HTML and 168 'x'.
        QTest::newRow("503 not JSON") << 503
                                      << QString(QStringLiteral("<html>Service Unavailable</html>") + QString(300, 'x'))
                                      << "Microsoft Graph API błąd (503): <html>Service Unavailable</html>" +
                                             QString(168, 'x');
    }
    void graph_answers()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, error);
        // Scripts the double to answer sendMail with this status and body.
        _graph->script("POST /v1.0/me/sendMail", status, body.toStdString());
        const EmailSendResult r = sender().send_email(graph_config(), "anna@gmina.example", "x", "x");
        QVERIFY(!r["success"].toBool());
        QCOMPARE(r["error"].toString(), error);
    }

    // The double's own checks: a token it does not know, and a body Graph would not take.
    void double_refusals()
    {
        // A token the double never issued gets the same text as Graph's own 401.
        _token = QStringLiteral("other-token");
        QCOMPARE(sender().send_email(graph_config(), "anna@gmina.example", "x", "x")["error"].toString(),
                 GRAPH_TOKEN_EXPIRED_TEXT);
        // Calling init directly puts the valid token back within the same test.
        init();
        // An address with no @ fails with an error that starts with the invalid-address text.
        QVERIFY(sender().send_email(graph_config(), "bez-malpy", "x", "x")["error"].toString().startsWith(
            QStringLiteral("Nieprawidłowy adres e-mail")));
    }

    // A message over Graph's inline limit is refused before any request, with a Polish message.
    void too_large_for_graph()
    {
        QTemporaryDir dir;
        // The file is 3,350,528 bytes; as base64 for contentBytes it becomes 4,467,372 bytes,
        // about 4.26 MiB, which matches the 4.3 MB in the expected text rather than the raw 3.2
        // MB.
        const QString file = touch_file(dir.filePath("duza.pdf"), QByteArray(3 * 1024 * 1024 + 200 * 1024, 'x'));
        const int before = _graph->request_count("POST /v1.0/me/sendMail");
        const EmailSendResult r =
            sender().send_email(graph_config(), "anna@gmina.example", "x", "x", QStringList{file});
        QVERIFY(!r["success"].toBool());
        QVERIFY2(r["error"].toString().startsWith(QStringLiteral("Wiadomość z załącznikami jest za duża dla Microsoft "
                                                                 "Graph (4.3 MB, limit 4 MB)")),
                 qPrintable(r["error"].toString()));
        // The sendMail count is unchanged, so the size check comes before any request.
        QCOMPARE(_graph->request_count("POST /v1.0/me/sendMail"), before);
        QVERIFY(_asked_provider.isEmpty()); // not even a token was asked for
    }

    void token_failures()
    {
        // REAUTHORIZATION_REQUIRED_TEXT reaches the caller unchanged on both paths; any other
        // token error is prefixed, with the send-error text on send_email and the connection-error
        // text on test_connection.
        _token_error = REAUTHORIZATION_REQUIRED_TEXT;
        QCOMPARE(sender().send_email(graph_config(), "a@b.example", "x", "x")["error"].toString(),
                 REAUTHORIZATION_REQUIRED_TEXT);
        QCOMPARE(sender().test_connection(graph_config())["error"].toString(), REAUTHORIZATION_REQUIRED_TEXT);
        _token_error = QStringLiteral("Błąd sieci przy odświeżaniu tokenu: timeout");
        QCOMPARE(sender().send_email(graph_config(), "a@b.example", "x", "x")["error"].toString(),
                 QStringLiteral("Błąd wysyłki Graph API: Błąd sieci przy odświeżaniu tokenu: timeout"));
        QCOMPARE(sender().test_connection(graph_config())["error"].toString(),
                 QStringLiteral("Błąd połączenia: Błąd sieci przy odświeżaniu tokenu: timeout"));
    }

    // A Graph host whose certificate the sender does not trust is refused.
    void untrusted_certificate()
    {
        // A second CA that did not sign the double's certificate, so the TLS handshake fails; only
        // the prefixes are checked, since the TLS error text after them is not fixed here.
        TestPki other(QStringLiteral("Someone Else's CA"));
        const EmailSendResult r = sender(other.ca_file()).send_email(graph_config(), "a@b.example", "x", "x");
        QVERIFY2(r["error"].toString().startsWith(QStringLiteral("Błąd wysyłki Graph API: ")),
                 qPrintable(r["error"].toString()));
        QVERIFY(sender(other.ca_file())
                    .test_connection(graph_config())["error"]
                    .toString()
                    .startsWith(QStringLiteral("Błąd połączenia: ")));
    }

    void test_connection_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        // Status 0 means the profile is installed with set_me and the call succeeds; any other
        // status scripts GET /v1.0/me to fail with that body.
        QTest::newRow("mail") << QByteArray(R"({"displayName":"Jan Kowalski","mail":"jan@biuro.example"})") << 0
                              << "Graph API OK — Jan Kowalski (jan@biuro.example)";
        // With mail null, the address shown falls back to userPrincipalName.
        QTest::newRow("user principal name")
            << QByteArray(R"({"displayName":"Jan","mail":null,"userPrincipalName":"jan@tenant.example"})") << 0
            << "Graph API OK — Jan (jan@tenant.example)";
        // Unlike sendMail, a 401 from /me is not turned into the token-expired text; the raw body
        // is quoted after the status.
        QTest::newRow("401") << QByteArray(R"({"error":{"message":"expired"}})") << 401
                             << R"(Microsoft Graph API błąd (401): {"error":{"message":"expired"}})";
    }
    void test_connection()
    {
        QFETCH(QByteArray, profile);
        QFETCH(int, status);
        QFETCH(QString, expected);
        if (status)
            _graph->script("GET /v1.0/me", status, profile.toStdString());
        else
            _graph->set_me(json::parse(profile.toStdString()));
        const SMTPTestResult r = sender().test_connection(graph_config());
        // Successes are checked through server_info and failures through error.
        QCOMPARE(r[status ? "error" : "server_info"].toString(), expected);
        QCOMPARE(r["success"].toBool(), status == 0);
    }
};

QTEST_GUILESS_MAIN(TestGraphSender)
#include "test_graph_sender.moc"

// The SMTP route of EmailSender against the scripted SMTP double: each connection mode with each
// authentication mechanism, refusals and broken connections, the message read back by Python's
// MIME parser, and the safe forms (certificates always checked, no secret over a plain connection
// to another host, no line break into a header).
#include "common/smtp_double.h"
#include "common/system_python.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "mail/email_sender.h"

#include <QtTest>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace mirelund;
using namespace mirelund::test;
using nlohmann::json;

// Registers SmtpMode with Qt's meta-type system so that QTest::addColumn<SmtpMode> and QFETCH can
// carry it in data rows.
Q_DECLARE_METATYPE(mirelund::test::SmtpMode)

namespace {

// Points the sender at the double: the loopback address and the double's own port, with "ssl" true
// only for implicit TLS and "tls" only for STARTTLS, so Plain leaves both false. The login user is
// also the sender address, which is why mail_from is compared with o.user. Passing a
// default-constructed SmtpDoubleOptions gives the same credentials as a double built with
// defaults.
SMTPConfig config_for(const SmtpDouble& server, SmtpMode mode, const SmtpDoubleOptions& o)
{
    return {{"server", "127.0.0.1"},
            {"port", server.port()},
            {"ssl", mode == SmtpMode::ImplicitTls},
            {"tls", mode == SmtpMode::StartTls},
            {"username", QString::fromStdString(o.user)},
            {"password", QString::fromStdString(o.password)},
            {"from_email", QString::fromStdString(o.user)},
            {"from_name", "Biuro"}};
}

// Python's email package reads the message as a mail client would.
json parse_with_python(const std::string& raw)
{
    // Prints one JSON object: headers decoded under the default policy, the names of the headers
    // present, the MIME tree as [content type, children], both bodies, each attachment's file name
    // with the SHA-256 of its decoded payload, the parser defects of every part, and the length of
    // the longest raw CRLF-separated line.
    const QString script = QStringLiteral(R"PY(
import sys, json, hashlib, email
from email import policy
raw = sys.stdin.buffer.read()
msg = email.message_from_bytes(raw, policy=policy.default)
def tree(p):
    return [p.get_content_type(), [tree(c) for c in p.iter_parts()] if p.is_multipart() else []]
def header(name):
    v = msg[name]
    return None if v is None else str(v)
out = {
    "subject": header("subject"), "from": header("from"), "to": header("to"), "cc": header("cc"),
    "reply_to": header("reply-to"), "bcc": header("bcc"), "headers": list(msg.keys()), "tree": tree(msg),
    "text": msg.get_body(("plain",)).get_content(), "html": msg.get_body(("html",)).get_content(),
    "attachments": [[a.get_filename(), hashlib.sha256(a.get_payload(decode=True)).hexdigest()]
                    for a in msg.iter_attachments()],
    "defects": [str(d) for part in msg.walk() for d in part.defects],
    "longest_line": max(len(line) for line in raw.split(b"\r\n")),
}
print(json.dumps(out))
)PY");
    // The raw message goes in on standard input, which the script reads as bytes.
    const PythonRun run = run_system_python(script, QByteArray::fromStdString(raw));
    // A failed run only logs the interpreter's stderr; the output is still parsed, so the test
    // fails on its own checks rather than here.
    if (!run.finished || run.exit_code != 0)
        qWarning().noquote() << run.err;
    // With no callback and exceptions turned off, bad or empty output gives a discarded value
    // instead of a throw, so the caller's is_object() check fails and prints the raw message.
    return json::parse(run.out.toStdString(), nullptr, false);
}

// Lower-case hex, the same form hashlib's hexdigest() prints, so attachment hashes compare as
// plain strings.
std::string sha256_hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}

} // namespace

// QtTest runs initTestCase once and init before every test function and data row. The class holds
// two certificate authorities and a scripted access-token source that init() resets between tests.
class TestEmailSender : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPki> _pki;
    std::unique_ptr<TestPki> _other_pki; // a CA the sender does not trust
    // Handed out by the token callback; xoauth2_refused replaces it, and init() restores it.
    QString _token = QStringLiteral("ya29.test-access-token");
    // While non-empty, the token callback fails with this text instead of returning _token.
    QString _token_error;
    // Counts callback calls, so a test can prove that no token was fetched.
    int _token_calls = 0;

    // Builds a fresh sender on each call that trusts only _pki's CA. Its token callback reads
    // _token and _token_error at call time, so values a test sets before calling sender() take
    // effect. The lambda captures this, so a sender must not outlive the test object.
    EmailSender sender()
    {
        EmailSenderOptions options;
        options.ca_file = _pki->ca_file();
        options.connect_timeout = 10;
        // The first argument is ignored. On failure the text goes through the error pointer and
        // nullopt is returned.
        options.access_tokens = [this](const QString&, QString* error) -> std::optional<QString> {
            ++_token_calls;
            if (!_token_error.isEmpty()) {
                *error = _token_error;
                return std::nullopt;
            }
            return _token;
        };
        return EmailSender(options);
    }

private Q_SLOTS:
    // Created once, because every SmtpDouble in every test is built from one of these two.
    void initTestCase()
    {
        _pki = std::make_unique<TestPki>();
        _other_pki = std::make_unique<TestPki>(QStringLiteral("Someone Else's CA"));
    }
    // Without this reset, a revoked token or a forced token failure would carry over into later
    // tests.
    void init()
    {
        _token = QStringLiteral("ya29.test-access-token");
        _token_error.clear();
        _token_calls = 0;
    }

    // Every connection mode with every mechanism the server alone offers; a password or token is sent
    // only once the connection is encrypted (plain mode: to the loopback address only).
    void modes_and_mechanisms_data()
    {
        QTest::addColumn<SmtpMode>("mode");
        QTest::addColumn<QString>("mechanism");
        // Three modes times four mechanisms gives twelve rows, tagged like "STARTTLS XOAUTH2".
        const std::pair<const char*, SmtpMode> modes[] = {
            {"implicit TLS", SmtpMode::ImplicitTls}, {"STARTTLS", SmtpMode::StartTls}, {"plain", SmtpMode::Plain}};
        for (const auto& [name, mode] : modes)
            for (const char* mechanism : {"CRAM-MD5", "PLAIN", "LOGIN", "XOAUTH2"})
                QTest::addRow("%s %s", name, mechanism) << mode << QString::fromLatin1(mechanism);
    }
    void modes_and_mechanisms()
    {
        QFETCH(SmtpMode, mode);
        QFETCH(QString, mechanism);
        SmtpDoubleOptions o;
        o.mode = mode;
        // The double offers only this one mechanism, so success proves the sender can use it;
        // auth_mechanism below confirms which one was used.
        o.auth = {mechanism.toStdString()};
        SmtpDouble server(*_pki, o);
        SMTPConfig config = config_for(server, mode, o);
        // XOAUTH2 needs auth_method and a provider. Removing the password leaves the token
        // callback as the only credential.
        if (mechanism == QLatin1String("XOAUTH2")) {
            config["auth_method"] = "xoauth2";
            config["oauth_provider"] = "gmail";
            config.remove("password");
        }

        // A good test_connection gives success true, server_info "OK" and a null error.
        const SMTPTestResult test = sender().test_connection(config);
        QVERIFY2(test["success"].toBool(), qPrintable(test["error"].toString()));
        QCOMPARE(test["server_info"].toString(), QStringLiteral("OK"));
        QVERIFY(test["error"].isNull());

        const EmailSendResult sent = sender().send_email(config, "anna@firma.example", "Faktury", "<p>Dzień dobry</p>");
        QVERIFY2(sent["success"].toBool(), qPrintable(sent["error"].toString()));
        // The SMTP route returns no message id.
        QVERIFY(sent["message_id"].isNull());
        const auto delivered = server.deliveries();
        QCOMPARE(delivered.size(), size_t(1));
        QCOMPARE(delivered[0].auth_mechanism, mechanism.toStdString());
        QCOMPARE(delivered[0].tls, mode != SmtpMode::Plain);
        QCOMPARE(delivered[0].greeting_command, std::string("EHLO"));
        QCOMPARE(delivered[0].mail_from, o.user);
        QCOMPARE(delivered[0].recipients, std::vector<std::string>{"anna@firma.example"});
        // CRAM-MD5 and LOGIN wait for server challenges, so only the other two are checked for an
        // initial response.
        if (mechanism != QLatin1String("CRAM-MD5") && mechanism != QLatin1String("LOGIN"))
            QVERIFY(delivered[0].auth_initial_response); // AUTH PLAIN/XOAUTH2 carry the response along
    }

    // With a wrong password each offered mechanism is tried in turn, CRAM-MD5 first; the last refusal
    // is reported with the server's text, and nothing is sent.
    void refused_password_tries_each_mechanism()
    {
        SmtpDoubleOptions o;
        // The server lists LOGIN first, yet the attempts below are expected as CRAM-MD5, PLAIN,
        // LOGIN, so the order is the sender's and not the server's.
        o.auth = {"LOGIN", "PLAIN", "CRAM-MD5"};
        SmtpDouble server(*_pki, o);
        SMTPConfig config = config_for(server, SmtpMode::StartTls, o);
        config["password"] = "złe-hasło";

        const EmailSendResult sent = sender().send_email(config, "anna@firma.example", "Faktury", "<p>x</p>");
        QVERIFY(!sent["success"].toBool());
        QCOMPARE(sent["error"].toString(), QStringLiteral("Błąd uwierzytelnienia SMTP: 5.7.8 Error: authentication "
                                                          "failed: bad user name or password"));
        // AUTH commands are gathered across all sessions; rfind(prefix, 0) == 0 is a starts-with
        // test.
        std::vector<std::string> tried;
        for (const SmtpSession& s : server.sessions())
            for (const std::string& c : s.commands)
                if (c.rfind("AUTH", 0) == 0)
                    tried.push_back(c);
        QCOMPARE(tried, (std::vector<std::string>{"AUTH CRAM-MD5", "AUTH PLAIN", "AUTH LOGIN"}));
        QVERIFY(server.deliveries().empty());

        // test_connection uses the shorter prefix "Błąd uwierzytelnienia: " and leaves server_info
        // null on failure.
        const SMTPTestResult test = sender().test_connection(config);
        QVERIFY(test["server_info"].isNull());
        QVERIFY(test["error"].toString().startsWith(QStringLiteral("Błąd uwierzytelnienia: 5.7.8")));
    }

    // A refused XOAUTH2 token: the server's 334 with its Base64 error is the failure text.
    void xoauth2_refused()
    {
        SmtpDouble server(*_pki);
        // Built with default options, so {} here gives matching credentials.
        SMTPConfig config = config_for(server, SmtpMode::StartTls, {});
        config["auth_method"] = "xoauth2";
        config["oauth_provider"] = "gmail";
        _token = QStringLiteral("ya29.revoked");

        const EmailSendResult sent = sender().send_email(config, "anna@firma.example", "Faktury", "<p>x</p>");
        // The expected error is the fixed prefix followed by this exact JSON in Base64, so the
        // sender passes the server's 334 payload on without decoding it.
        const QByteArray error_json = R"({"status":"401","schemes":"Bearer","scope":"https://mail.google.com/"})";
        QCOMPARE(sent["error"].toString(), QStringLiteral("Błąd uwierzytelnienia SMTP: ") + error_json.toBase64());
        QVERIFY(server.deliveries().empty());
    }

    // Token failures: the re-authorisation text as it stands, anything else as unexpected; no
    // connection either way.
    void oauth_token_failures_data()
    {
        QTest::addColumn<QString>("token_error");
        QTest::addColumn<QString>("expected");
        // The re-authorisation text passes through unchanged; any other token error gets the
        // "Nieoczekiwany błąd: " prefix (next row).
        QTest::newRow("re-authorisation") << REAUTHORIZATION_REQUIRED_TEXT << REAUTHORIZATION_REQUIRED_TEXT;
        QTest::newRow("network") << "Błąd sieci przy odświeżaniu tokenu: timeout"
                                 << "Nieoczekiwany błąd: Błąd sieci przy odświeżaniu tokenu: timeout";
    }
    void oauth_token_failures()
    {
        QFETCH(QString, token_error);
        QFETCH(QString, expected);
        SmtpDouble server(*_pki);
        SMTPConfig config = config_for(server, SmtpMode::StartTls, {});
        config["auth_method"] = "xoauth2";
        _token_error = token_error;
        // send_email and test_connection map token errors the same way.
        QCOMPARE(sender().send_email(config, "anna@firma.example", "x", "x")["error"].toString(), expected);
        QCOMPARE(sender().test_connection(config)["error"].toString(), expected);
        // No session at all: the token is fetched before any connection is opened.
        QVERIFY(server.sessions().empty());
    }

    // A refused recipient among others: the message reaches the others and the refused address is
    // named; all refused: a failure naming them.
    void refused_recipients()
    {
        SmtpDoubleOptions o;
        // The double refuses only this address at RCPT, with a 550 reply.
        o.refused_recipients = {"nieznany@firma.example"};
        SmtpDouble server(*_pki, o);
        const SMTPConfig config = config_for(server, SmtpMode::StartTls, o);

        // Several recipients are given as one comma-separated string.
        EmailSendResult sent = sender().send_email(config, "anna@firma.example, nieznany@firma.example", "x", "x");
        QVERIFY(sent["success"].toBool());
        // The envelope of the delivered message holds only the accepted address.
        QCOMPARE(server.deliveries().at(0).recipients, std::vector<std::string>{"anna@firma.example"});
        const QStringList refused = sent["refused_recipients"].toStringList();
        QCOMPARE(refused.size(), 1);
        // Each refused entry reads "address (code text…".
        QVERIFY(refused[0].startsWith(QStringLiteral("nieznany@firma.example (550 ")));

        // With every recipient refused the send fails. deliveries() still counts only the first
        // send's message.
        sent = sender().send_email(config, "nieznany@firma.example", "x", "x");
        QVERIFY(!sent["success"].toBool());
        QVERIFY2(sent["error"].toString().startsWith(
                     QStringLiteral("Błąd SMTP: Recipients refused: nieznany@firma.example (550 5.1.1")),
                 qPrintable(sent["error"].toString()));
        QCOMPARE(server.deliveries().size(), size_t(1));
    }

    // The message as it went through DATA, read back by Python's email package: Polish subject,
    // names and attachment file names decode to what was given; Cc and Reply-To sit on the outer
    // entity; the Cc address is an envelope recipient; a missing attachment path is skipped.
    void message_round_trip_data()
    {
        QTest::addColumn<bool>("with_attachments");
        QTest::newRow("attachments") << true;
        QTest::newRow("no attachments") << false;
    }
    void message_round_trip()
    {
        QFETCH(bool, with_attachments);
        SmtpDoubleOptions o;
        o.mode = SmtpMode::ImplicitTls;
        SmtpDouble server(*_pki, o);
        SMTPConfig config = config_for(server, SmtpMode::ImplicitTls, o);
        config["from_name"] = QStringLiteral("Biuro Rachunkowe „Łódź”, Sp. z o.o.");
        config["reply_to"] = QStringLiteral("ksiegowa@biuro.example");

        QTemporaryDir dir;
        // A long non-ASCII file name forces an encoded, folded filename parameter.
        const QString long_name = QStringLiteral("Faktura_źródłowa_ąęłńóśżź_ĄĘŁŃÓŚŻŹ_bardzo_długa_nazwa_pliku_"
                                                 "z_marca_2026_FA-2026-03-0001.pdf");
        // 3009 bytes. Because 7 is odd, every 256 consecutive values of i give each byte value
        // once, NUL, CR and LF included, so the hash proves the payload came through unchanged.
        QByteArray pdf("%PDF-1.7\n");
        for (int i = 0; i < 3000; ++i)
            pdf.append(static_cast<char>(i * 7 % 256));
        const QString polish = touch_file(dir.filePath(long_name), pdf);
        // A name with a space and double quotes, and CRLF line ends in the content.
        const QString plain = touch_file(dir.filePath("zestawienie \"marzec\".csv"), "NIP;Kwota\r\n1;2\r\n");
        // Long, with dashes and Polish letters, so it needs encoded words and folding.
        const QString subject =
            QStringLiteral("Faktury KSeF – Gmina Żółkiewka – zażółć gęślą jaźń – 01.03.2026 - 31.03.2026 – "
                           "Przedsiębiorstwo Wodociągów i Kanalizacji");
        const QString html = QStringLiteral("<p>Dzień dobry,</p><p>w załączeniu faktury.<br/>Pozdrawiam</p>"
                                            "<p>Z poważaniem,<br>Biuro &amp; Spółka</p>");
        // The middle path does not exist; the expected attachment list below has only two entries.
        const auto attachments =
            with_attachments ? std::optional<QStringList>({polish, dir.filePath("brak.pdf"), plain}) : std::nullopt;
        const EmailSendResult sent =
            sender().send_email(config, QStringLiteral("Zofia Źdźbło <zofia@gmina.example>, jan@gmina.example"),
                                subject, html, attachments, QStringLiteral("kopia@biuro.example"));
        QVERIFY2(sent["success"].toBool(), qPrintable(sent["error"].toString()));
        const SmtpSession delivered = server.deliveries().at(0);
        // Envelope recipients are the To addresses without display names, then the Cc address, in
        // that order.
        QCOMPARE(delivered.recipients,
                 (std::vector<std::string>{"zofia@gmina.example", "jan@gmina.example", "kopia@biuro.example"}));

        const json m = parse_with_python(delivered.data);
        QVERIFY2(m.is_object(), delivered.data.c_str());
        QCOMPARE(QString::fromStdString(m["subject"]), subject);
        QCOMPARE(QString::fromStdString(m["from"]),
                 QStringLiteral("\"Biuro Rachunkowe „Łódź”, Sp. z o.o.\" <jan@biuro.example>"));
        QCOMPARE(QString::fromStdString(m["to"]),
                 QStringLiteral("Zofia Źdźbło <zofia@gmina.example>, jan@gmina.example"));
        QCOMPARE(m["cc"], json("kopia@biuro.example"));
        QCOMPARE(m["reply_to"], json("ksiegowa@biuro.example"));
        QVERIFY(m["defects"].empty());
        // Allows 20 characters over the usual 78-character fold.
        QVERIFY(m["longest_line"].get<int>() <= 78 + 20); // folded, far below the 998 limit
        // None of Date, Message-ID or Bcc may appear among the header names.
        for (const char* absent : {"Date", "Message-ID", "Bcc"})
            QVERIFY(std::find(m["headers"].begin(), m["headers"].end(), json(absent)) == m["headers"].end());
        QCOMPARE(QString::fromStdString(m["html"]), html);
        // The plain part is derived from the HTML: paragraphs and both <br> forms become line
        // breaks, and &amp; stays undecoded. trimmed() ignores leading and trailing whitespace.
        QCOMPARE(QString::fromStdString(m["text"]).trimmed(),
                 QStringLiteral("Dzień dobry,\nw załączeniu faktury.\nPozdrawiam\nZ poważaniem,\nBiuro &amp; Spółka"));
        const std::string alternative = R"(["multipart/alternative", [["text/plain", []], ["text/html", []]]])";
        if (!with_attachments) {
            QCOMPARE(m["tree"], json::parse(alternative));
            QVERIFY(m["attachments"].empty());
            return;
        }
        // With attachments, the alternative part comes first inside multipart/mixed, followed by
        // two octet-stream parts; the missing path adds none.
        QCOMPARE(m["tree"], json::parse(R"(["multipart/mixed", [)" + alternative +
                                        R"(, ["application/octet-stream", []], ["application/octet-stream", []]]])"));
        // File names and content hashes come back in the order the paths were given.
        QCOMPARE(m["attachments"], json::array({{long_name.toStdString(), sha256_hex(pdf)},
                                                {"zestawienie \"marzec\".csv", sha256_hex(read_all(plain))}}));
    }

    // All attachment paths missing: still multipart/mixed, with only the text part.
    void missing_attachments_only()
    {
        SmtpDouble server(*_pki);
        const SMTPConfig config = config_for(server, SmtpMode::StartTls, {});
        // A list made only of missing paths still counts as success.
        QVERIFY(sender()
                    .send_email(config, "a@b.example", "x", "<p>x</p>", QStringList{"/nie/ma/takiego.pdf"})["success"]
                    .toBool());
        const json m = parse_with_python(server.deliveries().at(0).data);
        QCOMPARE(m["tree"][0], json("multipart/mixed"));
        // The mixed container holds one child, the alternative part.
        QCOMPARE(m["tree"][1].size(), size_t(1));
    }

    // A line break in a display name, subject or file name is folded onto the line; in an address
    // the send is refused before any connection.
    void header_line_breaks()
    {
        SmtpDouble server(*_pki);
        SMTPConfig config = config_for(server, SmtpMode::StartTls, {});
        // A CRLF followed by a Bcc header, attempted through the display name.
        config["from_name"] = "Biuro\r\nBcc: ukryty@zly.example";
        QTemporaryDir dir;
        // The file name on disk contains a bare LF.
        const QString file = touch_file(dir.filePath("fa\nktura.pdf"), "x");
        QVERIFY(sender()
                    .send_email(config, "a@b.example", "Faktury\r\nBcc: ukryty@zly.example", "x",
                                QStringList{file})["success"]
                    .toBool());
        const SmtpSession delivered = server.deliveries().at(0);
        // The injected Bcc adds no envelope recipient.
        QCOMPARE(delivered.recipients, std::vector<std::string>{"a@b.example"});
        const json m = parse_with_python(delivered.data);
        QVERIFY(m["bcc"].is_null());
        // The CRLF becomes a single space, so the text stays inside the subject.
        QCOMPARE(m["subject"], json("Faktury Bcc: ukryty@zly.example"));
        // The LF in the file name becomes a space as well.
        QCOMPARE(m["attachments"][0][0], json("fa ktura.pdf"));

        // Sessions are counted before the loop; an equal count afterwards proves that each refusal
        // happens before connecting.
        const int sessions = int(server.sessions().size());
        // Each tuple puts a line break into one of To, Cc or Reply-To. config persists across
        // iterations, which is why reply_to is set on every pass.
        for (const auto& [to, cc, reply_to] : {std::tuple{"a@b.example\r\nBcc: c@d.example", "", ""},
                                               std::tuple{"a@b.example", "c@d.example\nBcc: e@f.example", ""},
                                               std::tuple{"a@b.example", "", "x@y.example\r\nX-Evil: 1"}}) {
            config["reply_to"] = reply_to;
            const EmailSendResult r = sender().send_email(config, to, "x", "x", std::nullopt, cc);
            QVERIFY(!r["success"].toBool());
            QVERIFY2(r["error"].toString().startsWith(QStringLiteral("Nieprawidłowy adres e-mail: ")),
                     qPrintable(r["error"].toString()));
        }
        QCOMPARE(int(server.sessions().size()), sessions);
    }

    // Certificates are always verified: a server whose certificate comes from another CA is refused,
    // also when the skip-verification setting is on.
    void untrusted_certificate_data()
    {
        QTest::addColumn<SmtpMode>("mode");
        QTest::addColumn<bool>("skip_ssl_verify");
        QTest::newRow("implicit TLS") << SmtpMode::ImplicitTls << false;
        QTest::newRow("STARTTLS") << SmtpMode::StartTls << false;
        // Even with skip_ssl_verify on, the untrusted certificate is refused.
        QTest::newRow("STARTTLS, skip setting on") << SmtpMode::StartTls << true;
    }
    void untrusted_certificate()
    {
        QFETCH(SmtpMode, mode);
        QFETCH(bool, skip_ssl_verify);
        SmtpDoubleOptions o;
        o.mode = mode;
        // Signed by _other_pki, while sender() trusts only _pki's CA.
        SmtpDouble server(*_other_pki, o);
        SMTPConfig config = config_for(server, mode, o);
        config["skip_ssl_verify"] = skip_ssl_verify;
        const EmailSendResult sent = sender().send_email(config, "a@b.example", "x", "x");
        // send_email reports "Błąd połączenia: " and test_connection reports "Nie można połączyć:
        // " for the same failure.
        QVERIFY2(sent["error"].toString().startsWith(QStringLiteral("Błąd połączenia: ")),
                 qPrintable(sent["error"].toString()));
        QVERIFY(
            sender().test_connection(config)["error"].toString().startsWith(QStringLiteral("Nie można połączyć: ")));
        QVERIFY(server.deliveries().empty());
        // No AUTH in any session: credentials are never sent to a server that failed verification.
        for (const SmtpSession& s : server.sessions())
            for (const std::string& c : s.commands)
                QVERIFY(c.rfind("AUTH", 0) != 0);
    }

    // No password or token over a plain connection to another host: refused before connecting.
    void plain_connection_to_other_host_data()
    {
        QTest::addColumn<QString>("auth_method");
        QTest::newRow("password") << QString();
        QTest::newRow("XOAUTH2") << QStringLiteral("xoauth2");
    }
    void plain_connection_to_other_host()
    {
        QFETCH(QString, auth_method);
        const SMTPConfig config = {{"server", "192.0.2.25"},
                                   {"port", 25},
                                   {"ssl", false},
                                   {"tls", false},
                                   {"username", "jan"},
                                   {"password", "tajne"},
                                   {"auth_method", auth_method},
                                   {"from_email", "jan@b.example"}};
        const EmailSendResult sent = sender().send_email(config, "a@b.example", "x", "x");
        // The error names the host.
        QVERIFY(sent["error"].toString().startsWith(
            QStringLiteral("Błąd SMTP: połączenie z 192.0.2.25 nie jest szyfrowane")));
        QVERIFY(
            sender().test_connection(config)["error"].toString().startsWith(QStringLiteral("Błąd SMTP: połączenie")));
        // Zero calls even in the XOAUTH2 row: the plain-connection check runs before any token is
        // fetched.
        QCOMPARE(_token_calls, 0);
    }

    // Servers that do less: EHLO refused (HELO serves), no AUTH offered, STARTTLS missing, QUIT
    // unanswered, a connection dropped on the way, nobody listening.
    void server_behaviour_data()
    {
        QTest::addColumn<SmtpMode>("mode");
        QTest::addColumn<bool>("refuse_ehlo");
        QTest::addColumn<bool>("offer_auth");
        QTest::addColumn<bool>("with_password");
        QTest::addColumn<bool>("quit_unanswered");
        QTest::addColumn<QString>("drop_after");
        QTest::addColumn<QString>("send_error"); // empty: success; else the start of the error
        QTest::addColumn<QString>("test_error");
        // Plain mode with EHLO refused and no password: delivery over HELO succeeds.
        QTest::newRow("HELO, no login") << SmtpMode::Plain << true << false << false << false << ""
                                        << ""
                                        << "";
        // After a refused EHLO no extensions are known, so a given password fails for lack of
        // AUTH.
        QTest::newRow("HELO, password given") << SmtpMode::Plain << true << false << true << false << ""
                                              << "Błąd SMTP: SMTP AUTH extension not supported by server."
                                              << "Błąd SMTP: SMTP AUTH extension not supported by server.";
        QTest::newRow("no AUTH offered, password given") << SmtpMode::StartTls << false << false << true << false << ""
                                                         << "Błąd SMTP: SMTP AUTH extension not supported by server."
                                                         << "Błąd SMTP: SMTP AUTH extension not supported by server.";
        // This row asks for STARTTLS from a plain-only server; see the config below.
        QTest::newRow("STARTTLS not offered") << SmtpMode::Plain << false << true << true << false << ""
                                              << "Błąd SMTP: STARTTLS extension not supported by server."
                                              << "Błąd SMTP: STARTTLS extension not supported by server.";
        QTest::newRow("STARTTLS wanted, EHLO refused") << SmtpMode::StartTls << true << true << true << false << ""
                                                       << "Błąd SMTP: STARTTLS extension not supported by server."
                                                       << "Błąd SMTP: STARTTLS extension not supported by server.";
        // An unanswered QUIT still counts as success for both calls.
        QTest::newRow("QUIT unanswered") << SmtpMode::StartTls << false << true << true << true << ""
                                         << ""
                                         << "";
        // In both drop rows the send fails, but test_connection is still expected to succeed.
        QTest::newRow("dropped after MAIL") << SmtpMode::StartTls << false << true << true << false << "MAIL"
                                            << "Błąd SMTP: Connection unexpectedly closed"
                                            << "";
        QTest::newRow("dropped after the message") << SmtpMode::StartTls << false << true << true << false << "DATA"
                                                   << "Błąd SMTP: Connection unexpectedly closed"
                                                   << "";
    }
    void server_behaviour()
    {
        QFETCH(SmtpMode, mode);
        QFETCH(bool, refuse_ehlo);
        QFETCH(bool, offer_auth);
        QFETCH(bool, with_password);
        QFETCH(bool, quit_unanswered);
        QFETCH(QString, drop_after);
        QFETCH(QString, send_error);
        QFETCH(QString, test_error);
        SmtpDoubleOptions o;
        o.mode = mode;
        o.refuse_ehlo = refuse_ehlo;
        // With offer_auth false the double neither requires AUTH nor lists any mechanism.
        o.require_auth = offer_auth;
        if (!offer_auth)
            o.auth.clear();
        o.quit_unanswered = quit_unanswered;
        o.drop_after = drop_after.toStdString();
        SmtpDouble server(*_pki, o);
        // "STARTTLS not offered" asks for STARTTLS from a plain-only server.
        SMTPConfig config = config_for(
            server, QTest::currentDataTag() == QLatin1String("STARTTLS not offered") ? SmtpMode::StartTls : mode, o);
        if (!with_password)
            config.remove("password"); // a user name alone: no login attempted

        const EmailSendResult sent = sender().send_email(config, "a@b.example", "x", "x");
        if (send_error.isEmpty()) {
            QVERIFY2(sent["success"].toBool(), qPrintable(sent["error"].toString()));
            QCOMPARE(server.deliveries().size(), size_t(1));
            // HELO is expected exactly when EHLO was refused.
            QCOMPARE(server.deliveries()[0].greeting_command, std::string(refuse_ehlo ? "HELO" : "EHLO"));
        } else {
            // Send errors are checked by prefix, test_connection errors for exact equality.
            QVERIFY2(sent["error"].toString().startsWith(send_error), qPrintable(sent["error"].toString()));
            QVERIFY(server.deliveries().empty());
        }
        const SMTPTestResult test = sender().test_connection(config);
        if (test_error.isEmpty())
            QVERIFY2(test["success"].toBool(), qPrintable(test["error"].toString()));
        else
            QCOMPARE(test["error"].toString(), test_error);
    }

    void nobody_listening()
    {
        // Port 1 on loopback is expected to refuse the connection; implicit TLS is set so the TLS
        // route is the one that fails.
        SMTPConfig config = {{"server", "127.0.0.1"}, {"port", 1}, {"ssl", true}};
        QVERIFY(sender().send_email(config, "a@b.example", "x", "x")["error"].toString().startsWith(
            QStringLiteral("Błąd połączenia: ")));
        QVERIFY(
            sender().test_connection(config)["error"].toString().startsWith(QStringLiteral("Nie można połączyć: ")));
    }

    void strip_html_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("paragraphs") << "<p>A</p><p>B</p>"
                                    << "A\nB";
        QTest::newRow("self-closing br") << "jeden<br />dwa"
                                         << "jeden\ndwa";
        QTest::newRow("BR upper case") << "jeden<BR>dwa"
                                       << "jeden\ndwa";
        // Entities are not decoded.
        QTest::newRow("entity kept") << "A &amp; B"
                                     << "A &amp; B";
        // Four breaks collapse to a single empty line, that is two newlines.
        QTest::newRow("four breaks") << "A<br><br><br><br>B"
                                     << "A\n\nB";
        // Markup alone leaves an empty string.
        QTest::newRow("only tags") << "<div><span></span></div>"
                                   << "";
    }
    void strip_html()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        // _strip_html is static and is called without building a sender.
        QCOMPARE(EmailSender::_strip_html(html), text);
    }
};

// Runs the tests under a QCoreApplication without a GUI. The .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestEmailSender)
#include "test_email_sender.moc"

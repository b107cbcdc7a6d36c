/*
 * Tests request signing. canonical_json writes a JSON value with sorted keys, no spaces and raw
 * UTF-8 text. sign_request returns a timestamp header and a signature header, the signature being
 * compute_hmac's HMAC-SHA256 hex of that canonical text followed by the timestamp. Known values
 * pin compute_hmac and the signature of an awkward payload, and a live check has system Python
 * compute the same signature the backend way. cleanup restores the default security settings after
 * a test replaces the signing key.
 */
#include "common/system_python.h"
#include "security/request_signing.h"
#include "security/security_settings.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::security;

namespace {

// A support-ticket-like payload with everything that trips canonical forms: key order, nesting,
// Polish letters, an emoji, quotes, backslash, slash, controls, booleans and null.
Json awkward_payload()
{
    // Keys are inserted out of order, so the canonical form has to sort them.
    Json p;
    p["ticket"] = {{"subject", "Drukarka nie działa"}, {"priority", 2}};
    p["machine_id"] = "A1B2C3D4";
    p["note"] = "\"cudzysłów\" / \\ \n\t\x01 😀";
    p["ok"] = true;
    p["empty"] = nullptr;
    p["list"] = Json::array({3, "ą"});
    return p;
}

} // namespace

class TestRequestSigning : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { set_security_settings(default_security_settings()); }

    void hmac_known_answer()
    {
        // RFC 4231, test case 2.
        QCOMPARE(compute_hmac(QStringLiteral("what do ya want for nothing?"), QByteArray("Jefe")),
                 QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
        // Without a key, compute_hmac uses request_signing_key from the default settings.
        const QString with_default = compute_hmac(QStringLiteral("zażółć"));
        QCOMPARE(with_default.size(), 64);
        QCOMPARE(with_default, compute_hmac(QStringLiteral("zażółć"), default_security_settings().request_signing_key));
    }

    void canonical_form()
    {
        // Keys are sorted, there are no spaces, and non-ASCII letters appear as UTF-8 bytes rather
        // than escapes.
        QCOMPARE(canonical_json(Json{{"b", 1}, {"a", "łódź"}}), QString(R"({"a":"łódź","b":1})").toUtf8());
        QCOMPARE(canonical_json(awkward_payload()),
                 QString("{\"empty\":null,\"list\":[3,\"ą\"],\"machine_id\":\"A1B2C3D4\","
                         "\"note\":\"\\\"cudzysłów\\\" / \\\\ \\n\\t\\u0001 😀\",\"ok\":true,"
                         "\"ticket\":{\"priority\":2,\"subject\":\"Drukarka nie działa\"}}")
                     .toUtf8());
    }

    // The value the backend computes for this payload with the shipped key (worked out once with
    // Python's json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=False) and hmac).
    void signature_of_known_request()
    {
        // Passing the timestamp makes the signature fixed; the timestamp header holds it as
        // decimal seconds.
        const auto headers = sign_request(awkward_payload(), 1700000000);
        QCOMPARE(headers.size(), 2);
        QCOMPARE(headers.value("X-Request-Timestamp"), QStringLiteral("1700000000"));
        QCOMPARE(headers.value("X-Request-Signature"),
                 QStringLiteral("d78df91c5dce95a3ba691f89e76b0b7cf782758c8728d0b9c223b2c046c7bc94"));
        // The signed message is the canonical text with the timestamp digits appended.
        QCOMPARE(headers.value("X-Request-Signature"),
                 compute_hmac(QString::fromUtf8(canonical_json(awkward_payload())) + "1700000000"));
    }

    // The same check live against the backend's way of computing it, for a key read from the settings.
    void signature_matches_backend_computation()
    {
        if (!QFileInfo::exists(test::SYSTEM_PYTHON))
            QSKIP("no system python");
        // A key with a non-ASCII letter checks that both sides take the key as UTF-8 bytes;
        // cleanup puts the default key back.
        set_security_settings({default_security_settings().stored_secret_salt, QByteArray("klucz-zaplecza-ż")});
        const Json payload = awkward_payload();
        const QString script = QStringLiteral(R"(
import sys, json, hmac, hashlib
p = json.load(sys.stdin)
c = json.dumps(p, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
print(hmac.new("klucz-zaplecza-ż".encode(), (c + "42").encode(), hashlib.sha256).hexdigest())
)");
        // The payload goes to the script on stdin, and the script prints the hex digest.
        const test::PythonRun run = test::run_system_python(script, QByteArray::fromStdString(payload.dump()));
        QVERIFY2(run.finished && run.exit_code == 0, run.err.constData());
        QCOMPARE(sign_request(payload, 42).value("X-Request-Signature"), QString::fromLatin1(run.out.trimmed()));
    }

    void signature_depends_on_content_not_key_order()
    {
        const Json ab = {{"a", "ł"}, {"b", 1}};
        const Json ba = {{"b", 1}, {"a", "ł"}};
        const QString sig = sign_request(ab, 1000).value("X-Request-Signature");
        QCOMPARE(sign_request(ab, 1000).value("X-Request-Signature"), sig);
        QCOMPARE(sign_request(ba, 1000).value("X-Request-Signature"), sig);
        // Moving the timestamp by one second, or changing one letter of a value, changes the
        // signature.
        QVERIFY(sign_request(ab, 1001).value("X-Request-Signature") != sig);
        QVERIFY(sign_request(Json{{"a", "l"}, {"b", 1}}, 1000).value("X-Request-Signature") != sig);
    }

    void timestamp_defaults_to_now()
    {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const qint64 ts = sign_request(Json::object()).value("X-Request-Timestamp").toLongLong();
        // The bounds are read before and after the call, so a default timestamp of the current
        // time must fall between them.
        QVERIFY(ts >= before && ts <= QDateTime::currentSecsSinceEpoch());
    }
};

QTEST_GUILESS_MAIN(TestRequestSigning)
#include "test_request_signing.moc"

/*
 * Tests the secret cipher. Fernet tokens are URL-safe Base64 of a version byte, a timestamp, an
 * IV, AES cipher text and an HMAC tag, under a key from derive_key, which runs PBKDF2-SHA256 over
 * a key text and the salt in the security settings. encrypt and decrypt wrap this for JSON maps:
 * encrypt writes compact, sorted, ASCII-escaped JSON, and decrypt returns null on any failure. The
 * checks cover a fixed vector, a cross-check with Python's cryptography package, refusal of
 * damaged tokens, the per-certificate key text, the salt setting, and compact_json escaping.
 */
#include "common/system_python.h"
#include "common/test_env.h"
#include "security/compact_json.h"
#include "security/secret_cipher.h"
#include "security/security_settings.h"
#include "utils/config_manager.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::security;

namespace {

// Sixteen consecutive byte values starting at start; for example, iv_of(0) gives 00 to 0f.
QByteArray iv_of(char start)
{
    QByteArray iv;
    for (int i = 0; i < 16; ++i)
        iv += static_cast<char>(start + i);
    return iv;
}

// Flips one Base64 character of a token to another valid one.
QByteArray with_char_changed(QByteArray token, int pos)
{
    // Switching between A and B keeps the text valid Base64, so a refusal must come from the token
    // checks rather than from decoding.
    token[pos] = token.at(pos) == 'A' ? 'B' : 'A';
    return token;
}

} // namespace

class TestSecretCipher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { set_security_settings(default_security_settings()); }

    void fernet_published_vector()
    {
        const Fernet f("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
        const QByteArray token =
            "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64"
            "jVmpU4IwqDA==";
        QVERIFY(f.is_valid());
        // encrypt_at fixes the time and the IV, which makes the output comparable to a stored
        // token.
        QCOMPARE(f.encrypt_at("hello", 499162800, iv_of(0)), token);
        QCOMPARE(f.decrypt(token).value_or("<none>"), QByteArray("hello"));
    }

    // Our tokens and keys against the reference implementation (python3-cryptography): the same parts
    // give the same token byte for byte, each side reads the other's random tokens, and derive_key
    // equals PBKDF2 as the standard library computes it.
    void matches_reference_implementation()
    {
        if (!QFileInfo::exists(test::SYSTEM_PYTHON))
            QSKIP("no system python");
        // The Python side recomputes this key with 100000 iterations and the settings salt, so
        // derive_key's default must use the same values.
        const QByteArray key = derive_key(QStringLiteral("klucz-ąę"));
        const Fernet f(key);
        struct Case
        {
            QByteArray data;
            qint64 ts;
            QByteArray iv;
        };
        // The cases cover empty data, exactly 16 bytes (a full block, so padding adds another),
        // long multi-block UTF-8, timestamps from 0 up, and an IV built from negative chars.
        const std::vector<Case> cases = {{"", 0, iv_of(0)},
                                         {"x", 1700000000, iv_of(7)},
                                         {QByteArray(16, 'a'), 4102444800, iv_of(100)},
                                         {QString("zażółć gęślą jaźń").toUtf8().repeated(9), 1, iv_of(-50)}};
        // Data and IVs travel as hex, so arbitrary bytes survive the trip through JSON.
        Json in = {{"key", key.toStdString()},
                   {"salt", default_security_settings().stored_secret_salt.toStdString()},
                   {"ours", f.encrypt("losowy token").toStdString()},
                   {"parts", Json::array()}};
        for (const Case& c : cases)
            in["parts"].push_back(
                {{"data", c.data.toHex().toStdString()}, {"ts", c.ts}, {"iv", c.iv.toHex().toStdString()}});
        const QString script = QStringLiteral(R"(
import sys, json, hashlib, base64
from cryptography.fernet import Fernet
a = json.load(sys.stdin)
f = Fernet(a["key"].encode())
out = {
  "tokens": [f._encrypt_from_parts(bytes.fromhex(p["data"]), p["ts"], bytes.fromhex(p["iv"])).decode() for p in a["parts"]],
  "ours": f.decrypt(a["ours"].encode()).decode(),
  "theirs": f.encrypt("token z Pythona".encode()).decode(),
  "key": base64.urlsafe_b64encode(hashlib.pbkdf2_hmac("sha256", "klucz-ąę".encode(), a["salt"].encode(), 100000, 32)).decode(),
}
print(json.dumps(out))
)");
        const test::PythonRun run = test::run_system_python(script, QByteArray::fromStdString(in.dump()));
        QVERIFY2(run.finished && run.exit_code == 0, run.err.constData());
        const Json out = Json::parse(run.out.toStdString());
        QCOMPARE(QByteArray::fromStdString(out["key"]), key);
        QCOMPARE(qstr(out["ours"]), QStringLiteral("losowy token"));
        QCOMPARE(f.decrypt(QByteArray::fromStdString(out["theirs"])).value_or("<none>"),
                 QString("token z Pythona").toUtf8());
        for (size_t i = 0; i < cases.size(); ++i)
            QCOMPARE(f.encrypt_at(cases[i].data, cases[i].ts, cases[i].iv),
                     QByteArray::fromStdString(out["tokens"][i]));
    }

    void encrypt_round_trip_writes_sorted_ascii_json()
    {
        // Unsorted keys, a nested map, and non-ASCII text that includes an emoji outside the Basic
        // Multilingual Plane.
        const Json data = {{"b", "zażółć 😀"}, {"a", 1}, {"nested", {{"y", true}, {"x", nullptr}}}};
        const QByteArray token = encrypt(data, QStringLiteral("C:/certs/firma.crt"));
        QVERIFY(!token.isEmpty());
        // Equal as maps; the decrypted one has its keys in sorted order.
        QCOMPARE(nlohmann::json(decrypt(token, QStringLiteral("C:/certs/firma.crt"))), nlohmann::json(data));

        const auto plain = Fernet(derive_key(QStringLiteral("C:/certs/firma.crt"))).decrypt(token);
        QVERIFY(plain);
        // The plaintext is compact and sorted, with non-ASCII escaped; the emoji becomes a UTF-16
        // surrogate pair.
        QCOMPARE(*plain,
                 QByteArray(R"({"a":1,"b":"za\u017c\u00f3\u0142\u0107 \ud83d\ude00","nested":{"x":null,"y":true}})"));
        // A fresh IV every time: the same map never gives the same token twice.
        QVERIFY(encrypt(data, QStringLiteral("C:/certs/firma.crt")) != token);
    }

    void decrypt_refuses_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("key_text");

        const QString key_text = QStringLiteral("klucz");
        // This one good token is damaged in different regions by the rows below.
        const QByteArray good = encrypt(Json{{"cert_password", "tajne"}, {"version", 1}}, key_text);
        const Fernet f(derive_key(key_text));
        QTest::newRow("wrong key") << good << QStringLiteral("klucz2");
        QTest::newRow("empty key text") << good << QString();
        // Base64 character 5 falls in the timestamp (bytes 1 to 8), 20 in the IV (bytes 9 to 24),
        // 40 in the cipher text, and size-5 in the final 32-byte tag.
        QTest::newRow("changed in time stamp") << with_char_changed(good, 5) << key_text;
        QTest::newRow("changed in IV") << with_char_changed(good, 20) << key_text;
        QTest::newRow("changed in cipher text") << with_char_changed(good, 40) << key_text;
        QTest::newRow("changed in tag") << with_char_changed(good, good.size() - 5) << key_text;
        QTest::newRow("truncated") << good.left(good.size() - 4) << key_text;
        // Forty-four Base64 characters hold at most 33 bytes, too few for the header, IV and tag
        // together.
        QTest::newRow("tag only") << good.right(44) << key_text;
        QTest::newRow("not base64") << QByteArray("gAAAAA$$$$") << key_text;
        QTest::newRow("empty") << QByteArray() << key_text;
        // This token decrypts correctly, but its text is not JSON, so decrypt must still return
        // null.
        QTest::newRow("plain text not JSON") << f.encrypt("hasło bez JSON-a") << key_text;
        // The token is decoded, its first byte is set to 0x81 and it is re-encoded, so only the
        // version byte differs from a good token.
        QTest::newRow("other version byte") << QByteArray::fromBase64(good, QByteArray::Base64UrlEncoding)
                                                   .replace(0, 1, "\x81")
                                                   .toBase64(QByteArray::Base64UrlEncoding)
                                            << key_text;
    }
    void decrypt_refuses()
    {
        QFETCH(QByteArray, token);
        QFETCH(QString, key_text);
        QVERIFY(decrypt(token, key_text).is_null());
    }

    void empty_key_text_is_refused()
    {
        QString error;
        // An empty key text gives an empty key and sets an error text; encrypt passes the same
        // refusal on.
        QVERIFY(derive_key(QString(), 100000, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(encrypt(Json{{"a", 1}}, QString(), &error).isEmpty());
        QVERIFY(!error.isEmpty());
        // A key that does not decode to a valid Fernet key leaves the object invalid, and
        // encrypting with it gives an empty token.
        QVERIFY(!Fernet("too-short").is_valid());
        QVERIFY(Fernet("too-short").encrypt("x").isEmpty());
    }

    void cert_password_follows_certificate_path()
    {
        const QString first = QStringLiteral("/home/biuro/certyfikaty/ksef.crt");
        const QString key = cert_password_key_text(first);
        // The key text is the first 16 hex digits of SHA-256 over the UTF-8 path, so any change of
        // path, such as .moved, gives a different key.
        QCOMPARE(key, QStringLiteral("%1").arg(QString::fromLatin1(
                          QCryptographicHash::hash(first.toUtf8(), QCryptographicHash::Sha256).toHex().left(16))));
        const QByteArray token = encrypt(Json{{"cert_password", "p@ss"}, {"version", 1}}, key);
        QCOMPARE(qstr(decrypt(token, cert_password_key_text(first))["cert_password"]), QStringLiteral("p@ss"));
        QVERIFY(decrypt(token, cert_password_key_text(first + ".moved")).is_null());
    }

    // The salt is a setting: an installation that never set it keeps the built-in value, so tokens
    // stored by earlier versions stay readable.
    void salt_comes_from_settings()
    {
        test::TempAppEnv env;
        ConfigManager config(env.path("cfg"));
        // The token is made under the settings in force before apply_security_settings, which
        // cleanup has reset to the defaults.
        const QByteArray token = encrypt(Json{{"a", 1}}, QStringLiteral("k"));

        // A config that never set the salt leaves the built-in one, so the token made earlier
        // still decrypts.
        apply_security_settings(config);
        QCOMPARE(security_settings().stored_secret_salt, default_security_settings().stored_secret_salt);
        QCOMPARE(security_settings().stored_secret_salt.size(), 56);
        QCOMPARE(security_settings().request_signing_key.size(), 64);
        QCOMPARE(decrypt(token, QStringLiteral("k")), Json({{"a", 1}}));

        // A different salt derives a different key from the same key text, so the old token can no
        // longer be read.
        config.set(setting_key::stored_secret_salt, "inna sól");
        apply_security_settings(config);
        QCOMPARE(security_settings().stored_secret_salt, QByteArray("inna sól"));
        QVERIFY(decrypt(token, QStringLiteral("k")).is_null());
    }

    void compact_json_escapes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("ascii");
        QTest::addColumn<QByteArray>("utf8");

        QTest::newRow("sorted at every level") << QByteArray(R"({"b":{"d":1,"c":[{"z":0,"y":0}]},"a":2,"B":3})")
                                               << QByteArray(R"({"B":3,"a":2,"b":{"c":[{"y":0,"z":0}],"d":1}})")
                                               << QByteArray(R"({"B":3,"a":2,"b":{"c":[{"y":0,"z":0}],"d":1}})");
        // (Plain literals here: moc misreads an escaped quote inside a raw string.)
        const QByteArray quoted = "{\"k\":\"a\\\"b\\\\c/d\"}";
        QTest::newRow("quotes, backslash, slash") << quoted << quoted << quoted;
        // DEL (0x7f) is escaped only in ASCII mode, while controls below 0x20 are escaped in both
        // modes.
        QTest::newRow("controls") << QByteArray(R"(["\b\f\n\r\t\u0001\u001f\u007f"])")
                                  << QByteArray(R"(["\b\f\n\r\t\u0001\u001f\u007f"])")
                                  << QByteArray("[\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"]");
        QTest::newRow("Polish letters and emoji")
            << QString(R"({"ł":"Żółw 😀"})").toUtf8() << QByteArray(R"({"\u0142":"\u017b\u00f3\u0142w \ud83d\ude00"})")
            << QString(R"({"ł":"Żółw 😀"})").toUtf8();
        // Keys sort by code point: z (U+007A) comes before ą (U+0105), which comes before ż
        // (U+017C).
        QTest::newRow("keys by code point")
            << QString(R"({"ż":1,"z":2,"ą":3})").toUtf8() << QByteArray(R"({"z":2,"\u0105":3,"\u017c":1})")
            << QString(R"({"z":2,"ą":3,"ż":1})").toUtf8();
        // A negative number, an integer beyond 32 bits and a float come through unchanged.
        QTest::newRow("scalars") << QByteArray(R"([true,false,null,-7,12345678901234,1.5])")
                                 << QByteArray(R"([true,false,null,-7,12345678901234,1.5])")
                                 << QByteArray(R"([true,false,null,-7,12345678901234,1.5])");
    }
    void compact_json_escapes()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, ascii);
        QFETCH(QByteArray, utf8);
        const Json value = Json::parse(json.toStdString());
        QCOMPARE(compact_json(value, true), ascii);
        QCOMPARE(compact_json(value, false), utf8);
    }

    void compact_json_replaces_invalid_utf8()
    {
        // 0xff is not valid UTF-8; both modes put U+FFFD in its place and keep the letters around
        // it.
        const Json value = std::string("a\xff"
                                       "b");
        QCOMPARE(compact_json(value, true), QByteArray(R"("a\ufffdb")"));
        QCOMPARE(compact_json(value, false), QString("\"a\uFFFDb\"").toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestSecretCipher)
#include "test_secret_cipher.moc"

/*
 * Tests certificate loading through CertificateManager, the format checks for NIP and challenge,
 * the building and XAdES signing of the KSeF authorisation token request, and the verifier that
 * the KSeF double relies on. initTestCase has a throw-away test PKI issue an EC P-256 and an
 * RSA-2048 client, each written in several encodings, plus an EC client of a second, foreign CA.
 * Signed output is checked three ways: by parsing with libxml2, by verifying raw ECDSA values with
 * OpenSSL, and by verify_xades_auth_request. Tampering, refusal, padding and threading cases are
 * included.
 */
#include "common/test_pki.h"
#include "common/xades_verifier.h"
#include "ksef/auth.h"

#include <QtTest>

#include <atomic>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

using namespace mirelund;
using namespace mirelund::test;

// Registers KeyKind with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(mirelund::test::KeyKind)

namespace {

// A challenge in the accepted format; the verifier expects this same value through expectations().
const QString CHALLENGE = QStringLiteral("20250514-CR-226FB7B000-3ACF9BE4C0-10");
// A NIP that passes validate_nip; it is the context identifier in every request and the NIP in the
// clients' certificates.
const QString NIP = QStringLiteral("5260250274");

// The text of the CertificateError that `call` throws; a null string when it throws none.
template <typename Call> QString error_of(Call&& call)
{
    try {
        call();
    } catch (const CertificateError& e) {
        return e.text();
    }
    return {};
}

// Element children of the root of `xml` as "{namespace}name".
QStringList root_children(const QByteArray& xml, QString* root_name)
{
    QStringList out;
    // XML_PARSE_NONET stops the parser from fetching anything over the network; if parsing fails,
    // the list is empty and root_name is left untouched.
    xmlDoc* doc = xmlReadMemory(xml.constData(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc)
        return out;
    xmlNode* root = xmlDocGetRootElement(doc);
    // Names use Clark notation: the namespace URI in braces, then the local name.
    auto name = [](const xmlNode* n) {
        return QStringLiteral("{%1}%2").arg(QString::fromUtf8(reinterpret_cast<const char*>(n->ns->href)),
                                            QString::fromUtf8(reinterpret_cast<const char*>(n->name)));
    };
    *root_name = name(root);
    // Only element children count; text and comment nodes between them are skipped.
    for (xmlNode* c = root->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            out << name(c);
    // The names are already copied into QStrings, so the document can be freed.
    xmlFreeDoc(doc);
    return out;
}

// Returns the bytes after the first `open` up to the next `close` after it; returns an empty array
// when `open` is absent.
QByteArray between(const QByteArray& text, const QByteArray& open, const QByteArray& close)
{
    const qsizetype from = text.indexOf(open);
    if (from < 0)
        return {};
    const qsizetype start = from + open.size();
    return text.mid(start, text.indexOf(close, start) - start);
}

// Checks a raw r‖s ECDSA value with OpenSSL's verifier, which wants the DER sequence.
bool ecdsa_raw_verifies(EVP_PKEY* key, const QByteArray& data, const QByteArray& raw)
{
    // The raw value is r followed by s of equal width, 32 bytes each for a 64-byte P-256 value.
    const int width = int(raw.size() / 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both BIGNUMs, so freeing sig at the next step frees them
    // too.
    ECDSA_SIG_set0(sig, BN_bin2bn(bytes, width, nullptr), BN_bin2bn(bytes + width, width, nullptr));
    unsigned char* der = nullptr;
    // i2d_ECDSA_SIG allocates der, which is released with OPENSSL_free after verification.
    const int der_len = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A one-shot SHA-256 verification; the result is true only if both the init and the verify
    // return 1.
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, der, size_t(der_len), reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size())) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

} // namespace

class TestAuth : public QObject
{
    Q_OBJECT

    TestPki _pki;
    // EC P-256 client of the test CA, in every encoding the load tests use.
    ClientFiles _ec;
    // RSA-2048 client of the test CA, whose certificate carries the NIP in serialNumber.
    ClientFiles _rsa;
    TestIdentity _ec_id;
    // A second CA, so its client's certificate does not chain to the CA that the verifier trusts.
    TestPki _foreign_pki{QStringLiteral("Foreign CA")};
    ClientFiles _foreign; // an EC client of another CA

    // Any kind other than EcP256 picks the RSA files.
    ClientFiles& files(KeyKind kind) { return kind == KeyKind::EcP256 ? _ec : _rsa; }

    // The verifier trusts only the test CA's certificate and accepts only CHALLENGE.
    XadesExpectations expectations() const
    {
        XadesExpectations e;
        e.ca_pem = _pki.ca().cert_pem();
        e.challenge = CHALLENGE;
        return e;
    }

private Q_SLOTS:
    // Runs once before all test functions, so the clients and their files are shared by every
    // test.
    void initTestCase()
    {
        _ec_id = _pki.make_client({KeyKind::EcP256});
        _ec = _pki.write_client(_ec_id, QStringLiteral("ec"));
        _foreign = _foreign_pki.write_client(_foreign_pki.make_client({KeyKind::EcP256}), QStringLiteral("foreign"));
        // NipIn::SerialNumber puts the NIP in the subject serialNumber, read back as "TINPL-" plus
        // NIP in subject_info, while the EC client's NIP appears as organizationIdentifier.
        _rsa = _pki.write_client(_pki.make_client({KeyKind::Rsa2048, NIP, NipIn::SerialNumber}), QStringLiteral("rsa"));
    }

    void nip_format_data()
    {
        QTest::addColumn<QString>("nip");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << "5260250274" << true;
        // The check digit is not validated; only the form is checked.
        QTest::newRow("any check digit") << "1234567891" << true;
        QTest::newRow("second zero only") << "1034567890" << true;
        // A zero first digit is refused, and so is a zero second digit when the third is zero as
        // well, while a zero second digit alone is accepted.
        QTest::newRow("leading zero") << "0234567890" << false;
        QTest::newRow("second and third zero") << "1004567890" << false;
        QTest::newRow("nine digits") << "123456789" << false;
        QTest::newRow("eleven digits") << "12345678901" << false;
        QTest::newRow("letter") << "12345678A0" << false;
        QTest::newRow("dashes") << "526-025-02-74" << false;
        // A trailing newline is refused, so the whole string must match.
        QTest::newRow("trailing newline") << "5260250274\n" << false;
        // Non-ASCII digits are refused, so only ASCII 0 to 9 count.
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("١٢٣٤٥٦٧٨٩٠") << false;
    }
    void nip_format()
    {
        QFETCH(QString, nip);
        QFETCH(bool, valid);
        QCOMPARE(ksef::validate_nip(nip), valid);
    }

    void challenge_format_data()
    {
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << CHALLENGE << true;
        // Hex groups must be upper case; a wrong length, other letters than CR, a seven-digit date
        // or an extra trailing character are all refused.
        QTest::newRow("lower-case hex") << "20250514-CR-226fb7b000-3acf9be4c0-10" << false;
        QTest::newRow("not hex") << "20250514-CR-226FB7B00G-3ACF9BE4C0-10" << false;
        QTest::newRow("short part") << "20250514-CR-226FB7B00-3ACF9BE4C0-10" << false;
        QTest::newRow("no CR") << "20250514-XX-226FB7B000-3ACF9BE4C0-10" << false;
        QTest::newRow("seven-digit date") << "2025051-CR-226FB7B000-3ACF9BE4C0-10" << false;
        QTest::newRow("tail") << CHALLENGE + "0" << false;
    }
    void challenge_format()
    {
        QFETCH(QString, challenge);
        QFETCH(bool, valid);
        QCOMPARE(ksef::validate_challenge(challenge), valid);
    }

    // Every encoding of the certificate and key loads to the same pair.
    void load_encodings_data()
    {
        QTest::addColumn<KeyKind>("kind");
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("password");
        // Each key kind gets the same eight rows.
        for (KeyKind kind : {KeyKind::EcP256, KeyKind::Rsa2048}) {
            const ClientFiles& f = files(kind);
            const char* k = kind == KeyKind::EcP256 ? "EC" : "RSA";
            const QString pw = QString::fromUtf8(f.password);
            QTest::addRow("%s PEM, PKCS#8", k) << kind << f.cert_pem << f.key_pem << QString();
            QTest::addRow("%s DER, DER PKCS#8", k) << kind << f.cert_der << f.key_der << QString();
            QTest::addRow("%s traditional key", k) << kind << f.cert_pem << f.key_pem_traditional << QString();
            QTest::addRow("%s encrypted PEM", k) << kind << f.cert_pem << f.key_pem_encrypted << pw;
            QTest::addRow("%s encrypted DER", k) << kind << f.cert_der << f.key_der_encrypted << pw;
            // Whitespace around the password is trimmed before decryption.
            QTest::addRow("%s password with spaces", k) << kind << f.cert_pem << f.key_pem_encrypted << " " + pw + "\t";
            // The certificate file may hold the key first and the certificate after it.
            QTest::addRow("%s key before certificate", k) << kind << f.key_and_cert_pem << f.key_pem << QString();
            // A password given for an unencrypted key is ignored.
            QTest::addRow("%s password for a plain key", k) << kind << f.cert_pem << f.key_pem << "unused";
        }
    }
    void load_encodings()
    {
        QFETCH(KeyKind, kind);
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(QString, password);
        // A null password column means no password at all, not an empty one.
        CertificateManager m(cert, key, password.isNull() ? std::nullopt : std::optional<QString>(password));
        QVERIFY(m.load());
        // The DER pair is the reference that every other encoding must match.
        CertificateManager reference(files(kind).cert_der, files(kind).key_der);
        reference.load();
        QCOMPARE(m.get_certificate_der(), reference.get_certificate_der());
        // EVP_PKEY_eq returns 1 only when the two keys are equal.
        QCOMPARE(EVP_PKEY_eq(m.get_private_key(), reference.get_private_key()), 1);
        // The SHA-256 fingerprint is 32 bytes, shown as 64 lower-case hex characters.
        QCOMPARE(m.get_fingerprint_sha256().size(), 64);
        QCOMPARE(m.get_fingerprint_sha256(), m.get_fingerprint_sha256().toLower());
    }

    void load_failures_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("word"); // the word callers look for
        // Key parse failures share this prefix, and the rows expect "password" in the text after
        // it.
        const QString key_failure = QStringLiteral("Cannot parse private key (PEM/DER): ");
        QTest::newRow("encrypted, no password")
            << _ec.cert_pem << _ec.key_pem_encrypted << QString() << key_failure << "password";
        QTest::newRow("encrypted, blank password")
            << _ec.cert_pem << _ec.key_der_encrypted << "   " << key_failure << "password";
        QTest::newRow("wrong password") << _rsa.cert_pem << _rsa.key_pem_encrypted << "wrong" << key_failure
                                        << "password";
        QTest::newRow("key of another certificate")
            << _ec.cert_pem << _rsa.key_pem << QString() << "Private key does not match certificate"
            << "match";
        QTest::newRow("certificate is a key")
            << _ec.key_pem << _ec.key_pem << QString() << "Cannot parse certificate (PEM/DER): "
            << "certificate";
        // A certificate passed as the key is reported as a key parse failure that mentions a
        // password.
        QTest::newRow("key is a certificate") << _ec.cert_pem << _ec.cert_pem << QString() << key_failure << "password";
        // A missing file gives the system's error text and names the file.
        QTest::newRow("missing certificate")
            << _pki.dir() + "/none.crt" << _ec.key_pem << QString() << "No such file or directory"
            << "none.crt";
    }
    void load_failures()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(QString, password);
        QFETCH(QString, prefix);
        QFETCH(QString, word);
        CertificateManager m(cert, key, password.isNull() ? std::nullopt : std::optional<QString>(password));
        // load logs a critical message before throwing; ignoreMessage expects it, and the test
        // fails if it is not emitted.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Certificate load failed: "));
        const QString error = error_of([&] { m.load(); });
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        QVERIFY2(error.contains(word), qPrintable(error));
    }

    void not_loaded()
    {
        const CertificateManager m(_ec.cert_pem, _ec.key_pem);
        const QString cert_msg = QStringLiteral("Certificate not loaded — call load() first");
        // Before load, each certificate getter throws the same message.
        QCOMPARE(error_of([&] { m.get_certificate(); }), cert_msg);
        QCOMPARE(error_of([&] { m.get_certificate_der(); }), cert_msg);
        QCOMPARE(error_of([&] { m.get_fingerprint_sha256(); }), cert_msg);
        QCOMPARE(error_of([&] { m.get_private_key(); }), QStringLiteral("Private key not loaded — call load() first"));
        // An unloaded manager is not valid and has empty subject info, without throwing.
        QVERIFY(!m.is_valid());
        QVERIFY(m.get_subject_info().isEmpty());

        // The certificate alone, as the import wizard reads it, answers without a key.
        CertificateManager cert_only(_ec.cert_pem, _ec.key_pem);
        // Loading only the certificate fills the subject info, but the key match check still
        // throws, since no key is loaded.
        cert_only._load_certificate();
        QCOMPARE(cert_only.get_subject_info().value("organizationIdentifier"), "VATPL-" + NIP);
        QCOMPARE(error_of([&] { cert_only._verify_key_matches_cert(); }),
                 QStringLiteral("Certificate or key not loaded"));
    }

    void validity_bounds_data()
    {
        QTest::addColumn<int>("offset_from_bound");
        QTest::addColumn<bool>("at_not_after"); // else at not-before
        QTest::addColumn<bool>("valid");
        // Both bounds are inclusive: exactly at notAfter or notBefore is valid, and one second
        // outside is not.
        QTest::newRow("exactly not-after") << 0 << true << true;
        QTest::newRow("a second after not-after") << 1 << true << false;
        QTest::newRow("exactly not-before") << 0 << false << true;
        QTest::newRow("a second before not-before") << -1 << false << false;
    }
    void validity_bounds()
    {
        QFETCH(int, offset_from_bound);
        QFETCH(bool, at_not_after);
        QFETCH(bool, valid);
        const QDateTime not_before = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        const QDateTime not_after = QDateTime(QDate(2027, 2, 28), QTime(23, 59, 59), Qt::UTC);
        ClientOptions o;
        o.not_before = not_before;
        o.not_after = not_after;
        const ClientFiles f = _pki.write_client(_pki.make_client(o), QStringLiteral("bounded"));
        CertificateManager m(f.cert_pem, f.key_pem);
        QVERIFY(m.load());
        QCOMPARE(m.is_valid((at_not_after ? not_after : not_before).addSecs(offset_from_bound)), valid);

        const CertificateSubjectInfo info = m.get_subject_info();
        // Subject info reports both bounds in ISO form with an explicit +00:00 offset.
        QCOMPARE(info.value("not_before"), "2025-03-01T08:00:00+00:00");
        QCOMPARE(info.value("not_after"), "2027-02-28T23:59:59+00:00");
    }

    void subject_info()
    {
        CertificateManager m(_rsa.cert_pem, _rsa.key_pem);
        QVERIFY(m.load());
        // The RSA client's subject, with the NIP as serialNumber with a TINPL- prefix and the
        // issuer's CN.
        const CertificateSubjectInfo info = m.get_subject_info();
        QCOMPARE(info.value("commonName"), "Mirelund Test");
        QCOMPARE(info.value("givenName"), "Jan");
        QCOMPARE(info.value("surname"), "Kowalski");
        QCOMPARE(info.value("serialNumber"), "TINPL-" + NIP);
        QCOMPARE(info.value("countryName"), "PL");
        QCOMPARE(info.value("issuer_CN"), "Mirelund Test CA");
    }

    void unsigned_request()
    {
        CertificateManager m(_ec.cert_pem, _ec.key_pem);
        m.load();
        const XAdESSigner signer(m);
        const QString xml = signer.build_auth_token_request(CHALLENGE, NIP);
        // The unsigned request has no XML declaration and no whitespace between tags.
        QVERIFY(!xml.startsWith("<?xml"));
        QVERIFY(!xml.contains('\n') && !xml.contains("> <"));
        // The default namespace and the xsi and xsd declarations must appear in this order at the
        // start.
        QVERIFY(xml.startsWith("<AuthTokenRequest xmlns=\"http://ksef.mf.gov.pl/auth/token/2.0\" "
                               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"));
        QString root;
        const QString ns = QStringLiteral("{http://ksef.mf.gov.pl/auth/token/2.0}");
        // Exactly three element children, in this order.
        QCOMPARE(root_children(xml.toUtf8(), &root),
                 QStringList({ns + "Challenge", ns + "ContextIdentifier", ns + "SubjectIdentifierType"}));
        QCOMPARE(root, ns + "AuthTokenRequest");
        QVERIFY(xml.contains("<ContextIdentifier><Nip>5260250274</Nip></ContextIdentifier>"));

        // Both values are invalid, and the challenge error is reported, so the challenge is
        // checked before the NIP.
        QCOMPARE(error_of([&] { signer.build_auth_token_request("20250514-cr-x", "0000000000"); }),
                 QStringLiteral("Invalid challenge format: 20250514-cr-x"));
        QCOMPARE(error_of([&] { signer.build_auth_token_request(CHALLENGE, "1004567890"); }),
                 QStringLiteral("Invalid NIP format: 1004567890"));
    }

    // The signed request as KSeF checks it: an independent verifier (xmlsec) accepts it, and any change to
    // what the signature covers is refused.
    void signed_request_verifies_data()
    {
        QTest::addColumn<KeyKind>("kind");
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("signature_bytes");
        QTest::newRow("EC P-256") << KeyKind::EcP256 << "ecdsa-sha256" << 64;
        QTest::newRow("RSA-2048") << KeyKind::Rsa2048 << "rsa-sha256" << 256;
    }
    void signed_request_verifies()
    {
        QFETCH(KeyKind, kind);
        QFETCH(QString, method);
        QFETCH(int, signature_bytes);
        // The encrypted PEM key with its password, so signing is also tested after decryption.
        CertificateManager m(files(kind).cert_pem, files(kind).key_pem_encrypted,
                             QString::fromUtf8(files(kind).password));
        QVERIFY(m.load());
        const QByteArray xml = XAdESSigner(m).build_and_sign(CHALLENGE, NIP).toUtf8();

        // The signed form, unlike the unsigned request, starts with an XML declaration.
        QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"));
        QVERIFY(xml.contains("xmldsig-more#" + method.toLatin1() + "\""));
        // A P-256 signature value is raw r‖s, 64 bytes; an RSA-2048 one is 256 bytes.
        QCOMPARE(QByteArray::fromBase64(between(xml, "<ds:SignatureValue>", "</")).size(), signature_bytes);
        QString root;
        // The Signature element is appended as the last child of the root.
        QCOMPARE(root_children(xml, &root).last(), "{http://www.w3.org/2000/09/xmldsig#}Signature");

        const XadesVerdict ok = verify_xades_auth_request(xml, expectations());
        QVERIFY2(ok.ok, qPrintable(ok.reason));
        // The verdict also reports the NIP that the certificate grants.
        QCOMPARE(ok.nip, NIP);

        // One flipped byte in SignedInfo, in the signed document and in the signed properties.
        for (const QByteArray& anchor : {QByteArray("<ds:SignatureMethod"), QByteArray("<ds:DigestValue>"),
                                         QByteArray("</Challenge>"), QByteArray("<xades:SigningTime>")}) {
            QByteArray flipped = xml;
            // Flips the lowest bit of the byte three past each anchor. The anchors cover
            // SignedInfo, a reference digest, the signed document and the signed properties, so
            // each change must be refused.
            const qsizetype at = flipped.indexOf(anchor) + anchor.size() + 3;
            flipped[at] = char(flipped[at] ^ 0x01);
            const XadesVerdict refused = verify_xades_auth_request(flipped, expectations());
            QVERIFY2(!refused.ok, anchor.constData());
        }
    }

    // Refusals of the verifier the KSeF double relies on.
    void verifier_refuses_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("other challenge") << "challenge"
                                         << "unknown challenge";
        QTest::newRow("signing time 6 min early") << "early"
                                                  << "SigningTime";
        QTest::newRow("signing time 6 min late") << "late"
                                                 << "SigningTime";
        QTest::newRow("certificate of another CA") << "foreign"
                                                   << "does not chain";
        QTest::newRow("certificate of another NIP") << "nip"
                                                    << "does not grant NIP";
        QTest::newRow("extra element") << "extra"
                                       << "root children";
        QTest::newRow("DER signature value") << "der"
                                             << "signature";
    }
    void verifier_refuses()
    {
        QFETCH(QString, case_name);
        QFETCH(QString, reason);
        const ClientFiles& f = case_name == "foreign" ? _foreign : _ec;
        CertificateManager m(f.cert_pem, f.key_pem);
        QVERIFY(m.load());
        // 361 seconds is six minutes and one second before or after the current time.
        const int skew = case_name == "early" ? -361 : case_name == "late" ? 361 : 0;
        const XAdESSigner signer(m, [skew] { return QDateTime::currentDateTimeUtc().addSecs(skew); });
        // The request names a NIP that the certificate does not grant.
        const QString nip = case_name == "nip" ? QStringLiteral("7740001454") : NIP;
        QByteArray xml = signer.build_and_sign(CHALLENGE, nip).toUtf8();
        XadesExpectations e = expectations();
        if (case_name == "challenge")
            e.challenge = "20250514-CR-226FB7B000-3ACF9BE4C0-11";
        if (case_name == "extra")
            xml.replace("</SubjectIdentifierType>", "</SubjectIdentifierType><Extra/>");
        if (case_name == "der") {
            // The same signature in the DER form OpenSSL gives: XML-DSig wants r‖s.
            const QByteArray raw = QByteArray::fromBase64(between(xml, "<ds:SignatureValue>", "</"));
            ECDSA_SIG* sig = ECDSA_SIG_new();
            const auto* b = reinterpret_cast<const unsigned char*>(raw.constData());
            // The value is split 32/32 because the EC client's key is P-256.
            ECDSA_SIG_set0(sig, BN_bin2bn(b, 32, nullptr), BN_bin2bn(b + 32, 32, nullptr));
            unsigned char* der = nullptr;
            const int len = i2d_ECDSA_SIG(sig, &der);
            ECDSA_SIG_free(sig);
            // Only the base64 signature value is swapped; the rest of the signed XML is unchanged.
            xml.replace(raw.toBase64(), QByteArray(reinterpret_cast<const char*>(der), len).toBase64());
            OPENSSL_free(der);
        }
        const XadesVerdict v = verify_xades_auth_request(xml, e);
        QVERIFY(!v.ok);
        QVERIFY2(v.reason.contains(reason), qPrintable(v.reason));
    }

    // r and s are fixed-width: a value with a leading zero byte keeps its 32 bytes and still verifies.
    void ecdsa_value_is_padded()
    {
        CertificateManager m(_ec.cert_pem, _ec.key_pem);
        QVERIFY(m.load());
        const XAdESSigner signer(m);
        const QByteArray data = "canonical SignedInfo";
        bool short_r_seen = false;
        // Each signature has about a 1-in-256 chance of starting with a zero byte; missing it in
        // 20000 tries has a probability near e^-78. Every signature must be 64 bytes, and the
        // first one and the short-r one are verified.
        for (int i = 0; i < 20000 && !short_r_seen; ++i) {
            const QByteArray raw = signer.signproc(data, QStringLiteral("sha256"));
            QCOMPARE(raw.size(), 64);
            short_r_seen = raw.at(0) == 0;
            if (short_r_seen || i == 0)
                QVERIFY(ecdsa_raw_verifies(m.get_private_key(), data, raw));
        }
        QVERIFY(short_r_seen);
    }

    // The session signs on worker threads and the KSeF double verifies on its own: one manager, several
    // threads at once.
    void signs_and_verifies_on_several_threads()
    {
        CertificateManager m(_ec.cert_pem, _ec.key_pem);
        QVERIFY(m.load());
        const XAdESSigner signer(m);
        std::atomic<int> accepted{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            // All four threads share one manager, one signer and the counter by reference; only
            // the counter is atomic.
            threads.emplace_back(QThread::create([&] {
                for (int i = 0; i < 10; ++i)
                    if (verify_xades_auth_request(signer.build_and_sign(CHALLENGE, NIP).toUtf8(), expectations()).ok)
                        ++accepted;
            }));
            threads.back()->start();
        }
        for (auto& t : threads)
            QVERIFY(t->wait(60000));
        // Four threads times ten signatures, all of which must be accepted.
        QCOMPARE(accepted.load(), 40);
    }

    void unsupported_key_type()
    {
        // An Ed25519 key loads, but signing refuses it with its type in the message.
        const ClientFiles f = _pki.write_client(_pki.make_client({KeyKind::Ed25519}), QStringLiteral("ed"));
        CertificateManager m(f.cert_pem, f.key_pem);
        QVERIFY(m.load());
        QCOMPARE(error_of([&] { XAdESSigner(m).build_and_sign(CHALLENGE, NIP); }),
                 QStringLiteral("Unsupported key type: ED25519"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAuth)
#include "test_auth.moc"

#include "common/test_env.h"
#include "common/test_pki.h"
#include "ksef/auth.h"
#include "ksef/cert_generator.h"

#include <QtTest>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace mirelund;
using namespace mirelund::test;

namespace {

using ReqPtr = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>;

ReqPtr decode_csr(const QByteArray& der)
{
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    ReqPtr req(d2i_X509_REQ(nullptr, &in, long(der.size())), &X509_REQ_free);
    if (req && in != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        req.reset();
    return req;
}

// The subject as "short name=value/string type" per RDN, e.g. "C=PL/printable".
QStringList subject_of(const X509_REQ* req)
{
    QStringList out;
    const X509_NAME* name = X509_REQ_get_subject_name(req);
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (X509_NAME_ENTRY_set(entry) != i)
            out << QStringLiteral("(shared RDN)");
        char oid[64] = {};
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        const QString type = ASN1_STRING_type(value) == V_ASN1_PRINTABLESTRING ? QStringLiteral("printable")
                             : ASN1_STRING_type(value) == V_ASN1_UTF8STRING    ? QStringLiteral("utf8")
                                                                               : QStringLiteral("other");
        out << QStringLiteral("%1=%2/%3")
                   .arg(QLatin1String(oid),
                        QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                          ASN1_STRING_length(value)),
                        type);
    }
    return out;
}

Json all_eight()
{
    return Json{{"commonName", "Firma Łąka Certyfikat"},
                {"countryName", "PL"},
                {"givenName", "Żaneta"},
                {"surname", "Kowalska"},
                {"serialNumber", "TINPL-5260250274"},
                {"uniqueIdentifier", "d9d22724-4696-460c-9e5e-b9e3aafb0af3"},
                {"organizationName", "Firma Łąka Sp. z o.o."},
                {"organizationIdentifier", "VATPL-5260250274"}};
}

QFile::Permissions mode_of(const QString& path)
{
    return QFileInfo(path).permissions() &
           (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
            QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

} // namespace

class TestCertGenerator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void enrollment_data_from_answer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("fields"); // CN, C, GN, SN, serial, unique, O, organisation identifier
        const QStringList company = {"Firma", "PL", "", "", "", "u-1", "Firma Sp. z o.o.", "7762811692"};
        const QByteArray flat = R"({"commonName":"Firma","countryName":"PL","givenName":null,"surname":null,
            "uniqueIdentifier":"u-1","organizationName":"Firma Sp. z o.o.","organizationIdentifier":"7762811692"})";
        QTest::newRow("flat") << flat << company;
        QTest::newRow("wrapped") << R"({"enrollmentData":)" + flat + "}" << company;
        QTest::newRow("country absent") << QByteArray(R"({"commonName":"A"})")
                                        << QStringList{"A", "PL", "", "", "", "", "", ""};
        QTest::newRow("country null") << QByteArray(R"({"commonName":"A","countryName":null})")
                                      << QStringList{"A", "", "", "", "", "", "", ""};
        QTest::newRow("country empty") << QByteArray(R"({"commonName":"A","countryName":""})")
                                       << QStringList{"A", "", "", "", "", "", "", ""};
    }
    void enrollment_data_from_answer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, fields);
        const EnrollmentData d = EnrollmentData::from_api_response(Json::parse(answer.toStdString()));
        QCOMPARE((QStringList{d.common_name, d.country_name, d.given_name, d.surname, d.serial_number,
                              d.unique_identifier, d.organization_name, d.organization_identifier}),
                 fields);
    }

    // KSeF compares the request's subject with its enrolment data attribute by attribute, in order and
    // string type; anything else is refused with 25003.
    void csr_subject_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("subject");
        QTest::newRow("all eight") << QByteArray::fromStdString(all_eight().dump())
                                   << QStringList{"2.5.4.3=Firma Łąka Certyfikat/utf8",
                                                  "2.5.4.4=Kowalska/utf8",
                                                  "2.5.4.42=Żaneta/utf8",
                                                  "2.5.4.10=Firma Łąka Sp. z o.o./utf8",
                                                  "2.5.4.97=VATPL-5260250274/utf8",
                                                  "2.5.4.6=PL/printable",
                                                  "2.5.4.5=TINPL-5260250274/printable",
                                                  "2.5.4.45=d9d22724-4696-460c-9e5e-b9e3aafb0af3/utf8"};
        QTest::newRow("common name only")
            << QByteArray(R"({"commonName":"Jan"})") << QStringList{"2.5.4.3=Jan/utf8", "2.5.4.6=PL/printable"};
        QTest::newRow("country null") << QByteArray(R"({"commonName":"Jan","countryName":null})")
                                      << QStringList{"2.5.4.3=Jan/utf8"};
    }
    void csr_subject()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, subject);
        const PrivateKey key = generate_private_key();
        const QByteArray der =
            build_csr(key.get(), EnrollmentData::from_api_response(Json::parse(answer.toStdString())));
        const ReqPtr req = decode_csr(der);
        QVERIFY(req);
        QCOMPARE(subject_of(req.get()), subject);

        // Signed by the key itself with ECDSA over SHA-256; a P-256 public key; nothing else in it.
        EVP_PKEY* public_key = X509_REQ_get0_pubkey(req.get());
        QCOMPARE(X509_REQ_verify(req.get(), public_key), 1);
        QCOMPARE(EVP_PKEY_eq(public_key, key.get()), 1);
        char group[32] = {};
        size_t group_len = 0;
        QCOMPARE(EVP_PKEY_get_group_name(public_key, group, sizeof group, &group_len), 1);
        QCOMPARE(QByteArray(group), QByteArray("prime256v1"));
        QCOMPARE(X509_REQ_get_signature_nid(req.get()), NID_ecdsa_with_SHA256);
        QCOMPARE(X509_REQ_get_attr_count(req.get()), 0);
        QCOMPARE(X509_REQ_get_version(req.get()), 0L);

        const QString b64 = csr_to_base64(der);
        QVERIFY(!b64.contains(QLatin1Char('\n')));
        QCOMPARE(QByteArray::fromBase64(b64.toLatin1()), der);
    }

    void csr_refuses_what_cannot_be_encoded_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("three-letter country") << QByteArray(R"({"commonName":"A","countryName":"POL"})");
        QTest::newRow("serial outside PrintableString") << QByteArray(R"({"commonName":"A","serialNumber":"Ł-1"})");
    }
    void csr_refuses_what_cannot_be_encoded()
    {
        QFETCH(QByteArray, answer);
        const PrivateKey key = generate_private_key();
        QVERIFY_THROWS_EXCEPTION(CertGeneratorError, build_csr(key.get(), EnrollmentData::from_api_response(
                                                                              Json::parse(answer.toStdString()))));
    }

    void password_is_43_base64url_characters()
    {
        const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        const QString first = generate_password();
        QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
        QVERIFY(generate_password() != first);
    }

    // The key file is PBES2 with AES-256-CBC, owner-only, and gives back the same key with the password
    // and nothing without it.
    void key_file_is_encrypted_and_owner_only()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/new/folder/ksef_auth.key";
        const PrivateKey key = generate_private_key();
        const QString password = generate_password();
        save_private_key(key.get(), path, password);
        QCOMPARE(mode_of(path), QFile::ReadOwner | QFile::WriteOwner);

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray pem = f.readAll();
        QVERIFY(pem.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));

        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
        std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(
            PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr), &X509_SIG_free);
        QVERIFY(sig);
        const X509_ALGOR* alg = nullptr;
        X509_SIG_get0(sig.get(), &alg, nullptr);
        const ASN1_OBJECT* alg_oid = nullptr;
        const void* alg_param = nullptr;
        int param_type = 0;
        X509_ALGOR_get0(&alg_oid, &param_type, &alg_param, alg);
        QCOMPARE(OBJ_obj2nid(alg_oid), NID_pbes2);
        std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbes2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)),
            &PBE2PARAM_free);
        QVERIFY(pbes2);
        QCOMPARE(OBJ_obj2nid(pbes2->encryption->algorithm), NID_aes_256_cbc);

        // The program's own key reader takes it with the password.
        const TestPki pki;
        const X509Ptr cert = pki.issue_certificate(X509_get_subject_name(pki.ca().cert.get()), key.get(),
                                                   QByteArray("\x01", 1), QDateTime::currentDateTimeUtc());
        const QString cert_path = touch_file(dir.path() + "/ksef_auth.crt", TestIdentity{cert, key}.cert_pem());
        CertificateManager with_password(cert_path, path, password);
        QVERIFY(with_password.load());
        QCOMPARE(EVP_PKEY_eq(with_password.get_private_key(), key.get()), 1);
        CertificateManager without(cert_path, path);
        QVERIFY_THROWS_EXCEPTION(CertificateError, without.load());
        CertificateManager wrong(cert_path, path, password + "x");
        QVERIFY_THROWS_EXCEPTION(CertificateError, wrong.load());
    }

    void key_password_file_is_owner_only()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/hasło.txt";
        save_key_password(path, "secret-43");
        QCOMPARE(mode_of(path), QFile::ReadOwner | QFile::WriteOwner);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("secret-43"));
    }

    void file_names_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("stem");
        QTest::newRow("empty folder") << QStringList{} << "ksef_auth";
        QTest::newRow("certificate alone blocks") << QStringList{"ksef_auth.crt"} << "ksef_auth_2";
        QTest::newRow("key alone blocks") << QStringList{"ksef_auth.key"} << "ksef_auth_2";
        QTest::newRow("gap is reused") << QStringList{"ksef_auth.key", "ksef_auth.crt", "ksef_auth_3.key",
                                                      "ksef_auth_3.crt"}
                                       << "ksef_auth_2";
        QTest::newRow("next free") << QStringList{"ksef_auth.key", "ksef_auth_2.crt"} << "ksef_auth_3";
    }
    void file_names()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, stem);
        QTemporaryDir dir;
        for (const QString& name : existing)
            touch_file(dir.path() + "/" + name, "x");
        const auto [key, cert] = get_cert_file_paths(dir.path());
        QCOMPARE(key, QDir(dir.path()).filePath(stem + ".key"));
        QCOMPARE(cert, QDir(dir.path()).filePath(stem + ".crt"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), existing.size());
    }

    // The certificate comes as Base64 DER and is stored as PEM; its facts are read from PEM and DER alike.
    void certificate_saved_and_described()
    {
        const TestPki pki;
        const TestIdentity client = pki.make_client();
        const QDateTime from(QDate(2026, 3, 1), QTime(8, 5, 59), Qt::UTC);
        const X509Ptr cert = pki.issue_certificate(X509_get_subject_name(client.cert.get()), client.key.get(),
                                                   QByteArray("\x0a\x1b", 2), from);
        const TestIdentity enrolled{cert, client.key};
        QTemporaryDir dir;
        const QString pem_path = dir.path() + "/sub/ksef_auth.crt";
        save_certificate(QString::fromLatin1(enrolled.cert_der().toBase64()), pem_path);
        QFile f(pem_path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), enrolled.cert_pem());

        const QString der_path = touch_file(dir.path() + "/ksef_auth.der", enrolled.cert_der());
        for (const QString& path : {pem_path, der_path}) {
            const CertificateInfo info = parse_certificate_info(path);
            QCOMPARE(info.value("commonName"), QStringLiteral("Mirelund Test"));
            QCOMPARE(info.value("organizationIdentifier"), QStringLiteral("VATPL-5260250274"));
            QCOMPARE(info.value("serial_number"), QStringLiteral("A1B"));
            QCOMPARE(info.value("not_before"), QStringLiteral("2026-03-01 08:05"));
            QCOMPARE(info.value("not_after"), QStringLiteral("2028-03-01 08:05"));
            QCOMPARE(info.value("fingerprint_sha256"),
                     QString::fromLatin1(
                         QCryptographicHash::hash(enrolled.cert_der(), QCryptographicHash::Sha256).toHex().toUpper()));
        }
        QVERIFY_THROWS_EXCEPTION(CertGeneratorError, save_certificate("not base64!", dir.path() + "/bad.crt"));
        QVERIFY_THROWS_EXCEPTION(CertificateError, parse_certificate_info(touch_file(dir.path() + "/junk", "junk")));
    }

    void unsigned_request_text()
    {
        QCOMPARE(build_unsigned_auth_xml("20250625-CR-20F5EE4000-DA48AE4124-46", "5265877635"),
                 QStringLiteral("<?xml version='1.0' encoding='utf-8'?>\n"
                                "<AuthTokenRequest xmlns=\"http://ksef.mf.gov.pl/auth/token/2.0\" "
                                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
                                "<Challenge>20250625-CR-20F5EE4000-DA48AE4124-46</Challenge>"
                                "<ContextIdentifier><Nip>5265877635</Nip></ContextIdentifier>"
                                "<SubjectIdentifierType>certificateSubject</SubjectIdentifierType>"
                                "</AuthTokenRequest>"));
        try {
            build_unsigned_auth_xml("20250625-CR-20f5ee4000-DA48AE4124-46", "5265877635");
            QFAIL("a lower-case challenge was taken");
        } catch (const CertificateError& e) {
            QCOMPARE(e.text(), QStringLiteral("Invalid challenge format: 20250625-CR-20f5ee4000-DA48AE4124-46"));
        }
        try {
            build_unsigned_auth_xml("20250625-CR-20F5EE4000-DA48AE4124-46", "0265877635");
            QFAIL("a NIP starting with 0 was taken");
        } catch (const CertificateError& e) {
            QCOMPARE(e.text(), QStringLiteral("Invalid NIP format: 0265877635"));
        }
    }
};

QTEST_GUILESS_MAIN(TestCertGenerator)
#include "test_cert_generator.moc"

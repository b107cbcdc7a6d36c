// Enrolment against the KSeF double: the test signs the unsigned request with the program's own XAdES
// signer under a certificate the double trusts (standing for the government's e-signature page); the
// worker enrols, and the pair it stores authenticates a session afterwards.
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "ksef/auth.h"
#include "ksef/cert_enrollment.h"
#include "ksef/cert_generator.h"
#include "ksef/ksef_session.h"
#include "ksef_double_fixture.h"

#include <QMutex>
#include <QSignalSpy>
#include <QtTest>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <functional>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Tax ID the test PKI and seal are made for in initTestCase. OTHER_NIP is only used as a chosen
// tax ID that differs from the signed one.
const QString NIP = QStringLiteral("5260250274");
const QString OTHER_NIP = QStringLiteral("1234563218");
// Keys for the double's endpoints, written as "METHOD path", that script(), requests() and
// request_count() take. ENROLL_STATUS keeps its path placeholder rather than a concrete reference
// number.
const std::string XADES = "POST /auth/xades-signature";
const std::string REDEEM = "POST /auth/token/redeem";
const std::string DATA = "GET /certificates/enrollments/data";
const std::string ENROLL = "POST /certificates/enrollments";
const std::string ENROLL_STATUS = "GET /certificates/enrollments/{referenceNumber}";
const std::string RETRIEVE = "POST /certificates/retrieve";

// Gathered from the worker's signals by run(). steps holds each reported step, or -1 where the
// reported total was not 9, so a changed step count shows in every comparison.
struct Outcome
{
    QList<int> steps;
    QStringList progress;
    bool success = false;
    QString message;
    // Set only by the finished signal. failures checks that it is present exactly when the run
    // succeeded.
    std::optional<GeneratedCertFiles> files;
};

// Log lines of every thread, for the checks of what the log may hold.
QMutex log_mutex;
QStringList captured_log;
// The handler can be called from the enrolment worker's thread as well as the test thread, so
// every append goes through log_mutex.
void capture_log(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&log_mutex);
    captured_log << message;
}

// One subject entry: its NID, its raw bytes, and the ASN.1 string type it is encoded as, so a test
// can vary the encoding alone, as the CountryAsUtf8 case does.
struct Attribute
{
    int nid;
    QByteArray value;
    int type;
};

// A certification request built by hand, for the requests KSeF refuses.
QByteArray make_csr(EVP_PKEY* key, const std::vector<Attribute>& subject, const EVP_MD* md)
{
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), &X509_REQ_free);
    X509_NAME* name = X509_NAME_new();
    // Each entry is appended at the end (location -1, new set 0), so the vector's order is the
    // order of the subject in the request.
    for (const Attribute& a : subject)
        X509_NAME_add_entry_by_NID(name, a.nid, a.type, reinterpret_cast<const unsigned char*>(a.value.constData()),
                                   int(a.value.size()), -1, 0);
    // Version value 0 is the only version a PKCS#10 request defines.
    X509_REQ_set_version(req.get(), 0);
    X509_REQ_set_subject_name(req.get(), name);
    // X509_REQ_set_subject_name stores a copy, so the local name is freed straight after.
    X509_NAME_free(name);
    X509_REQ_set_pubkey(req.get(), key);
    X509_REQ_sign(req.get(), key, md);
    unsigned char* der = nullptr;
    // With der null, i2d_X509_REQ allocates the buffer itself; its bytes are copied into the
    // QByteArray before OPENSSL_free releases it.
    const int len = i2d_X509_REQ(req.get(), &der);
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return out;
}

// A scripted answer with only the body set and every other field left at its default.
ScriptedAnswer answer(const std::string& body)
{
    ScriptedAnswer a;
    a.body = body;
    return a;
}

int status_code_of(const Json& answer)
{
    return answer["status"]["code"].get<int>();
}

// Each value spoils an otherwise accepted request in exactly one way; csr_refusals_data pairs each
// with the code KSeF answers.
enum class Csr { NotDer, BadSignature, Rsa1024, P384, Sha224, Reordered, CountryAsUtf8, MissingAttribute, Extra };

// One scripted fault per failures row. UnknownEnvironment scripts nothing; instead the run is
// given the environment "nowe".
enum class Failure {
    SubmissionRefused,
    AuthenticationRefused,
    EnrollmentRejected,
    StatusWithoutCode,
    NoCertificates,
    RateLimited,
    EnrollmentTimeout,
    UnknownEnvironment
};

} // namespace

// Needed so QTest::addColumn and QFETCH can carry these enums as row data.
Q_DECLARE_METATYPE(Csr)
Q_DECLARE_METATYPE(Failure)

class TestCertEnrollment : public KSeFDoubleFixture
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _dir;

    // Points the client at the double, trusts the test CA, and uses the fixture's fake clock and
    // sleeper. Polls therefore cost no real time, and slept_ms() adds up every requested delay.
    KSeFClientOptions options()
    {
        KSeFClientOptions o;
        o.base_url = _double->base_url();
        o.ca_file = _pki->ca_file();
        o.sleeper = _time.sleeper();
        o.clock = _time.clock();
        return o;
    }

    // Lies inside the per-test temporary directory, so every test starts with no stored pairs.
    QString cert_folder() const { return _dir->path() + "/certyfikatyKSeF"; }

    // What the user brings back from the e-signature page: the unsigned request for a fresh challenge,
    // signed under the double's CA.
    QString signed_request(const QString& nip)
    {
        // The challenge comes from the double, so the signed request is bound to a challenge the
        // double issued. The signed file is written into the temporary directory.
        const QString challenge = json_text(client()->get_challenge()["challenge"]);
        return sign_auth_request(build_unsigned_auth_xml(challenge, nip), _dir->path() + "/KSeF_autoryzacja.xml");
    }

    // Runs one worker to its end and returns what its signals reported. The connections are
    // direct, so the lambdas run on the worker thread. Capturing locals by reference holds because
    // run does not return until the thread has ended.
    Outcome run(const QString& path, const QString& nip, const QString& environment = QStringLiteral("test"),
                const std::function<void(CertEnrollmentThread&, const QString&)>& on_progress = {})
    {
        CertEnrollmentThread thread(path, nip, environment, cert_folder(), options());
        Outcome out;
        connect(
            &thread, &CertEnrollmentThread::step_number, &thread,
            [&](int current, int total) { out.steps << (total == 9 ? current : -1); }, Qt::DirectConnection);
        connect(
            &thread, &CertEnrollmentThread::step_progress, &thread,
            [&](const QString& text) {
                out.progress << text;
                // Lets a test act in the middle of a run, as cancel_during_the_enrolment_poll
                // does.
                if (on_progress)
                    on_progress(thread, text);
            },
            Qt::DirectConnection);
        int results = 0;
        connect(
            &thread,
            qOverload<bool, const QString&, const std::optional<GeneratedCertFiles>&>(&CertEnrollmentThread::finished),
            &thread,
            [&](bool success, const QString& message, const std::optional<GeneratedCertFiles>& files) {
                ++results;
                out.success = success;
                out.message = message;
                out.files = files;
            },
            Qt::DirectConnection);
        thread.start();
        // Sixty seconds of real time; qFatal ends the whole test binary, not just the current
        // test.
        if (!thread.wait(60000))
            qFatal("enrolment worker did not end");
        // The worker must report exactly one result; zero or two is fatal.
        if (results != 1)
            qFatal("enrolment worker gave %d results", results);
        return out;
    }

    QString access_token()
    {
        // Authenticates with the seal made in initTestCase, so tests can call the enrolment
        // endpoints directly without the worker.
        auto manager = std::make_shared<CertificateManager>(_seal.cert_pem, _seal.key_pem);
        manager->load();
        KSeFSession session(client(), std::shared_ptr<const CertificateManager>(manager), NIP,
                            KSeFSessionTiming{_time.clock(), _time.sleeper()});
        if (!session.authenticate())
            qFatal("authentication failed: %s", qPrintable(session.last_error().value_or(QString())));
        return session.access_token();
    }

private Q_SLOTS:
    // The PKI and seal are made once for all tests. init gives each test a fresh double and
    // directory, and cleanup drops both.
    void initTestCase() { make_pki_with_seal(NIP); }
    void init()
    {
        start_double();
        _dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        _double.reset();
        _dir.reset();
    }

    void enrols_and_the_new_pair_authenticates()
    {
        const Outcome out = run(signed_request(NIP), NIP);
        QVERIFY2(out.success, qPrintable(out.message));
        QCOMPARE(out.message, QStringLiteral("Certyfikat wygenerowany pomyślnie!"));
        QCOMPARE(out.steps, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        QVERIFY(out.progress.contains(QStringLiteral("Oczekiwanie na certyfikat... (1/60)")));
        // One authentication poll after 2 s, two enrolment polls after 5 s each.
        QCOMPARE(_time.slept_ms(), 12000);

        const GeneratedCertFiles files = *out.files;
        // First enrolment into an empty folder gets the plain names ksef_auth.key and
        // ksef_auth.crt.
        QCOMPARE(files.key_path, QDir(cert_folder()).filePath("ksef_auth.key"));
        QCOMPARE(files.cert_path, QDir(cert_folder()).filePath("ksef_auth.crt"));
        // All nine owner, group and other bits. Masking with them and comparing to owner read and
        // write means no group or other bit, and no execute bit, is set on the key.
        const QFile::Permissions anyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                          QFile::ExeOther;
        QCOMPARE(QFileInfo(files.key_path).permissions() & anyone, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(files.password.size(), 43);
        QCOMPARE(files.common_name, QStringLiteral("Mirelund Test"));
        const auto issued = _double->issued_certificates();
        QCOMPARE(issued.size(), size_t(1));
        // The double's serial may carry leading zeros and the stored one does not, so they are
        // stripped first; "00A1" would compare as "A1".
        QString serial = QString::fromStdString(issued.begin()->first);
        while (serial.startsWith('0'))
            serial.remove(0, 1);
        QCOMPARE(files.serial_number, serial);
        // The expected fingerprint is the upper-case hex SHA-256 of the certificate bytes the
        // double issued.
        QCOMPARE(files.fingerprint_sha256,
                 QString::fromLatin1(
                     QCryptographicHash::hash(issued.begin()->second, QCryptographicHash::Sha256).toHex().toUpper()));

        // requests(ENROLL).at(0) is the body of this test's first enrolment, since the double is
        // new for each test.
        const Json enrolment = Json::parse(_double->requests(ENROLL).at(0).body);
        QCOMPARE(json_text(enrolment["certificateName"]), "Mirelund Auth " + NIP);
        QCOMPARE(json_text(enrolment["certificateType"]), QStringLiteral("Authentication"));

        // The stored pair signs in to the same KSeF.
        auto manager = std::make_shared<CertificateManager>(files.cert_path, files.key_path, files.password);
        QVERIFY(manager->load());
        KSeFSession session(client(), std::shared_ptr<const CertificateManager>(manager), NIP,
                            KSeFSessionTiming{_time.clock(), _time.sleeper()});
        QVERIFY2(session.authenticate(), qPrintable(session.last_error().value_or(QString())));
        QVERIFY(session.is_authenticated());

        // A second enrolment keeps the first pair and takes the next names.
        const Outcome again = run(signed_request(NIP), NIP);
        QVERIFY2(again.success, qPrintable(again.message));
        // The folder already holds ksef_auth.key, so the second pair takes the _2 names.
        QCOMPARE(again.files->key_path, QDir(cert_folder()).filePath("ksef_auth_2.key"));
    }

    // The signed request decides whose certificate KSeF issues: a different tax ID chosen in the window
    // is refused before anything is sent.
    void signed_tax_id_must_match_the_chosen_one()
    {
        const Outcome out = run(signed_request(NIP), OTHER_NIP);
        QVERIFY(!out.success);
        QCOMPARE(out.message, QStringLiteral("Podpisany wniosek dotyczy NIP 5260250274, a wybrany NIP to 1234563218. "
                                             "Podpisz wniosek dla NIP 1234563218 albo wybierz NIP 5260250274."));
        // The mismatch is caught at step 1, and no XAdES submission reaches the double.
        QCOMPARE(out.steps, QList<int>{1});
        QCOMPARE(_double->request_count(XADES), 0);
        // Either the folder was never made or nothing was left in it.
        QVERIFY(!QFileInfo::exists(cert_folder()) || QDir(cert_folder()).isEmpty());

        // Without a chosen tax ID the signed one names the certificate.
        const Outcome named = run(signed_request(NIP), QString());
        // The first run never reached enrolment, so at(0) is this run's request.
        QVERIFY2(named.success, qPrintable(named.message));
        QCOMPARE(json_text(Json::parse(_double->requests(ENROLL).at(0).body)["certificateName"]),
                 "Mirelund Auth " + NIP);
    }

    void csr_refusals_data()
    {
        QTest::addColumn<Csr>("csr");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Three texts are shared by several rows: format and signature faults (25004), key faults
        // (25010), and subject faults (25003).
        const QString format = QStringLiteral("Niepoprawny format CSR lub niepoprawny podpis CSR (kod: 25004)");
        const QString key = QStringLiteral("Nieprawidłowy typ lub długość klucza (kod: 25010)");
        const QString subject =
            QStringLiteral("Dane w CSR nie zgadzają się z danymi w wektorze uwierzytelniającym (kod: 25003)");
        QTest::newRow("not DER") << Csr::NotDer << 25004 << format;
        QTest::newRow("signature broken") << Csr::BadSignature << 25004 << format;
        QTest::newRow("RSA-1024 key") << Csr::Rsa1024 << 25010 << key;
        QTest::newRow("P-384 key") << Csr::P384 << 25010 << key;
        QTest::newRow("ECDSA with SHA-224")
            << Csr::Sha224 << 25011 << QStringLiteral("Nieprawidłowy algorytm podpisu CSR (kod: 25011)");
        QTest::newRow("subject reordered") << Csr::Reordered << 25003 << subject;
        QTest::newRow("country as UTF8String") << Csr::CountryAsUtf8 << 25003 << subject;
        QTest::newRow("attribute missing") << Csr::MissingAttribute << 25003 << subject;
        QTest::newRow("attribute added") << Csr::Extra << 25003 << subject;
    }
    // Talks to the double through the client directly, bypassing the worker, so malformed requests
    // reach the endpoint unchanged.
    void csr_refusals()
    {
        QFETCH(Csr, csr);
        QFETCH(int, code);
        QFETCH(QString, text);
        const QString token = access_token();
        const std::unique_ptr<KSeFClient> ksef = client();
        // Enrolment data from the double fill the hand-made subject. The organisation identifier
        // is "VATPL-" followed by the tax ID.
        const EnrollmentData data = EnrollmentData::from_api_response(ksef->get_enrollment_data(token));
        QCOMPARE(data.organization_identifier, "VATPL-" + NIP);

        const PrivateKey ec = generate_private_key();
        const QByteArray utf8_cn = data.common_name.toUtf8();
        // Order is CN, O, organizationIdentifier, C, x500UniqueIdentifier. All entries are
        // UTF8String except the country, which is PrintableString. The switch below indexes into
        // this order.
        std::vector<Attribute> subject = {
            {NID_commonName, utf8_cn, V_ASN1_UTF8STRING},
            {NID_organizationName, data.organization_name.toUtf8(), V_ASN1_UTF8STRING},
            {NID_organizationIdentifier, data.organization_identifier.toUtf8(), V_ASN1_UTF8STRING},
            {NID_countryName, "PL", V_ASN1_PRINTABLESTRING},
            {NID_x500UniqueIdentifier, data.unique_identifier.toUtf8(), V_ASN1_UTF8STRING}};
        // The hand-made subject itself is what KSeF wants: unchanged, it is taken.
        const QByteArray good = make_csr(ec.get(), subject, EVP_sha256());
        // Submitting the untouched request first shows it is accepted, so each refusal below comes
        // from the single change alone.
        QVERIFY(!json_text(ksef->submit_enrollment(token, "Test " + NIP, "Authentication",
                                                   csr_to_base64(good))["referenceNumber"])
                     .isEmpty());
        QByteArray der;
        switch (csr) {
        case Csr::NotDer:
            der = "not a certification request";
            break;
        case Csr::BadSignature:
            der = build_csr(ec.get(), data);
            // Flips the lowest bit of the third-last byte. That byte lies in the trailing
            // signature value, so the request still parses but the signature no longer verifies.
            der[der.size() - 3] = char(der[der.size() - 3] ^ 0x01);
            break;
        case Csr::Rsa1024:
            // The temporary PkeyPtr frees the RSA key at the end of the full expression, after
            // make_csr has used it.
            der = make_csr(PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024)), PkeyFree{}).get(), subject,
                           EVP_sha256());
            break;
        case Csr::P384:
            der = make_csr(PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"), PkeyFree{}).get(), subject,
                           EVP_sha256());
            break;
        case Csr::Sha224:
            der = make_csr(ec.get(), subject, EVP_sha224());
            break;
        case Csr::Reordered:
            // Swaps O and organizationIdentifier, leaving the values themselves unchanged.
            std::swap(subject[1], subject[2]);
            der = make_csr(ec.get(), subject, EVP_sha256());
            break;
        case Csr::CountryAsUtf8:
            // Index 3 is the country; only its string type changes.
            subject[3].type = V_ASN1_UTF8STRING;
            der = make_csr(ec.get(), subject, EVP_sha256());
            break;
        case Csr::MissingAttribute:
            // Drops the last entry, x500UniqueIdentifier.
            subject.pop_back();
            der = make_csr(ec.get(), subject, EVP_sha256());
            break;
        case Csr::Extra:
            subject.push_back({NID_localityName, "Warszawa", V_ASN1_UTF8STRING});
            der = make_csr(ec.get(), subject, EVP_sha256());
            break;
        }
        try {
            ksef->submit_enrollment(token, "Test " + NIP, "Authentication", csr_to_base64(der));
            QFAIL("the request was taken");
        } catch (const KSeFAPIError& e) {
            // A refused request must throw KSeFAPIError carrying HTTP 400, the row's code and its
            // exact text.
            QCOMPARE(e.error_code(), std::optional<int>(code));
            QCOMPARE(e.status_code(), std::optional<int>(400));
            QCOMPARE(e.text(), text);
        }
    }

    // A subject may file so many requests and hold so many certificates; the limits endpoint says what
    // is left.
    void limits_data()
    {
        // One allowance in each row is 1, so the single enrolment below uses it up.
        QTest::addColumn<int>("enrollments");
        QTest::addColumn<int>("certificates");
        QTest::addColumn<int>("code");
        QTest::newRow("requests used up") << 1 << 5 << 25006;
        QTest::newRow("certificates held") << 5 << 1 << 25007;
    }
    void limits()
    {
        QFETCH(int, enrollments);
        QFETCH(int, certificates);
        QFETCH(int, code);
        // Limits are set before authentication and before any request is filed.
        _double->set_certificate_limits(enrollments, certificates);
        const QString token = access_token();
        const std::unique_ptr<KSeFClient> ksef = client();
        const EnrollmentData data = EnrollmentData::from_api_response(ksef->get_enrollment_data(token));
        auto submit = [&] {
            const PrivateKey key = generate_private_key();
            return json_text(ksef->submit_enrollment(token, "Test " + NIP, "Authentication",
                                                     csr_to_base64(build_csr(key.get(), data)))["referenceNumber"]);
        };
        const QString reference = submit();
        // The double answers 100 to the first status check and 200 to the second, so by then a
        // certificate is issued and counted.
        QCOMPARE(status_code_of(ksef->check_enrollment_status(token, reference)), 100);
        QCOMPARE(status_code_of(ksef->check_enrollment_status(token, reference)), 200);

        const Json limits = ksef->_get(ksef->base_url() + "/certificates/limits", token);
        // Traced for "requests used up": enrolments remaining 1-1=0 and certificates 5-1=4, so
        // canRequest is false and the next submission fails with 25006.
        QCOMPARE(limits["canRequest"].get<bool>(), false);
        QCOMPARE(limits["enrollment"]["remaining"].get<int>(), enrollments - 1);
        QCOMPARE(limits["certificate"]["remaining"].get<int>(), certificates - 1);
        try {
            submit();
            QFAIL("a request past the limit was taken");
        } catch (const KSeFAPIError& e) {
            QCOMPARE(e.error_code(), std::optional<int>(code));
        }
    }

    // Per row: expected success, message, last step reported, and whether ksef_auth.key remains.
    // Rows ending at step 5 or earlier leave no key; rows ending at step 8 or 9 leave it.
    void failures_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("last_step");
        QTest::addColumn<bool>("key_left");
        QTest::newRow("request refused at submission")
            << Failure::SubmissionRefused << false << "Błąd API KSeF: Nieprawidłowe wyzwanie autoryzacyjne (kod: 21111)"
            << 2 << false;
        QTest::newRow("authentication refused")
            << Failure::AuthenticationRefused << false
            << "Błąd API KSeF: Uwierzytelnianie zakończone niepowodzeniem. Nieważny certyfikat.; Spróbuj ponownie." << 3
            << false;
        QTest::newRow("enrolment rejected")
            << Failure::EnrollmentRejected << false
            << "Wniosek odrzucony: Operacja została anulowana przez system. Przetwarzanie zostało przerwane; Spróbuj "
               "ponownie"
            << 8 << true;
        QTest::newRow("status without code keeps polling")
            << Failure::StatusWithoutCode << true << "Certyfikat wygenerowany pomyślnie!" << 9 << true;
        QTest::newRow("no certificates") << Failure::NoCertificates << false << "Brak certyfikatów w odpowiedzi" << 9
                                         << true;
        QTest::newRow("rate limited") << Failure::RateLimited << false
                                      << "Błąd API KSeF: Rate limit exceeded, retry after 60s" << 5 << false;
        QTest::newRow("enrolment never ends")
            << Failure::EnrollmentTimeout << false << "Timeout generowania certyfikatu — spróbuj sprawdzić później" << 8
            << true;
        QTest::newRow("unknown environment") << Failure::UnknownEnvironment << false
                                             << "Błąd: Unknown environment: nowe. Use: prod, demo, test" << 2 << false;
    }
    void failures()
    {
        QFETCH(Failure, failure);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(int, last_step);
        QFETCH(bool, key_left);
        // Signed before scripting, so the challenge fetch is not affected by the faults below.
        const QString path = signed_request(NIP);
        switch (failure) {
        case Failure::SubmissionRefused:
            _double->script(XADES, ScriptedAnswer::ksef_error(400, 21111, "Nieprawidłowe wyzwanie autoryzacyjne."));
            break;
        case Failure::AuthenticationRefused:
            _double->script_auth_status(
                {{100, "Uwierzytelnianie w toku", {}},
                 {400, "Uwierzytelnianie zakończone niepowodzeniem", {"Nieważny certyfikat.", "Spróbuj ponownie."}}});
            break;
        case Failure::EnrollmentRejected:
            _double->script_enrollment_status({{550,
                                                "Operacja została anulowana przez system",
                                                {"Przetwarzanie zostało przerwane", "Spróbuj ponownie"}}});
            break;
        case Failure::StatusWithoutCode:
            // A status answer with no status object; the row expects the worker to poll again and
            // succeed.
            _double->script(ENROLL_STATUS, answer(R"({"requestDate":"2026-01-01T00:00:00+00:00"})"));
            break;
        case Failure::NoCertificates:
            _double->script(RETRIEVE, answer(R"({"certificates":[]})"));
            break;
        case Failure::RateLimited:
            // The enrolment data endpoint answers rate-limited, which ends the run at step 5
            // before any key is written.
            _double->script(DATA, ScriptedAnswer::rate_limited());
            break;
        case Failure::EnrollmentTimeout:
            // The status stays at 100 on every poll, so the worker exhausts its 60 enrolment
            // polls.
            _double->script_enrollment_status({{100, "Wniosek przyjęty do realizacji", {}}});
            break;
        case Failure::UnknownEnvironment:
            break;
        }
        // Only the UnknownEnvironment row passes an environment the worker refuses; it fails at
        // step 2.
        const Outcome out = run(path, NIP, failure == Failure::UnknownEnvironment ? "nowe" : "test");
        QCOMPARE(out.success, success);
        QCOMPARE(out.message, message);
        QCOMPARE(out.steps.last(), last_step);
        QCOMPARE(QFileInfo::exists(QDir(cert_folder()).filePath("ksef_auth.key")), key_left);
        QCOMPARE(out.files.has_value(), success);
        if (failure == Failure::AuthenticationRefused) {
            QVERIFY(out.progress.contains(QStringLiteral("Oczekiwanie na autoryzację... (1/30)")));
            // A failed authentication never redeems a token.
            QCOMPARE(_double->request_count(REDEEM), 0);
        }
        if (failure == Failure::StatusWithoutCode)
            QVERIFY(out.progress.contains(QStringLiteral("Oczekiwanie na certyfikat... (2/60)")));
        if (failure == Failure::EnrollmentTimeout) {
            QCOMPARE(_double->request_count(ENROLL_STATUS), 60);
            // One 2000 ms authentication wait plus 60 enrolment waits of 5000 ms each: 302000 ms.
            QCOMPARE(_time.slept_ms(), 2000 + 60 * 5000);
        }
    }

    // A cancel is noticed at the next poll; the key stays and its names are taken.
    void cancel_during_the_enrolment_poll()
    {
        // Status stays at 100 so the worker would keep polling until cancelled.
        _double->script_enrollment_status({{100, "Wniosek przyjęty do realizacji", {}}});
        const Outcome out =
            run(signed_request(NIP), NIP, "test", [](CertEnrollmentThread& thread, const QString& text) {
                // Cancels while the second poll is being announced; the count of 2 below shows
                // that poll still goes out and no third one follows.
                if (text.startsWith(QStringLiteral("Oczekiwanie na certyfikat... (2/")))
                    thread.cancel();
            });
        QVERIFY(!out.success);
        QCOMPARE(out.message, QStringLiteral("Anulowano"));
        QCOMPARE(_double->request_count(ENROLL_STATUS), 2);
        QVERIFY(QFileInfo::exists(QDir(cert_folder()).filePath("ksef_auth.key")));
        // The kept key occupies the plain names, so the next free pair is ksef_auth_2.
        QCOMPARE(get_cert_file_paths(cert_folder()).first, QDir(cert_folder()).filePath("ksef_auth_2.key"));
    }

    // A person's enrolment data carry the PESEL; the log must not.
    void pesel_is_masked_in_the_log()
    {
        // Data for a person rather than an organisation: organisation fields are null and the
        // serial number holds the PNOPL-prefixed identifier.
        _double->set_enrollment_data(Json{{"commonName", "Jan Kowalski"},
                                          {"countryName", "PL"},
                                          {"givenName", "Jan"},
                                          {"surname", "Kowalski"},
                                          {"serialNumber", "PNOPL-80010112345"},
                                          {"uniqueIdentifier", nullptr},
                                          {"organizationName", nullptr},
                                          {"organizationIdentifier", nullptr}});
        {
            QMutexLocker lock(&log_mutex);
            captured_log.clear();
        }
        // The handler is installed only around the run and restored straight after; the worker's
        // lines arrive through capture_log under the mutex.
        const QtMessageHandler previous = qInstallMessageHandler(&capture_log);
        const Outcome out = run(signed_request(NIP), NIP);
        qInstallMessageHandler(previous);
        QVERIFY2(out.success, qPrintable(out.message));
        QMutexLocker lock(&log_mutex);
        const QString log = captured_log.join('\n');
        // All eleven digits after "PNOPL-" become stars, and the digits themselves appear nowhere
        // in the log.
        QVERIFY2(log.contains(QStringLiteral("serialNumber=PNOPL-***********")), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("80010112345")));
        // Direct check of mask_pesel: only the digits after "PNOPL-" are masked, and the 10-digit
        // tax ID and the 12-digit number stay as they are.
        QCOMPARE(mask_pesel(QStringLiteral("PNOPL-80010112345, NIP 5260250274, 123456789012")),
                 QStringLiteral("PNOPL-***********, NIP 5260250274, 123456789012"));
    }
};

// Builds a test main without a GUI application; the direct connections in run need no event loop.
QTEST_GUILESS_MAIN(TestCertEnrollment)
#include "test_cert_enrollment.moc"

#include "common/ksef_double.h"
#include "common/test_pki.h"
#include "ksef/cert_test_thread.h"
#include "ksef_double_fixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {

const QString NIP = QStringLiteral("5260250274");
const std::string CHALLENGE = "POST /auth/challenge";

// What a test run is given, by the name of its row.
enum class Setup {
    Rsa,
    Ec,
    NoCommonName,
    Expired,
    NotYetValid,
    WrongPassword,
    OtherKey,
    OtherCa,
    OtherNip,
    StatusRefused,
    RateLimited,
    Unreachable,
    UnknownEnvironment
};

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestCertTestThread : public KSeFDoubleFixture
{
    Q_OBJECT
    std::unique_ptr<TestPki> _other_ca;
    std::map<QString, ClientFiles> _files;

    ClientFiles write(const TestPki& pki, const QString& name, ClientOptions options)
    {
        return pki.write_client(pki.make_client(options), name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _pki = std::make_unique<TestPki>();
        _other_ca = std::make_unique<TestPki>(QStringLiteral("Other CA"));
        _files["rsa"] = write(*_pki, "rsa", ClientOptions(KeyKind::Rsa2048, NIP));
        _files["ec"] = write(*_pki, "ec", ClientOptions(KeyKind::EcP256, NIP));
        ClientOptions no_cn(KeyKind::EcP256, NIP, NipIn::SerialNumber);
        no_cn.common_name.clear();
        _files["no_cn"] = write(*_pki, "no_cn", no_cn);
        ClientOptions expired(KeyKind::EcP256, NIP);
        expired.not_before = QDateTime::currentDateTimeUtc().addDays(-400);
        expired.not_after = QDateTime::currentDateTimeUtc().addDays(-1);
        _files["expired"] = write(*_pki, "expired", expired);
        ClientOptions future(KeyKind::EcP256, NIP);
        future.not_before = QDateTime::currentDateTimeUtc().addDays(2);
        future.not_after = QDateTime::currentDateTimeUtc().addDays(400);
        _files["future"] = write(*_pki, "future", future);
        _files["other_ca"] = write(*_other_ca, "stranger", ClientOptions(KeyKind::EcP256, NIP));
        _files["other_nip"] = write(*_pki, "other_nip", ClientOptions(KeyKind::EcP256, QStringLiteral("1234563218")));
    }
    void init() { start_double(); }
    void cleanup() { _double.reset(); }

    void reports_the_outcome_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("prefix_only"); // the detail ends in text of the TLS library or the double
        QTest::addColumn<int>("challenges");
        QTest::newRow("RSA") << Setup::Rsa << true << "Połączono jako: Mirelund Test" << false << 1;
        QTest::newRow("EC, encrypted key") << Setup::Ec << true << "Połączono jako: Mirelund Test" << false << 1;
        QTest::newRow("no common name") << Setup::NoCommonName << true << "Połączono jako: unknown" << false << 1;
        QTest::newRow("expired") << Setup::Expired << false << "Certyfikat wygasł lub jeszcze nie jest ważny" << false
                                 << 0;
        QTest::newRow("not yet valid") << Setup::NotYetValid << false << "Certyfikat wygasł lub jeszcze nie jest ważny"
                                       << false << 0;
        QTest::newRow("wrong password") << Setup::WrongPassword << false << "Cannot parse private key (PEM/DER)" << true
                                        << 0;
        QTest::newRow("key of another certificate")
            << Setup::OtherKey << false << "Private key does not match certificate" << false << 0;
        QTest::newRow("certificate of an unknown CA")
            << Setup::OtherCa << false << "Nieprawidłowy certyfikat (kod: 21115)" << true << 1;
        QTest::newRow("certificate for another NIP")
            << Setup::OtherNip << false << "Nieprawidłowy certyfikat (kod: 21115)" << true << 1;
        QTest::newRow("authentication refused")
            << Setup::StatusRefused << false << "Uwierzytelnianie zakończone niepowodzeniem. Nieważny certyfikat."
            << false << 1;
        QTest::newRow("rate limited") << Setup::RateLimited << false << "Rate limit — odczekaj 60s" << false << 1;
        QTest::newRow("KSeF unreachable") << Setup::Unreachable << false << "Błąd połączenia: " << true << 0;
        QTest::newRow("unknown environment")
            << Setup::UnknownEnvironment << false << "Unknown environment: nowe. Use: prod, demo, test" << false << 0;
    }
    void reports_the_outcome()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, success);
        QFETCH(QString, detail);
        QFETCH(bool, prefix_only);
        QFETCH(int, challenges);

        const std::map<Setup, QString> identity = {{Setup::Rsa, "rsa"},          {Setup::NoCommonName, "no_cn"},
                                                   {Setup::Expired, "expired"},  {Setup::NotYetValid, "future"},
                                                   {Setup::OtherCa, "other_ca"}, {Setup::OtherNip, "other_nip"}};
        const ClientFiles& files = _files[identity.count(setup) ? identity.at(setup) : QStringLiteral("ec")];
        QString key = files.key_pem;
        QString password;
        if (setup == Setup::Ec || setup == Setup::WrongPassword) {
            key = files.key_pem_encrypted;
            password = setup == Setup::Ec ? QString::fromUtf8(files.password) : QStringLiteral("złe");
        }
        if (setup == Setup::OtherKey)
            key = _files["rsa"].key_pem;
        if (setup == Setup::StatusRefused)
            _double->script_auth_status(
                {{400, "Uwierzytelnianie zakończone niepowodzeniem", {"Nieważny certyfikat."}}});
        if (setup == Setup::RateLimited)
            _double->script(CHALLENGE, ScriptedAnswer::rate_limited());

        KSeFClientOptions options;
        options.base_url = setup == Setup::Unreachable
                               ? QStringLiteral("https://127.0.0.1:%1/v2").arg(KSeFDouble::closed_port())
                               : _double->base_url();
        options.ca_file = _pki->ca_file();
        options.sleeper = _time.sleeper();
        options.clock = _time.clock();
        const QString environment =
            setup == Setup::UnknownEnvironment ? QStringLiteral("nowe") : QStringLiteral("test");
        CertTestThread thread(files.cert_pem, key, password, NIP, environment, options,
                              KSeFSessionTiming{_time.clock(), _time.sleeper()});
        QSignalSpy steps(&thread, &CertTestThread::step_progress);
        QSignalSpy result(&thread, qOverload<bool, const QString&>(&CertTestThread::finished));
        thread.start();
        QVERIFY(thread.wait(20000));

        QCOMPARE(result.count(), 1);
        QCOMPARE(result.at(0).at(0).toBool(), success);
        const QString got = result.at(0).at(1).toString();
        QVERIFY2(prefix_only ? got.startsWith(detail) : got == detail, qPrintable(got));
        QCOMPARE(_double->request_count(CHALLENGE), challenges);
        QCOMPARE(steps.at(0).at(0).toString(), QStringLiteral("Ładowanie certyfikatu..."));
        if (success) {
            QCOMPARE(steps.count(), 4);
            QCOMPARE(steps.at(3).at(0).toString(), QStringLiteral("Rozłączanie..."));
        }
    }
};

QTEST_GUILESS_MAIN(TestCertTestThread)
#include "test_cert_test_thread.moc"

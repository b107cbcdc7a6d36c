#include "common/test_env.h"
#include "ksef/cert_password.h"
#include "security/secret_cipher.h"
#include "utils/config_manager.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

class TestCertPassword : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void round_trip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("read_back");
        QTest::newRow("plain") << "zażółć-hasło"
                               << "zażółć-hasło";
        QTest::newRow("blanks around") << "  tajne  "
                                       << "tajne";
        QTest::newRow("key without password") << ""
                                              << "";
    }
    void round_trip()
    {
        QFETCH(QString, password);
        QFETCH(QString, read_back);
        TempAppEnv env;
        ConfigManager config;
        const QString cert = env.path("certs/ksef.crt");
        config.set(setting_key::ksef_cert_path, cert);
        QCOMPARE(save_cert_password(config, cert, password), QString());
        QCOMPARE(load_cert_password(config), std::optional<QString>(read_back));

        const QString file = cert_password_file(config);
        QCOMPARE(QFileInfo(file).fileName(), QStringLiteral(".cert_password"));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile(file).permissions() & others, QFile::Permissions());
        QVERIFY(QFile(file).permissions() & QFile::ReadOwner);
        // The file holds the token alone, and no clear text.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(!bytes.contains("cert_password"));
        const Json plain = security::decrypt(bytes, security::cert_password_key_text(cert));
        QCOMPARE(plain["version"], Json(1));
    }

    void saving_replaces_a_stale_password()
    {
        TempAppEnv env;
        ConfigManager config;
        const QString cert = env.path("a.crt");
        config.set(setting_key::ksef_cert_path, cert);
        QCOMPARE(save_cert_password(config, cert, "stare"), QString());
        QCOMPARE(save_cert_password(config, cert, ""), QString());
        QCOMPARE(load_cert_password(config), std::optional<QString>(QString()));
    }

    void reads_only_for_the_path_it_was_written_for_data()
    {
        QTest::addColumn<QString>("configured"); // relative to the temporary root; "" for none
        QTest::newRow("moved certificate") << "b.crt";
        QTest::newRow("other letter case") << "A.CRT";
        QTest::newRow("other separators") << "./a.crt";
        QTest::newRow("no certificate path") << "";
    }
    void reads_only_for_the_path_it_was_written_for()
    {
        QFETCH(QString, configured);
        TempAppEnv env;
        ConfigManager config;
        QCOMPARE(save_cert_password(config, env.path("a.crt"), "hasło"), QString());
        config.set(setting_key::ksef_cert_path, configured.isEmpty() ? QString() : env.path(configured));
        QCOMPARE(load_cert_password(config), std::nullopt);
    }

    void no_file_or_damaged_file_gives_nothing()
    {
        TempAppEnv env;
        ConfigManager config;
        config.set(setting_key::ksef_cert_path, env.path("a.crt"));
        QCOMPARE(load_cert_password(config), std::nullopt);
        QFile f(cert_password_file(config));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a token");
        f.close();
        QCOMPARE(load_cert_password(config), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestCertPassword)
#include "test_cert_password.moc"

/*
 * Checks the machine-bound SMTP password cipher. encrypt_smtp_password and decrypt_smtp_password
 * must round-trip on the same machine, and decryption must give an empty string for anything it
 * cannot read. Each test function runs inside its own TempMachineEnv, which init creates and
 * cleanup destroys, so a machine switch made in one test cannot carry over into the next.
 */
#include "common/machine_env.h"
#include "mail/smtp_password_cipher.h"

#include <QtTest>

using namespace mirelund;

class TestSmtpPasswordCipher : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempMachineEnv> _env;

private Q_SLOTS:
    // Qt Test calls init before every test function and cleanup after it, including between data
    // rows.
    void init() { _env = std::make_unique<test::TempMachineEnv>(); }
    void cleanup() { _env.reset(); }

    // The password comes back unchanged on this machine; each encryption is a new token, and neither
    // holds the password.
    void round_trip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << "s3cret!";
        QTest::newRow("polish") << "zażółć gęślą jaźń";
        // A 300-character password, so a long plaintext is covered as well as short ones.
        QTest::newRow("long") << QString(300, 'x');
    }
    void round_trip()
    {
        QFETCH(QString, password);
        const QString first = encrypt_smtp_password(password);
        const QString second = encrypt_smtp_password(password);
        QVERIFY(!first.isEmpty());
        // Two encryptions of the same password must differ, so each token carries fresh randomness
        // rather than being a fixed function of the password.
        QVERIFY(first != second);
        // The plaintext must not appear anywhere inside the token.
        QVERIFY(!first.contains(password));
        QCOMPARE(decrypt_smtp_password(first), password);
        QCOMPARE(decrypt_smtp_password(second), password);
    }

    // Anything this machine did not make reads as the empty password.
    void foreign_tokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << "";
        QTest::newRow("plain text") << "s3cret!";
        // A string that only looks like a token must read as empty too, not raise or return
        // partial text.
        QTest::newRow("damaged") << "gAAAAABdamaged";
    }
    void foreign_tokens()
    {
        QFETCH(QString, token);
        QCOMPARE(decrypt_smtp_password(token), QString());
    }

    void token_of_another_machine()
    {
        // A token made while the other machine is current decrypts then, but not after switching
        // back, which shows that the key depends on the machine.
        _env->use_other_machine();
        const QString token = encrypt_smtp_password("s3cret!");
        QCOMPARE(decrypt_smtp_password(token), QStringLiteral("s3cret!"));
        _env->use_this_machine();
        QCOMPARE(decrypt_smtp_password(token), QString());
    }
};

QTEST_GUILESS_MAIN(TestSmtpPasswordCipher)
#include "test_smtp_password_cipher.moc"

/*
 * Checks the password and recovery-code helpers. hash_password turns a password and a salt into a
 * pair of hex texts (hash, salt), and verify_password recomputes the hash from the stored salt and
 * compares it as text. Rows with a fixed salt pin exact values, a fresh-salt test shows that two
 * calls differ yet each verifies, and data-driven rows list inputs that verify_password must
 * refuse. Recovery codes are checked for shape, for being distinct across many draws, and for
 * which typed forms verify_recovery_code accepts against a stored SHA-256 hex.
 */
#include "security/app_password.h"

#include <QtTest>
#include <set>

using namespace mirelund::security;

namespace {

// Salt 00 01 .. 1f; the hashes were worked out independently with Python's hashlib.pbkdf2_hmac.
QByteArray counting_salt()
{
    QByteArray salt;
    // Thirty-two bytes give 64 hex digits, which must equal COUNTING_SALT_HEX below.
    for (int i = 0; i < 32; ++i)
        salt.append(char(i));
    return salt;
}
const QString COUNTING_SALT_HEX = QStringLiteral("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

} // namespace

class TestAppPassword : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void known_hashes_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("hash");
        QTest::newRow("ascii") << "haslo"
                               << "32e709906863a14376460fd7b5d840ee82cc837e6118d94433931eab35c20aa3";
        // Polish letters go in as UTF-8, two bytes each.
        QTest::newRow("polish") << "zażółć"
                                << "74fbd6d1958d062df287b5e3e95682e519293406f70fe5d8eda86667e94f9fcc";
    }
    void known_hashes()
    {
        QFETCH(QString, password);
        QFETCH(QString, hash);
        // Passing the salt in makes the result fixed, and the returned salt comes back as the
        // lower-case hex of those bytes.
        const auto [computed, salt] = hash_password(password, counting_salt());
        QCOMPARE(computed, hash);
        QCOMPARE(salt, COUNTING_SALT_HEX);
        QVERIFY(verify_password(password, hash, COUNTING_SALT_HEX));
        // The salt may be stored in upper case; the hash may not, the comparison being of texts.
        QVERIFY(verify_password(password, hash, COUNTING_SALT_HEX.toUpper()));
        QVERIFY(!verify_password(password, hash.toUpper(), COUNTING_SALT_HEX));
    }

    void fresh_salts_and_round_trip()
    {
        const auto [hash1, salt1] = hash_password("tajne");
        const auto [hash2, salt2] = hash_password("tajne");
        // A fresh salt is 64 hex digits, so 32 random bytes, and the hash has the same length.
        QCOMPARE(salt1.size(), 64);
        QCOMPARE(hash1.size(), 64);
        QVERIFY(salt1 != salt2);
        QVERIFY(hash1 != hash2);
        // Feeding the decoded first salt back reproduces the first hash, so the random salt is the
        // only thing that made the two hashes differ.
        QCOMPARE(hash_password("tajne", QByteArray::fromHex(salt1.toLatin1())).first, hash1);
        QVERIFY(verify_password("tajne", hash1, salt1));
        QVERIFY(verify_password("tajne", hash2, salt2));
        // Pairing the first run's hash with the second run's salt fails.
        QVERIFY(!verify_password("tajne", hash1, salt2));
    }

    void refused_verifications_data()
    {
        const QString hash = "32e709906863a14376460fd7b5d840ee82cc837e6118d94433931eab35c20aa3";
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("salt");
        QTest::newRow("wrong password") << "Haslo" << hash << COUNTING_SALT_HEX;
        QTest::newRow("no hash") << "haslo" << QString() << COUNTING_SALT_HEX;
        QTest::newRow("no salt") << "haslo" << hash << QString();
        QTest::newRow("empty salt") << "haslo" << hash << "";
        // Changing the first digit from 0 to 1 alters a single salt byte, which is enough to
        // change the derived hash.
        QTest::newRow("salt one digit changed") << "haslo" << hash << "1" + COUNTING_SALT_HEX.mid(1);
        QTest::newRow("salt not hex") << "haslo" << hash << "zz" + COUNTING_SALT_HEX.mid(2);
        // Sixty-three digits cannot be decoded into whole bytes.
        QTest::newRow("salt odd length") << "haslo" << hash << COUNTING_SALT_HEX.left(63);
        QTest::newRow("salt outside ascii") << "haslo" << hash << "ą" + COUNTING_SALT_HEX.mid(1);
        QTest::newRow("hash outside ascii") << "haslo"
                                            << "ą" + hash.mid(1) << COUNTING_SALT_HEX;
        // A 62-digit prefix of the right hash is still refused, so the comparison covers the whole
        // text.
        QTest::newRow("hash cut short") << "haslo" << hash.left(62) << COUNTING_SALT_HEX;
    }
    void refused_verifications()
    {
        QFETCH(QString, password);
        QFETCH(QString, hash);
        QFETCH(QString, salt);
        QVERIFY(!verify_password(password, hash, salt));
    }

    void recovery_codes_are_three_groups_of_the_alphabet()
    {
        // The alphabet leaves out I, O, 0 and 1: 24 letters and 8 digits make the 32 symbols
        // counted below.
        const QRegularExpression shape("^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$");
        std::set<QChar> seen;
        std::set<QString> codes;
        for (int i = 0; i < 200; ++i) {
            const QString code = generate_recovery_code();
            QVERIFY2(shape.match(code).hasMatch(), qPrintable(code));
            codes.insert(code);
            for (QChar c : code)
                seen.insert(c);
        }
        // A repeated code among the 200 would make the set smaller than 200.
        QCOMPARE(int(codes.size()), 200);
        // 2,400 draws leave none of the 32 symbols out (all but certainly), and the dash is the only extra.
        QCOMPARE(int(seen.size()), 33);
    }

    void recovery_code_forms_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("as shown") << "ABCD-2345-WXYZ" << true;
        QTest::newRow("lower case") << "abcd-2345-wxyz" << true;
        // The stored hash below is of "ABCD2345WXYZ", so case, dashes and white space must all be
        // normalised away before hashing.
        QTest::newRow("no dashes") << "ABCD2345WXYZ" << true;
        QTest::newRow("spaces between groups") << "ABCD - 2345 - WXYZ" << true;
        QTest::newRow("surrounding white space") << "\tabcd 2345 wxyz\n" << true;
        QTest::newRow("one symbol changed") << "ABCD-2345-WXYA" << false;
        QTest::newRow("one symbol missing") << "ABCD-2345-WXY" << false;
        QTest::newRow("empty") << "" << false;
    }
    void recovery_code_forms()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        // SHA-256 of "ABCD2345WXYZ", worked out with Python's hashlib.
        const QString stored = "d3a20505b2def3d7a2ae3c7a6f1f9699c8f8f9a676a6b0180d448c2e171a13c6";
        // The dashed form hashes to the value of the undashed text, which shows that
        // hash_recovery_code drops dashes before hashing.
        QCOMPARE(hash_recovery_code("ABCD-2345-WXYZ"), stored);
        QCOMPARE(verify_recovery_code(typed, stored), accepted);
    }

    void recovery_check_of_missing_or_foreign_hashes()
    {
        const QString code = generate_recovery_code();
        QVERIFY(verify_recovery_code(code, hash_recovery_code(code)));
        QVERIFY(!verify_recovery_code(code, QString()));
        // The stored hash is compared as exact text, so an upper-cased copy fails, and so does one
        // whose first character is not ASCII.
        QVERIFY(!verify_recovery_code(code, hash_recovery_code(code).toUpper()));
        QVERIFY(!verify_recovery_code(code, "ż" + hash_recovery_code(code).mid(1)));
    }
};

QTEST_GUILESS_MAIN(TestAppPassword)
#include "test_app_password.moc"

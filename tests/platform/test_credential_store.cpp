#include "common/machine_env.h"
#include "common/memory_secret_store.h"
#include "common/secret_service.h"
#include "platform/credential_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <sys/stat.h>

using namespace mirelund;
using platform::CredentialStore;
using platform::SecretAnswer;

namespace {

const QString SERVICE = QStringLiteral("MirelundTest");
const QString NAME = QStringLiteral("oauth/gmail/refresh_token");
const QString SECRET = QStringLiteral("1//0refresh-token-żółć");

// What the keyring itself holds for an entry, asked through libsecret's own tool.
QString keyring_lookup(const QString& name)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {"lookup", "server", SERVICE, "user", name});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int mode_of(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QJsonObject file_object(const QString& path)
{
    return QJsonDocument::fromJson(test::read_all(path)).object();
}

} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempMachineEnv> _env;

    QString fallback_path() const { return _env->path("home/.config/Mirelund/.oauth_tokens.json"); }

private Q_SLOTS:
    void init() { _env = std::make_unique<test::TempMachineEnv>(); }
    void cleanup()
    {
        CredentialStore(SERVICE, fallback_path()).remove(NAME);
        _env.reset();
    }

    // With a Secret Service running the secret lives in the keyring alone: no file is written, the
    // keyring's own tool finds it, and removing it leaves nothing behind.
    void keyring_round_trip()
    {
        CredentialStore store(SERVICE, fallback_path());
        QVERIFY(!store.read(NAME));
        QVERIFY(store.write(NAME, SECRET));
        QCOMPARE(store.read(NAME), std::optional<QString>(SECRET));
        QCOMPARE(keyring_lookup(NAME), SECRET);
        QVERIFY(!QFileInfo::exists(fallback_path()));

        QVERIFY(store.write(NAME, SECRET + "2"));
        QCOMPARE(store.read(NAME), std::optional<QString>(SECRET + "2"));
        store.remove(NAME);
        QVERIFY(!store.read(NAME));
        QVERIFY(keyring_lookup(NAME).isEmpty());
        store.remove(NAME); // nothing left: no error
    }

    // Without a keyring the secret goes to an owner-only file as a machine-bound token, never in the
    // clear, and reads back from there.
    void file_fallback_when_no_store_answers()
    {
        CredentialStore store(SERVICE, fallback_path(), std::make_shared<test::MemorySecretStore>(false));
        QVERIFY(store.write(NAME, SECRET));
        QCOMPARE(mode_of(fallback_path()), 0600);
        QCOMPARE(mode_of(QFileInfo(fallback_path()).absolutePath()), 0700);
        const QByteArray content = test::read_all(fallback_path());
        QVERIFY(!content.contains(SECRET.toUtf8()));
        QVERIFY(!content.contains(SECRET.toUtf8().toBase64()));
        QVERIFY(file_object(fallback_path()).value(NAME).toString().startsWith("gAAAAA")); // a Fernet token
        QCOMPARE(store.read(NAME), std::optional<QString>(SECRET));

        store.remove(NAME);
        QVERIFY(!store.read(NAME));
        QVERIFY(!file_object(fallback_path()).contains(NAME));
    }

    // The file is taken only in the encrypted form made on this machine: a plain value, its Base64 form
    // or a token of another machine reads as nothing.
    void file_refuses_what_this_machine_did_not_seal_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << SECRET;
        QTest::newRow("base64") << QString::fromLatin1(SECRET.toUtf8().toBase64());
        QTest::newRow("other machine") << QString();
    }
    void file_refuses_what_this_machine_did_not_seal()
    {
        QFETCH(QString, stored);
        CredentialStore store(SERVICE, fallback_path(), std::make_shared<test::MemorySecretStore>(false));
        if (stored.isEmpty()) {
            _env->use_other_machine();
            QVERIFY(store.write(NAME, SECRET));
            _env->use_this_machine();
        } else {
            test::touch_file(fallback_path(), QJsonDocument(QJsonObject{{NAME, stored}}).toJson());
        }
        QVERIFY(!store.read(NAME));
    }

    // A secret the file kept while the keyring was away moves into the keyring once it answers.
    void file_copy_moves_into_the_keyring()
    {
        QVERIFY(CredentialStore(SERVICE, fallback_path(), std::make_shared<test::MemorySecretStore>(false))
                    .write(NAME, SECRET));
        CredentialStore store(SERVICE, fallback_path());
        QCOMPARE(store.read(NAME), std::optional<QString>(SECRET));
        QCOMPARE(keyring_lookup(NAME), SECRET);
        QVERIFY(!file_object(fallback_path()).contains(NAME));
        QCOMPARE(store.read(NAME), std::optional<QString>(SECRET));
    }
};

int main(int argc, char** argv)
{
    return test::run_under_secret_service(argc, argv, [](int argc, char** argv) {
        QCoreApplication app(argc, argv);
        TestCredentialStore tc;
        return QTest::qExec(&tc, argc, argv);
    });
}

#include "test_credential_store.moc"

/*
 * Checks that files and folders holding settings, certificates, the database, PDFs, the key-value
 * store and logs are created readable only by their owner. A shared data folder and a PDF folder
 * the user picked instead keep whatever rights the share and the umask give. Each data row wraps
 * one creating step in a Creator that returns the path to inspect. The test slot clears the umask
 * around that step and compares the resulting permission bits in octal.
 */
#include "common/test_env.h"
#include "main/single_instance_log.h"
#include "platform/key_value_store.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"
#include "utils/user_only.h"

#include <QtTest>

#include <functional>
#include <sys/stat.h>

using namespace mirelund;

namespace {

// What a step leaves behind: the path to look at.
using Creator = std::function<QString(test::TempAppEnv&)>;

// The permission bits as the system keeps them.
int mode_of(const QString& path)
{
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits; a path
    // stat cannot read gives -1, which never matches an expected mode.
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

} // namespace

// Registers the function type with Qt's meta-type system so it can be a QTest column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(Creator)

class TestUserOnly : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A row may set up the logger with a folder inside its own temporary environment, so the
    // logger is reset before the next row.
    void cleanup() { reset_logger_for_tests(); }

    // Everything that holds secrets or personal data is created for its owner only, whatever the umask.
    void created_for_the_owner_only_data()
    {
        QTest::addColumn<Creator>("create");
        QTest::addColumn<int>("mode");
        QTest::newRow("settings file") << Creator([](test::TempAppEnv&) { return ConfigManager().config_file; })
                                       << 0600;
        QTest::newRow("settings file of an older version, after a save") << Creator([](test::TempAppEnv& env) {
            const QString path = test::touch_file(env.app_folder() + "/config.json", "{}");
            // ReadOwner, WriteOwner and ReadOther make the old file 0604, so 0600 afterwards shows
            // that a save tightens an existing file.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
            ConfigManager().set(setting_key::theme, "ciemny");
            return path;
        }) << 0600;
        QTest::newRow("copy of a damaged settings file") << Creator([](test::TempAppEnv& env) {
            // The JSON stops right after a key, so loading fails and ConfigManager keeps a copy of
            // the file, whose path file_problem reports.
            test::touch_file(env.app_folder() + "/config.json", "{\"smtp_password_encrypted\": ");
            return ConfigManager().file_problem()->kept_copy;
        }) << 0600;
        QTest::newRow("settings folder") << Creator([](test::TempAppEnv& env) {
            // Constructing ConfigManager is the step that creates the app folder.
            ConfigManager c;
            return env.app_folder();
        }) << 0700;
        QTest::newRow("certificate folder")
            << Creator([](test::TempAppEnv&) { return StoragePaths(ConfigManager()).get_cert_storage_path(); }) << 0700;
        QTest::newRow("local database folder") << Creator([](test::TempAppEnv&) {
            return QFileInfo(StoragePaths(ConfigManager()).get_database_path()).absolutePath();
        }) << 0700;
        QTest::newRow("default PDF folder")
            << Creator([](test::TempAppEnv&) { return StoragePaths(ConfigManager()).get_pdf_storage_path(); }) << 0700;
        QTest::newRow("key-value store") << Creator([](test::TempAppEnv&) {
            platform::KeyValueStore store;
            store.set_value("HardwareIdCache", "secret");
            return store.file_path();
        }) << 0600;
        QTest::newRow("diagnostic log") << Creator([](test::TempAppEnv& env) {
            setup_logger(true, env.path("logs"));
            return log_file_path();
        }) << 0600;
        QTest::newRow("single-instance log") << Creator([](test::TempAppEnv& env) {
            single_instance_log("line", true, env.path("logs"));
            // value(0) gives an empty entry when no log matches, and the mode lookup then yields
            // -1.
            return QDir(env.path("logs")).entryInfoList({"single_instance_*.log"}).value(0).filePath();
        }) << 0600;
    }
    void created_for_the_owner_only()
    {
        QFETCH(Creator, create);
        QFETCH(int, mode);
        test::TempAppEnv env;
        // With umask 0, anything not restricted explicitly would come out open to group and
        // others, so the expected modes show the code sets them itself.
        const mode_t old_mask = ::umask(0); // the most open umask there is
        const QString path = create(env);
        ::umask(old_mask);
        QCOMPARE(QString::number(mode_of(path), 8), QString::number(mode, 8));
    }

    // The shared data folder of network mode keeps the share's rules, and so does a PDF folder the user chose.
    void shared_and_chosen_folders_keep_their_rights()
    {
        test::TempAppEnv env;
        const QString share = env.path("share");
        const QString chosen = env.path("chosen/PDF");
        QDir().mkpath(share);
        // Qt permission flags use one hex digit each for owner, user, group and other, so 0x7775
        // ends up as 775 on disk, with owner and user both rwx.
        QFile::setPermissions(share, QFileDevice::Permissions(0x7775)); // rwxrwxr-x
        ConfigManager c;
        c.set(setting_key::data_folder_path, share);
        // umask 002 keeps group write, so a folder created with default rights would be 775 and
        // one tightened to the owner 700.
        const mode_t old_mask = ::umask(002);
        const QString db_folder = QFileInfo(StoragePaths(c).get_database_path()).absolutePath();
        // Clearing data_folder_path and choosing a PDF path makes the next call create the chosen
        // folder.
        c.set(setting_key::data_folder_path, nullptr);
        c.set(setting_key::pdf_storage_path, chosen);
        StoragePaths(c).get_pdf_storage_path();
        ::umask(old_mask);
        QCOMPARE(QString::number(mode_of(share), 8), QString("775"));
        QCOMPARE(QString::number(mode_of(db_folder), 8), QString("775"));
        QCOMPARE(QString::number(mode_of(chosen), 8), QString("775"));
    }

    void existing_folder_keeps_its_rights()
    {
        test::TempAppEnv env;
        QDir().mkpath(env.path("mine"));
        QFile::setPermissions(env.path("mine"), QFileDevice::Permissions(0x7755));
        // Only the missing levels are created, each with 0700, while the existing parent stays at
        // 755.
        QVERIFY(make_user_only_dir(env.path("mine/a/b")));
        QCOMPARE(QString::number(mode_of(env.path("mine")), 8), QString("755"));
        QCOMPARE(QString::number(mode_of(env.path("mine/a")), 8), QString("700"));
        QCOMPARE(QString::number(mode_of(env.path("mine/a/b")), 8), QString("700"));
    }
};

QTEST_GUILESS_MAIN(TestUserOnly)
#include "test_user_only.moc"

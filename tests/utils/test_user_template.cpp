/*
 * Checks the user PDF template. Selecting it has no effect until ensure_user_template writes
 * Style-FA/user.json in the app folder. When something blocks that file, the call returns an empty
 * path and an error text instead.
 */
#include "common/test_env.h"
#include "utils/config_manager.h"
#include "utils/user_template.h"

#include <QtTest>

using namespace mirelund;

class TestUserTemplate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void user_template()
    {
        test::TempAppEnv env;
        ConfigManager c;
        QVERIFY(get_pdf_template_path(c).isNull());
        c.set(setting_key::pdf_template, "user");
        // Choosing "user" alone still gives null, because the template file does not exist yet.
        QVERIFY(get_pdf_template_path(c).isNull());
        const QString path = ensure_user_template(c);
        QCOMPARE(path, env.app_folder() + "/Style-FA/user.json");
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(get_pdf_template_path(c), path);
    }

    // The settings dialog shows why the user template could not be made, so the failure must reach it.
    void user_template_failure_reaches_the_caller_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<bool>("blocker_is_folder");
        // A folder at the file's path and a file at the folder's path both stop the write.
        QTest::newRow("folder where the file goes") << "Style-FA/user.json" << true;
        QTest::newRow("file where the folder goes") << "Style-FA" << false;
    }

    void user_template_failure_reaches_the_caller()
    {
        QFETCH(QString, blocker);
        QFETCH(bool, blocker_is_folder);
        test::TempAppEnv env;
        const QString in_the_way = env.app_folder() + "/" + blocker;
        if (blocker_is_folder)
            QVERIFY(QDir().mkpath(in_the_way));
        else
            test::touch_file(in_the_way, "not a folder");
        ConfigManager c;
        QString error;
        // Failure gives an empty path, a non-empty error and no partial file.
        QVERIFY(ensure_user_template(c, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo(env.app_folder() + "/Style-FA/user.json").isFile());
    }
};

QTEST_GUILESS_MAIN(TestUserTemplate)
#include "test_user_template.moc"

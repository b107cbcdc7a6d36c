#include "common/test_env.h"
#include "platform/key_value_store.h"
#include "utils/config_manager.h"

#include <QtTest>

using namespace mirelund;

namespace {
QString touch(const QString& path)
{
    return test::touch_file(path, "x");
}
} // namespace

class TestStoragePaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nip_folder_names_data()
    {
        QTest::addColumn<QString>("nip");
        QTest::addColumn<QString>("folder");
        QTest::newRow("ten digits") << "5261040828" << "5261040828";
        QTest::newRow("spaces around") << "  5261040828 " << "5261040828";
        QTest::newRow("nine digits") << "526104082" << "_inne";
        QTest::newRow("country prefix") << "PL5261040828" << "_inne";
        QTest::newRow("null") << QString() << "_inne";
        QTest::newRow("path tricks") << "../../etc" << "_inne";
    }
    void nip_folder_names()
    {
        QFETCH(QString, nip);
        QFETCH(QString, folder);
        QCOMPARE(ConfigManager::_sanitize_nip_for_path(nip), folder);
    }

    void month_folders_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("month");
        QTest::newRow("day.month.year") << "05.03.2025" << "202503";
        QTest::newRow("short parts") << "5.3.2025" << "202503";
        QTest::newRow("iso") << "2025-03-05" << "unknown";
        QTest::newRow("month 13") << "05.13.2025" << "unknown";
        QTest::newRow("garbage") << "../.." << "unknown";
    }
    void month_folders()
    {
        QFETCH(QString, date);
        QFETCH(QString, month);
        QCOMPARE(ConfigManager::month_folder_name(date), month);
    }

    void local_mode_places()
    {
        test::TempAppEnv env;
        ConfigManager c;
        const QString app = env.app_folder();
        const QString docs = QDir::homePath() + "/Documents";
        QCOMPARE(c.get_xml_storage_path(), app + "/XMLs");
        QVERIFY(QFileInfo(app + "/XMLs").isDir());
        QCOMPARE(c.get_cert_storage_path(), app + "/certyfikatyKSeF");
        QCOMPARE(c.get_template_dir(), app + "/Style-FA");
        QCOMPARE(c.get_local_primary_db_path(), app + "/local_invoices.db");
        QCOMPARE(c.get_old_combined_storage_path(), app + "/invoices");
        QCOMPARE(c.get_pdf_storage_path(), docs + "/Mirelund/PDF");
        QCOMPARE(c.get_pdf_storage_parent(), docs + "/Mirelund");
        QCOMPARE(c.get_database_path(), docs + "/Mirelund/BazaDanych/invoices.db");
        QCOMPARE(c.get_pdf_nip_path("5261040828", "05.03.2025"), docs + "/Mirelund/PDF/5261040828/202503");
        QCOMPARE(c.get_pdf_nip_path("5261040828", "2025-03-05"), docs + "/Mirelund/PDF/5261040828/unknown");
        QCOMPARE(c.get_pdf_nip_path("5261040828"), docs + "/Mirelund/PDF/5261040828");
        QVERIFY(!c.is_network_mode_fast());

        c.set("pdf_storage_path", env.path("mine/PDFy"));
        QCOMPARE(c.get_pdf_storage_path(), env.path("mine/PDFy"));
        QCOMPARE(c.get_pdf_storage_parent(), env.path("mine"));

        // The install path comes from the registry stand-in only when that folder exists.
        platform::KeyValueStore().set_value("InstallPath", env.path("nowhere"));
        QCOMPARE(c.get_install_path(), docs + "/Mirelund");
        QDir().mkpath(env.path("opt/Mirelund"));
        platform::KeyValueStore().set_value("InstallPath", env.path("opt/Mirelund"));
        QCOMPARE(c.get_install_path(), env.path("opt/Mirelund"));
    }

    void network_mode_places()
    {
        test::TempAppEnv env;
        ConfigManager c;
        const QString docs = QDir::homePath() + "/Documents";
        const QString share = env.path("share");
        c.get_database_path(); // remembered local answer
        c.set("data_folder_path", share); // drops it
        QVERIFY(c.is_network_mode_fast());
        QVERIFY(!c.is_network_mode()); // share unreachable
        QCOMPARE(c.get_database_path(), share + "/BazaDanych/invoices.db");
        QVERIFY(!QFileInfo::exists(share + "/BazaDanych"));
        QCOMPARE(c.get_pdf_storage_path(), docs + "/Mirelund/PDF"); // falls back while unreachable
        QCOMPARE(c.get_database_path_display(), share + "/BazaDanych/invoices.db");
        QDir().mkpath(share);
        QCOMPARE(c.get_database_path(), share + "/BazaDanych/invoices.db");
        QVERIFY(QFileInfo(share + "/BazaDanych").isDir());
        QVERIFY(c.is_network_mode());
        QCOMPARE(c.get_pdf_storage_path(), docs + "/Mirelund/PDF"); // install path / PDF
        QCOMPARE(c._get_old_network_xml_path(), share + "/XMLs");
        QCOMPARE(c.get_xml_storage_path(), env.app_folder() + "/XMLs"); // always local
    }

    void workstation_name()
    {
        test::TempAppEnv env;
        ConfigManager c;
        c.set("workstation_name", "   ");
        QVERIFY(!c.get_workstation_name().trimmed().isEmpty());
        c.set("workstation_name", " Stanowisko księgowe numer 1 ");
        QCOMPARE(c.get_workstation_name(), QString("Stanowisko księgowe "));
    }

    void resolve_stored_paths()
    {
        test::TempAppEnv env;
        ConfigManager c;
        const QString xml_root = c.get_xml_storage_path();
        const QString pdf_root = c.get_pdf_storage_path();
        const QString in_place = touch(xml_root + "/5261040828/202503/FV_1.xml");
        const QString moved = touch(xml_root + "/5261040828/202504/FV_2.xml");
        const QString pdf = touch(pdf_root + "/5261040828/202503/FV_1.pdf");
        const QString outside = touch(env.path("elsewhere/secret.xml"));
        touch(env.path("elsewhere/XMLs/5261040828/202503/FV_1.xml"));

        QCOMPARE(c.resolve_xml_path(in_place), in_place);
        QCOMPARE(c.resolve_xml_path("5261040828\\202503\\FV_1.xml"), in_place); // relative, Windows form
        QCOMPARE(c.resolve_xml_path("Z:\\share\\XMLs\\5261040828\\202503\\FV_1.xml"), in_place);
        QCOMPARE(c.resolve_xml_path(xml_root + "/5261040828/202503/FV_2.xml"), moved); // found by the scan
        QCOMPARE(c.resolve_pdf_path("C:\\Users\\a\\Documents\\Mirelund\\PDF\\5261040828\\202503\\FV_1.pdf"), pdf);
        QCOMPARE(c.resolve_pdf_path("5261040828/202503/FV_1.pdf"), pdf);

        // Rows written elsewhere must not reach files outside the roots.
        QVERIFY(c.resolve_xml_path(outside).isNull());
        QVERIFY(c.resolve_xml_path("../../elsewhere/secret.xml").isNull());
        QVERIFY(c.resolve_xml_path("Z:\\XMLs\\..\\..\\..\\elsewhere\\secret.xml").isNull());
        QVERIFY(c.resolve_xml_path(pdf).isNull());
        QVERIFY(c.resolve_xml_path(QString()).isNull());
        QVERIFY(c.resolve_xml_path(xml_root + "/FV_9.xml").isNull());

        // A link inside the root that leads outside is refused too.
        QFile::link(outside, xml_root + "/5261040828/202503/link.xml");
        QVERIFY(c.resolve_xml_path(xml_root + "/5261040828/202503/link.xml").isNull());
    }

    void user_template()
    {
        test::TempAppEnv env;
        ConfigManager c;
        QVERIFY(c.get_pdf_template_path().isNull());
        c.set("pdf_template", "user");
        QVERIFY(c.get_pdf_template_path().isNull());
        const QString path = c.ensure_user_template();
        QCOMPARE(path, env.app_folder() + "/Style-FA/user.json");
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(c.get_pdf_template_path(), path);
    }

    // The settings dialog shows why the user template could not be made, so the failure must reach it.
    void user_template_failure_reaches_the_caller_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<bool>("blocker_is_folder");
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
        QVERIFY(c.ensure_user_template(&error).isEmpty());
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo(env.app_folder() + "/Style-FA/user.json").isFile());
    }
};

QTEST_GUILESS_MAIN(TestStoragePaths)
#include "test_storage_paths.moc"

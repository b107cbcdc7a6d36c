/*
 * Checks how StoragePaths turns settings, the key-value store and the temporary home into folders
 * for XML, PDF, certificates, templates and the database, and how it maps stored file paths back
 * onto those roots. Each slot builds a TempAppEnv first, so every path lands in a throwaway app
 * folder and home. StoragePaths is built over a ConfigManager and reads it on each call, so a
 * setting changed later shows in the next answer. Data-driven slots pair a _data table with a slot
 * that fetches one row at a time.
 */
#include "common/test_env.h"
#include "platform/key_value_store.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QtTest>

using namespace mirelund;

namespace {
// Creates the file with one byte of content through the shared test helper and returns its path,
// so one line both makes a file and keeps its name.
QString touch(const QString& path)
{
    return test::touch_file(path, "x");
}
} // namespace

class TestStoragePaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Only a value that is exactly ten digits after trimming keeps its own folder; a nine-digit
    // value, a country prefix, a null string or traversal text such as "../../etc" all collapse
    // into "_inne", so no input can name a folder outside the PDF root.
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
        QCOMPARE(StoragePaths::_sanitize_nip_for_path(nip), folder);
    }

    // Dates are read as day.month.year with one or two digit day and month, so "5.3.2025" and
    // "05.03.2025" both give year then month, "202503"; ISO order, month 13 and traversal text
    // give "unknown".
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
        QCOMPARE(StoragePaths::month_folder_name(date), month);
    }

    // With no data folder set, app data (XMLs, certificates, Style-FA, local database, old
    // invoices folder) sits in the app folder, while PDFs and the database default to
    // Documents/Mirelund under the home folder.
    void local_mode_places()
    {
        test::TempAppEnv env;
        ConfigManager c;
        const StoragePaths paths(c);
        const QString app = env.app_folder();
        const QString docs = QDir::homePath() + "/Documents";
        QCOMPARE(paths.get_xml_storage_path(), app + "/XMLs");
        // Asking for the XML path also creates the folder.
        QVERIFY(QFileInfo(app + "/XMLs").isDir());
        QCOMPARE(paths.get_cert_storage_path(), app + "/certyfikatyKSeF");
        QCOMPARE(paths.get_template_dir(), app + "/Style-FA");
        QCOMPARE(paths.get_local_primary_db_path(), app + "/local_invoices.db");
        QCOMPARE(paths.get_old_combined_storage_path(), app + "/invoices");
        QCOMPARE(paths.get_pdf_storage_path(), docs + "/Mirelund/PDF");
        QCOMPARE(paths.get_pdf_storage_parent(), docs + "/Mirelund");
        QCOMPARE(paths.get_database_path(), docs + "/Mirelund/BazaDanych/invoices.db");
        // A NIP and a date add the NIP folder and then the month folder; an unreadable date lands
        // in "unknown", and with no date the path stops at the NIP folder.
        QCOMPARE(paths.get_pdf_nip_path("5261040828", "05.03.2025"), docs + "/Mirelund/PDF/5261040828/202503");
        QCOMPARE(paths.get_pdf_nip_path("5261040828", "2025-03-05"), docs + "/Mirelund/PDF/5261040828/unknown");
        QCOMPARE(paths.get_pdf_nip_path("5261040828"), docs + "/Mirelund/PDF/5261040828");
        QVERIFY(!paths.is_network_mode_fast());

        // A chosen PDF path is used as given, and its parent is the folder one level up.
        c.set(setting_key::pdf_storage_path, env.path("mine/PDFy"));
        QCOMPARE(paths.get_pdf_storage_path(), env.path("mine/PDFy"));
        QCOMPARE(paths.get_pdf_storage_parent(), env.path("mine"));

        // The install path comes from the registry stand-in only when that folder exists.
        platform::KeyValueStore().set_value("InstallPath", env.path("nowhere"));
        // The fallback is Documents/Mirelund, the same folder that holds the default PDF root.
        QCOMPARE(paths.get_install_path(), docs + "/Mirelund");
        QDir().mkpath(env.path("opt/Mirelund"));
        platform::KeyValueStore().set_value("InstallPath", env.path("opt/Mirelund"));
        QCOMPARE(paths.get_install_path(), env.path("opt/Mirelund"));
    }

    void network_mode_places()
    {
        test::TempAppEnv env;
        ConfigManager c;
        const StoragePaths paths(c);
        const QString docs = QDir::homePath() + "/Documents";
        const QString share = env.path("share");
        // Asking before the setting changes lets the test show that setting data_folder_path
        // discards the remembered local path instead of returning it.
        paths.get_database_path();                   // remembered local answer
        c.set(setting_key::data_folder_path, share); // drops it
        // is_network_mode_fast looks only at the setting, while is_network_mode also needs the
        // share to exist, so the two disagree until the share is created below.
        QVERIFY(paths.is_network_mode_fast());
        QVERIFY(!paths.is_network_mode()); // share unreachable
        // The database path follows the setting even while the share is missing, but no folder is
        // created there until the share exists.
        QCOMPARE(paths.get_database_path(), share + "/BazaDanych/invoices.db");
        QVERIFY(!QFileInfo::exists(share + "/BazaDanych"));
        QCOMPARE(paths.get_pdf_storage_path(), docs + "/Mirelund/PDF"); // falls back while unreachable
        QCOMPARE(paths.get_database_path_display(), share + "/BazaDanych/invoices.db");
        QDir().mkpath(share);
        QCOMPARE(paths.get_database_path(), share + "/BazaDanych/invoices.db");
        QVERIFY(QFileInfo(share + "/BazaDanych").isDir());
        QVERIFY(paths.is_network_mode());
        // PDFs stay local in network mode too; old network XMLs are looked for under the share,
        // while new XMLs go to the app folder.
        QCOMPARE(paths.get_pdf_storage_path(), docs + "/Mirelund/PDF"); // install path / PDF
        QCOMPARE(paths._get_old_network_xml_path(), share + "/XMLs");
        QCOMPARE(paths.get_xml_storage_path(), env.app_folder() + "/XMLs"); // always local
    }

    // The store remembers the database path, so every view over it gives the first answer until
    // data_folder_path is set again; a new store works it out afresh.
    void database_path_remembered_by_the_store()
    {
        test::TempAppEnv env;
        ConfigManager c;
        const QString first = QDir::homePath() + "/Documents/Mirelund/BazaDanych/invoices.db";
        const QString moved = env.path("opt/Mirelund/BazaDanych/invoices.db");
        QCOMPARE(StoragePaths(c).get_database_path(), first);
        QDir().mkpath(env.path("opt/Mirelund"));
        platform::KeyValueStore().set_value("InstallPath", env.path("opt/Mirelund"));
        // Moving InstallPath does not change the answer for c, even through a new StoragePaths,
        // and the theme change below does not drop it either.
        QCOMPARE(StoragePaths(c).get_database_path(), first);
        c.set(setting_key::theme, "ciemny");
        QCOMPARE(StoragePaths(c).get_database_path(), first);
        // A fresh ConfigManager has nothing remembered, so it reads the now-existing install
        // folder and gives opt/Mirelund/BazaDanych/invoices.db.
        QCOMPARE(StoragePaths(ConfigManager()).get_database_path(), moved);
        // Setting data_folder_path, even to null, drops c's remembered path, so c now agrees with
        // the fresh one.
        c.set(setting_key::data_folder_path, nullptr);
        QCOMPARE(StoragePaths(c).get_database_path(), moved);
    }

    void workstation_name()
    {
        test::TempAppEnv env;
        ConfigManager c;
        const StoragePaths paths(c);
        // A blank name is replaced by some non-blank value.
        c.set(setting_key::workstation_name, "   ");
        QVERIFY(!paths.get_workstation_name().trimmed().isEmpty());
        // The expected value is the first 20 characters of the trimmed name with its trailing
        // space kept: "Stanowisko" (10), a space, "księgowe" (8) and a space. So the cut comes
        // after the trim, and the result is not trimmed again.
        c.set(setting_key::workstation_name, " Stanowisko księgowe numer 1 ");
        QCOMPARE(paths.get_workstation_name(), QString("Stanowisko księgowe "));
    }

    void resolve_stored_paths()
    {
        test::TempAppEnv env;
        ConfigManager c;
        const StoragePaths paths(c);
        // Files are laid out under the real local roots: FV_1 where its stored path says, FV_2 one
        // month later than its stored path, a file outside both roots, and a copy of FV_1 under
        // another XMLs folder outside them.
        const QString xml_root = paths.get_xml_storage_path();
        const QString pdf_root = paths.get_pdf_storage_path();
        const QString in_place = touch(xml_root + "/5261040828/202503/FV_1.xml");
        const QString moved = touch(xml_root + "/5261040828/202504/FV_2.xml");
        const QString pdf = touch(pdf_root + "/5261040828/202503/FV_1.pdf");
        const QString outside = touch(env.path("elsewhere/secret.xml"));
        // This copy has the same tail after XMLs as FV_1, yet every lookup below still returns the
        // file in the local root.
        touch(env.path("elsewhere/XMLs/5261040828/202503/FV_1.xml"));

        QCOMPARE(paths.resolve_xml_path(in_place), in_place);
        // Relative paths with backslashes, and absolute paths from another machine, are mapped
        // onto the local root by the part after the XMLs folder.
        QCOMPARE(paths.resolve_xml_path("5261040828\\202503\\FV_1.xml"), in_place); // relative, Windows form
        QCOMPARE(paths.resolve_xml_path("Z:\\share\\XMLs\\5261040828\\202503\\FV_1.xml"), in_place);
        // FV_2 is not in 202503, so it is found by searching the root for its file name.
        QCOMPARE(paths.resolve_xml_path(xml_root + "/5261040828/202503/FV_2.xml"), moved); // found by the scan
        // PDF paths are mapped the same way, by the part after the PDF folder.
        QCOMPARE(paths.resolve_pdf_path("C:\\Users\\a\\Documents\\Mirelund\\PDF\\5261040828\\202503\\FV_1.pdf"), pdf);
        QCOMPARE(paths.resolve_pdf_path("5261040828/202503/FV_1.pdf"), pdf);

        // Rows written elsewhere must not reach files outside the roots.
        QVERIFY(paths.resolve_xml_path(outside).isNull());
        // A relative path that climbs out of the root with ".." is refused, even though the file
        // it points to exists.
        QVERIFY(paths.resolve_xml_path("../../elsewhere/secret.xml").isNull());
        QVERIFY(paths.resolve_xml_path("Z:\\XMLs\\..\\..\\..\\elsewhere\\secret.xml").isNull());
        // A real file under the PDF root is refused as an XML, since each kind resolves only
        // inside its own root.
        QVERIFY(paths.resolve_xml_path(pdf).isNull());
        QVERIFY(paths.resolve_xml_path(QString()).isNull());
        // A name found nowhere under the root gives null rather than a guess.
        QVERIFY(paths.resolve_xml_path(xml_root + "/FV_9.xml").isNull());

        // A link inside the root that leads outside is refused too.
        QFile::link(outside, xml_root + "/5261040828/202503/link.xml");
        // The link itself lies inside the root, so the refusal shows that its target is checked
        // and not only its location.
        QVERIFY(paths.resolve_xml_path(xml_root + "/5261040828/202503/link.xml").isNull());
    }
};

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestStoragePaths)
#include "test_storage_paths.moc"

#include "common/test_env.h"
#include "utils/config_manager.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>

using namespace mirelund;

namespace {
void write_text(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

Json read_json(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray b = f.readAll();
    return Json::parse(b.constBegin(), b.constEnd());
}
} // namespace

class TestConfigManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults_written_in_order_on_first_start()
    {
        test::TempAppEnv env;
        ConfigManager c;
        QCOMPARE(c.config_dir, env.app_folder());
        const Json saved = read_json(c.config_file);
        QCOMPARE(saved.size(), size_t(66));
        QCOMPARE(saved.begin().key(), std::string("output_dir"));
        QCOMPARE((--saved.end()).key(), std::string("pdf_template"));
        QVERIFY(!saved.contains("_migrated_subject3_default")); // added at the second start
        QFile f(c.config_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        QVERIFY(raw.contains("Z poważaniem,")); // UTF-8, not \u escapes
        QVERIFY(raw.contains("\n  \"auto_organize\": true"));

        ConfigManager second;
        QCOMPARE(read_json(c.config_file)["_migrated_subject3_default"], Json(true));
    }

    void merge_over_defaults()
    {
        test::TempAppEnv env;
        QDir().mkpath(env.app_folder());
        write_text(env.app_folder() + "/config.json", "{ \"theme\": \"ciemny\", \"nowa_status\": {\"color\": \"#000000\"}, \"remote_help\": {\"enabled\": false}, \"ksef_nip_labels\": null, \"ksef_subject_types\": [\"Subject2\"], \"smtp_server\": null, \"my_own_key\": {\"a\": 1} }");
        ConfigManager c;
        QCOMPARE(c.get("theme"), Json("ciemny"));
        QCOMPARE(c.get_nowa_status()["color"], Json("#000000"));
        QCOMPARE(c.get_nowa_status()["row_color"], Json("#ef4444"));
        QCOMPARE(c.get_nowa_status()["name"], Json("NOWA"));
        QCOMPARE(c.get("remote_help")["enabled"], Json(false));
        QVERIFY(c.get("remote_help")["close_ticket_url"].is_string());
        QVERIFY(c.get("ksef_nip_labels").is_null());
        QCOMPARE(c.get("ksef_subject_types"), Json::array({"Subject2", "Subject3"}));
        QCOMPARE(c.get("default_filter_column"), Json(2));
        QVERIFY(c.get("smtp_server", "fallback").is_null()); // present null is not the default
        QCOMPARE(c.get("absent", "fallback"), Json("fallback"));

        const Json saved = read_json(c.config_file); // rewritten at once with every key
        QCOMPARE(saved["my_own_key"], Json({{"a", 1}}));
        QCOMPARE(saved["_migrated_subject3_default"], Json(true));
        QVERIFY(saved.contains("pdf_template"));

        // The user may drop Subject3 again; it is not re-added.
        c.set("ksef_subject_types", Json::array({"Subject2"}));
        ConfigManager again;
        QCOMPARE(again.get("ksef_subject_types"), Json::array({"Subject2"}));
    }

    void null_sort_column_stays()
    {
        test::TempAppEnv env;
        QDir().mkpath(env.app_folder());
        write_text(env.app_folder() + "/config.json", "{\"default_filter_column\": null}");
        ConfigManager c;
        QVERIFY(c.get("default_filter_column").is_null());
    }

    void damaged_file_is_kept_aside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"theme\": \"ciemny\", \"smtp_ser");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        QTest::newRow("invalid utf-8") << QByteArray("{\"theme\": \"\xff\xfe\"}");
        QTest::newRow("empty") << QByteArray("");
    }
    void damaged_file_is_kept_aside()
    {
        QFETCH(QByteArray, content);
        test::TempAppEnv env;
        QDir().mkpath(env.app_folder());
        write_text(env.app_folder() + "/config.json", content);
        ConfigManager c;
        QCOMPARE(c.get("theme"), Json("jasny"));
        QFile f(c.config_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content); // untouched until the first save
        f.close();
        c.set("theme", "kontrastowy");
        const QStringList aside = QDir(env.app_folder()).entryList({"config.json.damaged-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(env.app_folder() + "/" + aside.front());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        QCOMPARE(read_json(c.config_file)["theme"], Json("kontrastowy"));
    }

    // A process killed while it saves never leaves a broken settings file behind.
    void crash_mid_save_leaves_valid_file()
    {
        test::TempAppEnv env;
        ConfigManager seed(env.path("cfg"));
        for (int round = 0; round < 6; ++round) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--save-loop", env.path("cfg")});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForReadyRead(10000)); // the child says when it is saving
            QThread::msleep(20 + QRandomGenerator::global()->bounded(80));
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            child.waitForFinished();
            const Json saved = read_json(env.path("cfg/config.json"));
            QVERIFY(saved.is_object());
            QVERIFY(saved.contains("pdf_template"));
            QVERIFY(saved["counter"].is_number());
        }
    }

    void transfer_export_and_import()
    {
        test::TempAppEnv env;
        ConfigManager c;
        c.set("printer_name", "HP");
        c.set("smtp_password_encrypted", "token");
        c.set("data_folder_path", env.path("share"));
        c.set("password_enabled", true);
        c.set_custom_status_assignment("K1", 3);
        const Json out = c.export_for_transfer();
        QVERIFY(out["printer_name"].is_null());
        QVERIFY(!out.contains("smtp_password_encrypted"));
        QVERIFY(!out.contains("custom_status_assignments"));
        QVERIFY(!out.contains("data_folder_path"));
        QCOMPARE(out["password_enabled"], Json(true));

        Json incoming = out;
        incoming["data_folder_path"] = "/elsewhere";
        incoming["theme"] = "ciemny";
        c.import_from_transfer(incoming);
        QCOMPARE(c.get_string("data_folder_path"), env.path("share"));
        QCOMPARE(c.get("theme"), Json("ciemny"));
        QCOMPARE(c.get("smtp_password_encrypted"), Json("token"));
        QCOMPARE(c.get_custom_status_assignments()["K1"], Json(3));
    }

    void tax_id_list()
    {
        test::TempAppEnv env;
        ConfigManager c;
        QVERIFY(c.add_nip("1111111111"));
        QCOMPARE(c.get_active_nip(), QString("1111111111"));
        QVERIFY(c.add_nip("2222222222"));
        QVERIFY(!c.add_nip("2222222222"));
        QCOMPARE(c.get_active_nip(), QString("1111111111"));
        c.set_nip_label("1111111111", "  Biuro rachunkowe Kowalski i syn  ");
        QCOMPARE(c.get_nip_label("1111111111"), QString("Biuro rachunkowe Kow"));
        c.set_nip_sync_date("1111111111", "Subject2", "2026-01-01T00:00:00+00:00");
        c.set_export_hwm_date("1111111111", "Subject2", "2026-01-02T00:00:00+00:00");
        QCOMPARE(c.get_nip_sync_date("1111111111", "Subject2"), QString("2026-01-01T00:00:00+00:00"));
        QVERIFY(c.get_nip_sync_date("1111111111", "Subject1").isNull());

        c.remove_nip("1111111111");
        QCOMPARE(c.get_active_nip(), QString("2222222222"));
        QCOMPARE(c.get_string("ksef_nip"), QString("2222222222"));
        QCOMPARE(c.get_nip_label("1111111111"), QString(""));
        QVERIFY(c.get_nip_sync_date("1111111111", "Subject2").isNull());
        QVERIFY(c.get("ksef_export_hwm_dates").contains("1111111111"));
        c.remove_nip("2222222222");
        QVERIFY(c.get("ksef_active_nip").is_null());
        QVERIFY(c.get("ksef_nip").is_null());
        c.set_nip_label("2222222222", "   ");
        QCOMPARE(c.get_nip_label("2222222222"), QString(""));
    }

    void multi_nip_migration_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("dates");
        QTest::newRow("old single nip") << QByteArray("{\"ksef_nip\": \"1234567890\"}") << QStringList{"1234567890"}
                                        << "1234567890" << "{}";
        QTest::newRow("null list with legacy bookmark")
            << QByteArray("{\"ksef_nip_list\": null, \"ksef_nip\": \"1234567890\", \"ksef_last_sync_Subject2\": \"2025-05-01T10:00:00+02:00\"}")
            << QStringList{"1234567890"} << "1234567890"
            << "{\"1234567890\":{\"Subject2\":\"2025-05-01T10:00:00+02:00\"}}";
        QTest::newRow("after reset") << QByteArray("{\"ksef_nip_list\": null, \"ksef_nip\": null}") << QStringList{}
                                     << "" << "{}";
        QTest::newRow("self-heal active")
            << QByteArray("{\"ksef_nip_list\": [\"1111111111\"], \"ksef_active_nip\": \"2222222222\"}")
            << QStringList{"1111111111", "2222222222"} << "2222222222" << "{}";
    }
    void multi_nip_migration()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, list);
        QFETCH(QString, active);
        QFETCH(QString, dates);
        test::TempAppEnv env;
        QDir().mkpath(env.app_folder());
        write_text(env.app_folder() + "/config.json", file);
        ConfigManager c;
        c.migrate_to_multi_nip();
        QCOMPARE(c.get_nip_list(), list);
        QCOMPARE(c.get_active_nip(), active.isEmpty() ? QString() : active);
        QCOMPARE(qstr(c.get("ksef_sync_dates").dump()), dates);
    }

    void status_appearance()
    {
        test::TempAppEnv env;
        ConfigManager c;
        QCOMPARE(c.get_custom_statuses().size(), size_t(5));
        QCOMPARE(c.get_custom_status_by_id(3)["name"], Json("Do wyjaśnienia"));
        QVERIFY(c.get_custom_status_by_id(6).is_null());
        for (int i = 0; i < 17; ++i)
            QVERIFY(c.add_custom_icon_glyph(QString(QChar(0xE700 + i)), "t"));
        QVERIFY(!c.add_custom_icon_glyph(QString(QChar(0xE800)), "t"));
        QVERIFY(c.remove_custom_icon_glyph(QString(QChar(0xE700))));
        QVERIFY(!c.add_custom_icon_glyph(QString(QChar(0xE701)), "dup"));
        QVERIFY(!c.remove_custom_icon_glyph("x"));
        QCOMPARE(c.get_custom_icon_glyphs().size(), size_t(16));
        c.set_custom_status_assignments_batch({"A", "B"}, 2);
        c.set_custom_status_assignment("A", 0);
        c.set_custom_status_assignment("B", std::nullopt);
        QVERIFY(c.get_custom_status_assignments().empty());
    }

    void concurrent_writers_lose_nothing()
    {
        test::TempAppEnv env;
        ConfigManager c;
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < 40; ++i)
                c.set_nip_sync_date("1111111111", QString("S%1").arg(i), "t");
        });
        worker->start();
        for (int i = 0; i < 40; ++i)
            c.set_nip_label(QString("%1").arg(1000000000 + i), "L");
        worker->wait();
        delete worker;
        ConfigManager reread;
        QCOMPARE(reread.get("ksef_sync_dates")["1111111111"].size(), size_t(40));
        QCOMPARE(reread.get("ksef_nip_labels").size(), size_t(40));
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-loop") == 0) {
        QCoreApplication app(argc, argv);
        ConfigManager c(QString::fromLocal8Bit(argv[2]));
        std::string bulk(200000, 'x');
        c.set("counter", -1);
        fprintf(stdout, "saving\n");
        fflush(stdout);
        for (int i = 0;; ++i) {
            c.set("counter", i);
            c.set("bulk", bulk + std::to_string(i));
        }
    }
    QCoreApplication app(argc, argv);
    TestConfigManager test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_config_manager.moc"

/*
 * Qt Test suite that drives ConfigManager inside a temporary application folder made by
 * test::TempAppEnv. Most tests write a config.json by hand, construct a manager, and then check
 * what get, get_int, file_problem and the saved file show. A second ConfigManager built over the
 * same folder acts as the next program start, so those checks rely on the first manager having
 * already saved. Damaged or mistyped files are expected to be copied aside as
 * config.json.damaged-* and reported through file_problem. With the arguments "--save-loop <dir>",
 * main instead runs an endless save loop, which crash_mid_save_leaves_valid_file kills part-way
 * through a write.
 */
#include "common/test_env.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <limits>

using namespace mirelund;

namespace {
// QVERIFY inside this void helper returns only from the helper, so the calling test goes on
// running after a failed open, although the failure is still recorded.
void write_text(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Returns a null Json when the file cannot be opened, so callers see a mismatch rather than
// reading stale data.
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
    // On first start every default is written in declaration order, from output_dir to
    // pdf_template, with two-space indentation and raw UTF-8 text. The migration marker appears
    // only after a second manager loads that file.
    void defaults_written_in_order_on_first_start()
    {
        test::TempAppEnv env;
        ConfigManager c;
        QCOMPARE(c.config_dir, env.app_folder());
        const Json saved = read_json(c.config_file);
        // 70 is the number of defaults a first start writes, so adding or removing a default
        // changes this count.
        QCOMPARE(saved.size(), size_t(70));
        QCOMPARE(saved.begin().key(), std::string("output_dir"));
        QCOMPARE((--saved.end()).key(), std::string("pdf_template"));
        QVERIFY(!saved.contains("_migrated_subject3_default")); // added at the second start
        QFile f(c.config_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        QVERIFY(raw.contains("Z poważaniem,")); // UTF-8, not \u escapes
        QVERIFY(raw.contains("\n  \"auto_organize\": true"));

        // This second manager over the same folder plays the next start, which runs the migration
        // and saves its marker.
        ConfigManager second;
        QCOMPARE(read_json(c.config_file)["_migrated_subject3_default"], Json(true));
    }

    // Values in the user file override defaults key by key. A map default is filled field by
    // field, so nowa_status keeps the user's color and gains row_color and name. Unknown keys
    // survive, and an explicit null is kept as null instead of being replaced.
    void merge_over_defaults()
    {
        test::TempAppEnv env;
        QDir().mkpath(env.app_folder());
        write_text(env.app_folder() + "/config.json", "{ \"theme\": \"ciemny\", \"nowa_status\": {\"color\": \"#000000\"}, \"remote_help\": {\"enabled\": false}, \"ksef_nip_labels\": null, \"ksef_subject_types\": [\"Subject2\"], \"smtp_server\": null, \"my_own_key\": {\"a\": 1} }");
        ConfigManager c;
        QCOMPARE(c.get(setting_key::theme), Json("ciemny"));
        QCOMPARE(c.get_nowa_status()["color"], Json("#000000"));
        QCOMPARE(c.get_nowa_status()["row_color"], Json("#ef4444"));
        QCOMPARE(c.get_nowa_status()["name"], Json("NOWA"));
        QCOMPARE(c.get(setting_key::remote_help)[setting_key::remote_help_field::enabled], Json(false));
        QVERIFY(c.get(setting_key::remote_help)[setting_key::remote_help_field::close_ticket_url].is_string());
        QVERIFY(c.get(setting_key::ksef_nip_labels).is_null());
        // The migration appends Subject3 to the user's list, turning ["Subject2"] into
        // ["Subject2","Subject3"].
        QCOMPARE(c.get(setting_key::ksef_subject_types), Json::array({"Subject2", "Subject3"}));
        QCOMPARE(c.get(setting_key::default_filter_column), Json(2));
        QVERIFY(c.get(setting_key::smtp_server, "fallback").is_null()); // present null is not the default
        QCOMPARE(c.get("absent", "fallback"), Json("fallback"));

        const Json saved = read_json(c.config_file); // rewritten at once with every key
        QCOMPARE(saved["my_own_key"], Json({{"a", 1}}));
        QCOMPARE(saved["_migrated_subject3_default"], Json(true));
        QVERIFY(saved.contains("pdf_template"));

        // The user may drop Subject3 again; it is not re-added.
        c.set(setting_key::ksef_subject_types, Json::array({"Subject2"}));
        // This start finds the marker saved earlier, so the list the user shortened stays as it
        // is.
        ConfigManager again;
        QCOMPARE(again.get(setting_key::ksef_subject_types), Json::array({"Subject2"}));
    }

    // An explicit null here survives loading, whereas a missing key gets the default 2 shown in
    // merge_over_defaults.
    void null_sort_column_stays()
    {
        test::TempAppEnv env;
        QDir().mkpath(env.app_folder());
        write_text(env.app_folder() + "/config.json", "{\"default_filter_column\": null}");
        ConfigManager c;
        QVERIFY(c.get(setting_key::default_filter_column).is_null());
    }

    // Each row is file content that must not load: cut off, not an object, invalid UTF-8, empty,
    // or nested past the depth limit.
    void damaged_file_is_kept_aside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"theme\": \"ciemny\", \"smtp_ser");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        QTest::newRow("invalid utf-8") << QByteArray("{\"theme\": \"\xff\xfe\"}");
        QTest::newRow("empty") << QByteArray("");
        // Hostile nesting: once a crash in every start, with the file never set aside.
        QTest::newRow("100000 nested arrays") << QByteArray(100000, '[') + QByteArray(100000, ']');
        // Repeats the opening {"a": 20000 times and closes it after a 1, which gives an object
        // nested 20000 levels deep.
        QByteArray objects;
        for (int i = 0; i < 20000; ++i)
            objects += "{\"a\":";
        QTest::newRow("20000 nested objects") << objects + "1" + QByteArray(20000, '}');
    }
    // A damaged file yields defaults (theme "jasny") and stays byte-for-byte in place, while a
    // copy is made at once. The first save overwrites config.json, after which exactly one damaged
    // copy exists and a fresh start reports no problem.
    void damaged_file_is_kept_aside()
    {
        QFETCH(QByteArray, content);
        test::TempAppEnv env;
        QDir().mkpath(env.app_folder());
        write_text(env.app_folder() + "/config.json", content);
        ConfigManager c;
        QCOMPARE(c.get(setting_key::theme), Json("jasny"));
        QFile f(c.config_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content); // untouched until the first save
        f.close();
        // Kept aside at once, so the start can name the copy.
        const auto problem = c.file_problem();
        QVERIFY(problem);
        QVERIFY(problem->wrong_keys.isEmpty());
        QCOMPARE(test::read_all(problem->kept_copy), content);
        ConfigManager second_start; // a file still damaged at the next start is not copied again
        QCOMPARE(second_start.file_problem()->kept_copy, problem->kept_copy);

        c.set(setting_key::theme, "kontrastowy");
        // A count of one proves that second_start did not make a copy of its own.
        const QStringList aside = QDir(env.app_folder()).entryList({"config.json.damaged-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(env.app_folder() + "/" + aside.front());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        QCOMPARE(read_json(c.config_file)["theme"], Json("kontrastowy"));
        // The save left a parseable file, so a new manager has nothing to report.
        QVERIFY(!ConfigManager().file_problem());
    }

    // Exactly MAX_JSON_DEPTH levels must load; one level more must be treated as damaged.
    void nesting_limit_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the limit") << MAX_JSON_DEPTH << true;
        QTest::newRow("one level over") << MAX_JSON_DEPTH + 1 << false;
    }
    void nesting_limit()
    {
        QFETCH(int, levels);
        QFETCH(bool, accepted);
        test::TempAppEnv env;
        const int inner = levels - 1; // the top-level object is the first level
        // For example, levels 3 gives inner 2 and the text "[[]]", so the top-level object, the
        // outer array and the inner array make three levels.
        const QByteArray deep = QByteArray(inner, '[') + QByteArray(inner, ']');
        test::touch_file(env.app_folder() + "/config.json", "{\"theme\": \"ciemny\", \"my_own_key\": " + deep + "}");
        ConfigManager c;
        // An accepted file keeps "ciemny" and its own key. A rejected one falls back to "jasny",
        // reports a problem and loses my_own_key.
        QCOMPARE(c.get(setting_key::theme), Json(accepted ? "ciemny" : "jasny"));
        QCOMPARE(!c.file_problem(), accepted);
        QCOMPARE(c.has("my_own_key"), accepted);
    }

    // A value of the wrong kind counts as absent: its default applies and the file is kept aside.
    void wrong_type_counts_as_absent_data()
    {
        // The expected column is JSON text for what get returns with the fallback "absent". The
        // wrong column is the list file_problem must report.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("wrong");
        QTest::newRow("number as data folder")
            << QByteArray("{\"data_folder_path\": 12345, \"theme\": \"ciemny\"}") << "data_folder_path"
            << "null" << QStringList{"data_folder_path"};
        QTest::newRow("text as tax-ID list") << QByteArray("{\"ksef_nip_list\": \"1234567890\"}") << "ksef_nip_list"
                                             << "[]" << QStringList{"ksef_nip_list"};
        QTest::newRow("number in tax-ID list")
            << QByteArray("{\"ksef_nip_list\": [\"1111111111\", 5]}") << "ksef_nip_list"
            << "[]" << QStringList{"ksef_nip_list"};
        QTest::newRow("bookmark that is no map")
            << QByteArray("{\"ksef_sync_dates\": {\"1111111111\": \"2025-01-01T00:00:00+01:00\"}}") << "ksef_sync_dates"
            << "{}" << QStringList{"ksef_sync_dates"};
        QTest::newRow("label that is no text")
            << QByteArray("{\"ksef_nip_labels\": {\"1111111111\": 7}}") << "ksef_nip_labels"
            << "{}" << QStringList{"ksef_nip_labels"};
        QTest::newRow("text as switch") << QByteArray("{\"password_enabled\": \"yes\"}") << "password_enabled"
                                        << "false" << QStringList{"password_enabled"};
        QTest::newRow("text as number") << QByteArray("{\"default_page_size\": \"100\"}") << "default_page_size"
                                        << "50" << QStringList{"default_page_size"};
        // Only the bad field is reported, as "nowa_status.color", and only it takes its default;
        // the user's name NOWE stays.
        QTest::newRow("field of a map default")
            << QByteArray("{\"nowa_status\": {\"name\": \"NOWE\", \"color\": 5}}") << "nowa_status"
            << "{\"name\":\"NOWE\",\"color\":\"#ef4444\",\"row_color\":\"#ef4444\",\"glyph\":\"\ue00a\"}"
            << QStringList{"nowa_status.color"};
        // This legacy key has no default, so once it is rejected it is dropped entirely and get
        // returns the fallback "absent".
        QTest::newRow("legacy bookmark that is no text")
            << QByteArray("{\"ksef_last_sync_Subject2\": [1]}") << "ksef_last_sync_Subject2"
            << "\"absent\"" << QStringList{"ksef_last_sync_Subject2"};
        // Nulls are kept and not reported, so there is no problem and no copy.
        QTest::newRow("null is no wrong type")
            << QByteArray("{\"ksef_nip_list\": null, \"data_folder_path\": null}") << "ksef_nip_list"
            << "null" << QStringList{};
    }
    void wrong_type_counts_as_absent()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(QStringList, wrong);
        test::TempAppEnv env;
        const QString config_path = test::touch_file(env.app_folder() + "/config.json", file);
        // The working directory is moved to env.root while StoragePaths resolves folders, so a
        // number wrongly taken as a relative path would create env.root/12345, which the check
        // below would catch.
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(env.root);
        ConfigManager c;
        StoragePaths(c).get_database_path();
        StoragePaths(c).get_pdf_storage_path();
        QDir::setCurrent(cwd);
        QVERIFY(!QFileInfo::exists(env.path("12345"))); // no folder named by a number
        QVERIFY(!StoragePaths(c).is_network_mode_fast());

        // The rejected value must read back as its default, not as what the file held.
        QCOMPARE(c.get(ustr(key), "absent"), Json::parse(ustr(expected)));
        const auto problem = c.file_problem();
        QCOMPARE(problem.has_value(), !wrong.isEmpty());
        if (!problem)
            return;
        QCOMPARE(problem->wrong_keys, wrong);
        QCOMPARE(test::read_all(problem->kept_copy), file); // kept before anything rewrites the file
        c.set(setting_key::theme, "kontrastowy");
        // After a save the file holds the repaired value. When the expected text is a JSON string,
        // the key was dropped, so looking it up in the reread file yields null.
        QCOMPARE(read_json(config_path)[ustr(key)],
                 Json::parse(ustr(expected)).is_string() ? Json() : Json::parse(ustr(expected)));
    }

    // The value 7 is the fallback. Whole numbers within int range pass, including 50.0 and
    // INT_MIN, while fractions, out-of-range numbers, text and lists fall back. null and true are
    // converted to 0 and 1 instead of falling back.
    void get_int_takes_only_whole_numbers_in_range_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("int") << "42" << 42;
        QTest::newRow("whole float") << "50.0" << 50;
        QTest::newRow("int minimum") << "-2147483648" << std::numeric_limits<int>::min();
        // 4e23 is a whole-valued double but lies far outside int, so the fallback applies.
        QTest::newRow("huge float") << "4e23" << 7;
        QTest::newRow("negative huge float") << "-4e23" << 7;
        QTest::newRow("beyond int") << "2147483648" << 7;
        QTest::newRow("negative beyond int") << "-1099511627776" << 7;
        // This is the largest uint64 value, which is still refused.
        QTest::newRow("beyond int64") << "18446744073709551615" << 7;
        QTest::newRow("fractional") << "2.5" << 7;
        QTest::newRow("text") << "\"50\"" << 7;
        QTest::newRow("list") << "[50]" << 7;
        QTest::newRow("null") << "null" << 0;
        QTest::newRow("true") << "true" << 1;
    }
    void get_int_takes_only_whole_numbers_in_range()
    {
        QFETCH(QString, value);
        QFETCH(int, expected);
        test::TempAppEnv env;
        ConfigManager c;
        c.set(setting_key::netdb_claim_expiry_seconds, Json::parse(ustr(value)));
        QCOMPARE(c.get_int(setting_key::netdb_claim_expiry_seconds, 7), expected);
    }

    void get_int_refuses_what_is_not_finite()
    {
        test::TempAppEnv env;
        ConfigManager c;
        for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
            c.update([&](Json& live) {
                live["n"] = v; // no file can hold these; only a writer in the program could
                return false;
            });
            // Infinities and NaN must give the fallback rather than an undefined conversion to
            // int.
            QCOMPARE(c.get_int("n", 7), 7);
        }
    }

    // The says column lists fragments that the notice text must contain.
    void problem_notice_names_the_copy_data()
    {
        QTest::addColumn<QStringList>("wrong");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QStringList>("says");
        QTest::newRow("unreadable file") << QStringList{} << "/u/config.json.damaged-20260101-120000"
                                         << QStringList{"ustawieniami domyślnymi",
                                                        "/u/config.json.damaged-20260101-120000"};
        QTest::newRow("wrong values") << QStringList{"data_folder_path", "nowa_status.color"}
                                      << "/u/config.json.damaged-1"
                                      << QStringList{"data_folder_path, nowa_status.color", "/u/config.json.damaged-1"};
        // Beyond five names the notice lists five and counts the rest, so seven names give "a, b,
        // c, d, e i 2 innych".
        QTest::newRow("many wrong values")
            << QStringList{"a", "b", "c", "d", "e", "f", "g"} << "/u/c" << QStringList{"a, b, c, d, e i 2 innych"};
        // With an empty copy path the notice uses the quoted wording instead of naming a file.
        QTest::newRow("no copy") << QStringList{} << "" << QStringList{"nie będą zapisywane"};
    }
    void problem_notice_names_the_copy()
    {
        QFETCH(QStringList, wrong);
        QFETCH(QString, copy);
        QFETCH(QStringList, says);
        // The notice is built from the wrong keys and the copy path, and its title is the same in
        // every row.
        const auto [title, text] = settings_problem_notice({wrong, copy});
        QCOMPARE(title, QString("Uszkodzony plik ustawień"));
        for (const QString& part : says)
            QVERIFY2(text.contains(part), qPrintable(text));
    }

    // A process killed while it saves never leaves a broken settings file behind.
    void crash_mid_save_leaves_valid_file()
    {
        // The seed manager writes the defaults into cfg. Each of six rounds starts a child, waits
        // for its "saving" line, lets it run 20 to 99 ms (bounded(80) yields 0–79), kills it with
        // SIGKILL, and then requires the file to parse with both pdf_template and counter present.
        test::TempAppEnv env;
        ConfigManager seed(env.path("cfg"));
        for (int round = 0; round < 6; ++round) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--save-loop", env.path("cfg")});
            QVERIFY(child.waitForStarted());
            // Waits up to 10 seconds for the child's "saving" line, so the kill lands only after
            // saves have begun.
            QVERIFY(child.waitForReadyRead(10000)); // the child says when it is saving
            QThread::msleep(20 + QRandomGenerator::global()->bounded(80));
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            child.waitForFinished();
            const Json saved = read_json(env.path("cfg/config.json"));
            QVERIFY(saved.is_object());
            QVERIFY(saved.contains("pdf_template"));
            // The child sets counter to -1 before announcing, so every file it saves afterwards
            // holds a number there.
            QVERIFY(saved["counter"].is_number());
        }
    }

    // Export drops the secret, the per-document assignments and the data folder, and sets
    // printer_name to null. Import takes over ordinary keys such as theme but keeps the local data
    // folder, secret and assignments.
    void transfer_export_and_import()
    {
        test::TempAppEnv env;
        ConfigManager c;
        c.set(setting_key::printer_name, "HP");
        c.set(setting_key::smtp_password_encrypted, "token");
        c.set(setting_key::data_folder_path, env.path("share"));
        c.set(setting_key::password_enabled, true);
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
        QCOMPARE(c.get_string(setting_key::data_folder_path), env.path("share"));
        QCOMPARE(c.get(setting_key::theme), Json("ciemny"));
        QCOMPARE(c.get(setting_key::smtp_password_encrypted), Json("token"));
        QCOMPARE(c.get_custom_status_assignments()["K1"], Json(3));
    }

    // add_nip refuses a duplicate, and the first ID added becomes active. Labels are trimmed and
    // cut to 20 characters, as the expected "Biuro rachunkowe Kow" shows.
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

        // Removing the active ID hands activity to the remaining one and drops its label and sync
        // dates, while its ksef_export_hwm_dates entry stays.
        c.remove_nip("1111111111");
        QCOMPARE(c.get_active_nip(), QString("2222222222"));
        QCOMPARE(c.get_string(setting_key::ksef_nip), QString("2222222222"));
        QCOMPARE(c.get_nip_label("1111111111"), QString(""));
        QVERIFY(c.get_nip_sync_date("1111111111", "Subject2").isNull());
        QVERIFY(c.get(setting_key::ksef_export_hwm_dates).contains("1111111111"));
        // Removing the last ID leaves ksef_active_nip and ksef_nip null, and a label that is only
        // blanks reads back empty.
        c.remove_nip("2222222222");
        QVERIFY(c.get(setting_key::ksef_active_nip).is_null());
        QVERIFY(c.get(setting_key::ksef_nip).is_null());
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
        // The legacy per-subject bookmark moves into ksef_sync_dates under the single ID.
        QTest::newRow("null list with legacy bookmark")
            << QByteArray("{\"ksef_nip_list\": null, \"ksef_nip\": \"1234567890\", \"ksef_last_sync_Subject2\": \"2025-05-01T10:00:00+02:00\"}")
            << QStringList{"1234567890"} << "1234567890"
            << "{\"1234567890\":{\"Subject2\":\"2025-05-01T10:00:00+02:00\"}}";
        QTest::newRow("after reset") << QByteArray("{\"ksef_nip_list\": null, \"ksef_nip\": null}") << QStringList{}
                                     << "" << "{}";
        // Existing ksef_sync_dates entries win: the legacy Subject2 bookmark is not merged, and
        // the entries of other IDs are kept.
        QTest::newRow("null list keeps the bookmarks of every tax ID")
            << QByteArray("{\"ksef_nip_list\": null, \"ksef_nip\": \"1234567890\", \"ksef_last_sync_Subject2\": "
                          "\"2025-05-01T10:00:00+02:00\", \"ksef_sync_dates\": {\"1234567890\": {\"Subject1\": "
                          "\"2026-01-01T00:00:00+00:00\"}, \"5260250274\": {\"Subject2\": \"2026-02-01T00:00:00+00:00\"}}}")
            << QStringList{"1234567890"} << "1234567890"
            << "{\"1234567890\":{\"Subject1\":\"2026-01-01T00:00:00+00:00\"},\"5260250274\":{\"Subject2\":"
               "\"2026-02-01T00:00:00+00:00\"}}";
        QTest::newRow("null list without a tax ID keeps the bookmarks")
            << QByteArray("{\"ksef_nip_list\": null, \"ksef_nip\": null, \"ksef_sync_dates\": {\"5260250274\": "
                          "{\"Subject2\": \"2026-02-01T00:00:00+00:00\"}}}")
            << QStringList{} << "" << "{\"5260250274\":{\"Subject2\":\"2026-02-01T00:00:00+00:00\"}}";
        // An active ID missing from the list is appended to it.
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
        // Migration is called explicitly after construction, so the row results reflect this call.
        c.migrate_to_multi_nip();
        QCOMPARE(c.get_nip_list(), list);
        QCOMPARE(c.get_active_nip(), active.isEmpty() ? QString() : active);
        // Dates are compared as compact dump() text, so the expected strings carry no spaces.
        QCOMPARE(qstr(c.get(setting_key::ksef_sync_dates).dump()), dates);
    }

    // Five statuses exist by default and id 6 has none. The glyph list takes 17 entries and
    // refuses the 18th. After one removal a duplicate is still refused, which shows the refusal
    // comes from the duplicate and not the cap. Assigning 0 or nullopt clears an assignment.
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

    // A worker thread and the main thread each write 40 entries under different keys through one
    // manager. A reread must find all 80, so neither writer overwrites the other's changes.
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
        QCOMPARE(reread.get(setting_key::ksef_sync_dates)["1111111111"].size(), size_t(40));
        QCOMPARE(reread.get(setting_key::ksef_nip_labels).size(), size_t(40));
    }
};

// With exactly "--save-loop <dir>" the program becomes the child for the crash test. It sets
// counter first, announces "saving", then loops forever alternating a counter and a string of
// about 200 KB so that each save takes long enough to be interrupted.
int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-loop") == 0) {
        QCoreApplication app(argc, argv);
        ConfigManager c(QString::fromLocal8Bit(argv[2]));
        std::string bulk(200000, 'x');
        c.set("counter", -1);
        // Flushing is required because stdout to a pipe is buffered; without it the parent's
        // waitForReadyRead would wait in vain.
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

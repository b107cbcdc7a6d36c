/*
 * Tests parse_command_line and the built program's command line. parse turns each parsed
 * CommandLine into a space-separated summary in a fixed order and compares it with the row's
 * expectation: help alone, or error alone, otherwise the flags, the log folder, debug, the file
 * and the Qt arguments. run_program starts the binary from MIRELUND_BIN_DIR with a given
 * environment and collects its exit code, stdout and stderr. The help, misuse and reset tests run
 * it against the temporary profile of a TempAppEnv.
 */
#include "common/test_env.h"
#include "main/command_line.h"
#include "utils/company_lookup.h"
#include "utils/config_manager.h"

#include <QProcess>
#include <QtTest>

using namespace mirelund;

namespace {
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

Run run_program(const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MIRELUND_BIN_DIR) + "/mirelund", args);
    // The 30-second wait's result is not checked, so a hung child shows up only as whatever exit
    // code and output exist at that point.
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}
} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expect"); // compact summary of the parse
        QTest::newRow("nothing") << QStringList{} << "";
        QTest::newRow("exact flags") << QStringList{"--demo", "--multi"} << "demo multi";
        // Each prefix matches a single option, so "--reset-" can only become --reset-all.
        QTest::newRow("unambiguous prefixes") << QStringList{"--dem", "--mu", "--ex", "--reset-"}
                                              << "demo multi extract reset_all";
        // "--reset" is a whole option and also a prefix of --reset-all; the exact match wins
        // instead of counting as ambiguous.
        QTest::newRow("exact beats prefix") << QStringList{"--reset"} << "reset";
        QTest::newRow("ambiguous prefix") << QStringList{"--re"} << "error";
        // "--d" starts more than one option, for example --demo and --debug, so it is rejected.
        QTest::newRow("ambiguous d") << QStringList{"--d"} << "error";
        QTest::newRow("log value") << QStringList{"--log", "/tmp/x"} << "log=/tmp/x debug";
        QTest::newRow("log equals") << QStringList{"--lo=/tmp/y"} << "log=/tmp/y debug";
        // An empty value after "=" still counts as a given log folder and still turns debug on.
        QTest::newRow("log empty turns debug on") << QStringList{"--log="} << "log= debug";
        QTest::newRow("log without value") << QStringList{"--log"} << "error";
        // An argument that starts with dashes is never taken as the log folder, so --log has no
        // value here.
        QTest::newRow("log followed by option") << QStringList{"--log", "--demo"} << "error";
        QTest::newRow("flag with value") << QStringList{"--demo=1"} << "error";
        QTest::newRow("help") << QStringList{"--he"} << "help";
        QTest::newRow("short help") << QStringList{"-h"} << "help";
        // Unknown options keep their following words in qt_args. The first lower-case .zip or .xml
        // argument becomes the file, and a later one is passed on to Qt.
        QTest::newRow("unknown pass to qt") << QStringList{"--foo", "-platform", "offscreen", "a.zip", "b.xml"}
                                            << "file=a.zip qt=--foo,-platform,offscreen,b.xml";
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expect);
        const CommandLine cl = parse_command_line(args);
        QStringList got;
        // Help wins over an error, and an error hides every other field, so such rows summarise to
        // a single word.
        if (cl.help)
            got << "help";
        else if (!cl.error.isEmpty())
            got << "error";
        else {
            if (cl.demo)
                got << "demo";
            if (cl.multi)
                got << "multi";
            if (cl.extract_pomoc)
                got << "extract";
            if (cl.reset)
                got << "reset";
            if (cl.reset_all)
                got << "reset_all";
            if (cl.log_given)
                got << "log=" + cl.log_dir;
            if (cl.debug_enabled())
                got << "debug";
            if (!cl.file.isEmpty())
                got << "file=" + cl.file;
            if (!cl.qt_args.isEmpty())
                got << "qt=" + cl.qt_args.join(',');
        }
        QCOMPARE(got.join(' '), expect);
    }

    void auto_load_needs_lower_case_ending()
    {
        // auto_load_file returns the file only for lower-case .zip or .xml endings; upper-case
        // endings and other types give an empty string.
        QCOMPARE(parse_command_line({"faktury.zip"}).auto_load_file(), QString("faktury.zip"));
        QCOMPARE(parse_command_line({"faktura.xml"}).auto_load_file(), QString("faktura.xml"));
        QVERIFY(parse_command_line({"faktury.ZIP"}).auto_load_file().isEmpty());
        QVERIFY(parse_command_line({"faktura.XML"}).auto_load_file().isEmpty());
        QVERIFY(parse_command_line({"notes.txt"}).auto_load_file().isEmpty());
    }

    void program_help_and_misuse()
    {
        test::TempAppEnv env;
        // The child inherits this process's environment, read while the TempAppEnv is in scope.
        const auto sys = QProcessEnvironment::systemEnvironment();
        Run help = run_program({"--help"}, sys);
        QCOMPARE(help.code, 0);
        QVERIFY(help.out.contains("Mirelund — import i drukowanie faktur z KSeF"));
        QVERIFY(help.out.contains("Pełny reset: certyfikaty KSeF + lista NIPów + cache GUS"));
        QVERIFY(help.out.contains("Katalog logów (auto-włącza --debug)"));
        Run misuse = run_program({"--log"}, sys);
        // Misuse exits with code 2 and prints a usage line and the reason on stderr.
        QCOMPARE(misuse.code, 2);
        QVERIFY(misuse.err.startsWith("usage: mirelund"));
        QVERIFY(misuse.err.contains("expected one argument"));
    }

    // The resets as a user runs them: on the real program, against a temporary profile.
    void resets_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("reset_done");
        QTest::addColumn<bool>("labels_cleared");
        QTest::newRow("reset-all") << QStringList{"--reset-all"} << true << true;
        QTest::newRow("reset with reset-all") << QStringList{"--reset", "--reset-all"} << true << true;
        // With --extract-pomoc present, --reset-all does nothing, so settings, files and labels
        // stay as they were.
        QTest::newRow("extract wins over reset-all") << QStringList{"--extract-pomoc", "--reset-all"} << false << false;
    }
    void resets()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, reset_done);
        QFETCH(bool, labels_cleared);
        test::TempAppEnv env;
        {
            ConfigManager c;
            c.add_nip("5261040828");
            c.set_nip_label("5261040828", "Biuro");
            c.set(setting_key::ksef_cert_path, "/x/cert.pem");
            c.set_nip_sync_date("5261040828", "Subject2", "2026-01-01T00:00:00+00:00");
            c.set(setting_key::theme, "ciemny");
        }
        const QString app = env.app_folder();
        // Empty files are created where the reset should delete them, plus an archived certificate
        // that must survive.
        QFile(app + "/.cert_password").open(QIODevice::WriteOnly);
        QDir(app).mkpath("certyfikatyKSeF/archiwum");
        QFile(app + "/certyfikatyKSeF/cert.pem").open(QIODevice::WriteOnly);
        QFile(app + "/certyfikatyKSeF/archiwum/old.pem").open(QIODevice::WriteOnly);
        QDir().mkpath(gus_cache_dir());
        QFile(gus_cache_file()).open(QIODevice::WriteOnly);

        Run r = run_program(args, QProcessEnvironment::systemEnvironment());
        QCOMPARE(r.code, 0);
        ConfigManager after;
        // The theme is kept by every kind of reset.
        QCOMPARE(after.get(setting_key::theme), Json("ciemny"));
        if (reset_done) {
            for (const char* key :
                 {setting_key::ksef_cert_path, setting_key::ksef_key_path, setting_key::ksef_nip,
                  setting_key::ksef_last_sync, setting_key::ksef_last_sync_Subject1,
                  setting_key::ksef_last_sync_Subject2, setting_key::ksef_last_sync_Subject3,
                  setting_key::ksef_nip_list, setting_key::ksef_active_nip, setting_key::ksef_sync_dates}) {
                // Each KSeF key must still exist with a null value, not be removed from the
                // settings.
                QVERIFY2(after.has(key) && after.get(key).is_null(), key);
            }
            QVERIFY(!QFile::exists(app + "/.cert_password"));
            QVERIFY(!QFile::exists(app + "/certyfikatyKSeF/cert.pem"));
            // The archive subfolder is left untouched by the reset.
            QVERIFY(QFile::exists(app + "/certyfikatyKSeF/archiwum/old.pem"));
            QVERIFY(!QFile::exists(gus_cache_file()));
            QVERIFY(r.out.contains("Pełny reset zakończony"));
        } else {
            QCOMPARE(after.get_nip_list(), QStringList{"5261040828"});
            QVERIFY(QFile::exists(app + "/certyfikatyKSeF/cert.pem"));
        }
        // The NIP labels are cleared only on rows where --reset-all actually ran.
        QCOMPARE(after.get(setting_key::ksef_nip_labels).is_null(), labels_cleared);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"

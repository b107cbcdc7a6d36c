/*
 * Parses the program's arguments with prefix matching and builds the help and error texts.
 * parse_command_line walks the arguments once. It takes the first positional as the file and
 * matches the program's own long options by exact name or by unique prefix; everything else goes
 * to Qt through qt_args, in its order. It stops early on help, an ambiguous prefix, a value given
 * inline to a flag, or --log without a value, and it leaves error set for the caller to print with
 * error_text.
 */
#include "main/command_line.h"

#include <vector>

namespace mirelund {

namespace {

// One long option of the program, and whether it consumes a value.
struct OptionSpec
{
    const char* name;
    bool takes_value;
};

const std::vector<OptionSpec>& options()
{
    // Candidates are collected in this order, so an ambiguity message lists them in this order.
    static const std::vector<OptionSpec> list = {
        {"--help", false},  {"--demo", false},  {"--reset", false},         {"--reset-all", false},
        {"--debug", false}, {"--log", true},    {"--multi", false},         {"--extract-pomoc", false},
    };
    return list;
}

// Qt's own options that take the next argument as their value; they pass through whole.
const QStringList QT_VALUE_OPTIONS = {"-platform",  "-platformpluginpath", "-platformtheme", "-plugin",
                                      "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-style",
                                      "-stylesheet", "-session", "-display", "-geometry", "-title",
                                      "-reverse"};

} // namespace

QString CommandLine::auto_load_file() const
{
    // The test is case-sensitive: "a.ZIP" gives the empty text, so that file is not auto-loaded.
    if (file.endsWith(QStringLiteral(".zip")) || file.endsWith(QStringLiteral(".xml")))
        return file;
    return QString();
}

QString usage_line()
{
    return QStringLiteral("usage: mirelund [-h] [--demo] [--reset] [--reset-all] [--debug] [--log LOG] [--multi]\n"
                          "                [--extract-pomoc]\n"
                          "                [file]");
}

QString help_text(const QString& demo_host)
{
    return usage_line() + QStringLiteral("\n\n"
                                         "Mirelund — import i drukowanie faktur z KSeF\n\n"
                                         "positional arguments:\n"
                                         "  file             Plik ZIP/XML do automatycznego załadowania\n\n"
                                         "options:\n"
                                         "  -h, --help       show this help message and exit\n"
                                         "  --demo           Połącz ze środowiskiem DEMO KSeF (%1)\n"
                                         "  --reset          Wyczyść konfigurację certyfikatów KSeF przed uruchomieniem\n"
                                         "  --reset-all      Pełny reset: certyfikaty KSeF + lista NIPów + cache GUS\n"
                                         "  --debug          Włącz szczegółowe logowanie do pliku (log/ w folderze\n"
                                         "                   aplikacji)\n"
                                         "  --log LOG        Katalog logów (auto-włącza --debug). Np. --log\n"
                                         "                   Z:\\shared_logs\\\n"
                                         "  --multi          Pozwól na uruchomienie wielu instancji jednocześnie (dev\n"
                                         "                   only)\n"
                                         "  --extract-pomoc  Rozpakuj folder POMOC (RustDesk) z plików programu i\n"
                                         "                   zakończ (dla instalatora)\n")
                             .arg(demo_host);
}

QString error_text(const QString& error)
{
    return usage_line() + QStringLiteral("\nmirelund: error: ") + error + "\n";
}

CommandLine parse_command_line(const QStringList& args, const QString& demo_host)
{
    Q_UNUSED(demo_host);
    CommandLine cl;
    bool positional_taken = false;
    bool only_positionals = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A lone "-" and everything after "--" count as positionals. Example: {"a.zip", "b.zip"}
        // gives file "a.zip" and qt_args {"b.zip"}.
        if (only_positionals || !arg.startsWith('-') || arg == "-") {
            if (!positional_taken) {
                cl.file = arg;
                positional_taken = true;
            } else {
                cl.qt_args << arg;
            }
            continue;
        }
        // The "--" itself is dropped and is not passed to Qt.
        if (arg == "--") {
            only_positionals = true;
            continue;
        }
        // -h returns at once, so arguments after it are never read and a later error is not
        // reported.
        if (arg == "-h") {
            cl.help = true;
            return cl;
        }
        // Single-dash arguments belong to Qt. Example: {"-style", "fusion"} both go to qt_args,
        // and the value is taken even when it starts with a dash; "-reverse" never takes one.
        if (!arg.startsWith("--")) {
            cl.qt_args << arg;
            if (QT_VALUE_OPTIONS.contains(arg) && i + 1 < args.size() && arg != "-reverse")
                cl.qt_args << args[++i];
            continue;
        }

        // Example: "--log=/tmp" splits into the name "--log" and the inline value "/tmp". "--log="
        // gives an empty inline value, which still counts as given.
        const qsizetype eq = arg.indexOf('=');
        const QString name = eq < 0 ? arg : arg.left(eq);
        const bool has_inline_value = eq >= 0;
        const QString inline_value = has_inline_value ? arg.mid(eq + 1) : QString();

        const OptionSpec* match = nullptr;
        QStringList candidates;
        // An exact name wins and replaces any candidates gathered so far; otherwise each option
        // that begins with the name is collected. Example: "--re" collects "--reset" and
        // "--reset-all" and is ambiguous, while "--reset" matches exactly even though it begins
        // "--reset-all".
        for (const OptionSpec& o : options()) {
            if (name == o.name) {
                match = &o;
                candidates = {o.name};
                break;
            }
            if (QString::fromLatin1(o.name).startsWith(name))
                candidates << o.name;
        }
        // A unique prefix is resolved to its option by a second lookup by name. Example: "--mu"
        // gives "--multi".
        if (!match && candidates.size() == 1) {
            for (const OptionSpec& o : options())
                if (candidates.front() == o.name)
                    match = &o;
        }
        if (!match && candidates.size() > 1) {
            cl.error = QStringLiteral("ambiguous option: %1 could match %2").arg(name, candidates.join(", "));
            return cl;
        }
        // Unknown long options go to Qt unchanged, with any inline value still attached.
        if (!match) {
            cl.qt_args << arg;
            continue;
        }

        const QString opt = QString::fromLatin1(match->name);
        // Example: "--demo=1" fails with "argument --demo: ignored explicit argument '1'".
        if (!match->takes_value && has_inline_value) {
            cl.error = QStringLiteral("argument %1: ignored explicit argument '%2'").arg(opt, inline_value);
            return cl;
        }
        if (opt == "--help") {
            cl.help = true;
            return cl;
        }
        if (opt == "--log") {
            QString value;
            if (has_inline_value) {
                value = inline_value;
            } else if (i + 1 < args.size() && (!args[i + 1].startsWith('-') || args[i + 1] == "-")) {
                value = args[++i];
            } else {
                cl.error = QStringLiteral("argument --log: expected one argument");
                return cl;
            }
            // log_given stays true even for "--log=", so debug_enabled is on with an empty folder.
            cl.log_given = true;
            cl.log_dir = value;
            continue;
        }
        if (opt == "--demo")
            cl.demo = true;
        else if (opt == "--reset")
            cl.reset = true;
        else if (opt == "--reset-all")
            cl.reset_all = true;
        else if (opt == "--debug")
            cl.debug = true;
        else if (opt == "--multi")
            cl.multi = true;
        else if (opt == "--extract-pomoc")
            cl.extract_pomoc = true;
    }
    return cl;
}

} // namespace mirelund

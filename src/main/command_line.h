#pragma once
#include <QString>
#include <QStringList>

namespace mirelund {

struct CommandLine
{
    bool demo = false;
    bool reset = false;
    bool reset_all = false;
    bool debug = false;
    bool log_given = false; // --log was present, even with an empty value
    QString log_dir;
    bool multi = false;
    bool extract_pomoc = false;
    QString file;          // the positional argument, as given
    QStringList qt_args;   // everything not recognised, in its order

    bool help = false;     // --help: print usage(), exit 0
    QString error;         // misuse: print usage() and error, exit 2

    // The positional file when its text ends in ".zip" or ".xml" (case-sensitive), else empty.
    QString auto_load_file() const;
    // Debug logging is on with --debug or any --log.
    bool debug_enabled() const { return debug || log_given; }
};

// Parses the arguments after the program name. Options match by any unambiguous prefix.
CommandLine parse_command_line(const QStringList& args, const QString& demo_host = QString());

QString usage_line();
QString help_text(const QString& demo_host);
QString error_text(const QString& error);

} // namespace mirelund

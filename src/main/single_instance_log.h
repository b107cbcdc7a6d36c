#pragma once
#include <QString>

namespace mirelund {

// One line of the single-instance guard: "[SingleInstance] HH:MM:SS.mmm PID=<pid> <message>" on
// standard output and, when to_file, appended to single_instance_<YYYYMMDD>.log in log_dir
// (or "log" beside the executable). File errors are ignored.
void single_instance_log(const QString& message, bool to_file, const QString& log_dir);

} // namespace mirelund

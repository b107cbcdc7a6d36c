#pragma once
#include <QString>

namespace mirelund {

// Absolute path of a shipped file (such as "assets/icon.png"); existence is not tested.
QString get_resource_path(const QString& relative_path);

// Thrown by the main window's construction when the start must end with a given code
// (the cancelled password prompt ends with 0); not a failure.
struct ExitRequested
{
    int code = 0;
};

} // namespace mirelund

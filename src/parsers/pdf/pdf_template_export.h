#pragma once
#include <QString>

namespace mirelund {

// Writes the built-in PDF template as JSON (indent 2, UTF-8) to path. False on failure.
bool export_default_template(const QString& path);

} // namespace mirelund

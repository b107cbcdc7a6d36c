#pragma once
#include <QString>

namespace mirelund {

class ConfigManager;

// The user's own PDF template: "user.json" in the template folder, chosen by pdf_template = "user".

// Path of the user template when the settings choose it and the file exists; null for the built-in one.
QString get_pdf_template_path(const ConfigManager& config);

// Path of the user template, written from the built-in one when missing; an empty text with error set
// when that write fails (the settings dialog shows why).
QString ensure_user_template(const ConfigManager& config, QString* error = nullptr);

} // namespace mirelund

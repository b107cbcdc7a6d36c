#pragma once
// The stored password of the configured certificate's private key: the file .cert_password in the
// settings folder, encrypted under a key text made from the certificate path it was written for, so it
// reads back only while ksef_cert_path holds that very path.
#include <QString>
#include <optional>

namespace mirelund {

class ConfigManager;

inline constexpr const char* CERT_PASSWORD_FILE = ".cert_password";

// Path of the file in the settings folder.
QString cert_password_file(const ConfigManager& config);

// The stored password, trimmed; "" when a key without password was stored; nothing when no file, no
// certificate path, a file written for another path, or an unreadable file (only the last is logged).
std::optional<QString> load_cert_password(const ConfigManager& config);

// Replaces the file with the password (an empty one stands for a key without password), keyed by the
// certificate path. Owner-only. An error text, empty on success.
QString save_cert_password(const ConfigManager& config, const QString& cert_path, const QString& password);

} // namespace mirelund

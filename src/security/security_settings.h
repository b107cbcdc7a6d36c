#pragma once
#include <QByteArray>

namespace mirelund {
class ConfigManager;
}

namespace mirelund::security {

// The two values every installation shares (settings stored_secret_salt and request_signing_key). The
// defaults are the values the program has always shipped with: the salt must never change (stored tokens
// would become unreadable) and the signing key must match the one configured on the maker's backend.
struct SecuritySettings
{
    QByteArray stored_secret_salt;  // PBKDF2 salt of derive_key
    QByteArray request_signing_key; // HMAC key of sign_request
};

SecuritySettings default_security_settings();

// The values in force for this process; the defaults until set.
SecuritySettings security_settings();
void set_security_settings(const SecuritySettings& settings);

// Takes the two settings from the settings store (a missing, empty or non-text value keeps the default).
// Called once at start-up, right after the settings store exists.
void apply_security_settings(const ConfigManager& config);

} // namespace mirelund::security

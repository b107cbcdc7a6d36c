/*
 * Holds the process-wide salt and signing key behind one mutex, starting from the built-in
 * defaults. apply_security_settings replaces both from the settings store.
 */
#include "security/security_settings.h"

#include "utils/config_manager.h"

#include <mutex>

namespace mirelund::security {

namespace {

std::mutex& settings_mutex()
{
    static std::mutex m;
    return m;
}

// Created from the defaults on first use, and always reached under settings_mutex.
SecuritySettings& current()
{
    static SecuritySettings s = default_security_settings();
    return s;
}

// Absent, non-text or empty values give def, so an empty setting cannot blank the salt or the key.
QByteArray text_setting(const ConfigManager& config, const char* key, const QByteArray& def)
{
    const Json v = config.get(key, nullptr);
    if (!v.is_string() || v.get<std::string>().empty())
        return def;
    return QByteArray::fromStdString(v.get<std::string>());
}

} // namespace

SecuritySettings default_security_settings()
{
    return {QByteArrayLiteral("Mirelund-stored-secrets/v1:Jv8GJHch4Pjh8zcYeprlKIBtDK1Cx"),
            QByteArrayLiteral("Mirelund-backend-requests/v1:IKfExNU5KoSnStcEQ1BYKsEt8gkPlYwVsSm")};
}

SecuritySettings security_settings()
{
    std::lock_guard<std::mutex> guard(settings_mutex());
    return current();
}

void set_security_settings(const SecuritySettings& settings)
{
    std::lock_guard<std::mutex> guard(settings_mutex());
    current() = settings;
}

// Both values are replaced together, each from the store or its default, so an earlier
// set_security_settings call is overwritten.
void apply_security_settings(const ConfigManager& config)
{
    const SecuritySettings defaults = default_security_settings();
    set_security_settings({text_setting(config, setting_key::stored_secret_salt, defaults.stored_secret_salt),
                           text_setting(config, setting_key::request_signing_key, defaults.request_signing_key)});
}

} // namespace mirelund::security

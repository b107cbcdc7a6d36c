/*
 * Reads the KSeF settings from the ConfigManager, trimming each value, and falls back to a default
 * when a setting is empty or names nothing known.
 */
#include "ksef/ksef_settings.h"

#include "utils/config_manager.h"

namespace mirelund {

namespace {
// Any environment other than demo or test, an unknown name included, reads the production address
// key.
const char* api_url_key(const QString& environment)
{
    if (environment == QLatin1String("demo"))
        return setting_key::ksef_api_url_demo;
    if (environment == QLatin1String("test"))
        return setting_key::ksef_api_url_test;
    return setting_key::ksef_api_url_prod;
}
} // namespace

QString ksef_environment_setting(const ConfigManager& config)
{
    const QString name = config.get_string(setting_key::ksef_environment).trimmed();
    // Only an exact match after trimming counts: " test " gives "test", while "Test" falls back to
    // the default.
    for (const auto& env : KSEF_ENVIRONMENTS)
        if (name == QLatin1String(env.name))
            return name;
    return QString::fromLatin1(DEFAULT_ENVIRONMENT);
}

KSeFClientOptions ksef_client_options(const ConfigManager& config, const QString& environment)
{
    KSeFClientOptions options;
    options.base_url = config.get_string(api_url_key(environment)).trimmed();
    options.ca_file = config.get_string(setting_key::ksef_ca_file).trimmed();
    return options;
}

QString ksef_signer_url(const ConfigManager& config)
{
    const QString url = config.get_string(setting_key::ksef_signer_url).trimmed();
    return url.isEmpty() ? QString::fromLatin1(setting_key::DEFAULT_KSEF_SIGNER_URL) : url;
}

} // namespace mirelund

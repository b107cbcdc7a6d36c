#pragma once
// What the KSeF client takes from the settings: the chosen environment, its API address and an extra
// CA file.
#include "ksef/ksef_client.h"

namespace mirelund {

class ConfigManager;

// The `ksef_environment` setting when it names an environment of KSEF_ENVIRONMENTS, else "prod".
QString ksef_environment_setting(const ConfigManager& config);

// Client options for the environment: its API address from the settings (the built-in address when
// the setting is empty) and the CA file setting.
KSeFClientOptions ksef_client_options(const ConfigManager& config, const QString& environment);

// The e-signature page the certificate flows open (`ksef_signer_url`, else the government's address).
QString ksef_signer_url(const ConfigManager& config);

} // namespace mirelund

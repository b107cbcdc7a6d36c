#pragma once
// The SMTP password at rest. It lives in the credential store (which keeps it in its owner-only file of
// machine-bound tokens only where no store answers). Older versions kept it in the settings
// (smtp_password_encrypted) as a token that opens only on this machine: such a token is read once, moved
// into the store and removed from the settings.
#include <QString>

#include <memory>
#include <optional>

namespace mirelund {

class ConfigManager;
namespace platform {
class CredentialStore;
}

// The program's credential store for mail secrets (the one the OAuth tokens use).
std::shared_ptr<platform::CredentialStore> mail_credential_store();

// The stored password; nothing when none is stored (or a legacy token does not open here).
std::optional<QString> load_smtp_password(ConfigManager& config, platform::CredentialStore& store);
// Stores the password (the empty text removes it); false with the text for the user when it could not
// be kept anywhere. The settings never hold it afterwards.
bool save_smtp_password(ConfigManager& config, platform::CredentialStore& store, const QString& password,
                        QString* error = nullptr);

// The token text; empty with error set ("Nie udało się zaszyfrować hasła SMTP." and a second line) when
// it cannot be made. The password and the token are never logged.
QString encrypt_smtp_password(const QString& password, QString* error = nullptr);

// The password, or the empty text on any failure (a token of another machine or of changed hardware,
// a damaged token, the empty text).
QString decrypt_smtp_password(const QString& token);

} // namespace mirelund

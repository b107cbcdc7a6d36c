/*
 * Keeps the SMTP password in the credential store and moves legacy settings tokens into it.
 * encrypt_smtp_password and decrypt_smtp_password wrap the machine-bound cipher and log only the
 * reason for a failure, never the password or the token. load_smtp_password asks the store first
 * and falls back to the settings token, moving it into the store when the store accepts it.
 * save_smtp_password writes or removes the store entry and clears the settings key on both of its
 * success paths.
 */
#include "mail/smtp_password_cipher.h"

#include "mail/oauth_manager.h"
#include "platform/credential_store.h"
#include "security/machine_bound_cipher.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/setting_keys.h"

namespace mirelund {

QString encrypt_smtp_password(const QString& password, QString* error)
{
    QString failure;
    const QByteArray token = security::seal_for_this_machine(password.toUtf8(), &failure);
    // The sealed bytes are turned into text as Latin-1, so each byte becomes one character and the
    // toLatin1 in decrypt_smtp_password gives the same bytes back.
    if (!token.isEmpty())
        return QString::fromLatin1(token);
    qCWarning(lcMirelund).noquote() << "SMTP password encryption failed: " + failure;
    if (error)
        *error = QStringLiteral("Nie udało się zaszyfrować hasła SMTP.\n"
                                "Sprawdź, czy moduł szyfrowania jest zainstalowany.");
    return QString();
}

QString decrypt_smtp_password(const QString& token)
{
    QString failure;
    const auto plain = security::open_on_this_machine(token.toLatin1(), &failure);
    // An empty optional means the token did not open. A token that opens to an empty password also
    // gives the empty text, so callers cannot tell the two cases apart.
    if (plain)
        return QString::fromUtf8(*plain);
    qCWarning(lcMirelund).noquote() << "SMTP password decryption failed: " + failure;
    return QString();
}

namespace {
const QString SMTP_PASSWORD_ENTRY = QStringLiteral("smtp_password");
}

std::shared_ptr<platform::CredentialStore> mail_credential_store()
{
    return std::make_shared<platform::CredentialStore>(QString::fromLatin1(KEYRING_SERVICE),
                                                       OAuthManager::_fallback_token_path());
}

std::optional<QString> load_smtp_password(ConfigManager& config, platform::CredentialStore& store)
{
    // The store wins: a password found there ends the lookup, and the settings token is not read.
    if (auto password = store.read(SMTP_PASSWORD_ENTRY))
        return password;
    const QString token = config.get_string(setting_key::smtp_password_encrypted);
    if (token.isEmpty())
        return std::nullopt;
    const QString password = decrypt_smtp_password(token);
    // A token that does not open on this machine stays in the settings untouched.
    if (password.isEmpty())
        return std::nullopt;
    // The settings' copy goes once the store holds the password.
    if (store.write(SMTP_PASSWORD_ENTRY, password)) {
        // The settings key is cleared only after a successful write; if the store refuses, the
        // token stays and the next load tries the move again.
        config.set(setting_key::smtp_password_encrypted, nullptr);
        qCInfo(lcMirelund) << "SMTP password moved from the settings into the credential store";
    }
    return password;
}

bool save_smtp_password(ConfigManager& config, platform::CredentialStore& store, const QString& password,
                        QString* error)
{
    if (password.isEmpty()) {
        // The empty password means removal. The store's result is ignored, and true is returned
        // either way.
        store.remove(SMTP_PASSWORD_ENTRY);
        config.set(setting_key::smtp_password_encrypted, nullptr);
        return true;
    }
    if (!store.write(SMTP_PASSWORD_ENTRY, password)) {
        if (error)
            *error = QStringLiteral("Nie udało się zapisać hasła SMTP.\n"
                                    "Ani magazyn haseł systemu, ani plik zapasowy nie są dostępne.");
        return false;
    }
    config.set(setting_key::smtp_password_encrypted, nullptr);
    return true;
}

} // namespace mirelund

/*
 * Stores the key password in the settings folder as an encrypted JSON token. The cipher key text
 * is built from the certificate path, so loading needs both the file and a ksef_cert_path setting,
 * and yields nothing when decryption gives no object. Saving writes "cert_password" and "version"
 * 1; loading reads only "cert_password".
 */
#include "ksef/cert_password.h"

#include "security/secret_cipher.h"
#include "utils/config_manager.h"
#include "utils/user_only.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCertPassword, "Mirelund.ksef.cert_password")

namespace mirelund {

QString cert_password_file(const ConfigManager& config)
{
    return QDir(config.config_dir).filePath(QString::fromLatin1(CERT_PASSWORD_FILE));
}

std::optional<QString> load_cert_password(const ConfigManager& config)
{
    const QString path = cert_password_file(config);
    // Both checks return nothing without logging; only a file that fails to open is logged.
    if (!QFile::exists(path))
        return std::nullopt;
    const QString cert_path = config.get_string(setting_key::ksef_cert_path);
    if (cert_path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcCertPassword).noquote() << "Could not load cert password:" << file.errorString();
        return std::nullopt;
    }
    // Another path's file or a damaged one is simply no password.
    const Json stored = security::decrypt(file.readAll(), security::cert_password_key_text(cert_path));
    // With the wrong path's key text, decryption yields no object, so the result is nothing rather
    // than an error.
    if (!stored.is_object())
        return std::nullopt;
    const auto value = stored.find("cert_password");
    if (value == stored.end() || !value->is_string())
        return std::nullopt;
    // The value is trimmed on reading, so spaces at either end of a stored password are lost.
    return qstr(value->get<std::string>()).trimmed();
}

QString save_cert_password(const ConfigManager& config, const QString& cert_path, const QString& password)
{
    QString error;
    const QByteArray token = security::encrypt(Json{{"cert_password", ustr(password)}, {"version", 1}},
                                               security::cert_password_key_text(cert_path), &error);
    // An empty token means encryption failed; the cipher's own text is returned when it gave one.
    if (token.isEmpty())
        return error.isEmpty() ? QStringLiteral("encryption failed") : error;
    // The writer's error text is returned as it stands, empty on success.
    return write_user_only_file_atomically(cert_password_file(config), token);
}

} // namespace mirelund

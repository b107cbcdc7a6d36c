#pragma once
// The relay mail account, through which a user who configured neither an own SMTP server nor an
// OAuth account can still send, and the HTML footer below every outgoing body. The account comes
// with the installation as settings (group mail_relay): a Fernet token of the JSON object
// {"s": host, "p": port, "u": user, "pw": password} and the two inputs of its key. It is deciphered
// anew on every call, so the plain password lives only in the map handed to one send.
#include "mail/email_sender.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace mirelund {

class ConfigManager;

// The relay SMTPConfig (implicit TLS, password login, from_name "Mirelund"), or nothing with the
// reason in *error: "Relay credentials not configured" or "Cannot decrypt relay credentials: {cause}".
std::optional<SMTPConfig> get_relay_smtp_config(const ConfigManager& config, QString* error = nullptr);

// Fernet key of the relay token: PBKDF2-HMAC-SHA256 over the component with the pepper as salt,
// 150,000 iterations, 32 bytes, URL-safe Base64.
QByteArray _derive_relay_key(const QString& component, const QString& pepper);

// The provisioning step (the maker's tool, not called by the program): the token of an account.
QByteArray _encrypt_relay_data(const QString& server, int port, const QString& user, const QString& password,
                               const QString& component, const QString& pepper);

// The one-line HTML footer: product name, tagline, web site, contact address and telephone, from the
// settings group email_footer, each value escaped.
QString get_email_footer(const ConfigManager& config);

} // namespace mirelund

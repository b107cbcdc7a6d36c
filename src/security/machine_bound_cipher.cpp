/*
 * Seals and opens bytes with a Fernet key derived on every call from the composite hash of a fresh
 * hardware fingerprint, using 100000 PBKDF2 iterations. A token therefore opens only while that
 * fingerprint is unchanged.
 */
#include "security/machine_bound_cipher.h"

#include "security/hardware_id.h"
#include "security/secret_cipher.h"

namespace mirelund::security {

namespace {

QByteArray machine_key(QString* error)
{
    return derive_key(HardwareIDv2::get_fingerprint().composite_hash, 100000, error);
}

void set_error(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

QByteArray seal_for_this_machine(const QByteArray& plain, QString* error)
{
    const QByteArray key = machine_key(error);
    if (key.isEmpty())
        return {};
    const QByteArray token = Fernet(key).encrypt(plain);
    if (token.isEmpty())
        set_error(error, QStringLiteral("Encryption failed"));
    return token;
}

std::optional<QByteArray> open_on_this_machine(const QByteArray& token, QString* error)
{
    // A blank token is refused before the costly key derivation.
    if (token.trimmed().isEmpty()) {
        set_error(error, QStringLiteral("Empty token"));
        return std::nullopt;
    }
    const QByteArray key = machine_key(error);
    if (key.isEmpty())
        return std::nullopt;
    auto plain = Fernet(key).decrypt(token);
    if (!plain)
        set_error(error, QStringLiteral("Invalid token (made on another machine, or damaged)"));
    return plain;
}

} // namespace mirelund::security

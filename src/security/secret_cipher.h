#pragma once
#include "utils/json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace mirelund::security {

// The published Fernet token format: version byte 0x80, 8-byte big-endian time stamp, 16-byte IV,
// AES-128-CBC cipher text (PKCS#7), HMAC-SHA256 over all of that; the whole as URL-safe Base64.
// The key is 32 bytes as URL-safe Base64 (44 characters): the first half signs, the second encrypts.
class Fernet
{
public:
    explicit Fernet(const QByteArray& key);

    bool is_valid() const { return _valid; }

    static QByteArray generate_key();

    // Token of data with the current time and a random IV; empty when the key is invalid.
    QByteArray encrypt(const QByteArray& data) const;
    // Token with the given time stamp and IV (16 bytes); for known-answer checks.
    QByteArray encrypt_at(const QByteArray& data, qint64 timestamp, const QByteArray& iv) const;
    // The plain bytes, or nothing when the token is malformed, altered or made under another key.
    // No age limit.
    std::optional<QByteArray> decrypt(const QByteArray& token) const;

private:
    QByteArray _signing_key;
    QByteArray _encryption_key;
    bool _valid = false;
};

// AES-CBC with PKCS#7 padding: AES-128 for a 16-byte key, AES-256 for a 32-byte one; the IV is 16 bytes.
// Nothing on failure (another key or IV length, bad padding when decrypting).
std::optional<QByteArray> aes_cbc(bool encrypting, const QByteArray& key, const QByteArray& iv,
                                  const QByteArray& input);

// PBKDF2-HMAC-SHA256.
QByteArray pbkdf2_sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// Fernet key (44 characters of URL-safe Base64) of PBKDF2-HMAC-SHA256 over the UTF-8 key text with the
// stored-secret salt, 32 bytes. Empty result for an empty key text (error set when asked for).
QByteArray derive_key(const QString& key_text, int iterations = 100000, QString* error = nullptr);

// Token of the map's compact JSON (sorted keys, non-ASCII escaped) under derive_key(key_text).
// Empty result for an empty key text (error set when asked for).
QByteArray encrypt(const Json& data, const QString& key_text, QString* error = nullptr);

// The JSON value inside a token made by encrypt, or null on any failure (empty key text, wrong key,
// altered or truncated token, plain text that is not JSON).
Json decrypt(const QByteArray& token, const QString& key_text);

// Key text of the file .cert_password: the first 16 characters of the lower-case hex SHA-256 of the
// certificate path as stored in ksef_cert_path.
QString cert_password_key_text(const QString& cert_path);

} // namespace mirelund::security

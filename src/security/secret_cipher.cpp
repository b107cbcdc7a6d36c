/*
 * Implements Fernet tokens on OpenSSL's AES-CBC and HMAC-SHA256, PBKDF2 key derivation, and JSON
 * encryption built on both. encrypt derives a Fernet key from the key text with the configured
 * salt, writes the JSON as ASCII-only compact text and seals it. decrypt derives the same key,
 * checks and opens the token, and parses the result. The salt is read from security_settings on
 * every derivation, so keys follow whatever settings are in force at that moment.
 */
#include "security/secret_cipher.h"

#include "security/compact_json.h"
#include "security/security_settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace mirelund::security {

Q_LOGGING_CATEGORY(lcSecretCipher, "Mirelund.security")

namespace {

// Token layout: the version (1 byte), time stamp (8) and IV (16) make the 25-byte header, and the
// 32-byte HMAC tag ends the token.
constexpr char VERSION = '\x80';
constexpr int IV_LEN = 16;
constexpr int TAG_LEN = 32;
constexpr int HEADER_LEN = 1 + 8 + IV_LEN;

constexpr auto BASE64URL = QByteArray::Base64UrlEncoding;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The 32-byte tag that encrypt_at appends and decrypt recomputes for comparison.
QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data)
{
    QByteArray tag(TAG_LEN, '\0');
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
         reinterpret_cast<unsigned char*>(tag.data()), &len);
    return tag;
}

// Big-endian, most significant byte first. For example, 1 becomes seven zero bytes then 0x01, and
// a negative value is written in two's complement.
void append_be64(QByteArray& out, qint64 value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((static_cast<quint64>(value) >> shift) & 0xff);
}

} // namespace

std::optional<QByteArray> aes_cbc(bool encrypting, const QByteArray& key, const QByteArray& iv, const QByteArray& input)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    // Only 16- and 32-byte keys are accepted. Fernet passes its 16-byte second half, so its tokens
    // use AES-128.
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : key.size() == 16 ? EVP_aes_128_cbc() : nullptr;
    // Keeping the input under INT_MAX - 32 makes the int casts and the padded output size fit
    // OpenSSL's int lengths.
    if (!cipher || iv.size() != 16 || input.size() > INT_MAX - 32 ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypting ? 1 : 0) != 1)
        return std::nullopt;
    // One extra block of room for the PKCS#7 padding; the buffer is then cut to the bytes actually
    // produced.
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(input.constData()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1)
        return std::nullopt;
    out.resize(len + tail);
    return out;
}

Fernet::Fernet(const QByteArray& key)
{
    // The key must decode as strict URL-safe Base64 to exactly 32 bytes. Otherwise the object
    // stays invalid: encrypt returns empty and decrypt returns nothing.
    const auto decoded = QByteArray::fromBase64Encoding(key, BASE64URL | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return;
    _signing_key = decoded.decoded.left(16);
    _encryption_key = decoded.decoded.mid(16);
    _valid = true;
}

QByteArray Fernet::generate_key()
{
    QByteArray raw(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), 32) != 1)
        return {};
    // 44 characters, including the trailing '=' padding.
    return raw.toBase64(BASE64URL);
}

QByteArray Fernet::encrypt(const QByteArray& data) const
{
    QByteArray iv(IV_LEN, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), IV_LEN) != 1) {
        qCWarning(lcSecretCipher) << "No random bytes for the initialisation vector";
        return {};
    }
    return encrypt_at(data, QDateTime::currentSecsSinceEpoch(), iv);
}

QByteArray Fernet::encrypt_at(const QByteArray& data, qint64 timestamp, const QByteArray& iv) const
{
    if (!_valid || iv.size() != IV_LEN)
        return {};
    const auto cipher_text = aes_cbc(true, _encryption_key, iv, data);
    if (!cipher_text)
        return {};
    QByteArray token;
    // Example: 5 bytes of data pad to one 16-byte block, giving 25 + 16 + 32 = 73 bytes, or 100
    // Base64 characters.
    token.reserve(HEADER_LEN + cipher_text->size() + TAG_LEN);
    token += VERSION;
    append_be64(token, timestamp);
    token += iv;
    token += *cipher_text;
    // The tag covers everything before it, the version byte and time stamp included.
    token += hmac_sha256(_signing_key, token);
    return token.toBase64(BASE64URL);
}

std::optional<QByteArray> Fernet::decrypt(const QByteArray& token) const
{
    if (!_valid)
        return std::nullopt;
    const auto raw =
        QByteArray::fromBase64Encoding(token.trimmed(), BASE64URL | QByteArray::AbortOnBase64DecodingErrors);
    if (!raw)
        return std::nullopt;
    const QByteArray& bytes = *raw;
    // The cipher text is what remains after the 25-byte header and the 32-byte tag. CBC with
    // padding always yields at least one whole block, so any other length is malformed; a token
    // under 73 bytes is refused here.
    const qsizetype body = bytes.size() - HEADER_LEN - TAG_LEN;
    if (body < 16 || body % 16 != 0 || bytes.at(0) != VERSION)
        return std::nullopt;
    const QByteArray signed_part = bytes.left(bytes.size() - TAG_LEN);
    const QByteArray expected = hmac_sha256(_signing_key, signed_part);
    // The tag is checked in constant time before any decryption, so altered cipher text never
    // reaches AES. The time stamp is not looked at.
    if (CRYPTO_memcmp(expected.constData(), bytes.constData() + signed_part.size(), TAG_LEN) != 0)
        return std::nullopt;
    // The IV sits right after the version byte and time stamp, at offset 9.
    return aes_cbc(false, _encryption_key, bytes.mid(1 + 8, IV_LEN), bytes.mid(HEADER_LEN, body));
}

// Empty result when OpenSSL reports failure.
QByteArray pbkdf2_sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), length, reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

QByteArray derive_key(const QString& key_text, int iterations, QString* error)
{
    if (key_text.isEmpty()) {
        if (error)
            *error = QStringLiteral("Key text must not be empty");
        return {};
    }
    // 32 raw bytes, the Fernet key size. The salt comes from the settings in force at this moment.
    QByteArray raw = pbkdf2_sha256(key_text.toUtf8(), security_settings().stored_secret_salt, iterations, 32);
    const QByteArray key = raw.toBase64(BASE64URL);
    // The raw key bytes are wiped once encoded; the returned Base64 text still holds the key.
    OPENSSL_cleanse(raw.data(), static_cast<size_t>(raw.size()));
    return key;
}

QByteArray encrypt(const Json& data, const QString& key_text, QString* error)
{
    const QByteArray key = derive_key(key_text, 100000, error);
    if (key.isEmpty())
        return {};
    // error is set only by derive_key; an encryption failure gives an empty token with no error
    // text.
    return Fernet(key).encrypt(compact_json(data, true));
}

Json decrypt(const QByteArray& token, const QString& key_text)
{
    // Uses the default 100000 iterations, the same count encrypt passes.
    const QByteArray key = derive_key(key_text);
    if (key.isEmpty())
        return nullptr;
    const auto plain = Fernet(key).decrypt(token);
    if (!plain)
        return nullptr;
    // Parsed without exceptions, so plain text that is not JSON turns into null like every other
    // failure.
    Json value = Json::parse(plain->constBegin(), plain->constEnd(), nullptr, false);
    return value.is_discarded() ? Json(nullptr) : value;
}

// Keeps the first 16 of the 64 lower-case hex digits, so the key text is 16 characters whatever
// the path.
QString cert_password_key_text(const QString& cert_path)
{
    return QString::fromLatin1(QCryptographicHash::hash(cert_path.toUtf8(), QCryptographicHash::Sha256).toHex())
        .left(16);
}

} // namespace mirelund::security

/*
 * Derives and checks PBKDF2-SHA256 password hashes with salts from OpenSSL's secure random source,
 * and makes and checks recovery codes as SHA-256 of a normalised form. Both checks end in
 * equal_in_constant_time on lower-case hex. secure_random and from_hex return nothing rather than
 * partial data, and each caller turns that into an empty result or false.
 */
#include "security/app_password.h"

#include "security/secret_cipher.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace mirelund::security {

Q_LOGGING_CATEGORY(lcAppPassword, "Mirelund.password")

namespace {

std::optional<QByteArray> secure_random(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // RAND_bytes returns 1 only on success; any other result gives no bytes instead of the
    // uninitialised buffer.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        return std::nullopt;
    return bytes;
}

bool is_ascii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    return true;
}

// Bytes of hex text in either case; nothing for an odd length or any other character.
std::optional<QByteArray> from_hex(const QString& text)
{
    // Every character is checked first because QByteArray::fromHex skips characters it cannot
    // read, and would hand back a shorter salt instead of refusing the text.
    if (text.size() % 2 != 0)
        return std::nullopt;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace

std::pair<QString, QString> hash_password(const QString& password, const std::optional<QByteArray>& salt)
{
    // A given salt is used as it is, which lets verify_password recompute a stored hash; only a
    // missing salt draws new bytes.
    const std::optional<QByteArray> used = salt ? salt : secure_random(_SALT_BYTES);
    if (!used) {
        qCWarning(lcAppPassword) << "hash_password: no random bytes for the salt";
        return {};
    }
    const QByteArray derived = pbkdf2_sha256(password.toUtf8(), *used, _PBKDF2_ITERATIONS, _HASH_BYTES);
    if (derived.isEmpty()) {
        qCWarning(lcAppPassword) << "hash_password: key derivation failed";
        return {};
    }
    return {QString::fromLatin1(derived.toHex()), QString::fromLatin1(used->toHex())};
}

bool verify_password(const QString& password, const QString& stored_hash, const QString& stored_salt)
{
    if (stored_hash.isEmpty() || stored_salt.isEmpty())
        return false;
    const std::optional<QByteArray> salt = from_hex(stored_salt);
    if (!salt) {
        qCWarning(lcAppPassword) << "verify_password: stored salt is not hexadecimal";
        return false;
    }
    // Hashing with the stored salt reproduces the stored hash for the right password. An empty
    // result from a failed derivation never counts as a match.
    const QString computed = hash_password(password, *salt).first;
    return !computed.isEmpty() && equal_in_constant_time(computed, stored_hash);
}

QString generate_recovery_code()
{
    const std::optional<QByteArray> bytes = secure_random(RECOVERY_CODE_SYMBOLS);
    if (!bytes) {
        qCWarning(lcAppPassword) << "generate_recovery_code: no random bytes";
        return {};
    }
    static_assert(sizeof(_RECOVERY_ALPHABET) - 1 == 32, "a byte's low five bits pick a symbol uniformly");
    QString code;
    for (int i = 0; i < RECOVERY_CODE_SYMBOLS; ++i) {
        if (i > 0 && i % 4 == 0)
            code += QLatin1Char('-');
        // 256 is a multiple of 32, so masking each random byte to its low five bits gives every
        // symbol an equal chance. A dash goes before the symbols at index 4 and 8.
        code += QLatin1Char(_RECOVERY_ALPHABET[static_cast<unsigned char>(bytes->at(i)) & 0x1f]);
    }
    return code;
}

QString hash_recovery_code(const QString& code)
{
    QString normal = code;
    // Normalising makes "abcd-efgh jkmn" and "ABCDEFGHJKMN" give the same hash.
    normal.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
    normal = normal.toUpper().trimmed();
    return QString::fromLatin1(QCryptographicHash::hash(normal.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool verify_recovery_code(const QString& code, const QString& stored_hash)
{
    return !stored_hash.isEmpty() && equal_in_constant_time(hash_recovery_code(code), stored_hash);
}

bool equal_in_constant_time(const QString& a, const QString& b)
{
    // toLatin1 can map different characters outside Latin-1 to the same byte, so text outside
    // ASCII is refused before the conversion.
    if (!is_ascii(a) || !is_ascii(b))
        return false;
    const QByteArray x = a.toLatin1();
    const QByteArray y = b.toLatin1();
    // The length is no secret: both sides are hex digests of a fixed size.
    return x.size() == y.size() && CRYPTO_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

} // namespace mirelund::security

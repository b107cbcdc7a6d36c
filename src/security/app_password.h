#pragma once
// The application password and its one-time recovery code in the form the settings keep them:
// password_hash and password_salt (PBKDF2-HMAC-SHA256, lower-case hex) and password_recovery_hash
// (SHA-256 of the normalised code, lower-case hex). Neither the password nor the code is ever stored.
#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

namespace mirelund::security {

inline constexpr int _PBKDF2_ITERATIONS = 260000;
inline constexpr int _SALT_BYTES = 32;
inline constexpr int _HASH_BYTES = 32;
// 32 symbols: the capitals without I and O, then the digits 2 to 9.
inline constexpr char _RECOVERY_ALPHABET[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr int RECOVERY_CODE_SYMBOLS = 12;
inline constexpr int DEFAULT_PASSWORD_MIN_LENGTH = 4;

// (hash, salt) as lower-case hex. Without a salt, 32 new bytes of the secure random source are drawn.
// Both empty when no random bytes or no derivation could be had.
std::pair<QString, QString> hash_password(const QString& password,
                                          const std::optional<QByteArray>& salt = std::nullopt);

// True when the password gives the stored hash with the stored salt (hex, either case). The computed
// lower-case text is compared with the stored text in constant time, so an upper-case stored hash never
// matches. False for absent, empty or non-hex values and for stored text outside ASCII.
bool verify_password(const QString& password, const QString& stored_hash, const QString& stored_salt);

// A new code: 12 symbols of _RECOVERY_ALPHABET as "XXXX-XXXX-XXXX"; empty when no random bytes could be had.
QString generate_recovery_code();

// Lower-case hex SHA-256 of the code with "-" and " " removed, upper-cased and trimmed.
QString hash_recovery_code(const QString& code);

// True when the code, typed in any of the forms hash_recovery_code accepts, gives the stored hash.
bool verify_recovery_code(const QString& code, const QString& stored_hash);

// Equal texts, compared in a time that does not depend on where they differ; false for text outside ASCII.
bool equal_in_constant_time(const QString& a, const QString& b);

} // namespace mirelund::security

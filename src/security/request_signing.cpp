/*
 * Signs backend requests with HMAC-SHA256 over the canonical compact JSON of the payload, followed
 * by the decimal digits of the time stamp.
 */
#include "security/request_signing.h"

#include "security/compact_json.h"
#include "security/security_settings.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>

namespace mirelund::security {

namespace {

QString hmac_hex(const QByteArray& data, const std::optional<QByteArray>& key)
{
    // Only an absent key falls back to the settings; a given empty key is used as is.
    const QByteArray k = key ? *key : security_settings().request_signing_key;
    return QString::fromLatin1(QMessageAuthenticationCode::hash(data, k, QCryptographicHash::Sha256).toHex());
}

} // namespace

QString compute_hmac(const QString& text, const std::optional<QByteArray>& key)
{
    return hmac_hex(text.toUtf8(), key);
}

QByteArray canonical_json(const Json& payload)
{
    return compact_json(payload, false);
}

QMap<QString, QString> sign_request(const Json& payload, std::optional<qint64> timestamp)
{
    // Example: payload {"b":1,"a":"x"} with timestamp 42 is signed over the bytes
    // {"a":"x","b":1}42.
    const QByteArray digits = QByteArray::number(timestamp ? *timestamp : QDateTime::currentSecsSinceEpoch());
    // Signed as bytes: the canonical text is already UTF-8 and must not be re-decoded.
    return {{QStringLiteral("X-Request-Timestamp"), QString::fromLatin1(digits)},
            {QStringLiteral("X-Request-Signature"), hmac_hex(canonical_json(payload) + digits, std::nullopt)}};
}

} // namespace mirelund::security

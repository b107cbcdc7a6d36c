#pragma once
#include "utils/json.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace mirelund::security {

// Lower-case hex HMAC-SHA256 (64 characters) of the text's UTF-8 bytes; the key defaults to the
// request-signing key of the settings.
QString compute_hmac(const QString& text, const std::optional<QByteArray>& key = std::nullopt);

// The form the signature covers: sorted keys, no spaces, non-ASCII written as UTF-8.
QByteArray canonical_json(const Json& payload);

// Headers X-Request-Timestamp (whole seconds since 1970, UTC; now when not given) and
// X-Request-Signature (compute_hmac of the canonical payload followed by the time stamp's digits).
QMap<QString, QString> sign_request(const Json& payload, std::optional<qint64> timestamp = std::nullopt);

} // namespace mirelund::security

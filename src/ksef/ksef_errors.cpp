/*
 * Constructors for the KSeF failure types, plus failure_text, which turns any caught exception
 * into the message the user sees.
 */
#include "ksef/ksef_errors.h"

namespace mirelund {

KSeFAPIError::KSeFAPIError(const QString& text, std::optional<int> status_code, std::optional<int> error_code)
    : std::runtime_error(text.toStdString()), _text(text), _status_code(status_code), _error_code(error_code)
{
}

// A rate-limit failure is always an API error with status 429 and no error code, and its text
// names the wait in seconds.
KSeFRateLimitError::KSeFRateLimitError(int retry_after)
    : KSeFAPIError(QStringLiteral("Rate limit exceeded, retry after %1s").arg(retry_after), 429),
      _retry_after(retry_after)
{
}

KSeFTransportError::KSeFTransportError(const QString& text) : std::runtime_error(text.toStdString()) {}

QString failure_text(const std::exception& e)
{
    // A KSeFRateLimitError is also a KSeFAPIError, so its composed text is returned here; a
    // KSeFTransportError falls through to what().
    if (const auto* api = dynamic_cast<const KSeFAPIError*>(&e))
        return api->text();
    return QString::fromUtf8(e.what());
}

} // namespace mirelund

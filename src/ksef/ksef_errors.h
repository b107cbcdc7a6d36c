#pragma once
// The failures of KSeF calls. KSeFAPIError and KSeFRateLimitError carry what KSeF answered; a
// KSeFTransportError is a call that got no usable answer (no connection, time-out, gateway errors
// after the retries).
#include <QString>
#include <optional>
#include <stdexcept>

namespace mirelund {

class KSeFAPIError : public std::runtime_error
{
public:
    KSeFAPIError(const QString& text, std::optional<int> status_code = std::nullopt,
                 std::optional<int> error_code = std::nullopt);

    QString text() const { return _text; }
    std::optional<int> status_code() const { return _status_code; }
    std::optional<int> error_code() const { return _error_code; }

private:
    QString _text;
    std::optional<int> _status_code;
    std::optional<int> _error_code;
};

// HTTP 429; retry_after is 60 when KSeF named no wait.
class KSeFRateLimitError : public KSeFAPIError
{
public:
    explicit KSeFRateLimitError(int retry_after);
    int retry_after() const { return _retry_after; }

private:
    int _retry_after;
};

class KSeFTransportError : public std::runtime_error
{
public:
    explicit KSeFTransportError(const QString& text);
    QString text() const { return QString::fromUtf8(what()); }
};

// Text of any failure as the user sees it: the KSeF text of our own errors, what() otherwise.
QString failure_text(const std::exception& e);

} // namespace mirelund

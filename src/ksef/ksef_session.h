#pragma once
// The program's live connection to KSeF for one tax ID in one environment: the five-step certificate
// authentication, the access and refresh tokens (in memory only), their renewal before expiry and the
// status the user interface shows. After the hand-over several threads share one session: every field
// is guarded by one mutex, held only while fields are read or assigned, never during a network call.
#include "ksef/ksef_client.h"

#include <QMap>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mirelund {

enum class KSeFSessionStatus { OFFLINE, CONNECTING, ONLINE, ERROR, REFRESHING };

// The state's text value ("offline", ...), as it travels in signals, and back.
QString status_value(KSeFSessionStatus status);
std::optional<KSeFSessionStatus> status_from_value(const QString& value);
// STATUS_COLORS and STATUS_LABELS by state value; "#6b7280" and "Nieznany" for a value without an entry.
const QMap<QString, QString>& STATUS_COLORS();
const QMap<QString, QString>& STATUS_LABELS();
QString status_color(const QString& value);
QString status_label(const QString& value);

inline constexpr int AUTH_POLL_INTERVAL_S = 2;
inline constexpr int AUTH_POLL_MAX_ATTEMPTS = 30;
inline constexpr int TOKEN_REFRESH_MARGIN_S = 300;
// A data call answered 429 is sent again after the wait KSeF names, this many times at most.
inline constexpr int RATE_LIMIT_MAX_WAITS = 3;

// What the session needs of the certificate: the signed request for a challenge and tax ID, and the
// certificate's subject (empty when there is none or it cannot be read).
struct KSeFRequestSigner
{
    std::function<QString(const QString& challenge, const QString& nip)> build_and_sign;
    std::function<std::optional<QMap<QString, QString>>()> subject_info;
};

struct KSeFSessionTiming
{
    SystemClock clock;   // default: the system clock
    KSeFSleeper sleeper; // default: sleeps the thread
};

class CertificateManager;
// Signs with an XAdESSigner over a loaded certificate manager, which it keeps alive; SigningTime is
// read from the clock (default: the system clock).
KSeFRequestSigner certificate_request_signer(std::shared_ptr<const CertificateManager> cert_manager,
                                             SystemClock clock = {});

struct KSeFConnectionInfo
{
    QString status;
    QString color;
    QString text;
    QString detail;
    std::optional<QString> since;
    QString environment;
    std::optional<int> token_remaining_minutes;
    std::optional<QMap<QString, QString>> cert_subject;
    QString nip;
    bool is_authenticated = false;
    std::optional<QString> last_error;
};

class KSeFSession
{
public:
    KSeFSession(std::unique_ptr<KSeFClient> client, KSeFRequestSigner signer, QString nip,
                KSeFSessionTiming timing = {});
    // The program's form: a loaded certificate manager signs the requests.
    KSeFSession(std::unique_ptr<KSeFClient> client, std::shared_ptr<const CertificateManager> cert_manager, QString nip,
                KSeFSessionTiming timing = {});

    // Blocks for seconds; run on a worker thread. The outcome is in status() and last_error().
    bool authenticate();
    // True while the access token can be used (still valid, or renewed now).
    bool refresh_if_needed();
    // Forgets the tokens and returns to OFFLINE; calls no endpoint.
    void disconnect();

    // A data call with the access token (renewed first when near expiry). A 401 answer makes the session
    // authenticate once more and repeat the call once; a 429 answer waits the named seconds on the
    // session's sleeper, a second at a time so that `cancel` is seen, and repeats the call up to
    // RATE_LIMIT_MAX_WAITS times. Other failures, and these once their allowance is used, pass on.
    template <typename Fn> auto call_with_token(Fn&& operation, const std::atomic_bool* cancel = nullptr)
    {
        using Result = decltype(operation(QString()));
        std::optional<Result> result;
        _call_with_token([&](const QString& token) { result = operation(token); }, cancel);
        return std::move(*result);
    }

    KSeFSessionStatus status() const;
    QString access_token() const;
    bool is_authenticated() const;
    std::optional<QString> last_error() const;
    QString nip() const { return _nip; }
    QString environment() const { return _client->environment(); }
    KSeFClient& client() { return *_client; }

    KSeFConnectionInfo get_connection_info() const;
    KSeFConnectionInfo get_status_display() const; // the first six fields only

    void _poll_auth_status(const QString& reference_number, const QString& auth_token);
    bool _needs_refresh() const;
    bool _refresh_access_token();

private:
    using TimePoint = std::chrono::system_clock::time_point;
    void _call_with_token(const std::function<void(const QString&)>& operation, const std::atomic_bool* cancel);
    void _set_status(KSeFSessionStatus status, std::optional<QString> error = std::nullopt);
    bool _fail(const QString& message, const QString& log_prefix);
    void _wait(std::chrono::milliseconds duration, const std::atomic_bool* cancel) const;

    std::unique_ptr<KSeFClient> _client;
    KSeFRequestSigner _signer;
    const QString _nip;
    KSeFSessionTiming _timing;

    mutable std::mutex _mutex;
    QString _access_token;
    QString _refresh_token;
    std::optional<TimePoint> _access_valid_until;
    QString _reference_number;
    KSeFSessionStatus _status = KSeFSessionStatus::OFFLINE;
    std::optional<QString> _last_error;
    std::optional<TimePoint> _online_since;
};

// What a sign-in with a certificate pair from files needs.
struct CertificateLoginRequest
{
    QString cert_path;
    QString key_path;
    QString password;
    QString nip;
    QString environment;
    KSeFClientOptions options;
    KSeFSessionTiming timing;
};
// A session over a certificate pair read from files, not yet authenticated.
struct CertificateLogin
{
    std::shared_ptr<CertificateManager> manager; // loaded
    std::shared_ptr<KSeFSession> session;        // null when the certificate is outside its validity
};
// Loads the pair (throws on an unreadable file or a wrong password) and builds the session over a new
// client of the environment.
CertificateLogin open_certificate_session(const CertificateLoginRequest& request);

} // namespace mirelund

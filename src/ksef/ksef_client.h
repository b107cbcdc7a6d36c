#pragma once
// All traffic with the KSeF API v2: one client per environment, one operation per endpoint, one
// transport (libcurl with a share of connections and TLS sessions, so every thread's calls reuse them)
// with retries and time-outs, and one mapping of failed answers onto KSeFAPIError and
// KSeFRateLimitError. The client holds no tokens: each operation is given the one it needs. Every
// operation may be called from several threads at once.
#include "ksef/ksef_errors.h"
#include "ksef/ksef_time.h"
#include "utils/json.h"
#include "utils/time_text.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace mirelund {

struct KSeFEnvironment
{
    const char* name;
    const char* base_url;
};

// Environment name -> default API base address, in table order; the settings may give other addresses.
extern const std::array<KSeFEnvironment, 3> KSEF_ENVIRONMENTS;
inline constexpr const char* DEFAULT_ENVIRONMENT = "prod";

// KSeF exception codes shown with the program's own Polish text.
const std::map<int, QString>& KSEF_ERROR_CODES();

struct KSeFClientOptions
{
    // Empty: the environment's address from KSEF_ENVIRONMENTS.
    QString base_url;
    // A PEM file of CA certificates trusted besides the system's (the tests' own CA).
    QString ca_file;
    // Waits between repeated sendings; reads of the time (Retry-After given as a date).
    KSeFSleeper sleeper;
    SystemClock clock;
};

class KSeFClient
{
public:
    using Params = std::vector<std::pair<QString, QString>>;

    // Throws std::invalid_argument "Unknown environment: {environment}. Use: prod, demo, test".
    explicit KSeFClient(const QString& environment = DEFAULT_ENVIRONMENT, int timeout = 30,
                        KSeFClientOptions options = {});
    ~KSeFClient();
    KSeFClient(const KSeFClient&) = delete;
    KSeFClient& operator=(const KSeFClient&) = delete;

    QString environment() const { return _environment; }
    QString base_url() const { return _base_url; }
    int timeout() const { return _timeout; }
    // The sleeper and clock here are always set (the defaults sleep the thread and read the system clock):
    // callers that wait between calls wait on the same time as the client.
    const KSeFClientOptions& options() const { return _options; }

    Json get_challenge();
    Json submit_xades(const QString& signed_xml);
    Json check_auth_status(const QString& reference_number, const QString& auth_token);
    Json redeem_tokens(const QString& auth_token);
    Json refresh_token(const QString& refresh_token);
    Json query_invoice_metadata(const QString& access_token, const Json& filters, int page_offset = 0,
                                int page_size = 100, const QString& sort_order = QStringLiteral("Asc"));
    QByteArray download_invoice(const QString& access_token, const QString& ksef_number);
    Json query_subordinate_entities(const QString& access_token, int page_offset = 0, int page_size = 100);
    Json get_public_key_certificates();
    Json initiate_export(const QString& access_token, const Json& filters, const Json& encryption);
    Json check_export_status(const QString& access_token, const QString& reference_number);
    QByteArray download_export_part(const QString& url, std::optional<qint64> expected_size = std::nullopt);
    Json get_enrollment_data(const QString& access_token);
    Json submit_enrollment(const QString& access_token, const QString& name, const QString& cert_type,
                           const QString& csr_base64);
    Json check_enrollment_status(const QString& access_token, const QString& reference_number);
    Json retrieve_certificates(const QString& access_token, const QStringList& serial_numbers);

    // Releases the pooled connections; later calls open new ones.
    void close();

    // One answer as the transport got it.
    struct Answer
    {
        long status = 0;
        QByteArray body;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        QString url; // the full address with its query
        QByteArray header(const QByteArray& name) const;
    };

    // Whether a POST may be sent again when it may have reached the server: false for those that
    // change state there (redeem, export or enrolment creation, signature submission).
    enum class Resend { Allowed, OnlyUnsent };

    struct PostBody
    {
        QByteArray data;
        QByteArray content_type; // empty: no Content-Type
    };

    Json _get(const QString& url, const QString& auth_token = {}, const Params& params = {});
    Answer _raw_get(const QString& url, const QString& auth_token = {});
    Json _post(const QString& url, const PostBody& body = {}, const QString& auth_token = {}, const Params& params = {},
               Resend resend = Resend::Allowed);
    Json _handle_response(const Answer& answer);
    void _check_errors(const Answer& answer);

private:
    struct Request;
    Answer _send(const Request& request);
    Answer _logged_raw_get(const QString& url, const QString& auth_token, int timeout_s);
    Answer _perform_once(const Request& request, int& curl_code, bool& request_sent, QString& error_text);
    QString _path_of(const QString& url) const;
    int _retry_after_seconds(const Answer& answer) const;

    QString _environment;
    QString _base_url;
    int _timeout;
    KSeFClientOptions _options;
    struct Shared;
    std::shared_ptr<Shared> _current_shared() const;
    std::shared_ptr<Shared> _shared;
    mutable std::mutex _shared_mutex;
};

} // namespace mirelund

#pragma once
// A KSeF API v2 double for the tests: HTTPS (cpp-httplib SSLServer) on 127.0.0.1, a port the system
// chooses, with the server certificate of a TestPki. It follows KSeF's paths, JSON field names, status
// codes and error bodies: one-time expiring challenges, signed requests checked by the independent XAdES
// verifier, scripted status polls, a redeem that works once, a refresh that takes only the refresh token
// and data endpoints that answer 401 without a valid access token. Each endpoint ("METHOD /path" with
// {placeholders}, e.g. "GET /auth/{referenceNumber}") has a queue of scripted answers, which go before
// its own behaviour, and a log of the requests it received.
#include "common/test_pki.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace mirelund::test {

struct ScriptedAnswer
{
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0}; // the answer is held back this long

    static ScriptedAnswer rate_limited(const std::string& retry_after = {}); // empty: no Retry-After header
    static ScriptedAnswer gateway(int status);                               // 502, 503 or 504
    static ScriptedAnswer ksef_error(int status, int code, const std::string& description);
    static ScriptedAnswer delayed(std::chrono::milliseconds delay, std::string body = "{}");
};

struct LoggedRequest
{
    std::string method;
    std::string path;   // decoded, without the query
    std::string target; // as sent: encoded, with the query
    std::multimap<std::string, std::string> params;
    std::string authorization;
    std::string content_type;
    std::string user_agent;
    std::string accept;
    std::string body;
};

// One answer of GET /auth/{referenceNumber}: status code, description and details.
struct AuthStatusStep
{
    int code = 200;
    std::string description;
    std::vector<std::string> details;
};

class KSeFDouble
{
public:
    // Serves with the PKI's server certificate and trusts the PKI's CA for signed requests.
    explicit KSeFDouble(const TestPki& pki);
    ~KSeFDouble();
    KSeFDouble(const KSeFDouble&) = delete;
    KSeFDouble& operator=(const KSeFDouble&) = delete;

    int port() const { return _port; }
    QString base_url() const; // https://127.0.0.1:<port>/v2

    // The double's time (challenge and token expiry, the signature's SigningTime); default: real UTC.
    void set_clock(std::function<QDateTime()> clock);
    void set_challenge_lifetime(std::chrono::seconds lifetime);
    void set_token_lifetimes(std::chrono::seconds access, std::chrono::seconds refresh);
    // Redeem and refresh answers leave out accessToken.validUntil.
    void set_omit_valid_until(bool omit);
    // The answers of the status polls of the next authentications, in order; the last one repeats.
    // Default: one answer 200.
    void script_auth_status(std::vector<AuthStatusStep> steps);
    // Forgets every access token issued so far: the next data call gets 401.
    void revoke_access_tokens();

    void script(const std::string& endpoint, ScriptedAnswer answer);
    void script_many(const std::string& endpoint, int count, const ScriptedAnswer& answer);
    std::vector<LoggedRequest> requests(const std::string& endpoint) const;
    int request_count(const std::string& endpoint) const;
    void clear_log();

    // Why the last signed request was refused (empty when it was accepted).
    QString last_rejection() const;
    // TLS handshakes completed by the server.
    int handshakes() const { return _handshakes.load(); }

    // A 127.0.0.1 port on which nothing listens.
    static int closed_port();

private:
    struct Operation;
    void _handle(const httplib::Request& req, httplib::Response& res);
    bool _dispatch(const std::string& endpoint, const std::vector<std::string>& args, const httplib::Request& req,
                   httplib::Response& res);
    std::string _endpoint_of(const std::string& method, const std::string& path, std::vector<std::string>& args) const;
    QDateTime _now() const;
    std::string _issue_token(const std::string& prefix);

    const TestPki& _pki;
    std::unique_ptr<httplib::SSLServer> _server;
    std::thread _thread;
    int _port = 0;
    std::atomic<int> _handshakes{0};

    mutable std::mutex _mutex;
    std::function<QDateTime()> _clock;
    std::chrono::seconds _challenge_lifetime{600};
    std::chrono::seconds _access_lifetime{900};
    std::chrono::seconds _refresh_lifetime{7 * 24 * 3600};
    bool _omit_valid_until = false;
    std::vector<AuthStatusStep> _status_script{{200, "Uwierzytelnianie zakończone sukcesem", {}}};
    std::map<std::string, std::deque<ScriptedAnswer>> _scripts;
    std::map<std::string, std::vector<LoggedRequest>> _log;
    std::map<std::string, QDateTime> _challenges;                  // challenge -> expiry; removed when used
    std::map<std::string, std::unique_ptr<Operation>> _operations; // by reference number
    std::map<std::string, QDateTime> _access_tokens;               // token -> expiry
    std::map<std::string, QDateTime> _refresh_tokens;              // token -> expiry
    QString _last_rejection;
    int _serial = 0;
};

} // namespace mirelund::test

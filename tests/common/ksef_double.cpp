#include "common/ksef_double.h"

#include "common/ksef_double_detail.h"
#include "common/tls_serving.h"
#include "common/xades_verifier.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <QtGlobal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirelund::test {

namespace {

using nlohmann::json;

// Patterns are written as "METHOD /path", with {name} for a path segment that is captured into
// args. The matched string is also the key for scripts, delays and the request log, so tests must
// name endpoints in exactly this form.
const char* const ENDPOINTS[] = {
    "POST /auth/challenge",
    "POST /auth/xades-signature",
    "POST /auth/token/redeem",
    "POST /auth/token/refresh",
    "GET /auth/{referenceNumber}",
    "POST /invoices/query/metadata",
    "GET /invoices/ksef/{ksefNumber}",
    "POST /permissions/query/subordinate-entities/roles",
    "GET /security/public-key-certificates",
    "POST /invoices/exports",
    "GET /invoices/exports/{referenceNumber}",
    "GET /certificates/enrollments/data",
    "POST /certificates/enrollments",
    "GET /certificates/enrollments/{referenceNumber}",
    "POST /certificates/retrieve",
    "GET /certificates/limits",
    // Export parts: pre-signed storage addresses outside the API, which take no token.
    "GET /storage/{referenceNumber}/{partName}",
};

// Endpoints that need a valid access token.
bool is_data_endpoint(const std::string& endpoint)
{
    // The space before /auth/ and /storage/ ties the match to the start of the path, as in "POST
    // /auth/challenge". Every other endpoint except the public-key list needs a live access token.
    return endpoint.find(" /auth/") == std::string::npos && endpoint != "GET /security/public-key-certificates" &&
           endpoint.find(" /storage/") == std::string::npos;
}

// Splits on '/' and drops empty pieces, so "/invoices/ksef/X" and "//invoices/ksef/X/" both give
// invoices, ksef, X. Pattern segments are therefore never empty, which the front() call in
// _endpoint_of relies on.
std::vector<std::string> split_path(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

} // namespace

namespace ksef_double_detail {

// Upper-case hex of bytes from OpenSSL's random source, two digits per byte, so 11 bytes give 22
// characters.
std::string random_hex(int bytes)
{
    std::vector<unsigned char> raw(static_cast<size_t>(bytes));
    RAND_bytes(raw.data(), bytes);
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string ksef_reference(const QDateTime& now, const char* kind)
{
    const std::string hex = random_hex(11);
    // Cuts the 22 hex digits into pieces of 10, 10 and 2 after the date and the kind, for example
    // 20260305-CR-<10>-<10>-<2>.
    return now.toString(QStringLiteral("yyyyMMdd")).toStdString() + "-" + kind + "-" + hex.substr(0, 10) + "-" +
           hex.substr(10, 10) + "-" + hex.substr(20, 2);
}

std::string iso(const QDateTime& t)
{
    // ISO 8601 in UTC with milliseconds, the form every timestamp in the answers takes.
    return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

std::string bearer_of(const httplib::Request& req)
{
    const std::string value = req.get_header_value("Authorization");
    // Only a header that starts exactly with "Bearer " yields a token. Anything else gives an
    // empty string, which no issued token equals.
    return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : std::string();
}

void answer_json(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void answer_exception(httplib::Response& res, int status, int code, const std::string& description,
                      const std::vector<std::string>& details)
{
    json entry = {{"exceptionCode", code}, {"exceptionDescription", description}};
    // details is added only when given, so an answer without details has no such key rather than
    // an empty list.
    if (!details.empty())
        entry["details"] = details;
    answer_json(res, status, {{"exception", {{"exceptionDetailList", json::array({entry})}}}});
}

void answer_unauthorized(httplib::Response& res)
{
    // This 401 uses a problem+json body, a different shape from the exception envelope that
    // answer_exception writes.
    res.status = 401;
    res.set_content(
        json{{"title", "Unauthorized"}, {"status", 401}, {"detail", "Wymagane jest uwierzytelnienie."}}.dump(),
        "application/problem+json");
}

} // namespace ksef_double_detail

using namespace ksef_double_detail;

namespace {

void count_handshake(const SSL* ssl, int where, int)
{
    // OpenSSL calls this for many TLS events; only a finished handshake counts.
    if (!(where & SSL_CB_HANDSHAKE_DONE))
        return;
    // The counter is _handshakes, attached to the context in the constructor. Each new TLS
    // connection adds one, so tests can tell reused connections from new ones.
    auto* counter = static_cast<std::atomic<int>*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (counter)
        counter->fetch_add(1);
}

} // namespace

ScriptedAnswer ScriptedAnswer::rate_limited(const std::string& retry_after)
{
    ScriptedAnswer a;
    a.status = 429;
    a.body = json{{"status",
                   {{"code", 429},
                    {"description", "Too Many Requests"},
                    {"details", json::array({"Przekroczono limit żądań."})}}}}
                 .dump();
    // When retry_after is empty, the header is left out entirely.
    if (!retry_after.empty())
        a.headers.emplace_back("Retry-After", retry_after);
    return a;
}

ScriptedAnswer ScriptedAnswer::gateway(int status)
{
    ScriptedAnswer a;
    a.status = status;
    a.body = "<html><body>gateway</body></html>";
    // A non-JSON body sent as text/html.
    a.content_type = "text/html";
    return a;
}

ScriptedAnswer ScriptedAnswer::ksef_error(int status, int code, const std::string& description)
{
    ScriptedAnswer a;
    a.status = status;
    a.body = json{{"exception",
                   {{"exceptionDetailList",
                     json::array({{{"exceptionCode", code}, {"exceptionDescription", description}}})}}}}
                 .dump();
    return a;
}

// Only the delay and the body are set; the status and the content type keep the struct's defaults.
ScriptedAnswer ScriptedAnswer::delayed(std::chrono::milliseconds delay, std::string body)
{
    ScriptedAnswer a;
    a.delay = delay;
    a.body = std::move(body);
    return a;
}

// One certificate login, from signature submission to redemption, kept in _operations under its
// reference number.
struct KSeFDouble::Operation
{
    // The token that status polls and redemption must present.
    std::string auth_token;
    // A copy of _status_script taken when the signature was accepted.
    std::vector<AuthStatusStep> steps;
    // The number of status polls so far, used as the index into steps.
    size_t polls = 0;
    // The code of the last status answered; redemption requires it to be 200.
    int last_code = 0;
    // Set on redemption, so a login yields tokens only once.
    bool redeemed = false;
    std::string nip; // the request's context identifier
    // The signer's certificate, passed on to the issued tokens through _token_signers.
    QByteArray signer_cert_der;
};

KSeFDouble::KSeFDouble(const TestPki& pki) : _pki(pki)
{
    _server = make_tls_server(pki.server(), "KSeF double");
    SSL_CTX* ctx = _server->ssl_context();
    // The info callback finds the counter through the context's app data. Setting it before
    // serving starts means the first handshake is counted too.
    SSL_CTX_set_app_data(ctx, &_handshakes);
    SSL_CTX_set_info_callback(ctx, &count_handshake);
    // Connections stay open between calls as a real server keeps them; an idle one closes soon so that
    // stop() is quick.
    _server->set_keep_alive_max_count(1000000);
    _server->set_keep_alive_timeout(5);
    // Headers and body go out in separate writes: without this the client's delayed ACK costs 40 ms.
    _server->set_tcp_nodelay(true);
    // The Ministry's keys are made now, not inside the first timed public-key answer.
    pki.symmetric_key_encryption();
    pki.ksef_token_encryption();
    // Export packages come from seeded_export_package unless _export_source is replaced.
    _export_source = [this](const std::string& token, const nlohmann::json& filters) {
        return seeded_export_package(token, filters);
    };
    // Every request, whatever its path, goes to _handle, which does its own routing.
    _port = serve_on_loopback(*_server, _thread, "KSeF double",
                              [this](const httplib::Request& req, httplib::Response& res) { _handle(req, res); });
}

KSeFDouble::~KSeFDouble()
{
    stop_serving(*_server, _thread);
}

QString KSeFDouble::base_url() const
{
    // /v2 is part of the base URL; _endpoint_of strips it again before matching.
    return QStringLiteral("https://127.0.0.1:%1/v2").arg(_port);
}

void KSeFDouble::set_clock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(_mutex);
    // A clock set here replaces the wall clock in _now for every expiry and timestamp.
    _clock = std::move(clock);
}

void KSeFDouble::set_challenge_lifetime(std::chrono::seconds lifetime)
{
    std::lock_guard lock(_mutex);
    // Applies to challenges issued after the call; challenges already issued keep their expiry.
    _challenge_lifetime = lifetime;
}

void KSeFDouble::set_token_lifetimes(std::chrono::seconds access, std::chrono::seconds refresh)
{
    std::lock_guard lock(_mutex);
    _access_lifetime = access;
    // Applies only to tokens issued after the call.
    _refresh_lifetime = refresh;
}

void KSeFDouble::set_omit_valid_until(bool omit)
{
    std::lock_guard lock(_mutex);
    // While this is set, token answers leave out validUntil.
    _omit_valid_until = omit;
}

void KSeFDouble::script_auth_status(std::vector<AuthStatusStep> steps)
{
    std::lock_guard lock(_mutex);
    // Each Operation copies the script when its signature is accepted, so the script must be set
    // before that submission.
    _status_script = std::move(steps);
}

void KSeFDouble::revoke_access_tokens()
{
    std::lock_guard lock(_mutex);
    // Access tokens stop working at once, but refresh tokens stay, so a refresh can still obtain a
    // new access token.
    _access_tokens.clear();
}

void KSeFDouble::script(const std::string& endpoint, ScriptedAnswer answer)
{
    std::lock_guard lock(_mutex);
    // Answers queue per endpoint and are used once each, in the order they were added, ahead of
    // any built-in behaviour.
    _scripts[endpoint].push_back(std::move(answer));
}

void KSeFDouble::script_many(const std::string& endpoint, int count, const ScriptedAnswer& answer)
{
    for (int i = 0; i < count; ++i)
        script(endpoint, answer);
}

std::vector<LoggedRequest> KSeFDouble::requests(const std::string& endpoint) const
{
    std::lock_guard lock(_mutex);
    const auto it = _log.find(endpoint);
    // Returns a copy, so the caller can read it while the server keeps logging.
    return it == _log.end() ? std::vector<LoggedRequest>{} : it->second;
}

int KSeFDouble::request_count(const std::string& endpoint) const
{
    return static_cast<int>(requests(endpoint).size());
}

void KSeFDouble::clear_log()
{
    std::lock_guard lock(_mutex);
    // Scripts, tokens and delays are kept; only the record of requests is cleared.
    _log.clear();
}

QString KSeFDouble::last_rejection() const
{
    std::lock_guard lock(_mutex);
    return _last_rejection;
}

int KSeFDouble::closed_port()
{
    // Binds a socket to a free loopback port, reads that port and closes the socket without
    // listening, giving a port that refused connections at that moment.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool KSeFDouble::_authorized(const std::string& endpoint, const httplib::Request& req, httplib::Response& res) const
{
    if (!is_data_endpoint(endpoint))
        return true;
    // The token must be known and not past its expiry; an expiry equal to now still passes.
    const auto it = _access_tokens.find(bearer_of(req));
    if (it != _access_tokens.end() && it->second >= _now())
        return true;
    answer_unauthorized(res);
    return false;
}

QDateTime KSeFDouble::_now() const
{
    return _clock ? _clock().toUTC() : QDateTime::currentDateTimeUtc();
}

std::string KSeFDouble::_issue_token(const std::string& prefix)
{
    // Called from _dispatch while _mutex is held, and that lock guards _serial. The serial makes
    // each token unique.
    return prefix + "-" + std::to_string(++_serial) + "-" + random_hex(16);
}

std::string KSeFDouble::_endpoint_of(const std::string& method, const std::string& path,
                                     std::vector<std::string>& args) const
{
    // "/v2/auth/challenge".substr(3) is "/auth/challenge"; a path without the prefix is matched as
    // it is.
    const std::string api_path = path.rfind("/v2/", 0) == 0 ? path.substr(3) : path;
    const std::vector<std::string> parts = split_path(api_path);
    // Exact paths win over placeholders (GET /certificates/enrollments/data).
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* endpoint : ENDPOINTS) {
            const std::string e(endpoint);
            const size_t space = e.find(' ');
            if (e.substr(0, space) != method)
                continue;
            const std::vector<std::string> pattern = split_path(e.substr(space + 1));
            // Segment counts must agree, so a placeholder stands for exactly one segment.
            if (pattern.size() != parts.size())
                continue;
            std::vector<std::string> found;
            bool match = true;
            for (size_t i = 0; i < parts.size() && match; ++i) {
                if (pattern[i].front() == '{')
                    found.push_back(parts[i]);
                else
                    match = pattern[i] == parts[i];
            }
            // Pass 0 accepts only a match with no placeholders and pass 1 accepts any match. GET
            // /certificates/enrollments/data is therefore found in pass 0, before
            // {referenceNumber} could capture "data".
            if (match && (pass == 1 || found.empty())) {
                args = found;
                return e;
            }
        }
    }
    // An unknown request keeps its raw method and path as its key, so it is still logged and can
    // be scripted, and _dispatch leaves it to the 404.
    return method + " " + path;
}

void KSeFDouble::set_answer_delay(const std::string& endpoint, std::chrono::milliseconds delay)
{
    std::lock_guard lock(_mutex);
    _answer_delays[endpoint] = delay;
}

void KSeFDouble::_handle(const httplib::Request& req, httplib::Response& res)
{
    std::vector<std::string> args;
    const std::string endpoint = _endpoint_of(req.method, req.path, args);
    // The log entry is built outside the lock and moved in under it.
    LoggedRequest logged{req.method,
                         req.path,
                         req.target,
                         {req.params.begin(), req.params.end()},
                         req.get_header_value("Authorization"),
                         req.get_header_value("Content-Type"),
                         req.get_header_value("User-Agent"),
                         req.get_header_value("Accept"),
                         req.body};
    std::optional<ScriptedAnswer> scripted;
    std::chrono::milliseconds answer_delay{0};
    {
        // Logging, reading the delay and taking a scripted answer happen under one lock, so two
        // concurrent requests never take the same answer.
        std::lock_guard lock(_mutex);
        _log[endpoint].push_back(std::move(logged));
        if (const auto d = _answer_delays.find(endpoint); d != _answer_delays.end())
            answer_delay = d->second;
        auto& queue = _scripts[endpoint];
        if (!queue.empty()) {
            scripted = std::move(queue.front());
            queue.pop_front();
        }
    }
    // The sleeps run without the lock, so other requests are served meanwhile. The endpoint delay
    // comes first and adds to any scripted delay.
    if (answer_delay.count() > 0)
        std::this_thread::sleep_for(answer_delay);
    // A scripted answer replaces everything after it, including the token check.
    if (scripted) {
        if (scripted->delay.count() > 0)
            std::this_thread::sleep_for(scripted->delay);
        res.status = scripted->status;
        for (const auto& [name, value] : scripted->headers)
            res.set_header(name, value);
        res.set_content(scripted->body, scripted->content_type);
        return;
    }
    // _handle_export is called here without _mutex held.
    if (_handle_export(endpoint, args, req, res))
        return;
    std::lock_guard lock(_mutex);
    if (!_dispatch(endpoint, args, req, res))
        answer_json(res, 404, {{"title", "Not Found"}, {"status", 404}});
}

bool KSeFDouble::_dispatch(const std::string& endpoint, const std::vector<std::string>& args,
                           const httplib::Request& req, httplib::Response& res)
{
    // now is read once, so every timestamp and expiry in one answer agrees.
    const QDateTime now = _now();
    const std::string token = bearer_of(req);

    if (endpoint == "POST /auth/challenge") {
        const std::string challenge = ksef_reference(now, "CR");
        // The challenge is kept with its expiry until the signature step uses it.
        _challenges[challenge] = now.addSecs(_challenge_lifetime.count());
        answer_json(res, 200,
                    {{"challenge", challenge},
                     {"timestamp", iso(now)},
                     {"timestampMs", now.toMSecsSinceEpoch()},
                     {"clientIp", "127.0.0.1"}});
        return true;
    }
    if (endpoint == "POST /auth/xades-signature") {
        // The content type is checked before anything else, so a wrong one leaves the challenge
        // unused.
        if (req.get_header_value("Content-Type").rfind("application/xml", 0) != 0) {
            answer_exception(res, 400, 21001, "Nieczytelna treść.");
            return true;
        }
        XadesExpectations expect;
        expect.ca_pem = _pki.ca().cert_pem();
        expect.now = now;
        // The document is checked against the test CA at now. The challenge it names is looked up
        // even when verification fails.
        const XadesVerdict verdict = verify_xades_auth_request(QByteArray::fromStdString(req.body), expect);
        // A challenge serves one submission, whatever becomes of it.
        const auto challenge = _challenges.find(verdict.challenge.toStdString());
        const bool challenge_ok = challenge != _challenges.end() && challenge->second >= now;
        if (challenge != _challenges.end())
            _challenges.erase(challenge);
        if (!challenge_ok) {
            _last_rejection = QStringLiteral("challenge unknown, used or expired: %1").arg(verdict.challenge);
            answer_exception(res, 400, 21111, "Nieprawidłowe wyzwanie autoryzacyjne.");
            return true;
        }
        if (!verdict.ok) {
            _last_rejection = verdict.reason;
            const QString reason = verdict.reason.toLower();
            // The failure reason is sorted by the words it contains. Structure words give 21401
            // with the schema text, and certificate or identity words give 21115. Anything else
            // gives 9105.
            if (reason.contains(QLatin1String("root")) || reason.contains(QLatin1String("element")))
                answer_exception(res, 400, 21401, "Dokument nie jest zgodny ze schemą (xsd).",
                                 {verdict.reason.toStdString()});
            else if (reason.contains(QLatin1String("certif")) || reason.contains(QLatin1String("chain")) ||
                     reason.contains(QLatin1String("nip")) || reason.contains(QLatin1String("tax")))
                answer_exception(res, 400, 21115, "Nieprawidłowy certyfikat.", {verdict.reason.toStdString()});
            else
                answer_exception(res, 400, 9105, "Nieprawidłowy podpis.", {verdict.reason.toStdString()});
            return true;
        }
        // Success clears the stored rejection, so last_rejection always describes the latest
        // failure.
        _last_rejection.clear();
        const std::string reference = ksef_reference(now, "AU");
        auto operation = std::make_unique<Operation>();
        operation->auth_token = _issue_token("auth");
        operation->steps = _status_script;
        operation->nip = verdict.nip.toStdString();
        operation->signer_cert_der = verdict.signer_cert_der;
        // The authentication token's validUntil is 900 seconds, fifteen minutes, ahead.
        answer_json(
            res, 202,
            {{"referenceNumber", reference},
             {"authenticationToken", {{"token", operation->auth_token}, {"validUntil", iso(now.addSecs(900))}}}});
        // The operation is moved into the map only after the answer is built, because the answer
        // reads from it.
        _operations[reference] = std::move(operation);
        return true;
    }
    if (endpoint == "GET /auth/{referenceNumber}") {
        const auto it = _operations.find(args.at(0));
        if (it == _operations.end()) {
            answer_exception(res, 400, 21304, "Brak uwierzytelnienia.");
            return true;
        }
        Operation& op = *it->second;
        // Status polls present the operation's authentication token, not an access token.
        if (token != op.auth_token) {
            answer_unauthorized(res);
            return true;
        }
        // The last step repeats once the script runs out: with steps 100 then 200, polls one, two
        // and three report 100, 200 and 200.
        const AuthStatusStep& step = op.steps.at(std::min(op.polls, op.steps.size() - 1));
        ++op.polls;
        op.last_code = step.code;
        json status = {{"code", step.code}, {"description", step.description}};
        if (!step.details.empty())
            status["details"] = step.details;
        answer_json(res, 200,
                    {{"startDate", iso(now)},
                     {"authenticationMethodInfo",
                      {{"category", "Certificate"}, {"code", "Certificate"}, {"displayName", "Certyfikat"}}},
                     {"status", status}});
        return true;
    }
    // Shared by redeem and refresh; whether validUntil appears follows _omit_valid_until.
    auto token_pair = [&](const std::string& access, std::chrono::seconds lifetime) {
        json info = {{"token", access}};
        if (!_omit_valid_until)
            info["validUntil"] = iso(now.addSecs(lifetime.count()));
        return info;
    };
    if (endpoint == "POST /auth/token/redeem") {
        Operation* op = nullptr;
        // The operation is found by scanning for its authentication token, not by its reference
        // number.
        for (auto& [reference, candidate] : _operations)
            if (!token.empty() && candidate->auth_token == token)
                op = candidate.get();
        if (!op) {
            answer_unauthorized(res);
            return true;
        }
        // Redemption needs the last poll to have reported 200, and it works only once.
        if (op->redeemed || op->last_code != 200) {
            answer_exception(res, 400, 21301, "Brak autoryzacji.",
                             {op->redeemed ? "Tokeny dla operacji uwierzytelniania zostały już pobrane."
                                           : "Status uwierzytelniania nie pozwala na pobranie tokenów."});
            return true;
        }
        op->redeemed = true;
        const std::string access = _issue_token("access");
        const std::string refresh = _issue_token("refresh");
        // Both tokens carry the login's NIP and signer, and the data endpoints read the NIP
        // through _token_nips.
        _access_tokens[access] = now.addSecs(_access_lifetime.count());
        _refresh_tokens[refresh] = now.addSecs(_refresh_lifetime.count());
        _token_nips[access] = op->nip;
        _token_nips[refresh] = op->nip;
        _token_signers[access] = op->signer_cert_der;
        _token_signers[refresh] = op->signer_cert_der;
        answer_json(res, 200,
                    {{"accessToken", token_pair(access, _access_lifetime)},
                     {"refreshToken", token_pair(refresh, _refresh_lifetime)}});
        return true;
    }
    if (endpoint == "POST /auth/token/refresh") {
        const auto it = _refresh_tokens.find(token);
        if (it == _refresh_tokens.end() || it->second < now) {
            answer_unauthorized(res);
            return true;
        }
        // Only a new access token is issued; the refresh token stays valid until its own expiry.
        const std::string access = _issue_token("access");
        _access_tokens[access] = now.addSecs(_access_lifetime.count());
        _token_nips[access] = _token_nips[token];
        _token_signers[access] = _token_signers[token];
        answer_json(res, 200, {{"accessToken", token_pair(access, _access_lifetime)}});
        return true;
    }
    // Anything not in ENDPOINTS is left to the 404 in _handle.
    if (std::find(std::begin(ENDPOINTS), std::end(ENDPOINTS), endpoint) == std::end(ENDPOINTS))
        return false;
    // The token check runs first, then the rate limit. When either stops the request, true is
    // returned so that the answer already set stands instead of a 404.
    if (!_authorized(endpoint, req, res) || _rate_limited(endpoint, token, res))
        return true;
    if (endpoint == "POST /invoices/query/metadata") {
        // Metadata and invoice answers are limited to the NIP bound to the token at login.
        _answer_metadata(req, _token_nips[token], res);
    } else if (endpoint == "GET /invoices/ksef/{ksefNumber}") {
        _answer_invoice(args.at(0), _token_nips[token], res);
    } else if (endpoint == "POST /permissions/query/subordinate-entities/roles") {
        // Roles always come back as an empty, complete list.
        answer_json(res, 200, {{"roles", json::array()}, {"hasMore", false}});
    } else if (!_handle_enrollment(endpoint, args, req, res)) {
        return false;
    }
    return true;
}

} // namespace mirelund::test

/*
 * Runs a loopback TLS OAuth server for tests. GET /authorize checks the PKCE request and redirects
 * to a loopback URI with a one-time code or an error. POST /token trades that code, or a refresh
 * token, for Bearer tokens. Each request is logged under "METHOD path" before anything else
 * happens. Answers queued with script() replace the normal logic one request at a time, in FIFO
 * order. All state sits behind _mutex, which the setters take on the test's thread and _handle
 * takes on the server's thread. FakeBrowser stands in for the user's browser: it visits each
 * opened URL on its own thread, follows a single redirect back to the loopback listener and
 * records the pages it reaches.
 */
#include "common/oauth_double.h"

#include "common/tls_serving.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <QCryptographicHash>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

namespace mirelund::test {

namespace {

using nlohmann::json;

// 24 random bytes become 32 unpadded base64url characters after the prefix, so codes and tokens
// are URL-safe and unguessable between runs.
std::string random_token(const char* prefix)
{
    unsigned char raw[24];
    RAND_bytes(raw, sizeof raw);
    return prefix + QByteArray(reinterpret_cast<const char*>(raw), sizeof raw)
                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                        .toStdString();
}

std::string b64url(const std::string& text)
{
    return QByteArray::fromStdString(text)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

void answer_json(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void answer_error(httplib::Response& res, const std::string& error, const std::string& description)
{
    answer_json(res, 400, {{"error", error}, {"error_description", description}});
}

bool is_loopback_redirect(const std::string& uri)
{
    const QUrl url(QString::fromStdString(uri));
    return url.scheme() == "http" && (url.host() == "localhost" || url.host() == "127.0.0.1") && url.port() > 0;
}

} // namespace

OAuthDouble::OAuthDouble(const TestPki& pki, std::string client_id, std::string client_secret)
    : _client_id(std::move(client_id)), _client_secret(std::move(client_secret))
{
    _server = make_tls_server(pki.server(), "OAuth double");
    _server->set_keep_alive_timeout(1);
    _port = serve_on_loopback(*_server, _thread, "OAuth double",
                              [this](const httplib::Request& req, httplib::Response& res) { _handle(req, res); });
}

OAuthDouble::~OAuthDouble()
{
    stop_serving(*_server, _thread);
}

QString OAuthDouble::authorize_url() const
{
    return QStringLiteral("https://127.0.0.1:%1/authorize").arg(_port);
}

QString OAuthDouble::token_url() const
{
    return QStringLiteral("https://127.0.0.1:%1/token").arg(_port);
}

OAuthSettings OAuthDouble::settings(const QString& ca_file) const
{
    OAuthSettings s = default_oauth_settings();
    // Every provider in the defaults is pointed at this double with the same client credentials,
    // so whichever provider a test picks, it talks to this server.
    for (auto& [key, p] : s.providers) {
        p.client_id = QString::fromStdString(_client_id);
        p.client_secret = QString::fromStdString(_client_secret);
        p.authorize_url = authorize_url();
        p.token_url = token_url();
    }
    s.ca_file = ca_file;
    return s;
}

void OAuthDouble::set_page(Page page)
{
    std::lock_guard lock(_mutex);
    _page = page;
}

void OAuthDouble::set_account(const std::string& email)
{
    std::lock_guard lock(_mutex);
    _email = email;
}

void OAuthDouble::set_issue_refresh_token(bool issue)
{
    std::lock_guard lock(_mutex);
    _issue_refresh = issue;
}

void OAuthDouble::set_rotate_refresh_tokens(bool rotate)
{
    std::lock_guard lock(_mutex);
    _rotate = rotate;
}

void OAuthDouble::set_access_lifetime(int seconds)
{
    std::lock_guard lock(_mutex);
    _access_lifetime = seconds;
}

void OAuthDouble::revoke_refresh_tokens()
{
    std::lock_guard lock(_mutex);
    _refresh_tokens.clear();
}

void OAuthDouble::add_refresh_token(const std::string& token)
{
    std::lock_guard lock(_mutex);
    _refresh_tokens.insert(token);
}

void OAuthDouble::script(const std::string& endpoint, ScriptedAnswer answer)
{
    std::lock_guard lock(_mutex);
    _scripts[endpoint].push_back(std::move(answer));
}

// Only status and body are set; headers and content type keep ScriptedAnswer's defaults.
ScriptedAnswer OAuthDouble::oauth_error(int status, const std::string& error, const std::string& description)
{
    ScriptedAnswer a;
    a.status = status;
    a.body = json{{"error", error}, {"error_description", description}}.dump();
    return a;
}

std::vector<LoggedRequest> OAuthDouble::requests(const std::string& endpoint) const
{
    std::lock_guard lock(_mutex);
    const auto it = _log.find(endpoint);
    return it == _log.end() ? std::vector<LoggedRequest>() : it->second;
}

// Parses each logged POST /token body as a form. A multimap keeps fields that appear more than
// once, so a test can check that nothing was sent twice.
std::vector<std::multimap<std::string, std::string>> OAuthDouble::token_forms() const
{
    std::vector<std::multimap<std::string, std::string>> forms;
    for (const LoggedRequest& r : requests("POST /token")) {
        std::multimap<std::string, std::string> form;
        for (const auto& [name, value] : QUrlQuery(QString::fromStdString(r.body)).queryItems(QUrl::FullyDecoded))
            form.emplace(name.toStdString(), value.toStdString());
        forms.push_back(std::move(form));
    }
    return forms;
}

std::set<std::string> OAuthDouble::live_access_tokens() const
{
    std::lock_guard lock(_mutex);
    return _access_tokens;
}

// The request is logged even when a scripted answer is served. The scripted queue for this exact
// method and path is consumed first; after that, the lock is taken again for the built-in
// handlers, which rely on holding it.
void OAuthDouble::_handle(const httplib::Request& req, httplib::Response& res)
{
    const std::string endpoint = req.method + " " + req.path;
    std::optional<ScriptedAnswer> scripted;
    {
        std::lock_guard lock(_mutex);
        _log[endpoint].push_back({req.method,
                                  req.path,
                                  req.target,
                                  {req.params.begin(), req.params.end()},
                                  req.get_header_value("Authorization"),
                                  req.get_header_value("Content-Type"),
                                  req.get_header_value("User-Agent"),
                                  req.get_header_value("Accept"),
                                  req.body});
        auto& queue = _scripts[endpoint];
        if (!queue.empty()) {
            scripted = std::move(queue.front());
            queue.pop_front();
        }
    }
    if (scripted) {
        res.status = scripted->status;
        for (const auto& [name, value] : scripted->headers)
            res.set_header(name, value);
        res.set_content(scripted->body, scripted->content_type);
        return;
    }
    std::lock_guard lock(_mutex);
    if (endpoint == "GET /authorize")
        _authorize(req, res);
    else if (endpoint == "POST /token")
        _token(req, res);
    else
        res.status = 404;
}

void OAuthDouble::_authorize(const httplib::Request& req, httplib::Response& res)
{
    auto param = [&req](const char* name) { return req.has_param(name) ? req.get_param_value(name) : std::string(); };
    const std::string redirect_uri = param("redirect_uri");
    // A code_challenge of 43 characters is the unpadded base64url form of a 32-byte SHA-256
    // digest. state and scope only have to be present.
    if (param("client_id") != _client_id || param("response_type") != "code" || !is_loopback_redirect(redirect_uri) ||
        param("code_challenge_method") != "S256" || param("code_challenge").size() != 43 || param("state").empty() ||
        param("scope").empty()) {
        res.status = 400;
        res.set_content("<html><body>invalid_request</body></html>", "text/html");
        return;
    }
    QUrl target(QString::fromStdString(redirect_uri));
    QUrlQuery query;
    // A Deny page still echoes state. WrongState swaps it for a fixed value, so the client's state
    // check can be exercised on both the success path and the error path.
    if (_page == Page::Deny) {
        query.addQueryItem("error", "access_denied");
        query.addQueryItem("error_description", "The user cancelled the sign-in");
    } else {
        const std::string code = random_token("code-");
        // The code remembers its challenge, redirect URI and scope; the token endpoint checks the
        // first two and issues the scope.
        _codes[code] = {param("code_challenge"), redirect_uri, param("scope")};
        query.addQueryItem("code", QString::fromStdString(code));
    }
    query.addQueryItem("state",
                       _page == Page::WrongState ? QStringLiteral("forged") : QString::fromStdString(param("state")));
    target.setQuery(query);
    res.status = 302;
    res.set_header("Location", target.toString(QUrl::FullyEncoded).toStdString());
}

void OAuthDouble::_token(const httplib::Request& req, httplib::Response& res)
{
    // This is a prefix match, so a content type with a charset suffix is still accepted.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
        answer_error(res, "invalid_request", "form body expected");
        return;
    }
    const QUrlQuery form(QString::fromStdString(req.body));
    auto field = [&form](const char* name) { return form.queryItemValue(name, QUrl::FullyDecoded).toStdString(); };
    if (field("client_id") != _client_id || field("client_secret") != _client_secret) {
        answer_json(res, 401, {{"error", "invalid_client"}, {"error_description", "unknown client"}});
        return;
    }
    const std::string grant = field("grant_type");
    if (grant == "authorization_code") {
        const auto it = _codes.find(field("code"));
        if (it == _codes.end()) {
            answer_error(res, "invalid_grant", "unknown or spent code");
            return;
        }
        const PendingCode pending = it->second;
        _codes.erase(it); // a code works once, whatever happens next
        const std::string verifier = field("code_verifier");
        const std::string expected =
            QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString();
        // RFC 7636 requires a verifier of at least 43 characters. Its S256 hash must equal the
        // stored challenge exactly, e.g. a verifier whose SHA-256 encodes to the challenge string
        // sent to /authorize.
        if (verifier.size() < 43 || expected != pending.challenge) {
            answer_error(res, "invalid_grant", "PKCE verification failed");
            return;
        }
        if (field("redirect_uri") != pending.redirect_uri) {
            answer_error(res, "invalid_grant", "redirect_uri mismatch");
            return;
        }
        res.status = 200;
        // The code exchange always includes an id_token; a refresh token is included only when
        // set_issue_refresh_token allowed it.
        res.set_content(_issue_tokens(pending.scope, _issue_refresh, true), "application/json");
        return;
    }
    if (grant == "refresh_token") {
        const std::string token = field("refresh_token");
        if (!_refresh_tokens.count(token)) {
            answer_error(res, "invalid_grant", "Token has been expired or revoked.");
            return;
        }
        // With rotation, the presented refresh token is spent and a new one is issued. Without it,
        // the old token keeps working and the answer carries no refresh_token. Scope is echoed
        // from the request, so it is empty when the client omits it.
        if (_rotate)
            _refresh_tokens.erase(token);
        res.status = 200;
        res.set_content(_issue_tokens(field("scope"), _rotate, false), "application/json");
        return;
    }
    answer_error(res, "unsupported_grant_type", grant);
}

// Called with _mutex held by _handle. Each access token is added to _access_tokens for
// live_access_tokens(), and no shown code removes one.
std::string OAuthDouble::_issue_tokens(const std::string& scope, bool with_refresh, bool with_id_token)
{
    const std::string access = random_token("access-");
    _access_tokens.insert(access);
    json body = {
        {"access_token", access}, {"token_type", "Bearer"}, {"expires_in", _access_lifetime}, {"scope", scope}};
    if (with_refresh) {
        const std::string refresh = random_token("refresh-");
        _refresh_tokens.insert(refresh);
        body["refresh_token"] = refresh;
    }
    if (with_id_token) {
        json claims = {{"sub", "1234567890"}, {"aud", _client_id}};
        if (!_email.empty()) {
            claims["email"] = _email;
            claims["preferred_username"] = _email;
        }
        // The id_token is header and claims, each base64url-encoded, followed by a fixed third
        // segment; nothing is computed over the claims.
        body["id_token"] = b64url(R"({"alg":"RS256","typ":"JWT"})") + "." + b64url(claims.dump()) + ".c2lnbmF0dXJl";
    }
    return body.dump();
}

// Listens on port 0 so the system picks a free port, then releases it when `s` goes out of scope.
// Another process may take it before the caller uses it. serverPort() gives 0 if listen failed.
int free_loopback_port()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The port counts as free only if a listener on localhost can bind it right now; the listener is
// released at once.
bool loopback_port_is_free(int port)
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
}

// ---------------------------------------------------------------- browser

std::function<bool(const QString&, QString*)> FakeBrowser::opener()
{
    // Each opened URL gets its own thread, which is kept for join(). The opener always reports
    // success and leaves the second argument untouched.
    return [this](const QString& url, QString*) {
        std::lock_guard lock(_mutex);
        _opened << url;
        _visits.emplace_back([this, url] { _visit(url); });
        return true;
    };
}

// The threads are moved out under the lock and joined without it, because each _visit takes _mutex
// to record its results. Any joinable std::thread still in _visits when the browser is destroyed
// would call std::terminate.
void FakeBrowser::join()
{
    std::vector<std::thread> visits;
    {
        std::lock_guard lock(_mutex);
        visits.swap(_visits);
    }
    for (std::thread& t : visits)
        t.join();
}

QStringList FakeBrowser::opened() const
{
    std::lock_guard lock(_mutex);
    return _opened;
}

QStringList FakeBrowser::final_pages() const
{
    std::lock_guard lock(_mutex);
    return _pages;
}

QStringList FakeBrowser::redirects() const
{
    std::lock_guard lock(_mutex);
    return _redirects;
}

// The provider's certificate is checked against _ca_file. A failed first request records nothing.
// A non-302 answer becomes a final page. A 302 records its Location, then follows it over plain
// HTTP with a 5-second connection timeout; when the loopback listener gives no answer, the page is
// recorded as "(no answer)".
void FakeBrowser::_visit(const QString& url)
{
    const QUrl page(url);
    httplib::SSLClient provider(page.host().toStdString(), page.port());
    provider.set_ca_cert_path(_ca_file.toStdString());
    provider.enable_server_certificate_verification(true);
    const auto answer =
        provider.Get(page.toString(QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
    if (!answer)
        return;
    if (answer->status != 302) {
        std::lock_guard lock(_mutex);
        _pages << QString::fromStdString(answer->body);
        return;
    }
    const QString location = QString::fromStdString(answer->get_header_value("Location"));
    {
        std::lock_guard lock(_mutex);
        _redirects << location;
    }
    const QUrl back(location);
    httplib::Client loopback(back.host().toStdString(), back.port());
    loopback.set_connection_timeout(5);
    const auto landed =
        loopback.Get(back.toString(QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
    std::lock_guard lock(_mutex);
    _pages << (landed ? QString::fromStdString(landed->body) : QStringLiteral("(no answer)"));
}

} // namespace mirelund::test

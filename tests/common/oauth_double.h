#pragma once
// An OAuth 2.0 provider double for the tests: HTTPS (cpp-httplib SSLServer) on 127.0.0.1 with the
// server certificate of a TestPki. GET /authorize plays the user who signs in: it checks the request
// and redirects to the loopback redirect_uri with a code and the state, as a browser would be sent on.
// POST /token redeems a code once (redirect_uri, client and PKCE verifier checked) and answers refresh
// grants; unknown or spent grants get `invalid_grant`. Scripted answers go before its own behaviour.
// FakeBrowser follows the sign-in page's redirect with a plain HTTP GET, like the user's browser.
#include "common/ksef_double.h"
#include "common/test_pki.h"
#include "mail/oauth_manager.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace mirelund::test {

class OAuthDouble
{
public:
    OAuthDouble(const TestPki& pki, std::string client_id, std::string client_secret = {});
    ~OAuthDouble();
    OAuthDouble(const OAuthDouble&) = delete;
    OAuthDouble& operator=(const OAuthDouble&) = delete;

    QString authorize_url() const; // https://127.0.0.1:<port>/authorize
    QString token_url() const;     // https://127.0.0.1:<port>/token
    // Both providers of the table with this double's endpoints and client, trusting ca_file.
    OAuthSettings settings(const QString& ca_file) const;

    // What the sign-in page does with the next visits.
    enum class Page { SignIn, WrongState, Deny };
    void set_page(Page page);
    // The signed-in account as the ID token names it (both "email" and "preferred_username"); empty:
    // an ID token without those claims.
    void set_account(const std::string& email);
    void set_issue_refresh_token(bool issue);
    // Refresh grants hand out a new refresh token and spend the old one (as the identity platform does).
    void set_rotate_refresh_tokens(bool rotate);
    void set_access_lifetime(int seconds);
    // Every refresh token issued so far becomes unknown: the next refresh gets invalid_grant.
    void revoke_refresh_tokens();
    // A refresh token the double accepts (as if issued by an earlier sign-in).
    void add_refresh_token(const std::string& token);

    // The next answer(s) of "GET /authorize" or "POST /token".
    void script(const std::string& endpoint, ScriptedAnswer answer);
    static ScriptedAnswer oauth_error(int status, const std::string& error, const std::string& description);

    std::vector<LoggedRequest> requests(const std::string& endpoint) const;
    // The form fields of the token requests, in order.
    std::vector<std::multimap<std::string, std::string>> token_forms() const;
    std::set<std::string> live_access_tokens() const;

private:
    void _handle(const httplib::Request& req, httplib::Response& res);
    void _authorize(const httplib::Request& req, httplib::Response& res);
    void _token(const httplib::Request& req, httplib::Response& res);
    std::string _issue_tokens(const std::string& scope, bool with_refresh, bool with_id_token);

    struct PendingCode
    {
        std::string challenge;
        std::string redirect_uri;
        std::string scope;
    };

    std::string _client_id;
    std::string _client_secret;
    std::unique_ptr<httplib::SSLServer> _server;
    std::thread _thread;
    int _port = 0;

    mutable std::mutex _mutex;
    Page _page = Page::SignIn;
    std::string _email = "jan.kowalski@example.com";
    bool _issue_refresh = true;
    bool _rotate = false;
    int _access_lifetime = 3600;
    std::map<std::string, PendingCode> _codes;
    std::set<std::string> _refresh_tokens;
    std::set<std::string> _access_tokens;
    std::map<std::string, std::deque<ScriptedAnswer>> _scripts;
    std::map<std::string, std::vector<LoggedRequest>> _log;
};

// A loopback port nothing listens on at the moment, and whether one is free (a listener closed).
int free_loopback_port();
bool loopback_port_is_free(int port);

// The user's browser: each opened page is fetched (trusting the PKI's CA) on a thread of its own and a
// redirect is followed once to the loopback listener with a plain HTTP GET.
class FakeBrowser
{
public:
    explicit FakeBrowser(QString ca_file) : _ca_file(std::move(ca_file)) {}
    ~FakeBrowser() { join(); }

    // The opener to hand to OAuthManager.
    std::function<bool(const QString& url, QString* error)> opener();
    // Waits for every visit under way.
    void join();

    QStringList opened() const;      // every page opened
    QStringList final_pages() const; // body of the last page of each visit
    QStringList redirects() const;   // the Location of each redirect followed

private:
    void _visit(const QString& url);

    QString _ca_file;
    mutable std::mutex _mutex;
    std::vector<std::thread> _visits;
    QStringList _opened;
    QStringList _pages;
    QStringList _redirects;
};

} // namespace mirelund::test

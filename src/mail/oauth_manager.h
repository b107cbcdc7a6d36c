#pragma once
// OAuth 2.0 sign-in for Office 365 and Gmail and the keeping of their tokens. The sign-in is the
// authorisation-code grant with PKCE (S256) and a `state` checked on the redirect, which reaches our own
// listener on 127.0.0.1 (the first free port of CALLBACK_PORTS) after the user signed in in the browser.
// Refresh tokens live in the credential store; access tokens only in the memory of one manager.
#include "mail/email_sender.h"
#include "mail/oauth_errors.h"
#include "platform/credential_store.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace mirelund {

class ConfigManager;

// One provider's entry of PROVIDERS. The client id and secret and every address are deployment
// settings (oauth_settings below); the rest is fixed.
struct OAuthProvider
{
    QString name;
    QString client_id;
    QString client_secret; // empty: a public client
    QString authorize_url;
    QString token_url;
    QStringList scopes;
    QString send_method;    // "graph_api", or empty: SMTP with XOAUTH2
    QString graph_endpoint; // Office 365: Graph's sendMail address
    QString smtp_server;    // Gmail's SMTP submission host
    int smtp_port = 0;
};

struct OAuthSettings
{
    std::map<QString, OAuthProvider> providers; // "office365", "gmail"
    QString ca_file; // PEM of CA certificates trusted besides the system's (a private test installation)
};

// The providers with the real endpoints and no client ids.
OAuthSettings default_oauth_settings();
// The values in force for this process: the defaults until set.
OAuthSettings oauth_settings();
void set_oauth_settings(const OAuthSettings& settings);
// Takes the oauth_* settings from the store (an empty or missing value keeps the default). Called once
// at start-up, beside apply_security_settings.
void apply_oauth_settings(const ConfigManager& config);

// "office365" and "gmail", as now in force.
std::map<QString, OAuthProvider> PROVIDERS();

inline constexpr const char* KEYRING_SERVICE = "Mirelund";
// The loopback ports tried in this order for the redirect.
std::vector<int> CALLBACK_PORTS();

// The outcome of a sign-in: success with the signed-in address (possibly empty), or the error text.
struct OAuthResult
{
    bool success = false;
    QString email;
    QString error;

    QVariantMap to_map() const; // success, email, and error when not successful
};

// What the manager reaches outside itself; every empty member means the real one.
struct OAuthEnvironment
{
    // Opens the sign-in page in the user's browser; false with error set when nothing started.
    std::function<bool(const QString& url, QString* error)> open_url;
    std::shared_ptr<platform::CredentialStore> store;
    std::function<qint64()> now; // seconds since 1970
    std::vector<int> callback_ports;
    // A sign-in not completed in the browser within this time gives up and frees its port.
    std::chrono::milliseconds sign_in_time_limit{std::chrono::minutes(5)};
    // Set from another thread to end a sign-in that waits for the browser.
    std::shared_ptr<std::atomic<bool>> cancel;
};

class OAuthManager
{
public:
    explicit OAuthManager(OAuthEnvironment environment = {});

    // Opens the browser and waits for the provider's answer. Throws the OAuthError family.
    OAuthResult authorize(const QString& provider);
    // A valid access token, refreshed over the network when 60 s or less of it remain. Throws
    // OAuthReauthorizationRequired, OAuthNetworkError or OAuthConfigError.
    QString get_access_token(const QString& provider);
    // Forgets the provider's tokens here and in the credential store; nothing is sent to the provider.
    void revoke(const QString& provider);

    static QString build_xoauth2_string(const QString& email, const QString& access_token);
    static QString _mask_token(const QString& token);
    static QString _fallback_token_path();

    OAuthResult _authorize_office365();
    OAuthResult _authorize_gmail();
    QString _refresh_office365();
    QString _refresh_gmail();

private:
    struct SignIn;
    SignIn _sign_in(const QString& provider_key, const QString& log_name);
    QString _refresh(const QString& provider_key, const QString& log_name);
    QString _entry(const QString& provider, const QString& key) const;
    void _cache(const QString& provider, const QString& token, qint64 expires_at);
    OAuthProvider _provider(const QString& key) const;

    OAuthEnvironment _env;
    std::map<QString, std::pair<QString, qint64>> _token_cache; // provider -> (access token, expiry)
};

// The mail sender's token source over an OAuthManager: a failure gives its text for the user (the
// re-authorisation text when the user has to sign in again).
AccessTokenSource oauth_access_tokens(OAuthEnvironment environment = {});

} // namespace mirelund

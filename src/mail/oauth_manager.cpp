/*
 * Obtains and renews OAuth access tokens for Office 365 and Gmail. authorize runs the browser
 * sign-in through _sign_in: it starts a loopback listener, opens the authorisation URL with a PKCE
 * challenge and a state, and redeems the returned code at the token endpoint with https_post_form.
 * The provider methods then store the refresh token in the credential store and cache the access
 * token with its expiry. get_access_token serves the cache or refreshes through _refresh, which
 * forgets the grant on invalid_grant. Provider settings live in one mutex-guarded, process-wide
 * copy that apply_oauth_settings replaces.
 */
#include "mail/oauth_manager.h"

#include "mail/https_form_post.h"
#include "mail/oauth_loopback.h"
#include "utils/config_manager.h"
#include "utils/json.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <mutex>

#include <openssl/rand.h>

namespace mirelund {

Q_LOGGING_CATEGORY(lcOAuth, "utils.oauth_manager")

namespace {

const QString OFFICE365 = QStringLiteral("office365");
const QString GMAIL = QStringLiteral("gmail");
// Asked of the identity platform besides the provider's scopes, so that a refresh token and the ID
// token's claims come back.
const QStringList OFFICE365_OPENID_SCOPES = {"openid", "profile", "offline_access"};

// Guards settings_slot. Every read and write of the shared settings takes this mutex, and
// oauth_settings returns a copy, so callers never hold a reference into the settings.
std::mutex& settings_mutex()
{
    static std::mutex m;
    return m;
}

OAuthSettings& settings_slot()
{
    // Filled with the built-in defaults on first use.
    static OAuthSettings settings = default_oauth_settings();
    return settings;
}

QByteArray base64url(const QByteArray& bytes)
{
    // URL-safe alphabet without padding, used for the PKCE values and the state.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray random_base64url(int bytes)
{
    // Throws OAuthError when OpenSSL cannot supply random bytes. 32 bytes give a 43-character
    // string, and 24 bytes give 32 characters.
    QByteArray raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1)
        throw OAuthError(QStringLiteral("Brak losowych bajtów dla logowania OAuth."));
    return base64url(raw);
}

// The claims of a JWT, unverified: it came straight from the token endpoint over verified TLS.
Json jwt_claims(const QString& jwt)
{
    // Only the second part, the payload, is decoded; the signature is not checked.
    const QStringList parts = jwt.split('.');
    if (parts.size() < 2)
        return nullptr;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // A decoding error or a payload that is not an object yields null, which text_of then reads as
    // absent.
    if (!decoded)
        return nullptr;
    Json claims = Json::parse(decoded.decoded.constBegin(), decoded.decoded.constEnd(), nullptr, false);
    return claims.is_object() ? claims : Json(nullptr);
}

QString text_of(const Json& object, const char* key, const QString& fallback = QString())
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    // A missing key, a non-string value or a non-object all give the fallback.
    return it != object.end() && it->is_string() ? qstr(it->get<std::string>()) : fallback;
}

// expires_in is taken as an integer or as a numeric string such as "3599"; otherwise an hour is
// assumed.
qint64 lifetime_of(const Json& answer)
{
    const auto it = answer.find("expires_in");
    if (it != answer.end() && it->is_number_integer())
        return it->get<qint64>();
    if (it != answer.end() && it->is_string()) {
        bool ok = false;
        const qint64 v = qstr(it->get<std::string>()).toLongLong(&ok);
        if (ok)
            return v;
    }
    return 3600;
}

// The JSON object of a token endpoint's answer; null when the answer is no JSON object.
Json answer_object(const HttpsAnswer& answer)
{
    // A body that does not parse, or that parses to something other than an object, yields null.
    Json body = Json::parse(answer.body.constBegin(), answer.body.constEnd(), nullptr, false);
    return body.is_object() ? body : Json(nullptr);
}

// Opens the page from any thread: the desktop's browser is started from the application's thread.
bool open_in_desktop_browser(const QString& url, QString* error)
{
    bool opened = false;
    auto open = [&] { opened = QDesktopServices::openUrl(QUrl(url)); };
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object, or when already on its thread, the URL is opened directly; a
    // blocking queued call to the same thread would deadlock.
    if (!app || QThread::currentThread() == app->thread())
        open();
    else
        QMetaObject::invokeMethod(app, open, Qt::BlockingQueuedConnection);
    if (!opened && error)
        *error = QStringLiteral("nie można otworzyć przeglądarki");
    return opened;
}

} // namespace

// Built-in endpoints and scopes, without client ids. Office 365 sends through the Graph endpoint,
// and Gmail through SMTP on port 587.
OAuthSettings default_oauth_settings()
{
    OAuthSettings s;
    OAuthProvider office;
    office.name = QStringLiteral("Office 365");
    office.authorize_url = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
    office.token_url = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token");
    office.scopes = {"Mail.Send", "User.Read"};
    office.send_method = QStringLiteral("graph_api");
    office.graph_endpoint = QStringLiteral("https://graph.microsoft.com/v1.0/me/sendMail");
    s.providers[OFFICE365] = office;

    OAuthProvider gmail;
    gmail.name = QStringLiteral("Gmail");
    gmail.authorize_url = QStringLiteral("https://accounts.google.com/o/oauth2/auth");
    gmail.token_url = QStringLiteral("https://oauth2.googleapis.com/token");
    gmail.scopes = {"https://mail.google.com/", "openid", "https://www.googleapis.com/auth/userinfo.email"};
    gmail.smtp_server = QStringLiteral("smtp.gmail.com");
    gmail.smtp_port = 587;
    s.providers[GMAIL] = gmail;
    return s;
}

OAuthSettings oauth_settings()
{
    std::lock_guard guard(settings_mutex());
    return settings_slot();
}

void set_oauth_settings(const OAuthSettings& settings)
{
    std::lock_guard guard(settings_mutex());
    settings_slot() = settings;
}

void apply_oauth_settings(const ConfigManager& config)
{
    // Starts from the defaults each time, so a value removed from the configuration falls back to
    // its default; scopes cannot be changed here.
    OAuthSettings s = default_oauth_settings();
    auto take = [&config](QString& field, const char* key) {
        // A blank or whitespace-only value leaves the default in place.
        const QString value = config.get_string(key).trimmed();
        if (!value.isEmpty())
            field = value;
    };
    OAuthProvider& office = s.providers[OFFICE365];
    take(office.client_id, setting_key::oauth_office365_client_id);
    take(office.authorize_url, setting_key::oauth_office365_authorize_url);
    take(office.token_url, setting_key::oauth_office365_token_url);
    take(office.graph_endpoint, setting_key::oauth_office365_graph_endpoint);
    OAuthProvider& gmail = s.providers[GMAIL];
    take(gmail.client_id, setting_key::oauth_gmail_client_id);
    take(gmail.client_secret, setting_key::oauth_gmail_client_secret);
    take(gmail.authorize_url, setting_key::oauth_gmail_authorize_url);
    take(gmail.token_url, setting_key::oauth_gmail_token_url);
    take(gmail.smtp_server, setting_key::oauth_gmail_smtp_server);
    take(s.ca_file, setting_key::oauth_ca_file);
    // The whole settings object is swapped under the mutex in one step.
    set_oauth_settings(s);
}

std::map<QString, OAuthProvider> PROVIDERS()
{
    // Returns a copy of the provider map, taken under the lock.
    return oauth_settings().providers;
}

std::vector<int> CALLBACK_PORTS()
{
    std::vector<int> ports;
    // Ports 8400 through 8410, eleven in all, tried in this order.
    for (int p = 8400; p <= 8410; ++p)
        ports.push_back(p);
    return ports;
}

QVariantMap OAuthResult::to_map() const
{
    // error is present only on failure.
    QVariantMap map{{"success", success}, {"email", email}};
    if (!success)
        map.insert("error", error);
    return map;
}

// ---------------------------------------------------------------- manager

struct OAuthManager::SignIn
{
    Json answer;          // the token endpoint's answer, or the redirect's error members
    bool refused = false; // the provider refused (answer holds "error")
    int port = 0;
};

// Each missing part of the environment gets a default: the desktop browser, a CredentialStore
// built from KEYRING_SERVICE and the fallback path, the wall clock, and the standard ports.
OAuthManager::OAuthManager(OAuthEnvironment environment) : _env(std::move(environment))
{
    if (!_env.open_url)
        _env.open_url = &open_in_desktop_browser;
    if (!_env.store)
        _env.store =
            std::make_shared<platform::CredentialStore>(QString::fromLatin1(KEYRING_SERVICE), _fallback_token_path());
    if (!_env.now)
        _env.now = [] { return QDateTime::currentSecsSinceEpoch(); };
    if (_env.callback_ports.empty())
        _env.callback_ports = CALLBACK_PORTS();
}

QString OAuthManager::_fallback_token_path()
{
#ifdef Q_OS_WIN
    // On Windows the base is APPDATA, else the home folder; elsewhere it is ~/.config.
    const QString base = qEnvironmentVariableIsSet("APPDATA") ? qEnvironmentVariable("APPDATA") : QDir::homePath();
#else
    const QString base = QDir::homePath() + "/.config";
#endif
    return QDir(base).filePath(QStringLiteral("Mirelund/.oauth_tokens.json"));
}

QString OAuthManager::_mask_token(const QString& token)
{
    // Shorter tokens are hidden completely. Longer ones show their first 6 and last 4 characters,
    // so a 40-character token shows 10 of them.
    if (token.size() < 12)
        return QStringLiteral("***");
    return token.left(6) + "..." + token.right(4);
}

QString OAuthManager::build_xoauth2_string(const QString& email, const QString& access_token)
{
    // "user=<email>", ^A, "auth=Bearer <token>", then two ^A bytes, all Base64-encoded for XOAUTH2
    // authentication. Only the masked token is logged.
    const QByteArray raw = "user=" + email.toUtf8() + "\x01" + "auth=Bearer " + access_token.toUtf8() + "\x01\x01";
    const QString encoded = QString::fromLatin1(raw.toBase64());
    qCDebug(lcOAuth).noquote() << QStringLiteral("[OAUTH] XOAUTH2 string: email=%1, token=%2, length=%3")
                                      .arg(email, _mask_token(access_token))
                                      .arg(encoded.size());
    return encoded;
}

OAuthProvider OAuthManager::_provider(const QString& key) const
{
    // Looked up in a snapshot of the current settings; an unknown key throws OAuthConfigError.
    const auto providers = PROVIDERS();
    const auto it = providers.find(key);
    if (it == providers.end())
        throw OAuthConfigError(QStringLiteral("Unknown provider: %1").arg(key));
    return it->second;
}

QString OAuthManager::_entry(const QString& provider, const QString& key) const
{
    return QStringLiteral("oauth/%1/%2").arg(provider, key);
}

void OAuthManager::_cache(const QString& provider, const QString& token, qint64 expires_at)
{
    _token_cache[provider] = {token, expires_at};
}

OAuthResult OAuthManager::authorize(const QString& provider)
{
    const OAuthProvider p = _provider(provider);
    qCInfo(lcOAuth).noquote()
        << QStringLiteral("[OAUTH] authorize START: provider=%1, scopes=%2").arg(provider, p.scopes.join(' '));
    // Unknown keys were already rejected by _provider, so any key other than Office 365 reaching
    // here is Gmail.
    return provider == OFFICE365 ? _authorize_office365() : _authorize_gmail();
}

OAuthManager::SignIn OAuthManager::_sign_in(const QString& provider_key, const QString& log_name)
{
    const OAuthProvider p = _provider(provider_key);
    // Without a client id, no listener is started and no browser is opened.
    if (p.client_id.isEmpty())
        throw OAuthConfigError(QStringLiteral("Brak identyfikatora klienta OAuth dla %1 w ustawieniach.").arg(p.name));
    const bool office = provider_key == OFFICE365;

    OAuthLoopbackListener listener;
    QString last_error;
    // The first port that listens is used. Each failure is logged and the next port tried, and
    // last_error keeps the message of the last failure.
    for (int port : _env.callback_ports) {
        qCInfo(lcOAuth).noquote() << QStringLiteral("[OAUTH] %1 auth: trying port %2").arg(log_name).arg(port);
        if (listener.listen(port, &last_error))
            break;
        qCWarning(lcOAuth).noquote()
            << QStringLiteral("[OAUTH] %1 auth: port %2 busy: %3").arg(log_name).arg(port).arg(last_error);
    }
    if (!listener.is_listening()) {
        qCCritical(lcOAuth).noquote()
            << QStringLiteral("[OAUTH] %1 auth: all ports 8400-8410 busy, last_error=%2").arg(log_name, last_error);
        throw OAuthError(QStringLiteral("Nie udało się uruchomić serwera HTTP na portach 8400-8410.\n"
                                        "Sprawdź czy porty nie są zajęte."));
    }
    const int port = listener.port();
    // Builds the exception for the caller to throw, and logs it with the port and provider name.
    auto failure =
        [&](const QString& e) {
            qCCritical(lcOAuth).noquote()
                << QStringLiteral("[OAUTH] %1 auth: unexpected error on port %2: %3").arg(log_name).arg(port).arg(e);
            return OAuthError(QStringLiteral("Błąd autoryzacji %1 (port %2): %3").arg(p.name).arg(port).arg(e));
        };

    // The verifier stays here and goes only to the token endpoint. The URL carries its
    // base64url-encoded SHA-256, so a code caught on the way cannot be redeemed without the
    // verifier.
    const QString verifier = QString::fromLatin1(random_base64url(32));
    const QString challenge =
        QString::fromLatin1(base64url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)));
    // The state ties the redirect to this sign-in and is compared once the redirect arrives.
    const QString state = QString::fromLatin1(random_base64url(24));
    // The redirect URI names the port actually bound, and the token request repeats it unchanged.
    const QString redirect_uri = QStringLiteral("http://localhost:%1/").arg(port);
    // Office 365 adds openid, profile and offline_access to its provider scopes.
    const QStringList scopes = office ? p.scopes + OFFICE365_OPENID_SCOPES : p.scopes;

    QUrl url(p.authorize_url);
    QUrlQuery query(url);
    query.addQueryItem("client_id", p.client_id);
    query.addQueryItem("response_type", "code");
    query.addQueryItem("redirect_uri", redirect_uri);
    query.addQueryItem("scope", scopes.join(' '));
    query.addQueryItem("state", state);
    query.addQueryItem("code_challenge", challenge);
    query.addQueryItem("code_challenge_method", "S256");
    // Office 365 asks for account selection and an answer in the query string. Gmail forces the
    // consent screen and asks for offline access, so that a refresh token is issued.
    if (office) {
        query.addQueryItem("prompt", "select_account");
        query.addQueryItem("response_mode", "query");
    } else {
        query.addQueryItem("prompt", "consent");
        query.addQueryItem("access_type", "offline");
    }
    // Every character that could end a parameter is encoded: a scope URL must not leak into the next one.
    QString encoded;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
        encoded += (encoded.isEmpty() ? "" : "&") +
                   QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    url.setQuery(encoded, QUrl::StrictMode);
    qCInfo(lcOAuth).noquote() << QStringLiteral(
                                     "[OAUTH] %1 auth: client_id=%2..., listening on port %3, opening browser")
                                     .arg(log_name, p.client_id.left(office ? 12 : 20))
                                     .arg(port);

    QString open_error;
    // open_url comes from the environment; an empty error message is replaced by the default text.
    if (!_env.open_url(url.toString(QUrl::FullyEncoded), &open_error))
        throw failure(open_error.isEmpty() ? QStringLiteral("nie można otworzyć przeglądarki") : open_error);

    QUrlQuery redirect;
    // Blocks this thread up to the configured limit; the shared cancel flag, when given, can end
    // the wait early.
    switch (listener.wait(_env.sign_in_time_limit, _env.cancel.get(), &redirect)) {
    case OAuthLoopbackListener::Outcome::Cancelled:
        qCInfo(lcOAuth).noquote()
            << QStringLiteral("[OAUTH] %1 auth: cancelled, port %2 freed").arg(log_name).arg(port);
        throw OAuthCancelled();
    case OAuthLoopbackListener::Outcome::TimedOut:
        qCWarning(lcOAuth).noquote()
            << QStringLiteral("[OAUTH] %1 auth: no answer from the browser within %2 s, port %3 freed")
                   .arg(log_name)
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(_env.sign_in_time_limit).count())
                   .arg(port);
        throw failure(QStringLiteral("przekroczono czas oczekiwania na logowanie w przeglądarce"));
    case OAuthLoopbackListener::Outcome::Redirect:
        break;
    }

    // A redirect without our state was not started by this sign-in: its code is never redeemed.
    if (redirect.queryItemValue("state", QUrl::FullyDecoded) != state) {
        // finish(false) shows the browser the failure page and stops listening before the error is
        // thrown.
        listener.finish(false);
        qCCritical(lcOAuth).noquote()
            << QStringLiteral("[OAUTH] %1 auth: state mismatch, redirect refused").arg(log_name);
        throw failure(QStringLiteral("niezgodny parametr state, odpowiedź odrzucona"));
    }
    SignIn result;
    result.port = port;
    // A provider error in the redirect is not thrown here; it comes back as refused, so each
    // provider can word its own message.
    if (redirect.hasQueryItem("error")) {
        listener.finish(false);
        result.refused = true;
        result.answer = {{"error", ustr(redirect.queryItemValue("error", QUrl::FullyDecoded))},
                         {"error_description", ustr(redirect.queryItemValue("error_description", QUrl::FullyDecoded))}};
        return result;
    }
    // The browser gets the success page before the code is redeemed, and finish's close frees the
    // port during the token request.
    listener.finish(true);

    // The code is sent with the same redirect_uri and with the verifier. Office 365 also gets the
    // scopes again, and client_secret is sent only when one is configured.
    QList<QPair<QString, QString>> form = {{"grant_type", "authorization_code"},
                                           {"code", redirect.queryItemValue("code", QUrl::FullyDecoded)},
                                           {"redirect_uri", redirect_uri},
                                           {"client_id", p.client_id},
                                           {"code_verifier", verifier}};
    if (office)
        form.append({"scope", scopes.join(' ')});
    if (!p.client_secret.isEmpty())
        form.append({"client_secret", p.client_secret});
    // ca_file is read from the current settings at the time of the request.
    const HttpsAnswer answer = https_post_form(p.token_url, form, oauth_settings().ca_file);
    if (!answer.received)
        throw failure(answer.error);
    result.answer = answer_object(answer);
    // An answer that is not a JSON object is reported with its status and the first 200 bytes of
    // the body.
    if (result.answer.is_null())
        throw failure(QStringLiteral("HTTP %1: %2").arg(answer.status).arg(QString::fromUtf8(answer.body.left(200))));
    // An answer with an "error" member is a refusal; any other answer must hold an access token.
    result.refused = result.answer.contains("error");
    if (!result.refused && text_of(result.answer, "access_token").isEmpty())
        throw failure(QStringLiteral("brak access_token w odpowiedzi"));
    return result;
}

OAuthResult OAuthManager::_authorize_office365()
{
    const SignIn sign_in = _sign_in(OFFICE365, QStringLiteral("Office365"));
    const Json& a = sign_in.answer;
    if (sign_in.refused) {
        const QString description = text_of(a, "error_description", QStringLiteral("brak opisu"));
        qCCritical(lcOAuth).noquote()
            << QStringLiteral("[OAUTH] Office365 auth FAILED: error=%1, description=%2, correlation_id=%3")
                   .arg(text_of(a, "error"), description, text_of(a, "correlation_id"));
        // A refusal whose description mentions "cancelled" is reported as the user's own
        // cancellation.
        if (description.contains(QLatin1String("cancelled"), Qt::CaseInsensitive))
            throw OAuthCancelled();
        throw OAuthError(QStringLiteral("Błąd autoryzacji Office 365: %1").arg(description));
    }
    // The address comes from the ID token's preferred_username claim; a missing token or claim
    // gives an empty address.
    const QString email = text_of(jwt_claims(text_of(a, "id_token")), "preferred_username");
    const QString refresh = text_of(a, "refresh_token");
    if (!refresh.isEmpty()) {
        // Only the refresh token goes to the store; the access token lives in the cache alone.
        _env.store->write(_entry(OFFICE365, "refresh_token"), refresh);
        qCInfo(lcOAuth).noquote()
            << QStringLiteral("[OAUTH] Office365 auth: refresh_token stored (%1)").arg(_mask_token(refresh));
    } else {
        qCWarning(lcOAuth).noquote()
            << "[OAUTH] Office365 auth: NO refresh_token in response! Token will not persist after app restart.";
    }
    // The expiry is an absolute time in seconds: at now 1000, an expires_in of 3600 gives 4600.
    _cache(OFFICE365, text_of(a, "access_token"), _env.now() + lifetime_of(a));
    qCInfo(lcOAuth).noquote() << QStringLiteral("[OAUTH] Office365 auth OK: email=%1").arg(email);
    return {true, email, {}};
}

OAuthResult OAuthManager::_authorize_gmail()
{
    const SignIn sign_in = _sign_in(GMAIL, QStringLiteral("Gmail"));
    const Json& a = sign_in.answer;
    if (sign_in.refused) {
        const QString e =
            text_of(a, "error") +
            (text_of(a, "error_description").isEmpty() ? QString() : ": " + text_of(a, "error_description"));
        qCCritical(lcOAuth).noquote() << QStringLiteral("[OAUTH] Gmail auth FAILED: %1").arg(e);
        throw OAuthError(QStringLiteral("Błąd autoryzacji Gmail (port %1): %2").arg(sign_in.port).arg(e));
    }
    const QString refresh = text_of(a, "refresh_token");
    if (!refresh.isEmpty()) {
        _env.store->write(_entry(GMAIL, "refresh_token"), refresh);
        qCInfo(lcOAuth).noquote()
            << QStringLiteral("[OAUTH] Gmail auth: refresh_token stored (%1)").arg(_mask_token(refresh));
    } else {
        qCWarning(lcOAuth).noquote()
            << "[OAUTH] Gmail auth: NO refresh_token in response! Remove the application's earlier access in the "
               "Google account's permission settings and authorise again.";
    }
    // The token is cached before the address is looked for, so an undecodable id_token does not
    // lose it.
    _cache(GMAIL, text_of(a, "access_token"), _env.now() + lifetime_of(a));
    QString email;
    const QString id_token = text_of(a, "id_token");
    if (id_token.isEmpty()) {
        qCWarning(lcOAuth).noquote() << "[OAUTH] Gmail auth: no id_token, e-mail address unknown";
    } else {
        const Json claims = jwt_claims(id_token);
        if (claims.is_null())
            qCWarning(lcOAuth).noquote() << "[OAUTH] Gmail auth: id_token could not be decoded";
        // text_of on null claims gives an empty address.
        email = text_of(claims, "email");
    }
    qCInfo(lcOAuth).noquote() << QStringLiteral("[OAUTH] Gmail auth OK: email=%1").arg(email);
    return {true, email, {}};
}

QString OAuthManager::get_access_token(const QString& provider)
{
    const auto it = _token_cache.find(provider);
    // A cached token is used while more than 60 s remain: an expiry of 4600 at now 4550 leaves 50,
    // so the token is refreshed.
    if (it != _token_cache.end() && it->second.second - _env.now() > 60)
        return it->second.first;
    // Any provider other than Office 365 is refreshed as Gmail.
    return provider == OFFICE365 ? _refresh_office365() : _refresh_gmail();
}

QString OAuthManager::_refresh_office365()
{
    return _refresh(OFFICE365, QStringLiteral("Office365"));
}

QString OAuthManager::_refresh_gmail()
{
    return _refresh(GMAIL, QStringLiteral("Gmail"));
}

QString OAuthManager::_refresh(const QString& provider_key, const QString& log_name)
{
    // The store is read before the provider is looked up; a missing or empty refresh token means a
    // new sign-in is needed.
    const std::optional<QString> refresh = _env.store->read(_entry(provider_key, "refresh_token"));
    if (!refresh || refresh->isEmpty()) {
        qCWarning(lcOAuth).noquote() << QStringLiteral("[OAUTH] %1 refresh: no refresh_token stored").arg(log_name);
        throw OAuthReauthorizationRequired();
    }
    const OAuthProvider p = _provider(provider_key);
    const bool office = provider_key == OFFICE365;
    qCInfo(lcOAuth).noquote()
        << QStringLiteral("[OAUTH] %1 refresh: using refresh_token %2").arg(log_name, _mask_token(*refresh));
    QList<QPair<QString, QString>> form = {
        {"grant_type", "refresh_token"},
        {"refresh_token", *refresh},
        {"client_id", p.client_id},
        {"scope", (office ? p.scopes + QStringList{"offline_access"} : p.scopes).join(' ')}};
    if (!p.client_secret.isEmpty())
        form.append({"client_secret", p.client_secret});
    const HttpsAnswer answer = https_post_form(p.token_url, form, oauth_settings().ca_file);
    // No answer at all is a network error, and the stored refresh token stays.
    if (!answer.received)
        throw OAuthNetworkError(answer.error);
    const Json a = answer_object(answer);
    // An answer that is not JSON is also treated as passing and keeps the grant.
    if (a.is_null())
        throw OAuthNetworkError(QStringLiteral("HTTP %1").arg(answer.status));
    if (a.contains("error")) {
        const QString error = text_of(a, "error");
        const QString description = text_of(a, "error_description");
        qCCritical(lcOAuth).noquote()
            << QStringLiteral("[OAUTH] %1 refresh FAILED: error=%2, description=%3").arg(log_name, error, description);
        // Only a grant the provider no longer honours is forgotten; a passing fault keeps it for the next try.
        if (error == QLatin1String("invalid_grant")) {
            // revoke drops the cached access token and both store entries before the user is told
            // to sign in again.
            revoke(provider_key);
            throw OAuthReauthorizationRequired();
        }
        throw OAuthNetworkError(description.isEmpty() ? error : error + ": " + description);
    }
    const QString access = text_of(a, "access_token");
    if (access.isEmpty())
        throw OAuthNetworkError(QStringLiteral("HTTP %1: brak access_token").arg(answer.status));
    const QString rotated = text_of(a, "refresh_token");
    // Only Office 365 stores a returned refresh token, and only when it differs from the one just
    // used.
    if (office && !rotated.isEmpty() && rotated != *refresh)
        _env.store->write(_entry(provider_key, "refresh_token"), rotated);
    _cache(provider_key, access, _env.now() + lifetime_of(a));
    qCInfo(lcOAuth).noquote()
        << QStringLiteral("[OAUTH] %1 refresh OK: access_token=%2").arg(log_name, _mask_token(access));
    return access;
}

void OAuthManager::revoke(const QString& provider)
{
    // Clearing the cache entry too means get_access_token cannot serve the old access token
    // afterwards.
    _token_cache.erase(provider);
    for (const char* key : {"refresh_token", "access_token"})
        _env.store->remove(_entry(provider, QString::fromLatin1(key)));
    qCInfo(lcOAuth).noquote() << QStringLiteral("[OAUTH] revoke: provider=%1, tokens deleted").arg(provider);
}

AccessTokenSource oauth_access_tokens(OAuthEnvironment environment)
{
    // Copies of the source may serve sends on several worker threads; the manager's cache is not shared
    // between them unguarded.
    auto manager = std::make_shared<OAuthManager>(std::move(environment));
    // One mutex shared by the source and all its copies, so calls run one at a time, network
    // refreshes included.
    auto guard = std::make_shared<std::mutex>();
    return [manager, guard](const QString& provider, QString* error) -> std::optional<QString> {
        std::lock_guard lock(*guard);
        try {
            return manager->get_access_token(provider);
        } catch (const OAuthError& e) {
            if (error)
                *error = e.text();
            return std::nullopt;
        }
    };
}

} // namespace mirelund

/*
 * Runs the KSeF session for one tax ID. authenticate() goes through challenge, signing,
 * submission, status polling and token redemption using the client and the signer, then stores the
 * tokens under the mutex. Data calls go through _call_with_token, which first renews a token close
 * to expiry via refresh_if_needed. It then repeats the call after a 401 (one new authentication)
 * or a 429 (a bounded number of waits). A single table of status rows feeds the text values,
 * colours and labels, and open_certificate_session builds an unauthenticated session over a
 * certificate pair.
 */
#include "ksef/ksef_session.h"

#include "ksef/auth.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <stdexcept>

namespace mirelund {

Q_LOGGING_CATEGORY(lcKsefSession, "Mirelund.ksef.session")

namespace {

using namespace std::chrono;

// One row per status holds its text value, display colour and label; every lookup below reads
// STATUS_ROWS, so a new status needs only a new row.
struct StatusRow
{
    KSeFSessionStatus status;
    const char* value;
    const char* color;
    const char* label;
};

const StatusRow STATUS_ROWS[] = {
    {KSeFSessionStatus::OFFLINE, "offline", "#ef4444", "KSeF Offline"},
    {KSeFSessionStatus::CONNECTING, "connecting", "#f59e0b", "Łączenie KSeF..."},
    {KSeFSessionStatus::ONLINE, "online", "#10b981", "KSeF Online"},
    {KSeFSessionStatus::ERROR, "error", "#ef4444", "KSeF Błąd"},
    {KSeFSessionStatus::REFRESHING, "refreshing", "#f59e0b", "Odświeżanie KSeF..."},
};

// The text at a path of object keys; empty when any step is missing or the value is no text.
QString text_at(const Json& value, std::initializer_list<const char*> path)
{
    const Json* node = &value;
    for (const char* key : path) {
        if (!node->is_object() || !node->contains(key))
            return {};
        node = &(*node)[key];
    }
    // A number or object at the end of the path gives the same empty result as a missing key, so
    // callers cannot tell the two apart.
    return node->is_string() ? qstr(node->get<std::string>()) : QString();
}

// Unlike text_at, a present value of any type counts, except JSON null; for example {"challenge":
// 5} passes here while text_at gives an empty string.
bool has_value_at(const Json& value, std::initializer_list<const char*> path)
{
    const Json* node = &value;
    for (const char* key : path) {
        if (!node->is_object() || !node->contains(key) || (*node)[key].is_null())
            return false;
        node = &(*node)[key];
    }
    return true;
}

// valid_until stays empty when the answer names no expiry, and _needs_refresh then never asks for
// renewal.
struct AccessToken
{
    QString token;
    std::optional<system_clock::time_point> valid_until;
};

// The accessToken of a redeem or refresh answer; without a token it fails with `missing`.
AccessToken read_access_token(const Json& answer, const QString& missing)
{
    AccessToken access{text_at(answer, {"accessToken", "token"}), std::nullopt};
    if (access.token.isEmpty())
        throw KSeFAPIError(missing);
    // The expiry is parsed only when present and non-null, so a missing validUntil never reaches
    // parse_ksef_time.
    if (has_value_at(answer, {"accessToken", "validUntil"}))
        access.valid_until = parse_ksef_time(text_at(answer, {"accessToken", "validUntil"}));
    return access;
}

} // namespace

QString status_value(KSeFSessionStatus status)
{
    for (const auto& row : STATUS_ROWS)
        if (row.status == status)
            return QString::fromLatin1(row.value);
    return {};
}

// Matching is exact and case-sensitive, so "Online" gives no status.
std::optional<KSeFSessionStatus> status_from_value(const QString& value)
{
    for (const auto& row : STATUS_ROWS)
        if (value == QLatin1String(row.value))
            return row.status;
    return std::nullopt;
}

const QMap<QString, QString>& STATUS_COLORS()
{
    // Built once, on first call, from STATUS_ROWS; a function-local static is initialised
    // thread-safely.
    static const QMap<QString, QString> colors = [] {
        QMap<QString, QString> m;
        for (const auto& row : STATUS_ROWS)
            m.insert(QString::fromLatin1(row.value), QString::fromLatin1(row.color));
        return m;
    }();
    return colors;
}

const QMap<QString, QString>& STATUS_LABELS()
{
    static const QMap<QString, QString> labels = [] {
        QMap<QString, QString> m;
        for (const auto& row : STATUS_ROWS)
            m.insert(QString::fromLatin1(row.value), QString::fromUtf8(row.label));
        return m;
    }();
    return labels;
}

QString status_color(const QString& value)
{
    // For example, "error" gives "#ef4444", while a value with no row, such as "paused", falls
    // back to the grey default.
    return STATUS_COLORS().value(value, QStringLiteral("#6b7280"));
}

QString status_label(const QString& value)
{
    return STATUS_LABELS().value(value, QStringLiteral("Nieznany"));
}

KSeFRequestSigner certificate_request_signer(std::shared_ptr<const CertificateManager> cert_manager, SystemClock clock)
{
    // Held keeps the manager and the signer built from *cert_manager in one shared block, which
    // lives as long as either returned function does.
    struct Held
    {
        std::shared_ptr<const CertificateManager> manager;
        XAdESSigner signer;
    };
    XAdESSigner::Clock signer_clock;
    // Without a clock, the signer keeps its own default; with one, each time point becomes a UTC
    // QDateTime at millisecond precision.
    if (clock)
        signer_clock = [clock] {
            return QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(clock().time_since_epoch()).count(),
                                                  Qt::UTC);
        };
    // cert_manager is dereferenced here, so it must not be null.
    auto held = std::make_shared<Held>(Held{cert_manager, XAdESSigner(*cert_manager, signer_clock)});
    // Both functions capture the same shared block; copying the KSeFRequestSigner copies the
    // pointer, not the signer.
    return {
        [held](const QString& challenge, const QString& nip) { return held->signer.build_and_sign(challenge, nip); },
        [held]() -> std::optional<QMap<QString, QString>> { return held->manager->get_subject_info(); }};
}

// timing.clock also goes to the signer, so a test clock drives the XAdES SigningTime as well.
KSeFSession::KSeFSession(std::unique_ptr<KSeFClient> client, std::shared_ptr<const CertificateManager> cert_manager,
                         QString nip, KSeFSessionTiming timing)
    : KSeFSession(std::move(client), certificate_request_signer(cert_manager, timing.clock), std::move(nip),
                  std::move(timing))
{
}

KSeFSession::KSeFSession(std::unique_ptr<KSeFClient> client, KSeFRequestSigner signer, QString nip,
                         KSeFSessionTiming timing)
    : _client(std::move(client)), _signer(std::move(signer)), _nip(std::move(nip)), _timing(std::move(timing))
{
    // Filling in the defaults here lets every other method call clock and sleeper without checking
    // for empty functions.
    if (!_timing.clock)
        _timing.clock = [] { return system_clock::now(); };
    if (!_timing.sleeper)
        _timing.sleeper = [](milliseconds ms) { QThread::msleep(static_cast<unsigned long>(ms.count())); };
}

// State and error change together under the lock; a call without an error clears the previous one.
void KSeFSession::_set_status(KSeFSessionStatus status, std::optional<QString> error)
{
    std::lock_guard lock(_mutex);
    _status = status;
    _last_error = std::move(error);
}

bool KSeFSession::authenticate()
{
    // Other threads see CONNECTING for the whole blocking flow, until ONLINE or ERROR is set.
    _set_status(KSeFSessionStatus::CONNECTING);
    QString failure;
    try {
        qCInfo(lcKsefSession).noquote() << QStringLiteral("Auth step 1/5: Getting challenge (%1)").arg(environment());
        const Json challenge_answer = _client->get_challenge();
        // A missing or null challenge ends in the generic handler below, giving "Błąd połączenia:
        // 'challenge'".
        if (!has_value_at(challenge_answer, {"challenge"}))
            throw std::runtime_error("'challenge'");
        const QString challenge = text_at(challenge_answer, {"challenge"});
        qCInfo(lcKsefSession).noquote() << QStringLiteral("Challenge received: %1...").arg(challenge.left(20));

        qCInfo(lcKsefSession) << "Auth step 2/5: Building and signing AuthTokenRequest";
        const QString signed_xml = _signer.build_and_sign(challenge, _nip);
        qCInfo(lcKsefSession) << "XML signed with XAdES-BES";

        qCInfo(lcKsefSession) << "Auth step 3/5: Submitting signed XML";
        const Json submitted = _client->submit_xades(signed_xml);
        const QString reference = text_at(submitted, {"referenceNumber"});
        const QString auth_token = text_at(submitted, {"authenticationToken", "token"});
        // An empty reference number is tolerated, but without the authentication token neither
        // polling nor redemption can go on.
        if (auth_token.isEmpty())
            throw KSeFAPIError(QStringLiteral("No authentication token in response"));
        {
            std::lock_guard lock(_mutex);
            // The reference is stored before polling, so it is kept even if a later step fails.
            _reference_number = reference;
        }
        qCInfo(lcKsefSession).noquote() << QStringLiteral("Auth submitted, ref: %1").arg(reference);

        qCInfo(lcKsefSession) << "Auth step 4/5: Polling authentication status";
        // Returns only on status 200; any failure or timeout throws and skips redemption.
        _poll_auth_status(reference, auth_token);

        qCInfo(lcKsefSession) << "Auth step 5/5: Redeeming tokens";
        const Json tokens = _client->redeem_tokens(auth_token);
        const AccessToken access = read_access_token(tokens, QStringLiteral("No access token in redeem response"));
        {
            // The tokens, expiry and ONLINE are set in one locked block, so no thread sees ONLINE
            // paired with the old token. A missing refresh token is stored empty, and a later
            // refresh then ends in ERROR.
            std::lock_guard lock(_mutex);
            _access_token = access.token;
            _refresh_token = text_at(tokens, {"refreshToken", "token"});
            _access_valid_until = access.valid_until;
            _status = KSeFSessionStatus::ONLINE;
            _last_error.reset();
            _online_since = _timing.clock();
        }
        qCInfo(lcKsefSession) << "Authentication successful — session ONLINE";
        return true;
    } catch (const KSeFRateLimitError& e) {
        failure = QStringLiteral("Rate limit — odczekaj %1s").arg(e.retry_after());
    } catch (const KSeFAPIError& e) {
        failure = e.text();
    } catch (const std::exception& e) {
        // Any other std::exception, such as a KSeFTransportError, is reported as a connection
        // error.
        failure = QStringLiteral("Błąd połączenia: %1").arg(QString::fromUtf8(e.what()));
    }
    _set_status(KSeFSessionStatus::ERROR, failure);
    qCCritical(lcKsefSession).noquote() << QStringLiteral("Auth failed: %1").arg(failure);
    return false;
}

void KSeFSession::_poll_auth_status(const QString& reference_number, const QString& auth_token)
{
    // With a 2-second interval and 30 attempts, the poll sleeps about 60 seconds in total before
    // giving up, plus the time of the calls.
    for (int attempt = 1; attempt <= AUTH_POLL_MAX_ATTEMPTS; ++attempt) {
        // The sleep comes before every check, the first included, so KSeF has time to process the
        // submission.
        _timing.sleeper(seconds(AUTH_POLL_INTERVAL_S));
        const Json answer = _client->check_auth_status(reference_number, auth_token);
        qCDebug(lcKsefSession).noquote()
            << QStringLiteral("Auth status poll %1: %2").arg(attempt).arg(qstr(answer.dump()));
        // Missing or malformed parts become JSON null, so an unexpected shape reaches the error
        // branch instead of throwing.
        const Json status = answer.is_object() && answer.contains("status") ? answer["status"] : Json();
        const Json code = status.is_object() && status.contains("code") ? status["code"] : Json();
        // 200 means authenticated and 100 means still in progress; any other code, or no integer
        // code at all, is a failure.
        if (code.is_number_integer() && code.get<int>() == 200)
            return;
        if (code.is_number_integer() && code.get<int>() == 100) {
            qCDebug(lcKsefSession).noquote() << QStringLiteral("Auth still in progress (attempt %1)").arg(attempt);
            continue;
        }
        // For example, description "Bad" with details ["x", 7] gives "Bad. x; 7", since non-string
        // details appear as their JSON dump.
        QString text = text_at(status, {"description"});
        if (text.isEmpty())
            text = QStringLiteral("Nieznany błąd");
        if (status.is_object() && status.contains("details") && status["details"].is_array() &&
            !status["details"].empty()) {
            QStringList details;
            for (const Json& d : status["details"])
                details << (d.is_string() ? qstr(d.get<std::string>()) : qstr(d.dump()));
            text += QStringLiteral(". ") + details.join(QStringLiteral("; "));
        }
        throw KSeFAPIError(text);
    }
    // Reached only when every attempt answered 100.
    throw KSeFAPIError(QStringLiteral("Authentication timeout — status poll exceeded max attempts"));
}

bool KSeFSession::_needs_refresh() const
{
    std::lock_guard lock(_mutex);
    if (!_access_valid_until)
        return false;
    // Renewal is due when fewer than 300 seconds remain; a token that has already expired gives a
    // negative difference and counts too.
    return *_access_valid_until - _timing.clock() < seconds(TOKEN_REFRESH_MARGIN_S);
}

bool KSeFSession::refresh_if_needed()
{
    std::optional<TimePoint> valid_until;
    {
        std::lock_guard lock(_mutex);
        // With no access token (never authenticated, or after disconnect), there is nothing to
        // renew, and the caller is told the token is unusable.
        if (_access_token.isEmpty()) {
            qCInfo(lcKsefSession) << "[SESSION] refresh_if_needed: no access token";
            return false;
        }
        valid_until = _access_valid_until;
    }
    if (!_needs_refresh()) {
        // valid_until serves only this log line, and without an expiry it reports 0 seconds left.
        const qint64 left = valid_until ? duration_cast<seconds>(*valid_until - _timing.clock()).count() : 0;
        qCInfo(lcKsefSession).noquote()
            << QStringLiteral("[SESSION] refresh_if_needed: no refresh needed (expires in %1s)").arg(left);
        return true;
    }
    qCInfo(lcKsefSession) << "[SESSION] refresh_if_needed: refreshing token...";
    QElapsedTimer timer;
    timer.start();
    const bool ok = _refresh_access_token();
    qCInfo(lcKsefSession).noquote() << QStringLiteral("[SESSION] refresh_if_needed: refresh done (%1ms) success=%2")
                                           .arg(timer.elapsed())
                                           .arg(ok ? QStringLiteral("True") : QStringLiteral("False"));
    return ok;
}

bool KSeFSession::_refresh_access_token()
{
    // The refresh token is copied under the lock and the network call is made without it, so other
    // threads can read the status in the meantime.
    QString refresh;
    {
        std::lock_guard lock(_mutex);
        refresh = _refresh_token;
    }
    if (refresh.isEmpty()) {
        qCWarning(lcKsefSession) << "No refresh token available — re-authentication needed";
        // ERROR makes is_authenticated false even though the old access token stays stored.
        _set_status(KSeFSessionStatus::ERROR, QStringLiteral("Brak refresh tokenu — wymagana ponowna autoryzacja"));
        return false;
    }
    _set_status(KSeFSessionStatus::REFRESHING);
    QString failure;
    try {
        const Json answer = _client->refresh_token(refresh);
        // An answer without a token would leave an ONLINE session that cannot call: count it as failed.
        const AccessToken access = read_access_token(answer, QStringLiteral("No access token in refresh response"));
        {
            std::lock_guard lock(_mutex);
            _access_token = access.token;
            // An answer without validUntil keeps the previous expiry instead of clearing it.
            if (access.valid_until)
                _access_valid_until = access.valid_until;
            _status = KSeFSessionStatus::ONLINE;
            _last_error.reset();
        }
        qCInfo(lcKsefSession) << "Access token refreshed successfully";
        return true;
    } catch (const std::exception& e) {
        failure = failure_text(e);
    }
    // For example, an API error with text "X" leaves the status ERROR with "Błąd odświeżania
    // tokenu: X", and the old access token stays in place.
    _set_status(KSeFSessionStatus::ERROR, QStringLiteral("Błąd odświeżania tokenu: %1").arg(failure));
    qCCritical(lcKsefSession).noquote() << QStringLiteral("Token refresh failed: %1").arg(failure);
    return false;
}

void KSeFSession::disconnect()
{
    {
        std::lock_guard lock(_mutex);
        _access_token.clear();
        _refresh_token.clear();
        _access_valid_until.reset();
        _reference_number.clear();
        _online_since.reset();
        _last_error.reset();
        _status = KSeFSessionStatus::OFFLINE;
    }
    qCInfo(lcKsefSession) << "Session disconnected";
}

// Sleeps in steps of at most one second and checks cancel before each step; 2500 ms becomes 1000,
// 1000 and 500. A cancel raised during the last step is left for the caller to see.
void KSeFSession::_wait(milliseconds duration, const std::atomic_bool* cancel) const
{
    while (duration > milliseconds::zero()) {
        if (cancel && cancel->load())
            return;
        const milliseconds step = std::min(duration, milliseconds(1000));
        _timing.sleeper(step);
        duration -= step;
    }
}

// Each pass of the loop is one attempt; the loop ends only by returning after a successful call or
// by throwing.
void KSeFSession::_call_with_token(const std::function<void(const QString&)>& operation, const std::atomic_bool* cancel)
{
    bool reauthenticated = false;
    int waits = 0;
    for (;;) {
        // The result is not checked; the call goes ahead with whatever token access_token() holds
        // next.
        refresh_if_needed();
        std::optional<int> retry_after;
        bool unauthorized = false;
        try {
            // The token is read afresh on every pass, so a repeat after renewal or a new
            // authentication uses the new one.
            operation(access_token());
            return;
        } catch (const KSeFRateLimitError& e) {
            // With RATE_LIMIT_MAX_WAITS at 3, rate limiting lets the operation run at most four
            // times, and the fourth 429 is rethrown.
            if (waits >= RATE_LIMIT_MAX_WAITS || (cancel && cancel->load()))
                throw;
            retry_after = e.retry_after();
        } catch (const KSeFAPIError& e) {
            // Only a 401 triggers a new authentication, and only once per call; a second 401 is
            // passed on.
            if (e.status_code() != 401 || reauthenticated)
                throw;
            unauthorized = true;
        }
        if (retry_after) {
            ++waits;
            qCWarning(lcKsefSession).noquote()
                << QStringLiteral("[SESSION] rate limited, waiting %1s before repeating the call").arg(*retry_after);
            _wait(seconds(*retry_after), cancel);
            // A cancel during the wait ends the call with a rate-limit error carrying the same
            // wait.
            if (cancel && cancel->load())
                throw KSeFRateLimitError(*retry_after);
        } else if (unauthorized) {
            reauthenticated = true;
            qCWarning(lcKsefSession) << "[SESSION] access refused (401) — authenticating again";
            // authenticate() blocks for the whole flow; if it fails, its stored error text, or
            // else "HTTP 401", is thrown as a 401.
            if (!authenticate())
                throw KSeFAPIError(last_error().value_or(QStringLiteral("HTTP 401")), 401);
        }
    }
}

KSeFSessionStatus KSeFSession::status() const
{
    std::lock_guard lock(_mutex);
    return _status;
}

QString KSeFSession::access_token() const
{
    std::lock_guard lock(_mutex);
    return _access_token;
}

bool KSeFSession::is_authenticated() const
{
    std::lock_guard lock(_mutex);
    return _status == KSeFSessionStatus::ONLINE && !_access_token.isEmpty();
}

std::optional<QString> KSeFSession::last_error() const
{
    std::lock_guard lock(_mutex);
    return _last_error;
}

// Reads the clock before locking, then copies every field under one lock, so the result describes
// a single moment.
KSeFConnectionInfo KSeFSession::get_status_display() const
{
    KSeFConnectionInfo info;
    const TimePoint now = _timing.clock();
    std::lock_guard lock(_mutex);
    info.status = status_value(_status);
    info.color = status_color(info.status);
    info.text = status_label(info.status);
    // ERROR shows the last error as detail, and ONLINE with a future expiry puts the remaining
    // minutes in its place below.
    if (_status == KSeFSessionStatus::ERROR && _last_error) {
        info.detail = *_last_error;
    }
    if (_access_valid_until && *_access_valid_until > now) {
        // Minutes are truncated, so 299 seconds left shows as 4.
        info.token_remaining_minutes = static_cast<int>(duration_cast<minutes>(*_access_valid_until - now).count());
        if (_status == KSeFSessionStatus::ONLINE)
            info.detail = QStringLiteral("Token ważny jeszcze %1 min").arg(*info.token_remaining_minutes);
    }
    if (_online_since)
        info.since = ksef_utc_text(*_online_since);
    info.environment = _client->environment();
    info.nip = _nip;
    // The test of is_authenticated() is repeated inline because calling it here would lock the
    // mutex that is already held.
    info.is_authenticated = _status == KSeFSessionStatus::ONLINE && !_access_token.isEmpty();
    info.last_error = _last_error;
    return info;
}

// Only this method fills in cert_subject, and a subject_info that throws leaves it empty.
KSeFConnectionInfo KSeFSession::get_connection_info() const
{
    KSeFConnectionInfo info = get_status_display();
    // No lock is needed, since only the constructor sets _signer.
    if (_signer.subject_info) {
        try {
            info.cert_subject = _signer.subject_info();
        } catch (const std::exception&) {
            info.cert_subject.reset();
        }
    }
    return info;
}

CertificateLogin open_certificate_session(const CertificateLoginRequest& request)
{
    CertificateLogin login;
    // The manager is built and loaded before any session exists, and an exception from load()
    // propagates to the caller.
    login.manager = std::make_shared<CertificateManager>(request.cert_path, request.key_path, request.password);
    login.manager->load();
    // An invalid certificate returns the loaded manager with a null session, which callers test
    // for.
    if (!login.manager->is_valid())
        return login;
    // The session's signer shares the manager, so the manager stays alive alongside the returned
    // pointer.
    login.session = std::make_shared<KSeFSession>(
        std::make_unique<KSeFClient>(request.environment, 30, request.options),
        std::shared_ptr<const CertificateManager>(login.manager), request.nip, request.timing);
    return login;
}

} // namespace mirelund

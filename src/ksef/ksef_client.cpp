/*
 * Sends the KSeF API's HTTPS requests through libcurl and turns the answers into JSON, raw bytes
 * or exceptions. Each public call builds a URL from the base address and goes through _get, _post,
 * _raw_get or _logged_raw_get, then _send. _send repeats _perform_once on gateway statuses and
 * connection failures, with growing waits. _check_errors maps 429 to KSeFRateLimitError and other
 * non-2xx answers to KSeFAPIError, using the first entry of KSeF's exception list and the code
 * table. All handles of one client share connections, TLS sessions and DNS answers through a
 * Shared object that close() swaps for a new one.
 */
#include "ksef/ksef_client.h"

#include "ksef/ksef_environments.h"
#include "ksef/ksef_number.h"
#include "utils/curl_support.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QLoggingCategory>
#include <QStringList>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <climits>
#include <cstdio>
#include <curl/curl.h>
#include <mutex>
#include <stdexcept>

namespace mirelund {

Q_LOGGING_CATEGORY(lcKsefClient, "Mirelund.ksef.client")

const std::array<KSeFEnvironment, 3> KSEF_ENVIRONMENTS = {{
    {"prod", KSEF_PROD_API},
    {"demo", KSEF_DEMO_API},
    {"test", KSEF_TEST_API},
}};

// Built once, on first call, as a function-local static; _check_errors uses it to replace a known
// code's description with this text.
const std::map<int, QString>& KSEF_ERROR_CODES()
{
    static const std::map<int, QString> codes = {
        {9102, QStringLiteral("Brak podpisu")},
        {9103, QStringLiteral("Przekroczona liczba dozwolonych podpisów")},
        {9105, QStringLiteral("Nieprawidłowy podpis")},
        {21111, QStringLiteral("Nieprawidłowe wyzwanie autoryzacyjne")},
        {21115, QStringLiteral("Nieprawidłowy certyfikat")},
        {21401, QStringLiteral("Dokument niezgodny ze schemą XSD")},
        {21406, QStringLiteral("Konflikt podpisu i typu uwierzytelnienia")},
        {21181, QStringLiteral("Brak eksportu dla podmiotu — brak faktur w podanym zakresie")},
        {21182, QStringLiteral("Osiągnięto limit równoczesnych eksportów — odczekaj i spróbuj ponownie")},
        {21405, QStringLiteral("Błąd walidacji danych wejściowych")},
        {25002, QStringLiteral("Brak możliwości złożenia wniosku certyfikacyjnego dla tej metody uwierzytelnienia")},
        {25003, QStringLiteral("Dane w CSR nie zgadzają się z danymi w wektorze uwierzytelniającym")},
        {25004, QStringLiteral("Niepoprawny format CSR lub niepoprawny podpis CSR")},
        {25006, QStringLiteral("Osiągnięto limit wniosków certyfikacyjnych")},
        {25007, QStringLiteral("Osiągnięto limit posiadanych certyfikatów")},
        {25010, QStringLiteral("Nieprawidłowy typ lub długość klucza")},
        {25011, QStringLiteral("Nieprawidłowy algorytm podpisu CSR")},
    };
    return codes;
}

namespace {

constexpr const char* USER_AGENT = "Mirelund/0.13.2";
constexpr int MAX_RETRIES = 3;
constexpr int EXPORT_PART_TIMEOUT_S = 300;
// Used when a 429 has no usable Retry-After header.
constexpr int DEFAULT_RETRY_AFTER_S = 60;

bool is_gateway_status(long status)
{
    return status == 502 || status == 503 || status == 504;
}

// Failures worth another sending: no connection yet, a time-out, a connection dropped on the way.
bool is_retryable_curl_error(int code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return true;
    default:
        return false;
    }
}

size_t write_header(char* data, size_t size, size_t count, void* user)
{
    auto* headers = static_cast<std::vector<std::pair<QByteArray, QByteArray>>*>(user);
    // curl hands over one header line per call, line ending included; trimmed() strips it.
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        headers->clear(); // an interim answer's headers are not the final answer's
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        headers->emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    // Returning anything other than size * count makes curl abort the transfer.
    return size * count;
}

QString environment_names()
{
    QStringList names;
    for (const auto& env : KSEF_ENVIRONMENTS)
        names << QString::fromLatin1(env.name);
    return names.join(QStringLiteral(", "));
}

QString url_with_params(const QString& url, const KSeFClient::Params& params)
{
    // Without params the URL is returned untouched, with no "?"; otherwise keys and values are
    // both percent-encoded.
    if (params.empty())
        return url;
    QStringList parts;
    for (const auto& [key, value] : params)
        parts << QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(value));
    return url + QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

KSeFClient::PostBody json_body(const Json& value)
{
    return {QByteArray::fromStdString(value.dump()), "application/json"};
}

} // namespace

// The share of connections, TLS sessions and DNS answers that every call of one client uses. It is
// replaced whole by close(); calls under way keep the one they started with.
struct KSeFClient::Shared
{
    // Owned by this object and freed in its destructor; each easy handle points to it through
    // CURLOPT_SHARE.
    CURLSH* share = nullptr;
    // One mutex per kind of shared data, indexed by curl_lock_data, so DNS answers, connections
    // and TLS sessions lock separately.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared()
    {
        ensure_curl_global();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        // The callbacks find their mutexes through this pointer; a Shared is only ever made by
        // make_shared and is reached through shared_ptr.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~Shared() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        // The access mode is ignored: shared and exclusive requests both take the one mutex.
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
    }
};

struct KSeFClient::Request
{
    QByteArray method;
    QString url; // with the query
    QString auth_token;
    std::optional<PostBody> body;
    // Default for a Request built without a time-out; _get and _post pass the client's own value.
    int timeout_s = 30;
    // OnlyUnsent forbids a second sending once any byte of the request has left; Allowed resends
    // on any retryable failure.
    Resend resend = Resend::Allowed;
};

QByteArray KSeFClient::Answer::header(const QByteArray& name) const
{
    // The first header whose name matches, regardless of case, wins; an absent header gives an
    // empty array.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

KSeFClient::KSeFClient(const QString& environment, int timeout, KSeFClientOptions options)
    : _environment(environment), _timeout(timeout), _options(std::move(options))
{
    const auto env = std::find_if(KSEF_ENVIRONMENTS.begin(), KSEF_ENVIRONMENTS.end(),
                                  [&](const KSeFEnvironment& e) { return environment == QLatin1String(e.name); });
    // An unknown name throws before any curl setup, listing the valid names: "Unknown environment:
    // x. Use: prod, demo, test".
    if (env == KSEF_ENVIRONMENTS.end())
        throw std::invalid_argument(
            QStringLiteral("Unknown environment: %1. Use: %2").arg(environment, environment_names()).toStdString());
    // A non-empty base_url option replaces the environment's address, though the name must still
    // be a valid one.
    _base_url = _options.base_url.isEmpty() ? QString::fromLatin1(env->base_url) : _options.base_url;
    while (_base_url.endsWith(QLatin1Char('/')))
        _base_url.chop(1);
    // The defaults are a blocking QThread::msleep and the system clock. The export processor takes
    // both from these options, so replacing them changes its waits too.
    if (!_options.sleeper)
        _options.sleeper = [](std::chrono::milliseconds ms) {
            QThread::msleep(static_cast<unsigned long>(ms.count()));
        };
    if (!_options.clock)
        _options.clock = [] { return std::chrono::system_clock::now(); };
    _shared = std::make_shared<Shared>();
}

// The share, and with it the pooled connections, goes with the last call that still holds it.
KSeFClient::~KSeFClient() = default;

void KSeFClient::close()
{
    // The new share is built before taking the lock, so curl setup never runs under _shared_mutex.
    // The lock_guard, declared after fresh, is released first. Then fresh, now holding the old
    // share, drops its reference, which frees the old share only if no call still holds it.
    std::shared_ptr<Shared> fresh = std::make_shared<Shared>();
    std::lock_guard lock(_shared_mutex);
    _shared.swap(fresh);
}

std::shared_ptr<KSeFClient::Shared> KSeFClient::_current_shared() const
{
    // The pointer is copied under the lock, so the caller keeps the share alive even if close()
    // swaps it meanwhile.
    std::lock_guard lock(_shared_mutex);
    return _shared;
}

QString KSeFClient::_path_of(const QString& url) const
{
    QString path = url.section(QLatin1Char('?'), 0, 0);
    if (path.startsWith(_base_url))
        path = path.mid(_base_url.size());
    return path;
}

KSeFClient::Answer KSeFClient::_perform_once(const Request& request, int& curl_code, bool& request_sent,
                                             QString& error_text)
{
    // Held for the whole call, so the share outlives the transfer even across close().
    const std::shared_ptr<Shared> shared = _current_shared();
    CurlEasy easy;
    Answer answer;
    answer.url = request.url;
    // A failed handle is reported as CURLE_FAILED_INIT, which _send does not retry.
    if (!easy.handle) {
        curl_code = CURLE_FAILED_INIT;
        error_text = QStringLiteral("curl_easy_init failed");
        return answer;
    }
    CURL* h = easy.handle;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const QByteArray url = request.url.toUtf8();
    const QByteArray ca_file = _options.ca_file.toLocal8Bit();
    curl_easy_setopt(h, CURLOPT_SHARE, shared->share);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Tokens travel in headers: plain HTTP and redirects elsewhere are never used.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.constData()); // the system folder stays trusted
    // The time-out bounds the connect and every wait for data, not the whole transfer.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeout_s));
    CurlSilence silence{std::chrono::seconds(request.timeout_s)};
    silence.install(h);
    curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &curl_append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &write_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.headers);

    easy.headers = curl_slist_append(easy.headers, "Accept: application/json");
    // An empty "Expect:" header stops curl from sending "Expect: 100-continue" and waiting before
    // the POST body.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    if (!request.auth_token.isEmpty())
        easy.headers =
            curl_slist_append(easy.headers, ("Authorization: Bearer " + request.auth_token.toUtf8()).constData());
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->data.size()));
        // curl does not copy POSTFIELDS: the data belong to request, which outlives
        // curl_easy_perform here.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data.constData());
        // An empty content type sends a bare "Content-Type:", which makes curl leave the header
        // out instead of adding its form default.
        const QByteArray type = request.body->content_type.isEmpty() ? QByteArray("Content-Type:")
                                                                     : "Content-Type: " + request.body->content_type;
        easy.headers = curl_slist_append(easy.headers, type.constData());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    curl_code = curl_easy_perform(h);
    // A silence abort is reported as CURLE_OPERATION_TIMEDOUT with its own message, so _send
    // retries it like any other time-out.
    if (curl_code == CURLE_ABORTED_BY_CALLBACK && silence.exceeded) {
        curl_code = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(error_buffer, sizeof error_buffer, "Read timed out (no data for %d s)", request.timeout_s);
    }
    long sent = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
    // Any counted byte of the request means the server may have seen it, and _send then refuses to
    // resend an OnlyUnsent request.
    request_sent = sent > 0;
    // On a transport failure the status is not read; the message joins curl's text with the error
    // buffer.
    if (curl_code != CURLE_OK) {
        error_text = QStringLiteral("%1: %2").arg(
            QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(curl_code))), QString::fromUtf8(error_buffer));
        return answer;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

// Up to MAX_RETRIES more sendings on 502/503/504, a failed connection or a time-out, with waits of
// 1, 2, 4 s. A POST that changes state is sent again only when it certainly never left: after a
// time-out or a dropped connection the server may have acted on it.
KSeFClient::Answer KSeFClient::_send(const Request& request)
{
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0)
            _options.sleeper(std::chrono::milliseconds(1000LL << (attempt - 1)));
        int curl_code = CURLE_OK;
        bool request_sent = false;
        QString error_text;
        Answer answer = _perform_once(request, curl_code, request_sent, error_text);
        const bool last = attempt >= MAX_RETRIES;
        if (curl_code != CURLE_OK) {
            // An Allowed request may always go again; an OnlyUnsent one only if no byte of it
            // left.
            const bool may_resend = request.resend == Resend::Allowed || !request_sent;
            if (last || !may_resend || !is_retryable_curl_error(curl_code))
                throw KSeFTransportError(error_text);
            continue;
        }
        if (is_gateway_status(answer.status) && !last)
            continue;
        // After the fourth 502, 503 or 504 the error names only the path, never the query.
        if (is_gateway_status(answer.status))
            throw KSeFTransportError(QStringLiteral("Max retries exceeded with url: %1 (too many %2 error responses)")
                                         .arg(_path_of(request.url))
                                         .arg(answer.status));
        // Every other status is returned, errors included, for the caller to check.
        return answer;
    }
}

int KSeFClient::_retry_after_seconds(const Answer& answer) const
{
    // Three forms are handled: delta seconds, an HTTP date, or anything else, which gives 60.
    const QByteArray value = answer.header("Retry-After").trimmed();
    if (value.isEmpty())
        return DEFAULT_RETRY_AFTER_S;
    bool ok = false;
    const qlonglong seconds = value.toLongLong(&ok);
    // Whole non-negative seconds are clamped to INT_MAX; "-5" parses but fails this test and is
    // then tried as a date.
    if (ok && seconds >= 0)
        return static_cast<int>(std::min<qlonglong>(seconds, INT_MAX));
    // An HTTP date: the seconds from now until then.
    QDateTime when =
        QLocale::c().toDateTime(QString::fromLatin1(value), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    when.setTimeZone(QTimeZone::utc());
    if (!when.isValid())
        when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (when.isValid()) {
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(_options.clock().time_since_epoch());
        const qint64 ms = when.toMSecsSinceEpoch() - now_ms.count();
        // Rounded up to whole seconds: 1500 ms left gives 2, and a date already past gives 0.
        return ms <= 0 ? 0 : static_cast<int>(std::min<qint64>((ms + 999) / 1000, INT_MAX));
    }
    return DEFAULT_RETRY_AFTER_S;
}

void KSeFClient::_check_errors(const Answer& answer)
{
    // 429 is sorted out before the 2xx test and never becomes a KSeFAPIError; the log line lists
    // every header of the answer.
    if (answer.status == 429) {
        const int retry_after = _retry_after_seconds(answer);
        QStringList headers;
        for (const auto& [key, value] : answer.headers)
            headers << QString::fromLatin1(key + ": " + value);
        qCWarning(lcKsefClient).noquote() << QStringLiteral("Rate limited, retry after %1s: %2 headers={%3}")
                                                 .arg(retry_after)
                                                 .arg(answer.url, headers.join(QStringLiteral(", ")));
        throw KSeFRateLimitError(retry_after);
    }
    if (answer.status >= 200 && answer.status < 300)
        return;

    const QString status_text = QStringLiteral("HTTP %1").arg(answer.status);
    QString text = status_text;
    std::optional<int> code;
    // Non-empty bodies are cut to 500 characters for the message.
    const QString body_text = answer.body.isEmpty() ? status_text : QString::fromUtf8(answer.body).left(500);
    // Parsed without exceptions: a non-JSON body yields a discarded value instead of throwing.
    const Json body = Json::parse(answer.body.constBegin(), answer.body.constEnd(), nullptr, false);
    const Json* list = nullptr;
    bool listed = false;
    // Two shapes are read: exceptionDetailList inside an "exception" object, or at the top level.
    if (body.is_object() && body.contains("exception")) {
        listed = true;
        const Json& exception = body["exception"];
        if (exception.is_object() && exception.contains("exceptionDetailList"))
            list = &exception["exceptionDetailList"];
    } else if (body.is_object() && body.contains("exceptionDetailList")) {
        listed = true;
        list = &body["exceptionDetailList"];
    }
    // Text priority: a non-JSON body gives the body text, and so does an empty list. A list whose
    // first entry is an object gives that entry's description. Any other JSON keeps "HTTP n".
    if (body.is_discarded()) {
        text = body_text;
    } else if (listed) {
        if (list && list->is_array() && list->empty()) {
            text = body_text;
        } else if (list && list->is_array() && list->front().is_object()) {
            // Only the first entry is read; later ones are ignored.
            const Json& entry = list->front();
            if (entry.contains("exceptionCode") && entry["exceptionCode"].is_number_integer())
                code = entry["exceptionCode"].get<int>();
            if (entry.contains("exceptionDescription") && entry["exceptionDescription"].is_string())
                text = qstr(entry["exceptionDescription"].get<std::string>());
        }
    }
    // A code in the table replaces the server's description: 21182 gives the table text followed
    // by "(kod: 21182)". Unknown codes keep the server text, and the code still goes into the
    // exception.
    if (code) {
        const auto known = KSEF_ERROR_CODES().find(*code);
        if (known != KSEF_ERROR_CODES().end())
            text = QStringLiteral("%1 (kod: %2)").arg(known->second).arg(*code);
    }
    qCCritical(lcKsefClient).noquote() << QStringLiteral("KSeF API error: %1 [%2]").arg(text, answer.url);
    // Thrown with the HTTP status and the optional KSeF code; the export processor compares
    // error_code against 21181 and 21182.
    throw KSeFAPIError(text, static_cast<int>(answer.status), code);
}

Json KSeFClient::_handle_response(const Answer& answer)
{
    _check_errors(answer);
    // An empty 2xx body yields an empty object rather than null.
    if (answer.body.isEmpty())
        return Json::object();
    Json value = Json::parse(answer.body.constBegin(), answer.body.constEnd(), nullptr, false);
    // A 2xx answer with a non-JSON body throws with its status, even though _check_errors let it
    // pass.
    if (value.is_discarded())
        throw KSeFAPIError(QStringLiteral("Invalid JSON response from %1").arg(answer.url),
                           static_cast<int>(answer.status));
    return value;
}

Json KSeFClient::_get(const QString& url, const QString& auth_token, const Params& params)
{
    QElapsedTimer timer;
    timer.start();
    // A GET keeps the Request default, Allowed, so it is resent on any retryable failure.
    const Answer answer = _send({"GET", url_with_params(url, params), auth_token, std::nullopt, _timeout});
    qCInfo(lcKsefClient).noquote()
        << QStringLiteral("[HTTP] GET %1 → %2 (%3ms)").arg(_path_of(url)).arg(answer.status).arg(timer.elapsed());
    return _handle_response(answer);
}

KSeFClient::Answer KSeFClient::_raw_get(const QString& url, const QString& auth_token)
{
    // Unlike _get, the body is returned raw, not parsed; errors are still sorted by _check_errors.
    Answer answer = _logged_raw_get(url, auth_token, _timeout);
    _check_errors(answer);
    return answer;
}

// A pre-signed export address carries its credentials in the query: the log shows the path only.
KSeFClient::Answer KSeFClient::_logged_raw_get(const QString& url, const QString& auth_token, int timeout_s)
{
    QElapsedTimer timer;
    timer.start();
    Answer answer = _send({"GET", url, auth_token, std::nullopt, timeout_s});
    qCInfo(lcKsefClient).noquote() << QStringLiteral("[HTTP] RAW-GET %1 → %2 (%3ms, %4B)")
                                          .arg(_path_of(url))
                                          .arg(answer.status)
                                          .arg(timer.elapsed())
                                          .arg(answer.body.size());
    return answer;
}

Json KSeFClient::_post(const QString& url, const PostBody& body, const QString& auth_token, const Params& params,
                       Resend resend)
{
    QElapsedTimer timer;
    timer.start();
    const Answer answer = _send({"POST", url_with_params(url, params), auth_token, body, _timeout, resend});
    qCInfo(lcKsefClient).noquote()
        << QStringLiteral("[HTTP] POST %1 → %2 (%3ms)").arg(_path_of(url)).arg(answer.status).arg(timer.elapsed());
    return _handle_response(answer);
}

Json KSeFClient::get_challenge()
{
    return _post(_base_url + QStringLiteral("/auth/challenge"));
}

Json KSeFClient::submit_xades(const QString& signed_xml)
{
    // OnlyUnsent: the signed document is not sent again once any byte of it may have reached the
    // server.
    return _post(_base_url + QStringLiteral("/auth/xades-signature"), {signed_xml.toUtf8(), "application/xml"}, {}, {},
                 Resend::OnlyUnsent);
}

Json KSeFClient::check_auth_status(const QString& reference_number, const QString& auth_token)
{
    return _get(_base_url + QStringLiteral("/auth/") + encode_path_segment(reference_number), auth_token);
}

Json KSeFClient::redeem_tokens(const QString& auth_token)
{
    // The same rule applies: a redeem that may have arrived is not repeated.
    return _post(_base_url + QStringLiteral("/auth/token/redeem"), {}, auth_token, {}, Resend::OnlyUnsent);
}

Json KSeFClient::refresh_token(const QString& refresh_token)
{
    return _post(_base_url + QStringLiteral("/auth/token/refresh"), {}, refresh_token);
}

Json KSeFClient::query_invoice_metadata(const QString& access_token, const Json& filters, int page_offset,
                                        int page_size, const QString& sort_order)
{
    const Params params = {{QStringLiteral("sortOrder"), sort_order},
                           {QStringLiteral("pageOffset"), QString::number(page_offset)},
                           {QStringLiteral("pageSize"), QString::number(std::min(page_size, 250))}};
    return _post(_base_url + QStringLiteral("/invoices/query/metadata"), json_body(filters), access_token, params);
}

QByteArray KSeFClient::download_invoice(const QString& access_token, const QString& ksef_number)
{
    return _raw_get(_base_url + QStringLiteral("/invoices/ksef/") + ksef_number_path_segment(ksef_number), access_token)
        .body;
}

Json KSeFClient::query_subordinate_entities(const QString& access_token, int page_offset, int page_size)
{
    const Params params = {{QStringLiteral("pageOffset"), QString::number(page_offset)},
                           {QStringLiteral("pageSize"), QString::number(std::min(page_size, 100))}};
    return _post(_base_url + QStringLiteral("/permissions/query/subordinate-entities/roles"), json_body(Json::object()),
                 access_token, params);
}

Json KSeFClient::get_public_key_certificates()
{
    // Called without a token: the key certificates are fetched unauthenticated.
    return _get(_base_url + QStringLiteral("/security/public-key-certificates"));
}

Json KSeFClient::initiate_export(const QString& access_token, const Json& filters, const Json& encryption)
{
    Json body = Json::object();
    body["filters"] = filters;
    body["encryption"] = encryption;
    // OnlyUnsent: a second sending after a time-out could start another export, which counts
    // against KSeF's limit of concurrent exports.
    return _post(_base_url + QStringLiteral("/invoices/exports"), json_body(body), access_token, {},
                 Resend::OnlyUnsent);
}

Json KSeFClient::check_export_status(const QString& access_token, const QString& reference_number)
{
    return _get(_base_url + QStringLiteral("/invoices/exports/") + encode_path_segment(reference_number), access_token);
}

QByteArray KSeFClient::download_export_part(const QString& url, std::optional<qint64> expected_size)
{
    // No token and a 300 s time-out. This path skips _check_errors, so every non-200 status, 429
    // included, is a KSeFAPIError here and never a KSeFRateLimitError.
    const Answer answer = _logged_raw_get(url, {}, EXPORT_PART_TIMEOUT_S);
    if (answer.status != 200)
        throw KSeFAPIError(QStringLiteral("Export part download failed: HTTP %1").arg(answer.status),
                           static_cast<int>(answer.status));
    // Checked only when the status answer gave a size. The mismatch is a std::invalid_argument,
    // which the export processor retries as a general failure.
    if (expected_size && answer.body.size() != *expected_size)
        throw std::invalid_argument(QStringLiteral("Export part size mismatch: got %1, expected %2")
                                        .arg(answer.body.size())
                                        .arg(*expected_size)
                                        .toStdString());
    return answer.body;
}

Json KSeFClient::get_enrollment_data(const QString& access_token)
{
    return _get(_base_url + QStringLiteral("/certificates/enrollments/data"), access_token);
}

Json KSeFClient::submit_enrollment(const QString& access_token, const QString& name, const QString& cert_type,
                                   const QString& csr_base64)
{
    Json body = Json::object();
    body["certificateName"] = ustr(name);
    body["certificateType"] = ustr(cert_type);
    body["csr"] = ustr(csr_base64);
    // Like the export start, an enrollment is not repeated once it may have arrived.
    return _post(_base_url + QStringLiteral("/certificates/enrollments"), json_body(body), access_token, {},
                 Resend::OnlyUnsent);
}

Json KSeFClient::check_enrollment_status(const QString& access_token, const QString& reference_number)
{
    return _get(_base_url + QStringLiteral("/certificates/enrollments/") + encode_path_segment(reference_number),
                access_token);
}

Json KSeFClient::retrieve_certificates(const QString& access_token, const QStringList& serial_numbers)
{
    Json serials = Json::array();
    for (const QString& serial : serial_numbers)
        serials.push_back(ustr(serial));
    Json body = Json::object();
    body["certificateSerialNumbers"] = serials;
    return _post(_base_url + QStringLiteral("/certificates/retrieve"), json_body(body), access_token);
}

} // namespace mirelund

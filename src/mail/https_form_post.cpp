/*
 * Sends one URL-encoded form to an HTTPS endpoint through a libcurl easy handle and reports either
 * the HTTP status and body, or why no answer arrived. form_encode builds the request body.
 * https_post_form sets the handle's options and runs the transfer synchronously on the calling
 * thread. It fills an HttpsAnswer whose body curl_append_body appends to.
 */
#include "mail/https_form_post.h"

#include "utils/curl_support.h"

#include <QUrl>

namespace mirelund {

namespace {

// Joins name=value pairs with '&', with each side percent-encoded; for example ("a b", "x&y")
// gives "a%20b=x%26y". No fields give an empty body.
QByteArray form_encode(const QList<QPair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

} // namespace

HttpsAnswer https_post_form(const QString& url, const QList<QPair<QString, QString>>& fields, const QString& ca_file,
                            int timeout_s)
{
    ensure_curl_global();
    HttpsAnswer answer;
    CurlEasy easy;
    if (!easy.handle) {
        answer.error = QStringLiteral("curl_easy_init failed");
        return answer;
    }
    CURL* h = easy.handle;
    const QByteArray target = url.toUtf8();
    const QByteArray body = form_encode(fields);
    const QByteArray ca = ca_file.toLocal8Bit();
    char error_buffer[CURL_ERROR_SIZE] = {};
    // The empty "Expect:" header stops curl from waiting for a 100-continue reply before it sends
    // the body.
    easy.headers = curl_slist_append(curl_slist_append(nullptr, "Accept: application/json"), "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, target.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A redirect is not followed: it comes back as a 3xx status with received set.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_s));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout_s));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // curl reads the body through this pointer during curl_easy_perform, so body must stay alive
    // until then; it is a local that outlives the call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &curl_append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // The error buffer's detailed message is preferred; when curl left it empty, the generic
        // text for the code is used.
        answer.error = error_buffer[0] ? QString::fromUtf8(error_buffer) : QString::fromUtf8(curl_easy_strerror(code));
        return answer;
    }
    answer.received = true;
    // Any HTTP status, 4xx and 5xx included, counts as received; status is only read after a
    // completed transfer.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace mirelund

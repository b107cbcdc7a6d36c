/*
 * Shared libcurl helpers: one-time global init, a progress callback that ends a transfer after a
 * silent stretch, and a write callback collecting the body.
 */
#include "utils/curl_support.h"

#include <mutex>

namespace mirelund {

void ensure_curl_global()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int CurlSilence::check(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto* s = static_cast<CurlSilence*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Any byte-count change restarts the clock; otherwise a non-zero return past the limit makes
    // curl abort, and exceeded marks that cause.
    if (down != s->last_down || up != s->last_up) {
        s->last_down = down;
        s->last_up = up;
        s->since = now;
        return 0;
    }
    s->exceeded = now - s->since >= s->limit;
    return s->exceeded ? 1 : 0;
}

void CurlSilence::install(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlSilence::check);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    // Without NOPROGRESS set to 0 curl never calls the callback.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

size_t curl_append_body(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

} // namespace mirelund

#pragma once
// The pieces every libcurl client of the program uses: the one global initialisation, an easy
// handle with its header list, the read time-out and the body collector.
#include <QByteArray>
#include <chrono>
#include <curl/curl.h>

namespace mirelund {

// curl_global_init, once per process.
void ensure_curl_global();

struct CurlEasy
{
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    CurlEasy() = default;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    ~CurlEasy()
    {
        curl_slist_free_all(headers);
        curl_easy_cleanup(handle);
    }
};

// The read time-out: a transfer that moved no byte for the limit's length is ended. (curl's own
// low-speed limit averages over several seconds, which lets a late answer to a POST slip through.)
// Installed as the transfer-info callback with this as its data.
struct CurlSilence
{
    std::chrono::seconds limit;
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    bool exceeded = false;

    static int check(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
    void install(CURL* handle);
};

// Write callback appending to the QByteArray given as its data.
size_t curl_append_body(char* data, size_t size, size_t count, void* user);

} // namespace mirelund

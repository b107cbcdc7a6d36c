#pragma once
// How the downloader keeps its traffic within KSeF's limits: sliding-window pacers per kind of request,
// the waits on a 429 answer (Retry-After) and the one-second steps of every wait, so that a cancel
// request takes effect within a second. Time is read and spent only through the injected clock and
// sleeper: tests and benchmarks run minutes of waiting in no time.
#include <QString>

#include <algorithm>
#include <chrono>
#include <concepts>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace mirelund {

using KSeFSleeper = std::function<void(std::chrono::milliseconds)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr int DOWNLOAD_RATE_LIMIT = 14;   // invoice downloads per window
inline constexpr int DOWNLOAD_RATE_WINDOW = 60;  // seconds
inline constexpr int DOWNLOAD_MAX_RETRIES = 3;   // retries of a rate-limited download or listing page
inline constexpr int RATE_LIMIT_GIVE_UP_S = 300; // a longer wait asked for is not waited out
inline constexpr int DOWNLOAD_WAIT_CAP_S = 60;   // longest wait before a rate-limited download is retried

// The counters of a run, as the progress texts show them.
struct DownloadCounters
{
    int total_found = 0;
    int downloaded = 0;
    int skipped = 0;
    int errors = 0;
};

// Progress of a run: (current, total, message); total 0 means there is no count to show.
using DownloadProgress = std::function<void(int current, int total, const QString& message)>;

// The message with the counters appended: " | Nowe: {downloaded}  Pominięte: {skipped}  Błędy: {errors}".
QString with_counters(const QString& message, const DownloadCounters& counters);

// What every wait needs: the clock's sleeper, the cancel check and the progress callback (the last two
// optional). A cancel check that throws counts as "not cancelled"; a throwing progress callback is ignored.
struct PacingContext
{
    KSeFSleeper sleeper;
    std::function<bool()> cancel_check;
    DownloadProgress progress;

    bool is_cancelled() const;
    // Reports the message, with the counters appended when running counters are given.
    void report(int current, int total, const QString& message, const DownloadCounters* running = nullptr) const;
};

// Sleeps the duration in steps of at most one second, checking for cancellation before each.
// True when cancelled, false when the time ran out.
bool cancellable_sleep(std::chrono::milliseconds duration, const PacingContext& context);

// Counts the duration down in steps of at most one second: before each, cancelled → true; otherwise
// reports the template with "{remaining}" replaced by the whole seconds still to wait (rounded up), and
// (current, total) = (downloaded + skipped, total found) of the running counters taken once at the start
// (0 and 0 without them). False when the wait ran out; a zero wait returns false at once.
bool countdown_wait(std::chrono::milliseconds duration, const QString& message_template,
                    const DownloadCounters* running, const PacingContext& context);

// One sliding window: at most max_calls calls within any span of `window`.
struct RateWindow
{
    int max_calls;
    std::chrono::milliseconds window;
};

// Holds the monotonic times of the most recent calls, at most max_calls of them.
class SlidingWindowRateLimiter
{
public:
    SlidingWindowRateLimiter(int max_calls, std::chrono::milliseconds window, SteadyClock clock = {});

    // Time to wait before the next call; zero means at once.
    std::chrono::milliseconds wait_time() const;
    // Notes a call at the current time, dropping the oldest when max_calls are held.
    void record();

private:
    int _max_calls;
    std::chrono::milliseconds _window;
    SteadyClock _clock;
    std::deque<std::chrono::steady_clock::time_point> _calls;
};

// Several windows over one kind of request (per second, per minute, per hour): the wait is the longest
// any of them asks for.
class RequestPacer
{
public:
    explicit RequestPacer(const std::vector<RateWindow>& windows, SteadyClock clock = {});

    std::chrono::milliseconds wait_time() const;
    void record();

private:
    std::vector<SlidingWindowRateLimiter> _limiters;
};

// The kinds of request whose limits KSeF publishes. Export parts come from pre-signed addresses outside
// those limits.
enum class KSeFRequestKind { InvoiceDownload, MetadataQuery, ExportStart, ExportStatus, PublicKeyCertificates };

// KSeF's published limits per kind (invoice GET 8/s, 16/min, 64/h; metadata 8/s, 16/min, 20/h; export
// 8/s, 16/min, 20/h; export status 10/s, 60/min, 600/h; public keys 60/s).
const std::vector<RateWindow>& ksef_published_limits(KSeFRequestKind kind);

// The windows that pace invoice downloads: DOWNLOAD_RATE_LIMIT per DOWNLOAD_RATE_WINDOW together with
// KSeF's per-second and per-hour limits for invoice GETs, which 14 per minute alone would overrun.
std::vector<RateWindow> invoice_download_windows();

// One pacer per kind of request, for as long as the session's limits apply (a run, or longer). A window
// that started afresh with each listing period would let the hourly limits be overrun at a boundary.
// Record every request KSeF answered, whatever the answer: KSeF counts it, also when the invoice could
// then not be processed. Record after the answer arrives, so that our time is never before KSeF's.
class KSeFRequestPacing
{
public:
    explicit KSeFRequestPacing(SteadyClock clock = {});
    // With other windows per kind (benchmarks, tests); kinds left out are not paced.
    KSeFRequestPacing(std::vector<std::pair<KSeFRequestKind, std::vector<RateWindow>>> limits, SteadyClock clock);

    std::chrono::milliseconds wait_time(KSeFRequestKind kind) const;
    void record(KSeFRequestKind kind);

private:
    std::vector<std::pair<KSeFRequestKind, RequestPacer>> _pacers;
};

// --- waits on KSeF's rate-limit answer (HTTP 429 with Retry-After) ---

// What a rate-limit failure tells the retry: the wait KSeF asked for, in whole seconds.
template <typename E>
concept RateLimitFailure = requires(const E& e)
{
    {
        e.retry_after()
        } -> std::convertible_to<int>;
};

// A listing page answered 429: up to DOWNLOAD_MAX_RETRIES retries, each after one message
// "{prefix}Limit API — ponawiam za {wait}s..." and a silent sleep of the whole wait asked for. A wait
// above RATE_LIMIT_GIVE_UP_S, a fourth rate limit in a row or a cancel request during the sleep rethrows
// the rate-limit failure; any other failure passes through at once.
template <RateLimitFailure RateLimitError, typename Listing>
auto query_metadata_with_rate_limit_retry(Listing&& list_page, const QString& progress_prefix,
                                          const DownloadCounters* running, const PacingContext& context,
                                          int retries = DOWNLOAD_MAX_RETRIES)
{
    for (int attempt = 0;; ++attempt) {
        try {
            return list_page();
        } catch (const RateLimitError& e) {
            const int wait = e.retry_after();
            if (attempt >= retries || wait > RATE_LIMIT_GIVE_UP_S)
                throw;
            const int current = running ? running->downloaded + running->skipped : 0;
            context.report(current, running ? running->total_found : 0,
                           QStringLiteral("%1Limit API — ponawiam za %2s...").arg(progress_prefix).arg(wait), running);
            if (cancellable_sleep(std::chrono::seconds(wait), context))
                throw;
        }
    }
}

// An invoice download answered 429: up to DOWNLOAD_MAX_RETRIES retries, each after a countdown of the
// smaller of the wait asked for and DOWNLOAD_WAIT_CAP_S, showing "{prefix}Limit API — ponawiam za
// {remaining}s (próba n/4)...". Gives up (rethrows) as the listing retry does.
template <RateLimitFailure RateLimitError, typename Download>
void download_with_rate_limit_retry(Download&& download_and_process, const QString& progress_prefix,
                                    const DownloadCounters* running, const PacingContext& context)
{
    for (int attempt = 0;; ++attempt) {
        try {
            download_and_process();
            return;
        } catch (const RateLimitError& e) {
            const int wait = e.retry_after();
            if (attempt >= DOWNLOAD_MAX_RETRIES || wait > RATE_LIMIT_GIVE_UP_S)
                throw;
            const QString message = QStringLiteral("%1Limit API — ponawiam za {remaining}s (próba %2/%3)...")
                                        .arg(progress_prefix)
                                        .arg(attempt + 2)
                                        .arg(DOWNLOAD_MAX_RETRIES + 1);
            if (countdown_wait(std::chrono::seconds(std::min(wait, DOWNLOAD_WAIT_CAP_S)), message, running, context))
                throw;
        }
    }
}

} // namespace mirelund

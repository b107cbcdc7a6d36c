/*
 * Implements the waits and request pacing. cancellable_sleep and countdown_wait share
 * in_second_steps, which cuts any wait into pieces of at most one second and runs a check before
 * each. SlidingWindowRateLimiter instances are stacked into a RequestPacer for one kind of
 * request, and KSeFRequestPacing keeps one pacer per kind, all reading one shared clock. Callers
 * ask wait_time before a request and call record after the answer.
 */
#include "ksef/download_pacing.h"

#include <algorithm>
#include <thread>

namespace mirelund {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

SteadyClock clock_or_default(SteadyClock clock)
{
    // An empty clock falls back to the real steady clock, so only tests need to supply one.
    return clock ? std::move(clock) : SteadyClock([] { return steady_clock::now(); });
}

void sleep_on(const PacingContext& context, milliseconds step)
{
    // Likewise an empty sleeper really sleeps the thread.
    if (context.sleeper)
        context.sleeper(step);
    else
        std::this_thread::sleep_for(step);
}

// Runs `before_step` (true: stop) ahead of each step of at most one second until the duration is spent.
template <typename BeforeStep>
bool in_second_steps(milliseconds duration, const PacingContext& context, BeforeStep before_step)
{
    // Example: 2500 ms gives steps of 1000, 1000 and 500 ms, with a check before each. A zero or
    // negative duration runs no check and returns false.
    for (milliseconds left = duration; left > milliseconds::zero();) {
        if (before_step(left))
            return true;
        const milliseconds step = std::min<milliseconds>(left, std::chrono::seconds(1));
        sleep_on(context, step);
        left -= step;
    }
    return false;
}

} // namespace

QString with_counters(const QString& message, const DownloadCounters& counters)
{
    return QStringLiteral("%1 | Nowe: %2  Pominięte: %3  Błędy: %4")
        .arg(message)
        .arg(counters.downloaded)
        .arg(counters.skipped)
        .arg(counters.errors);
}

bool PacingContext::is_cancelled() const
{
    if (!cancel_check)
        return false;
    try {
        return cancel_check();
    } catch (...) {
        return false;
    }
}

void PacingContext::report(int current, int total, const QString& message, const DownloadCounters* running) const
{
    if (!progress)
        return;
    try {
        progress(current, total, running ? with_counters(message, *running) : message);
    } catch (...) {
        // The progress display must not end a download.
    }
}

bool cancellable_sleep(milliseconds duration, const PacingContext& context)
{
    return in_second_steps(duration, context, [&](milliseconds) { return context.is_cancelled(); });
}

bool countdown_wait(milliseconds duration, const QString& message_template, const DownloadCounters* running,
                    const PacingContext& context)
{
    const int current = running ? running->downloaded + running->skipped : 0;
    const int total = running ? running->total_found : 0;
    return in_second_steps(duration, context, [&](milliseconds left) {
        if (context.is_cancelled())
            return true;
        // Whole seconds rounded up: 2500 ms left shows 3, and 1000 ms shows 1, so the display
        // never reads 0 while time remains.
        const auto remaining = (left.count() + 999) / 1000;
        context.report(current, total,
                       QString(message_template).replace(QLatin1String("{remaining}"), QString::number(remaining)),
                       running);
        return false;
    });
}

SlidingWindowRateLimiter::SlidingWindowRateLimiter(int max_calls, milliseconds window, SteadyClock clock)
    : _max_calls(std::max(1, max_calls)), _window(window), _clock(clock_or_default(std::move(clock)))
{
}

milliseconds SlidingWindowRateLimiter::wait_time() const
{
    if (int(_calls.size()) < _max_calls)
        return milliseconds::zero();
    // The front is the oldest of the last max_calls calls. Example: 8 per 1 s, oldest 300 ms ago,
    // gives a wait of 700 ms.
    const auto elapsed = _clock() - _calls.front();
    if (elapsed >= _window)
        return milliseconds::zero();
    // Rounded up to the next millisecond: a wait cut short by a fraction would be answered 429.
    return std::chrono::ceil<milliseconds>(_window - elapsed);
}

void SlidingWindowRateLimiter::record()
{
    // Only the newest max_calls times are kept, since only the oldest of them decides the wait.
    if (int(_calls.size()) >= _max_calls)
        _calls.pop_front();
    _calls.push_back(_clock());
}

RequestPacer::RequestPacer(const std::vector<RateWindow>& windows, SteadyClock clock)
{
    // One clock copy is shared by every limiter, so all windows measure against the same time
    // source.
    clock = clock_or_default(std::move(clock));
    for (const RateWindow& w : windows)
        _limiters.emplace_back(w.max_calls, w.window, clock);
}

milliseconds RequestPacer::wait_time() const
{
    milliseconds wait = milliseconds::zero();
    // A request must satisfy every window, so the longest wait wins. Example: per-second 0 ms and
    // per-minute 12 s give 12 s.
    for (const auto& limiter : _limiters)
        wait = std::max(wait, limiter.wait_time());
    return wait;
}

void RequestPacer::record()
{
    for (auto& limiter : _limiters)
        limiter.record();
}

const std::vector<RateWindow>& ksef_published_limits(KSeFRequestKind kind)
{
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    static const std::vector<RateWindow> invoice{{8, seconds(1)}, {16, minutes(1)}, {64, hours(1)}};
    static const std::vector<RateWindow> listing{{8, seconds(1)}, {16, minutes(1)}, {20, hours(1)}};
    static const std::vector<RateWindow> status{{10, seconds(1)}, {60, minutes(1)}, {600, hours(1)}};
    static const std::vector<RateWindow> keys{{60, seconds(1)}};
    switch (kind) {
    case KSeFRequestKind::InvoiceDownload:
        return invoice;
    case KSeFRequestKind::MetadataQuery:
    case KSeFRequestKind::ExportStart:
        return listing;
    case KSeFRequestKind::ExportStatus:
        return status;
    // PublicKeyCertificates breaks out to the final return, which also serves any enum value not
    // listed.
    case KSeFRequestKind::PublicKeyCertificates:
        break;
    }
    return keys;
}

std::vector<RateWindow> invoice_download_windows()
{
    std::vector<RateWindow> windows = ksef_published_limits(KSeFRequestKind::InvoiceDownload);
    // The result is 8/s, 16/min, 64/h plus 14 per 60 s. The last window is tighter than 16/min, so
    // it sets the per-minute pace.
    windows.push_back({DOWNLOAD_RATE_LIMIT, std::chrono::seconds(DOWNLOAD_RATE_WINDOW)});
    return windows;
}

KSeFRequestPacing::KSeFRequestPacing(SteadyClock clock)
    : KSeFRequestPacing(
          {
              {KSeFRequestKind::InvoiceDownload, invoice_download_windows()},
              {KSeFRequestKind::MetadataQuery, ksef_published_limits(KSeFRequestKind::MetadataQuery)},
              {KSeFRequestKind::ExportStart, ksef_published_limits(KSeFRequestKind::ExportStart)},
              {KSeFRequestKind::ExportStatus, ksef_published_limits(KSeFRequestKind::ExportStatus)},
              {KSeFRequestKind::PublicKeyCertificates, ksef_published_limits(KSeFRequestKind::PublicKeyCertificates)},
          },
          std::move(clock))
{
}

KSeFRequestPacing::KSeFRequestPacing(std::vector<std::pair<KSeFRequestKind, std::vector<RateWindow>>> limits,
                                     SteadyClock clock)
{
    clock = clock_or_default(std::move(clock));
    for (auto& [kind, windows] : limits)
        _pacers.emplace_back(kind, RequestPacer(windows, clock));
}

milliseconds KSeFRequestPacing::wait_time(KSeFRequestKind kind) const
{
    // A kind without a pacer gets zero wait, and record ignores it.
    for (const auto& [k, pacer] : _pacers)
        if (k == kind)
            return pacer.wait_time();
    return milliseconds::zero();
}

void KSeFRequestPacing::record(KSeFRequestKind kind)
{
    for (auto& [k, pacer] : _pacers)
        if (k == kind)
            pacer.record();
}

} // namespace mirelund

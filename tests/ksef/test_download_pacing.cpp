/*
 * Checks the KSeF pacing and rate-limit helpers against virtual time, so no test really sleeps.
 * VirtualTime supplies a clock that only its sleeper advances, and every helper gets that clock or
 * sleeper through its constructor or a PacingContext. RequestPacer and KSeFRequestPacing are run
 * against StrictServer, which refuses any request a sliding window would reject. This shows that
 * paced requests are never refused and wait no longer than the limits force. countdown_wait and
 * the two retry helpers are checked for the messages they report through Recorder, the total they
 * sleep, and when they give up or stop on a cancel request.
 */
#include "ksef/download_pacing.h"

#include <QtTest>

#include <deque>
#include <map>

using namespace mirelund;
using namespace std::chrono;

namespace {

// Monotonic time that moves only when the code under test sleeps.
struct VirtualTime
{
    // Starts at the clock's epoch and moves only when the sleeper runs, so elapsed time always
    // equals the sum of sleeps.
    steady_clock::time_point now{};
    milliseconds slept{0};
    // Each sleep step on its own, so a test can check that no single step exceeds a second.
    std::vector<milliseconds> sleeps;

    // Both lambdas capture this, so the VirtualTime must outlive every pacer and context holding
    // them; each test declares it before them.
    SteadyClock clock()
    {
        return [this] { return now; };
    }
    KSeFSleeper sleeper()
    {
        return [this](milliseconds ms) {
            now += ms;
            slept += ms;
            sleeps.push_back(ms);
        };
    }
};

// A server as strict as KSeF: a request is answered 429 when any window already holds its maximum of
// requests younger than the window.
class StrictServer
{
public:
    explicit StrictServer(std::vector<RateWindow> windows) : _windows(std::move(windows)) {}
    // Counts, per window, the accepted requests with at - t strictly below the window. A request
    // exactly one window later no longer counts the earlier one: with 14 per 60 s and 14 accepted
    // at 0 s, a request at 60 s finds 0 inside and is accepted. A refused request is not recorded.
    bool accept(steady_clock::time_point at)
    {
        for (const RateWindow& w : _windows) {
            int inside = 0;
            for (auto t : _answered)
                inside += at - t < w.window ? 1 : 0;
            if (inside >= w.max_calls)
                return false;
        }
        _answered.push_back(at);
        return true;
    }

private:
    std::vector<RateWindow> _windows;
    std::vector<steady_clock::time_point> _answered;
};

// Minimal exception for the retry helpers' template parameter, carrying only the Retry-After
// seconds that retry_after() returns.
struct RateLimited
{
    int seconds;
    int retry_after() const { return seconds; }
};

struct Recorder
{
    std::vector<QString> messages;
    DownloadProgress progress()
    {
        return [this](int, int, const QString& m) { messages.push_back(m); };
    }
};

using Windows = std::vector<RateWindow>;

} // namespace

// Lets QTest::addColumn and QFETCH carry a window list per row.
Q_DECLARE_METATYPE(Windows)

class TestDownloadPacing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The pacer's requests never meet a 429 from a strict server, and take no longer than the limits
    // force: the expected times are worked out by hand from the windows.
    void pacer_meets_limits_in_minimum_time_data()
    {
        QTest::addColumn<Windows>("windows");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("expected_seconds");
        // One window of DOWNLOAD_RATE_LIMIT calls per DOWNLOAD_RATE_WINDOW seconds, which the row
        // names take as 14 per minute: with 29 calls, 14 go at 0 s, 14 at 60 s and the 29th at 120
        // s.
        const Windows part{{DOWNLOAD_RATE_LIMIT, seconds(DOWNLOAD_RATE_WINDOW)}};
        QTest::newRow("14 per minute, 14 at once") << part << 14 << 0;
        QTest::newRow("14 per minute, the 15th waits for the first") << part << 15 << 60;
        QTest::newRow("14 per minute, 29 calls") << part << 29 << 120;
        // 8 at 0 s, 8 at 1 s, 4 at 60 s (the minute), the 21st when the hour is over.
        QTest::newRow("published metadata limits")
            << ksef_published_limits(KSeFRequestKind::MetadataQuery) << 21 << 3600;
        QTest::newRow("published export-status limits, 61 polls")
            << ksef_published_limits(KSeFRequestKind::ExportStatus) << 61 << 60;
        // 14 by 1 s (8/s), 14 more at 60 and 61 s, ... the 64th by the 4th minute, the 65th after the hour.
        QTest::newRow("invoice downloads, the hour's 65th") << invoice_download_windows() << 65 << 3600;
    }
    // Each request sleeps the pacer's wait, must then be accepted at the current virtual time, and
    // only then is recorded. Only sleeps move the clock, so the slept total, truncated to whole
    // seconds, is the time taken.
    void pacer_meets_limits_in_minimum_time()
    {
        QFETCH(Windows, windows);
        QFETCH(int, requests);
        QFETCH(int, expected_seconds);
        VirtualTime time;
        RequestPacer pacer(windows, time.clock());
        StrictServer server(windows);
        // Sleeper only, with no cancel check and no progress callback, so the sleep must report
        // that it was not cancelled.
        const PacingContext context{time.sleeper(), {}, {}};
        for (int i = 0; i < requests; ++i) {
            QVERIFY(!cancellable_sleep(pacer.wait_time(), context));
            QVERIFY2(server.accept(time.now), qPrintable(QStringLiteral("request %1 answered 429").arg(i + 1)));
            pacer.record();
        }
        QCOMPARE(duration_cast<seconds>(time.slept).count(), expected_seconds);
    }

    // Twenty metadata queries at 0 s fill the hour's window, so the next must wait a full hour.
    // Invoice downloads are counted apart and wait nothing. After 30 virtual minutes, the wait is
    // the 30 minutes left until those queries leave the hour.
    void published_limits_pace_each_kind_apart()
    {
        VirtualTime time;
        KSeFRequestPacing pacing(time.clock());
        for (int i = 0; i < 20; ++i)
            pacing.record(KSeFRequestKind::MetadataQuery);
        QCOMPARE(pacing.wait_time(KSeFRequestKind::MetadataQuery), milliseconds(hours(1)));
        QCOMPARE(pacing.wait_time(KSeFRequestKind::InvoiceDownload), milliseconds(0));
        time.now += minutes(30);
        QCOMPARE(pacing.wait_time(KSeFRequestKind::MetadataQuery), milliseconds(minutes(30)));
    }

    // The countdown shows whole seconds left, rounded up, so 1500 ms shows 2 and then 1. In the
    // cancel row, two checks pass, each followed by a message and a one-second step, and the third
    // check stops the wait at 2000 ms.
    void countdown_steps_and_cancel_data()
    {
        QTest::addColumn<int>("wait_ms");
        QTest::addColumn<int>("cancel_after_checks"); // -1: never
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("slept_ms");
        QTest::newRow("three seconds") << 3000 << -1 << false << QStringList{"za 3s", "za 2s", "za 1s"} << 3000;
        QTest::newRow("a fraction rounds up") << 1500 << -1 << false << QStringList{"za 2s", "za 1s"} << 1500;
        QTest::newRow("zero returns at once") << 0 << -1 << false << QStringList{} << 0;
        QTest::newRow("cancel within a second") << 45000 << 2 << true << QStringList{"za 45s", "za 44s"} << 2000;
        QTest::newRow("cancelled before the first") << 5000 << 0 << true << QStringList{} << 0;
    }
    void countdown_steps_and_cancel()
    {
        QFETCH(int, wait_ms);
        QFETCH(int, cancel_after_checks);
        QFETCH(bool, cancelled);
        QFETCH(QStringList, messages);
        QFETCH(int, slept_ms);
        VirtualTime time;
        Recorder recorder;
        int checks = 0;
        const PacingContext context{time.sleeper(),
                                    [&] { return cancel_after_checks >= 0 && checks++ >= cancel_after_checks; },
                                    recorder.progress()};
        // The result is whether the wait was cancelled; a null counters pointer leaves the message
        // as the template alone.
        QCOMPARE(countdown_wait(milliseconds(wait_ms), "za {remaining}s", nullptr, context), cancelled);
        QCOMPARE(QStringList(recorder.messages.begin(), recorder.messages.end()), messages);
        QCOMPARE(time.slept.count(), slept_ms);
        // One-second steps bound how long a cancel request can go unseen.
        for (milliseconds step : time.sleeps)
            QVERIFY(step <= seconds(1));
    }

    // With counters, the text gets ' | ' and the last three counters appended, and the position
    // reported is (5, 9), with the first counter as the total.
    void countdown_shows_running_counters()
    {
        VirtualTime time;
        std::vector<std::pair<int, int>> positions;
        Recorder recorder;
        const PacingContext context{time.sleeper(), {}, [&](int current, int total, const QString& m) {
                                        positions.emplace_back(current, total);
                                        recorder.messages.push_back(m);
                                    }};
        const DownloadCounters running{9, 3, 2, 1};
        countdown_wait(seconds(1), "Pobrano {remaining}", &running, context);
        QCOMPARE(recorder.messages.at(0), QStringLiteral("Pobrano 1 | Nowe: 3  Pominięte: 2  Błędy: 1"));
        QCOMPARE(positions.at(0), std::make_pair(5, 9));
    }

    // Each row: the Retry-After of consecutive 429 answers before success (or none), what the
    // download retry shows and waits, and whether it gives up.
    void download_retry_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("slept_s");
        QTest::addColumn<bool>("gives_up");
        QTest::addColumn<QString>("first_message");
        QTest::newRow("45 s counted down, attempt 2/4")
            << QList<int>{45} << 45 << false << "X — Limit API — ponawiam za 45s (próba 2/4)...";
        QTest::newRow("90 s capped at 60")
            << QList<int>{90} << 60 << false << "X — Limit API — ponawiam za 60s (próba 2/4)...";
        QTest::newRow("301 s gives up at once") << QList<int>{301} << 0 << true << QString();
        QTest::newRow("0 s retried at once") << QList<int>{0} << 0 << false << QString();
        QTest::newRow("three waits, then success")
            << QList<int>{1, 1, 1} << 3 << false << "X — Limit API — ponawiam za 1s (próba 2/4)...";
        QTest::newRow("a fourth rate limit gives up")
            << QList<int>{1, 1, 1, 1} << 3 << true << "X — Limit API — ponawiam za 1s (próba 2/4)...";
    }
    // The operation throws each scripted Retry-After in turn and then succeeds. When the helper
    // gives up, it rethrows RateLimited, which the catch turns into gave_up. The 90 s row shows
    // waits clamped to 60 s, and the four-answer row shows at most three waits before giving up.
    void download_retry()
    {
        QFETCH(QList<int>, answers);
        QFETCH(int, slept_s);
        QFETCH(bool, gives_up);
        QFETCH(QString, first_message);
        VirtualTime time;
        Recorder recorder;
        const PacingContext context{time.sleeper(), {}, recorder.progress()};
        int call = 0;
        bool gave_up = false;
        try {
            download_with_rate_limit_retry<RateLimited>(
                [&] {
                    if (call < answers.size())
                        throw RateLimited{answers[call++]};
                    ++call;
                },
                "X — ", nullptr, context);
        } catch (const RateLimited&) {
            gave_up = true;
        }
        QCOMPARE(gave_up, gives_up);
        QCOMPARE(duration_cast<seconds>(time.slept).count(), slept_s);
        if (!first_message.isEmpty())
            QCOMPARE(recorder.messages.front(), first_message);
        // After three one-second waits, exactly one message names attempt 4/4, the last one
        // allowed.
        if (answers.size() == 3 && !gives_up)
            QVERIFY(std::count_if(recorder.messages.begin(), recorder.messages.end(),
                                  [](const QString& m) { return m.contains("(próba 4/4)"); }) == 1);
    }

    // Unlike the download helper, the listing helper shows a single message without countdown or
    // attempt number and sleeps the whole 200 s uncapped. It still rethrows when the limit never
    // lifts (5 s every time) or when the Retry-After is 301 s.
    void listing_retry_sleeps_whole_wait_after_one_message()
    {
        VirtualTime time;
        Recorder recorder;
        const PacingContext context{time.sleeper(), {}, recorder.progress()};
        int calls = 0;
        const int pages = query_metadata_with_rate_limit_retry<RateLimited>(
            [&] {
                if (calls++ == 0)
                    throw RateLimited{200};
                return 7;
            },
            "P — ", nullptr, context);
        QCOMPARE(pages, 7);
        QCOMPARE(recorder.messages, (std::vector<QString>{"P — Limit API — ponawiam za 200s..."}));
        QCOMPARE(time.slept, milliseconds(seconds(200)));

        calls = 0;
        QVERIFY_THROWS_EXCEPTION(RateLimited, query_metadata_with_rate_limit_retry<RateLimited>(
                                                  [&]() -> int { throw RateLimited{5}; }, "", nullptr, context));
        QVERIFY_THROWS_EXCEPTION(RateLimited, query_metadata_with_rate_limit_retry<RateLimited>(
                                                  [&]() -> int { throw RateLimited{301}; }, "", nullptr, context));
    }

    // A cancel request during a rate-limit wait ends it within a second and gives up like a rate limit:
    // asked while the third second is shown, the wait stops before the fifth.
    void cancel_during_rate_limit_wait_gives_up()
    {
        VirtualTime time;
        bool cancel = false;
        // Each step runs check, message, sleep. The messages at 0, 1 and 2 s leave cancel false,
        // and the one at 3 s sets it. That step still sleeps, and the check before the next
        // message stops the wait at 4 s; the helper then rethrows instead of retrying.
        const PacingContext context{time.sleeper(), [&] { return cancel; },
                                    [&](int, int, const QString&) { cancel = time.slept >= seconds(3); }};
        QVERIFY_THROWS_EXCEPTION(RateLimited, download_with_rate_limit_retry<RateLimited>([] { throw RateLimited{50}; },
                                                                                          "", nullptr, context));
        QCOMPARE(time.slept, milliseconds(seconds(4)));
    }
};

QTEST_GUILESS_MAIN(TestDownloadPacing)
#include "test_download_pacing.moc"

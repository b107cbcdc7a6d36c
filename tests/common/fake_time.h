#pragma once
// A clock that moves only when something sleeps on it: KSeF tests wait minutes in no time and can tell
// exactly how long the code under test waited.
#include "ksef/ksef_client.h"

#include <QDateTime>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace mirelund::test {

class FakeTime
{
public:
    // Starts at the current second, so times written with milliseconds read back exactly.
    FakeTime() : _now(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())) {}

    void reset()
    {
        std::lock_guard lock(_mutex);
        _now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        _sleeps.clear();
    }

    std::chrono::system_clock::time_point now() const
    {
        std::lock_guard lock(_mutex);
        return _now;
    }
    QDateTime now_qt() const
    {
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count(), Qt::UTC);
    }
    void sleep(std::chrono::milliseconds ms)
    {
        std::lock_guard lock(_mutex);
        _now += ms;
        _sleeps.push_back(ms);
    }
    std::vector<std::chrono::milliseconds> sleeps() const
    {
        std::lock_guard lock(_mutex);
        return _sleeps;
    }
    qint64 slept_ms() const
    {
        qint64 total = 0;
        for (auto ms : sleeps())
            total += ms.count();
        return total;
    }

    SystemClock clock()
    {
        return [this] { return now(); };
    }
    KSeFSleeper sleeper()
    {
        return [this](std::chrono::milliseconds ms) { sleep(ms); };
    }

private:
    mutable std::mutex _mutex;
    std::chrono::system_clock::time_point _now;
    std::vector<std::chrono::milliseconds> _sleeps;
};

// A client of the "test" environment at base_url that trusts the tests' CA and waits on `time`.
inline std::unique_ptr<KSeFClient> fake_time_client(const QString& base_url, const QString& ca_file, FakeTime& time,
                                                    int timeout)
{
    KSeFClientOptions options;
    options.base_url = base_url;
    options.ca_file = ca_file;
    options.sleeper = time.sleeper();
    options.clock = time.clock();
    return std::make_unique<KSeFClient>(QStringLiteral("test"), timeout, options);
}

} // namespace mirelund::test

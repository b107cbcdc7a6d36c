#include "utils/time_text.h"

#include <ctime>

namespace mirelund {

namespace {

std::tm local_tm(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

} // namespace

QString local_iso_text(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // to_time_t truncates toward zero; floor keeps the fraction non-negative before 1970 too.
    const auto secs = floor<seconds>(when);
    const auto micros = duration_cast<microseconds>(when - secs).count();
    const std::tm tm = local_tm(secs);
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                     tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (micros != 0)
        text += QString::asprintf(".%06lld", static_cast<long long>(micros));
    return text;
}

QString local_stamp_text(std::chrono::system_clock::time_point when)
{
    const std::tm tm = local_tm(when);
    return QString::asprintf("%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                             tm.tm_min, tm.tm_sec);
}

} // namespace mirelund

/*
 * Turns time points into local-time text for timestamps and file names, and shows UTC text written
 * by SQLite in local time. Each conversion to calendar fields goes through local_tm.
 */
#include "utils/time_text.h"

#include <QRegularExpression>
#include <ctime>

namespace mirelund {

namespace {

std::tm local_tm(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // localtime_r fills the caller's struct, so concurrent calls do not share the static buffer
    // that localtime uses.
    localtime_r(&t, &tm);
    return tm;
}

} // namespace

QString local_iso_text(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // to_time_t truncates toward zero; floor keeps the fraction non-negative before 1970 too.
    const auto secs = floor<seconds>(when);
    // micros is always in 0..999999: 0.25 s before 1970 floors to -1 s with 750000 µs, giving
    // "...:59.750000" in local time.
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
    // to_time_t drops the fraction, so the stamp has whole seconds only.
    const std::tm tm = local_tm(when);
    return QString::asprintf("%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                             tm.tm_min, tm.tm_sec);
}

QString local_text_of_utc(const QString& utc_text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})(\\.\\d+)?$"));
    const QRegularExpressionMatch m = form.match(utc_text.trimmed());
    if (!m.hasMatch())
        return QString();
    std::tm utc{};
    utc.tm_year = m.captured(1).toInt() - 1900;
    utc.tm_mon = m.captured(2).toInt() - 1;
    utc.tm_mday = m.captured(3).toInt();
    utc.tm_hour = m.captured(4).toInt();
    utc.tm_min = m.captured(5).toInt();
    utc.tm_sec = m.captured(6).toInt();
    // tm_sec may be 60 for a leap second. Day 31 passes for every month, and timegm normalises it,
    // so 2024-02-31 becomes 2 March.
    if (utc.tm_mon < 0 || utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
        utc.tm_min > 59 || utc.tm_sec > 60)
        return QString();
    // timegm reads the fields as UTC, unlike mktime, which would read them as local time.
    const std::time_t t = timegm(&utc);
    if (t == static_cast<std::time_t>(-1))
        return QString();
    const std::tm tm = local_tm(std::chrono::system_clock::from_time_t(t));
    // The output uses a space rather than 'T', to match the input's SQLite form.
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                             tm.tm_min, tm.tm_sec);
}

} // namespace mirelund

#pragma once
// KSeF's times: ISO 8601 with "Z" or a UTC offset. Bookmarks and continuation dates keep the offset
// they were read with, so what KSeF sent goes back to it as it was.
#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace mirelund {

// How KSeF code waits (tests pass a sleeper that advances a fake clock instead).
using KSeFSleeper = std::function<void(std::chrono::milliseconds)>;

// The time of an ISO 8601 text with "Z" or an offset; a text without either counts as UTC. Digits of a
// second beyond milliseconds are cut off, never rounded up, so a bookmark read back is never later than
// the time KSeF named. Nothing for an empty or unreadable text.
std::optional<QDateTime> read_ksef_time(const QString& text);

// ISO 8601 with its offset ("+00:00" for UTC, never "Z") and six digits of microseconds when the
// fraction is not zero.
QString ksef_time_text(const QDateTime& when);

// KSeF's token times: ISO 8601 with "Z" or an offset (none counts as UTC); digits of a second beyond
// microseconds are dropped. Throws std::invalid_argument for anything else.
std::chrono::system_clock::time_point parse_ksef_time(const QString& text);
// UTC as ISO 8601 with microseconds and "+00:00".
QString ksef_utc_text(std::chrono::system_clock::time_point when);

} // namespace mirelund

#pragma once
// KSeF's times: ISO 8601 with "Z" or a UTC offset. Bookmarks and continuation dates keep the offset
// they were read with, so what KSeF sent goes back to it as it was.
#include <QDateTime>
#include <QString>
#include <optional>

namespace mirelund {

// The time of an ISO 8601 text with "Z" or an offset; a text without either counts as UTC. Digits of a
// second beyond milliseconds are cut off, never rounded up, so a bookmark read back is never later than
// the time KSeF named. Nothing for an empty or unreadable text.
std::optional<QDateTime> read_ksef_time(const QString& text);

// ISO 8601 with its offset ("+00:00" for UTC, never "Z") and six digits of microseconds when the
// fraction is not zero.
QString ksef_time_text(const QDateTime& when);

} // namespace mirelund

#pragma once
#include <QString>
#include <chrono>
#include <functional>

namespace mirelund {

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// Local time as ISO 8601 text without a zone: YYYY-MM-DDTHH:MM:SS.ffffff, the fraction left out
// when it is exactly zero. The form of every status, heartbeat and ticket time the program writes.
QString local_iso_text(std::chrono::system_clock::time_point when);

// Local time as YYYYMMDD_HHMMSS (file names).
QString local_stamp_text(std::chrono::system_clock::time_point when);

// A UTC time as SQLite's CURRENT_TIMESTAMP writes it ("YYYY-MM-DD HH:MM:SS", a 'T' or a fraction
// tolerated) shown in local time as "YYYY-MM-DD HH:MM:SS"; a null QString for any other text.
QString local_text_of_utc(const QString& utc_text);

} // namespace mirelund

#pragma once
#include "utils/json.h"

#include <QRect>
#include <QString>
#include <optional>

namespace mirelund {

// The start-up barrier: each start-up job releases its share exactly once; the splash may close once
// all shares are released or the time limit forces it. Never goes below zero.
class StartupBarrier
{
public:
    enum Job { migration_check = 0, first_load = 1 };
    static constexpr int JOBS = 2;

    // Releases the job's share; true when this call released it (a repeated release changes nothing).
    bool release(Job job);
    // True once, on the first call after every share is released, or after force().
    bool take_completion();
    void force() { _forced = true; }
    int pending() const { return _pending; }
    bool complete() const { return _complete; }

private:
    int _pending = JOBS;
    bool _released[JOBS] = {false, false};
    bool _forced = false;
    bool _complete = false;
};

// The first load's retry rule: a failure whose text says "locked" is tried again 3 s later, at most 3 times.
struct LoadRetryPolicy
{
    static constexpr int MAX_RETRIES = 3;
    static constexpr int DELAY_MS = 3000;
    int retries = 0;
    // True (and counts the retry) when this failure is to be retried.
    bool should_retry(const QString& error);
};

struct InitialSort
{
    std::optional<int> column; // a table column, or none
    bool ascending = true;
};
// The start-up sort from the setting default_filter_column (0..8 pick a column; anything else none).
InitialSort initial_sort_from_setting(const Json& value);

// Window placement when no saved geometry applies: (50, 50) and at most 1400 x 800 inside the
// screen's available area less 100 px, or (100, 100) 1400 x 800 without a screen. The minimum
// size 1200 x 600 is applied by the window on top of this.
QRect default_window_geometry(const std::optional<QRect>& available);

// The auto-load file's kind: "zip", "xml" or empty (nothing to import).
QString auto_load_kind(const QString& path);

} // namespace mirelund

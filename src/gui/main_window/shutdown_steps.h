#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>
#include <chrono>
#include <functional>

namespace mirelund {

// Runs work on its own named thread and waits at most `limit` for it. True when it finished in time;
// otherwise the thread is left running (the caller is about to end the process).
bool run_bounded(const QString& thread_name, std::function<void()> work, std::chrono::milliseconds limit);

// "[SHUTDOWN] +<ms>ms <text>" lines of a real quit, timed from construction.
class ShutdownLog
{
public:
    ShutdownLog() { _t.start(); }
    void operator()(const QString& text) const;
    qint64 elapsed() const { return _t.elapsed(); }

private:
    QElapsedTimer _t;
};

struct NamedThread
{
    QString name;
    QPointer<QThread> thread;
};

// Asks every running thread to quit (interruption requested, event loop quit), then waits for each
// at most wait_ms, or until it has ended when wait_ms < 0. Returns the names of the threads
// signalled, in order.
QStringList stop_threads(const QList<NamedThread>& threads, int wait_ms,
                         const std::function<void(const QString&)>& log);

// Where a legacy copy starts from and what it may replace.
struct LegacyCopyPlan
{
    QString legacy_path; // the older versions' per-user database
    QString target_path; // the current database file
    bool network_mode = false;
    qint64 current_invoice_count = 0;
};

enum class LegacyCopyOutcome { skipped, copied, failed };

struct LegacyCopyResult
{
    LegacyCopyOutcome outcome = LegacyCopyOutcome::skipped;
    QString error;
    bool store_closed = false; // the current store was closed and must be reopened on the target
};

// Copies a legacy database over an empty current one through SQLite's online backup into a
// temporary file beside the target (so the contents of a -wal file come along), then one atomic
// replace. close_store runs right before the replace.
LegacyCopyResult copy_legacy_database(const LegacyCopyPlan& plan, const std::function<void()>& close_store);

// "invoices.db" in the folder "Mirelund" under APPDATA (or the user's data home when unset).
QString legacy_database_path();

} // namespace mirelund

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

} // namespace mirelund

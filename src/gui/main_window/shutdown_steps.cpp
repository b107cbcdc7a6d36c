/*
 * Helpers for a time-limited quit. run_bounded starts one job on a throwaway thread and waits on a
 * promise rather than on the thread. stop_threads first signals every running thread, then waits
 * for each in turn, so their shutdowns overlap. ShutdownLog stamps each line with the milliseconds
 * since it was constructed.
 */
#include "gui/main_window/shutdown_steps.h"
#include "utils/logger.h"

#include <future>

namespace mirelund {

bool run_bounded(const QString& thread_name, std::function<void()> work, std::chrono::milliseconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The promise is shared, so it stays alive in the thread even after a timed-out caller has
    // returned.
    QThread* t = QThread::create([work = std::move(work), done] {
        try {
            work();
        } catch (...) {
        }
        // Exceptions are swallowed, so set_value is always reached and the waiter is released even
        // when work throws.
        done->set_value();
    });
    t->setObjectName(thread_name);
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
    const bool in_time = finished.wait_for(limit) == std::future_status::ready;
    // Only a thread known to be done is joined. A late one keeps running and deletes itself when
    // finished.
    if (in_time)
        t->wait();
    return in_time;
}

void ShutdownLog::operator()(const QString& text) const
{
    qCInfo(lcMirelund).noquote() << QStringLiteral("[SHUTDOWN] +%1ms %2").arg(_t.elapsed()).arg(text);
}

QStringList stop_threads(const QList<NamedThread>& threads, int wait_ms, const std::function<void(const QString&)>& log)
{
    QList<NamedThread> running;
    QStringList names;
    for (const NamedThread& n : threads)
        if (n.thread && n.thread->isRunning()) {
            n.thread->requestInterruption();
            n.thread->quit();
            running << n;
            names << n.name;
        }
    log(QStringLiteral("%1 running threads signaled quit: [%2]").arg(running.size()).arg(names.join(", ")));
    for (const NamedThread& n : running) {
        QElapsedTimer t;
        t.start();
        // The QPointer is null once the thread object is deleted, which counts as finished. A
        // negative wait_ms waits without limit.
        const bool finished = !n.thread || n.thread->wait(wait_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                                      : QDeadlineTimer(wait_ms));
        log(QStringLiteral("thread %1 wait=%2ms finished=%3")
                .arg(n.name)
                .arg(t.elapsed())
                .arg(finished ? "True" : "False"));
    }
    return names;
}

} // namespace mirelund

/*
 * Runs write jobs one at a time on a single worker thread that starts with the first accepted job.
 * submit packs the job and its two callbacks into a Task whose QPromise is already started, queues
 * it under the mutex and wakes the worker. _run takes tasks in queue order, turns any exception
 * into a failed WriteResult, runs the matching callback and only then finishes the promise.
 * shutdown_and_join sets _stopping; the worker still drains the queue before it returns, and later
 * submits are answered on the caller's thread.
 */
#include "database/write_executor.h"

#include "database/db_manager.h"

#include <QLoggingCategory>
#include <QPromise>
#include <QThread>

namespace mirelund {

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

WriteResult::WriteResult(const DbStatus& status) : success(status.success), error(status.error), code(status.code) {}

WriteResult WriteResult::failure(const QString& error, int code)
{
    WriteResult r;
    r.success = false;
    r.error = error;
    r.code = code;
    return r;
}

struct WriteExecutor::Task
{
    WriteJob job;
    WriteCallback on_success;
    WriteCallback on_error;
    QPromise<WriteResult> promise;
};

WriteExecutor::WriteExecutor(QString thread_name) : _thread_name(std::move(thread_name)) {}

WriteExecutor::~WriteExecutor()
{
    shutdown_and_join();
}

namespace {

// Catches and logs whatever a callback throws, so a failing callback can neither end the worker
// loop nor escape submit.
void run_callback(const WriteCallback& cb, const WriteResult& result)
{
    if (!cb)
        return;
    try {
        cb(result);
    } catch (const std::exception& e) {
        qCWarning(lcDatabase).noquote() << "[DB] Write callback error:" << e.what();
    } catch (...) {
        qCWarning(lcDatabase) << "[DB] Write callback error: unknown";
    }
}

} // namespace

QFuture<WriteResult> WriteExecutor::submit(WriteJob job, WriteCallback on_success, WriteCallback on_error)
{
    auto task = std::make_unique<Task>();
    task->job = std::move(job);
    task->on_success = std::move(on_success);
    task->on_error = std::move(on_error);
    QFuture<WriteResult> future = task->promise.future();
    // Started before the task is queued, so the worker only has to add a result and finish.
    task->promise.start();
    {
        std::unique_lock lock(_mutex);
        if (!_stopping) {
            if (!_thread) {
                // An executor that never accepted a job has no thread, and shutdown then has
                // nothing to wait for.
                _thread.reset(QThread::create([this] { _run(); }));
                _thread->setObjectName(_thread_name);
                _thread->start();
            }
            _queue.push_back(std::move(task));
            _wake.notify_one();
            return future;
        }
    }
    // Reached only once _stopping is set; the lock has been released, so on_error runs without
    // holding the mutex.
    const WriteResult refused = WriteResult::failure(QStringLiteral("database writer is shut down"));
    task->promise.addResult(refused);
    task->promise.finish();
    run_callback(task->on_error, refused);
    return future;
}

void WriteExecutor::_run()
{
    for (;;) {
        std::unique_ptr<Task> task;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            // An empty queue here means the wake came from _stopping, so the worker returns only
            // after every queued task has run.
            if (_queue.empty())
                return;
            task = std::move(_queue.front());
            _queue.pop_front();
        }
        WriteResult result;
        try {
            // A task without a job counts as a success with no value.
            result = task->job ? task->job() : WriteResult();
        } catch (const std::exception& e) {
            result = WriteResult::failure(QString::fromUtf8(e.what()));
        } catch (...) {
            result = WriteResult::failure(QStringLiteral("unknown error"));
        }
        // The callback runs before the promise finishes, so anyone waiting on the future sees the
        // result only after the callback has returned.
        run_callback(result.success ? task->on_success : task->on_error, result);
        task->promise.addResult(result);
        task->promise.finish();
    }
}

void WriteExecutor::shutdown_and_join()
{
    {
        std::unique_lock lock(_mutex);
        _stopping = true;
        _wake.notify_all();
    }
    // The wait is skipped when shutdown is called from the worker itself, because a thread cannot
    // wait for its own end.
    if (_thread && _thread.get() != QThread::currentThread()) {
        _thread->wait();
    }
}

bool WriteExecutor::is_shut_down() const
{
    std::unique_lock lock(_mutex);
    return _stopping;
}

} // namespace mirelund

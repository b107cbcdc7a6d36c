#pragma once
#include <QFuture>
#include <QString>
#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace mirelund {

struct DbStatus;

// Outcome of one queued write: success, or the error text (and engine code) that stopped it.
struct WriteResult
{
    bool success = true;
    QString error;
    int code = 0;
    std::any value;

    WriteResult() = default;
    WriteResult(const DbStatus& status); // NOLINT: a status is a result without a value
    static WriteResult failure(const QString& error, int code = 0);
};

using WriteJob = std::function<WriteResult()>;
using WriteCallback = std::function<void(const WriteResult&)>;

// One named worker thread running queued jobs one at a time in submission order.
class WriteExecutor
{
public:
    explicit WriteExecutor(QString thread_name);
    ~WriteExecutor();
    WriteExecutor(const WriteExecutor&) = delete;
    WriteExecutor& operator=(const WriteExecutor&) = delete;

    // Queues the job; the callbacks run on the worker right after it. After shutdown the future is
    // finished at once with a failure and on_error runs on the calling thread.
    QFuture<WriteResult> submit(WriteJob job, WriteCallback on_success = {}, WriteCallback on_error = {});

    // Refuses new jobs, lets the queued ones run, and joins the thread.
    void shutdown_and_join();
    bool is_shut_down() const;

private:
    struct Task;
    void _run();

    QString _thread_name;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::unique_ptr<Task>> _queue;
    bool _stopping = false;
    std::unique_ptr<QThread> _thread;
};

} // namespace mirelund

#include "gui/main_window/shutdown_steps.h"
#include "database/sqlite_db.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <future>

#include <cstdio>

namespace mirelund {

bool run_bounded(const QString& thread_name, std::function<void()> work, std::chrono::milliseconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    QThread* t = QThread::create([work = std::move(work), done] {
        try {
            work();
        } catch (...) {
        }
        done->set_value();
    });
    t->setObjectName(thread_name);
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
    const bool in_time = finished.wait_for(limit) == std::future_status::ready;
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
        const bool finished = !n.thread || n.thread->wait(wait_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                                      : QDeadlineTimer(wait_ms));
        log(QStringLiteral("thread %1 wait=%2ms finished=%3")
                .arg(n.name)
                .arg(t.elapsed())
                .arg(finished ? "True" : "False"));
    }
    return names;
}

QString legacy_database_path()
{
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("Mirelund/invoices.db"));
}

LegacyCopyResult copy_legacy_database(const LegacyCopyPlan& plan, const std::function<void()>& close_store)
{
    LegacyCopyResult r;
    if (plan.network_mode || plan.current_invoice_count > 0)
        return r;
    const QFileInfo legacy(plan.legacy_path);
    if (!legacy.isFile())
        return r;
    const QFileInfo target(plan.target_path);
    if (legacy.absoluteFilePath() == target.absoluteFilePath())
        return r;

    QString tmp_path;
    try {
        {
            QTemporaryFile tmp(target.absolutePath() + QStringLiteral("/.legacy_copy_XXXXXX.db"));
            tmp.setAutoRemove(false);
            if (!tmp.open())
                throw std::runtime_error(tmp.errorString().toStdString());
            tmp_path = tmp.fileName();
        }
        {
            auto src = SqliteDb::open(plan.legacy_path, 5000, SqliteDb::OpenMode::read_only);
            auto dst = SqliteDb::open(tmp_path, 5000, SqliteDb::OpenMode::create);
            SqliteDb::backup(*src, *dst);
            // One self-contained file: no -wal beside the temporary name to lose in the rename.
            dst->exec("PRAGMA journal_mode=DELETE");
        }
        {
            QFile f(tmp_path);
            if (f.open(QIODevice::ReadWrite))
                f.setFileTime(legacy.lastModified(), QFileDevice::FileModificationTime);
        }
        if (close_store)
            close_store();
        r.store_closed = true;
        // The empty store's side files belong to the file being replaced.
        QFile::remove(plan.target_path + QStringLiteral("-wal"));
        QFile::remove(plan.target_path + QStringLiteral("-shm"));
        if (std::rename(QFile::encodeName(tmp_path).constData(), QFile::encodeName(plan.target_path).constData()) != 0)
            throw std::runtime_error("rename failed");
        r.outcome = LegacyCopyOutcome::copied;
        qCInfo(lcMirelund, "Migrated old DB from %s to %s", qUtf8Printable(plan.legacy_path),
               qUtf8Printable(plan.target_path));
    } catch (const std::exception& e) {
        r.outcome = LegacyCopyOutcome::failed;
        r.error = QString::fromLocal8Bit(e.what());
        qCWarning(lcMirelund, "Old DB migration failed: %s", qUtf8Printable(r.error));
        if (!tmp_path.isEmpty())
            QFile::remove(tmp_path);
    }
    return r;
}

} // namespace mirelund

/*
 * Keeps named secrets in a SecretStore and, only when that store does not answer, in a JSON
 * fallback file of machine-sealed tokens. KeychainStore posts every QtKeychain job to one
 * long-lived worker thread and makes the caller wait on a semaphore with a time limit; a timeout
 * counts as Unavailable. CredentialStore tries the store first and uses the file only after it: a
 * store hit deletes any file copy, and a file copy found while the store answers NotFound is moved
 * into the store. Every fallback-file read-modify-write in the process is serialized by one mutex
 * and written atomically.
 */
#include "platform/credential_store.h"

#include "security/machine_bound_cipher.h"
#include "utils/json.h"
#include "utils/user_only.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QThread>
#include <mutex>

#include <qt6keychain/keychain.h>

namespace mirelund::platform {

Q_LOGGING_CATEGORY(lcCredentials, "Mirelund.platform.credentials")

namespace {

using Status = SecretAnswer::Status;

// Every rewrite of a fallback file in this process goes one at a time.
std::mutex& file_mutex()
{
    // A function-local static is built on first use, so one lock is shared by every
    // CredentialStore, whatever its fallback path.
    static std::mutex m;
    return m;
}

// QtKeychain starts its jobs through one executor object that lives in the thread of the first job,
// so every job runs on this one thread, which lives as long as the process.
class KeychainThread
{
public:
    KeychainThread()
    {
        _thread.setObjectName(QStringLiteral("CredentialStore"));
        // The context must live on the worker thread so that functors invoked on it run in that
        // thread's event loop.
        _context.moveToThread(&_thread);
        _thread.start();
    }
    ~KeychainThread()
    {
        // Runs at process exit: the event loop is stopped and joined before the QThread is
        // destroyed, since Qt treats destroying a running QThread as an error.
        _thread.quit();
        _thread.wait();
    }
    QObject* context() { return &_context; }

private:
    QThread _thread;
    QObject _context;
};

KeychainThread& keychain_thread()
{
    // The thread starts only with the first keychain call, and a static local is initialized once
    // even if several threads race to it.
    static KeychainThread thread;
    return thread;
}

class KeychainStore final : public SecretStore
{
public:
    explicit KeychainStore(std::chrono::milliseconds time_limit) : _time_limit(time_limit) {}

    SecretAnswer read(const QString& service, const QString& name) override
    {
        return _run([service, name] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(name);
            return job;
        });
    }
    SecretAnswer write(const QString& service, const QString& name, const QString& value) override
    {
        return _run([service, name, value] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(name);
            job->setTextData(value);
            return job;
        });
    }
    SecretAnswer remove(const QString& service, const QString& name) override
    {
        SecretAnswer answer = _run([service, name] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(name);
            return job;
        });
        // Turns NotFound into Ok, so a missing entry is no failure, as the SecretStore interface
        // promises.
        if (answer.status == Status::NotFound)
            answer.status = Status::Ok;
        return answer;
    }

private:
    // The caller blocks on a semaphore, never on its own event loop (the GUI thread's, perhaps).
    SecretAnswer _run(std::function<QKeychain::Job*()> make_job)
    {
        struct Call
        {
            QSemaphore done;
            SecretAnswer answer;
        };
        // Shared ownership matters after a timeout: the caller has returned, but the queued lambda
        // and the finished handler still hold `call`, so a late answer writes into live memory.
        auto call = std::make_shared<Call>();
        QMetaObject::invokeMethod(keychain_thread().context(), [call, make_job] {
            QKeychain::Job* job = make_job();
            // QtKeychain must not store plain text itself; the only fallback is this class's
            // sealed file.
            job->setInsecureFallback(false);
            // The job as context object makes the handler run on the keychain thread, and the
            // connection goes away with the job.
            QObject::connect(job, &QKeychain::Job::finished, job, [call, job] {
                SecretAnswer& answer = call->answer;
                switch (job->error()) {
                case QKeychain::NoError:
                    answer.status = Status::Ok;
                    // Only read jobs carry a value; write and delete answers leave it empty.
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
                        answer.value = read->textData();
                    break;
                case QKeychain::EntryNotFound:
                    answer.status = Status::NotFound;
                    break;
                default:
                    answer.status = Status::Unavailable;
                    answer.error = job->errorString();
                    break;
                }
                call->done.release();
            });
            job->start(); // deletes itself once finished
        });
        // With the default limit the caller waits at most 20000 ms; on timeout the job keeps
        // running and its answer is dropped.
        if (!call->done.tryAcquire(1, static_cast<int>(_time_limit.count())))
            return {Status::Unavailable, {}, QStringLiteral("no answer within %1 ms").arg(_time_limit.count())};
        return call->answer;
    }

    std::chrono::milliseconds _time_limit;
};

// A missing file reads as an empty object. An unopenable file or JSON that is not an object
// throws, and every caller catches that.
Json read_file_object(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return Json::object();
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    Json value = parse_json_limited(bytes.constBegin(), bytes.constEnd());
    if (!value.is_object())
        throw std::runtime_error("not a JSON object");
    return value;
}

} // namespace

std::shared_ptr<SecretStore> system_secret_store(std::chrono::milliseconds time_limit)
{
    return std::make_shared<KeychainStore>(time_limit);
}

CredentialStore::CredentialStore(QString service, QString fallback_file, std::shared_ptr<SecretStore> store)
    : _service(std::move(service)), _fallback_file(std::move(fallback_file)), _store(std::move(store))
{
}

std::optional<QString> CredentialStore::read(const QString& name) const
{
    const SecretAnswer answer = _store->read(_service, name);
    if (answer.status == Status::Ok) {
        // Once the store holds the secret, any copy in the file is removed, so the secret lives in
        // one place.
        _file_delete(name);
        return answer.value;
    }
    if (answer.status == Status::Unavailable)
        qCWarning(lcCredentials).noquote()
            << QStringLiteral("Credential store unavailable for read of %1: %2; trying the fallback file")
                   .arg(name, answer.error);
    // Reached on NotFound and on Unavailable alike; the file may hold a secret written while the
    // store was away.
    std::optional<QString> from_file = _file_get(name);
    // A secret the file kept while the store was away moves into the store now that it answers.
    if (from_file && answer.status == Status::NotFound &&
        _store->write(_service, name, *from_file).status == Status::Ok) {
        qCInfo(lcCredentials).noquote()
            << QStringLiteral("Moved %1 from the fallback file into the credential store").arg(name);
        _file_delete(name);
    }
    return from_file;
}

bool CredentialStore::write(const QString& name, const QString& value)
{
    const SecretAnswer answer = _store->write(_service, name, value);
    if (answer.status == Status::Ok) {
        _file_delete(name);
        return true;
    }
    qCWarning(lcCredentials).noquote()
        << QStringLiteral("Credential store unavailable for %1: %2; the secret is kept encrypted in %3 only")
               .arg(name, answer.error, _fallback_file);
    // The result is false only when sealing or writing the file also fails.
    return _file_set(name, value);
}

void CredentialStore::remove(const QString& name)
{
    // A failed store delete is only logged; the file copy is removed in any case.
    const SecretAnswer answer = _store->remove(_service, name);
    if (answer.status != Status::Ok)
        qCWarning(lcCredentials).noquote()
            << QStringLiteral("Credential store could not delete %1: %2").arg(name, answer.error);
    _file_delete(name);
}

std::optional<QString> CredentialStore::_file_get(const QString& name) const
{
    // The lock covers both the read and the decryption, so a concurrent rewrite cannot swap the
    // file midway.
    std::lock_guard guard(file_mutex());
    try {
        const Json object = read_file_object(_fallback_file);
        const auto it = object.find(ustr(name));
        // A non-string or empty entry counts as absent, not as an error.
        if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
            return std::nullopt;
        QString error;
        const auto plain = security::open_on_this_machine(QByteArray::fromStdString(it->get<std::string>()), &error);
        if (!plain) {
            // Only the encrypted form is accepted: a plain value in the file may have been put there by anyone.
            qCWarning(lcCredentials).noquote() << QStringLiteral("Fallback file entry %1 refused: %2").arg(name, error);
            return std::nullopt;
        }
        return QString::fromUtf8(*plain);
    } catch (const std::exception& e) {
        qCWarning(lcCredentials).noquote()
            << QStringLiteral("Fallback file read error: key=%1, error=%2").arg(name, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

bool CredentialStore::_file_set(const QString& name, const QString& value) const
{
    QString error;
    // Sealing happens outside the lock; an empty token is a seal failure, thrown inside the try so
    // it is logged and yields false.
    const QByteArray token = security::seal_for_this_machine(value.toUtf8(), &error);
    std::lock_guard guard(file_mutex());
    try {
        if (token.isEmpty())
            throw std::runtime_error(error.toStdString());
        Json object = Json::object();
        try {
            // Only this inner failure is tolerated; errors later in the write still return false.
            object = read_file_object(_fallback_file);
        } catch (const std::exception& e) {
            // A damaged file is replaced: it held nothing that could still be read.
            qCWarning(lcCredentials).noquote()
                << QStringLiteral("Fallback file unreadable, rewritten: %1").arg(QString::fromUtf8(e.what()));
        }
        // Replaces any earlier token for this name and keeps the other names' entries.
        object[ustr(name)] = token.toStdString();
        // The folder is made owner-only before the file is written into it.
        if (!make_user_only_dir(QFileInfo(_fallback_file).absolutePath()))
            throw std::runtime_error("cannot create the folder");
        const QString failure =
            write_user_only_file_atomically(_fallback_file, QByteArray::fromStdString(object.dump()));
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        qCInfo(lcCredentials).noquote()
            << QStringLiteral("Fallback file SET OK: key=%1, path=%2").arg(name, _fallback_file);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcCredentials).noquote()
            << QStringLiteral("Fallback file SET error: key=%1, error=%2").arg(name, QString::fromUtf8(e.what()));
        return false;
    }
}

void CredentialStore::_file_delete(const QString& name) const
{
    std::lock_guard guard(file_mutex());
    try {
        // Without a file there is nothing to delete, and no empty file is created.
        if (!QFileInfo::exists(_fallback_file))
            return;
        Json object = read_file_object(_fallback_file);
        // Skips the rewrite when the name is absent, so a successful store read does not touch the
        // file.
        if (!object.contains(ustr(name)))
            return;
        object.erase(ustr(name));
        const QString failure =
            write_user_only_file_atomically(_fallback_file, QByteArray::fromStdString(object.dump()));
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
    } catch (const std::exception& e) {
        // Deletion is best-effort: a failure is only logged, and callers get no result.
        qCWarning(lcCredentials).noquote()
            << QStringLiteral("Fallback file DELETE error: key=%1, error=%2").arg(name, QString::fromUtf8(e.what()));
    }
}

} // namespace mirelund::platform

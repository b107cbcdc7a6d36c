#pragma once
// Secrets of the user (OAuth refresh tokens) in the operating system's credential store: the Secret
// Service through QtKeychain on Linux. Only where no store answers does a secret go to a fallback file
// (owner-only, each value a machine-bound token, never plain text), and the log says so. While the store
// works a secret lives there alone: a copy left in the file by an earlier run moves into the store.
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace mirelund::platform {

// One call to the system's secret store.
struct SecretAnswer
{
    enum class Status { Ok, NotFound, Unavailable };
    Status status = Status::Unavailable;
    QString value; // the secret, for a read that found one
    QString error; // why the store did not answer
};

class SecretStore
{
public:
    virtual ~SecretStore() = default;
    virtual SecretAnswer read(const QString& service, const QString& name) = 0;
    virtual SecretAnswer write(const QString& service, const QString& name, const QString& value) = 0;
    // Ok also when there was nothing to delete.
    virtual SecretAnswer remove(const QString& service, const QString& name) = 0;
};

// QtKeychain. Each call blocks its caller (without running the caller's event loop) until the store
// answers or the time limit passes, which counts as no store: a locked keyring waiting for a password
// nobody types must not hang a send.
std::shared_ptr<SecretStore> system_secret_store(std::chrono::milliseconds time_limit = std::chrono::seconds(20));

class CredentialStore
{
public:
    CredentialStore(QString service, QString fallback_file, std::shared_ptr<SecretStore> store = system_secret_store());

    QString service() const { return _service; }
    QString fallback_file() const { return _fallback_file; }

    // The secret, or nothing when neither the store nor the file holds it.
    std::optional<QString> read(const QString& name) const;
    // False only when neither the store nor the file could keep it.
    bool write(const QString& name, const QString& value);
    // From the store and the file; a missing entry is no error.
    void remove(const QString& name);

private:
    std::optional<QString> _file_get(const QString& name) const;
    bool _file_set(const QString& name, const QString& value) const;
    void _file_delete(const QString& name) const;

    QString _service;
    QString _fallback_file;
    std::shared_ptr<SecretStore> _store;
};

} // namespace mirelund::platform

/*
 * An in-memory platform::SecretStore for tests. It keeps secrets in a map keyed "service/name"
 * behind a mutex. When constructed with available = false, every read, write and remove returns
 * Unavailable and does not touch the map.
 */
#pragma once
// The system's secret store for tests: entries in memory, or (available = false) a machine where no
// store answers.
#include "platform/credential_store.h"

#include <map>
#include <mutex>

namespace mirelund::test {

class MemorySecretStore final : public platform::SecretStore
{
public:
    using Answer = platform::SecretAnswer;
    using Status = platform::SecretAnswer::Status;

    explicit MemorySecretStore(bool available = true) : available(available) {}

    Answer read(const QString& service, const QString& name) override
    {
        std::lock_guard lock(_mutex);
        if (!available)
            return absent();
        const auto it = entries.find(service + '/' + name);
        // An unknown key is NotFound rather than Unavailable, so a test can tell an empty store
        // from a missing one.
        return it == entries.end() ? Answer{Status::NotFound, {}, {}} : Answer{Status::Ok, it->second, {}};
    }
    Answer write(const QString& service, const QString& name, const QString& value) override
    {
        std::lock_guard lock(_mutex);
        if (!available)
            return absent();
        entries[service + '/' + name] = value;
        return {Status::Ok, {}, {}};
    }
    Answer remove(const QString& service, const QString& name) override
    {
        std::lock_guard lock(_mutex);
        if (!available)
            return absent();
        // Removing a key that was never written still answers Ok.
        entries.erase(service + '/' + name);
        return {Status::Ok, {}, {}};
    }

    // Public so a test can switch availability or preload and inspect entries without going
    // through the interface.
    bool available;
    std::map<QString, QString> entries; // "service/name" -> secret

private:
    static Answer absent() { return {Status::Unavailable, {}, QStringLiteral("no keyring")}; }
    std::mutex _mutex;
};

} // namespace mirelund::test

#pragma once
#include "utils/json.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace mirelund::platform {
class MachineSources;
}

namespace mirelund::security {

struct HardwareFingerprint
{
    QString composite_hash;            // 64 lower-case hex characters
    QMap<QString, QString> components; // component key -> compute_component_hash of its value

    Json to_json() const;
    // Nothing when the map is not a well-formed fingerprint.
    static std::optional<HardwareFingerprint> from_json(const Json& value);
    bool operator==(const HardwareFingerprint&) const = default;
};

// What HardwareIDv2 reads and where it keeps its memory; an empty member means the real one.
struct HardwareIdEnvironment
{
    std::shared_ptr<const platform::MachineSources> sources; // this machine
    QString store_path;                                      // the program's key-value store
    std::function<double()> now;                             // system clock, seconds since 1970
};

// The machine identity: SHA-256 over five identifiers of this computer, each upper-cased, or
// "UNKNOWN" when it cannot be read.
//
// The identity keys stored secrets and names the station in the shared database, so it must not
// flicker: the first value read of each identifier is remembered in the key-value store
// (HWIDComponents) and stands in whenever a later read fails. An identifier that could not be read
// the first time stays "UNKNOWN"; only a readable identifier that changes to another real value
// (replaced hardware) changes the identity.
class HardwareIDv2
{
public:
    HardwareIDv2() = delete;

    static constexpr int CACHE_DURATION_HOURS = 24;
    static const QString UNKNOWN;
    // In the order they are read.
    static const QStringList COMPONENT_KEYS;

    // Single reads, "UNKNOWN" on failure (logged).
    static QString get_machine_guid();
    static QString get_bios_serial();
    static QString get_motherboard_serial();
    static QString get_cpu_id();
    static QString get_primary_hdd_serial();

    // The five components as the identity uses them (remembered values filling failed reads).
    static QMap<QString, QString> get_components();
    static QString compute_component_hash(const QString& value);
    static HardwareFingerprint get_fingerprint();
    // The cached fingerprint while at most 24 hours old, else a fresh one, which is cached.
    static HardwareFingerprint get_fingerprint_cached();
    static QString format_for_display(const QString& composite_hash);

    static void set_environment(HardwareIdEnvironment environment);
    static HardwareIdEnvironment environment();

private:
    static QStringList _read_disks(const HardwareIdEnvironment& env);
};

// composite_hash of a fresh fingerprint.
QString get_hardware_id();

} // namespace mirelund::security

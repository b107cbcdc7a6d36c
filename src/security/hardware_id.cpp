/*
 * Works out a stable identity for this computer from five hardware identifiers. environment()
 * supplies the sources, the store path and the clock, which callers can swap through
 * set_environment. The single readers normalise each value, get_components reconciles the fresh
 * reads with the values remembered in the key-value store, get_fingerprint hashes the result, and
 * get_fingerprint_cached keeps that fingerprint in the same store for CACHE_DURATION_HOURS. Two
 * process-wide mutexes guard the environment slot and the remembered components.
 */
#include "security/hardware_id.h"

#include "platform/key_value_store.h"
#include "platform/machine_sources.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>

#include <mutex>

namespace mirelund::security {

Q_LOGGING_CATEGORY(lcHardwareId, "Mirelund.hardware_id")

namespace {

// Names of the two values kept in the key-value store: the cached fingerprint with its time stamp,
// and the remembered component values as a JSON object.
const QString CACHE_VALUE = QStringLiteral("HWIDCache");
const QString MEMORY_VALUE = QStringLiteral("HWIDComponents");

// Guards env_slot. environment() copies the slot under this lock, so the slow hardware reads run
// without it held.
std::mutex& env_mutex()
{
    static std::mutex m;
    return m;
}

// Serialises the read-modify-write of the remembered components within this process.
std::mutex& memory_mutex()
{
    static std::mutex m;
    return m;
}

HardwareIdEnvironment& env_slot()
{
    static HardwareIdEnvironment env;
    return env;
}

// Lower-case hex SHA-256 of the UTF-8 text, always 64 characters.
QString sha256_hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Trims and upper-cases, so " abc-1 " becomes "ABC-1". A blank or empty read counts as UNKNOWN.
QString normalised(const QString& raw)
{
    const QString v = raw.trimmed();
    return v.isEmpty() ? HardwareIDv2::UNKNOWN : v.toUpper();
}

// A failed source read is logged with what was being read and the source's error text, and yields
// UNKNOWN instead of a value.
QString component(const platform::SourceRead& read, const char* what)
{
    if (!read.ok()) {
        qCWarning(lcHardwareId).noquote() << QStringLiteral("Failed to get %1: %2").arg(what, read.error);
        return HardwareIDv2::UNKNOWN;
    }
    return normalised(read.value);
}

// Null when the value is absent, empty or not valid JSON. Parsing runs with exceptions off, so bad
// text shows up as a discarded value rather than a throw.
Json read_json_value(const platform::KeyValueStore& store, const QString& name)
{
    const QByteArray text = store.value(name).toString().toUtf8();
    if (text.isEmpty())
        return nullptr;
    Json v = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    return v.is_discarded() ? Json(nullptr) : v;
}

// Upper-case hex is refused, so a hash must match the lower-case form that sha256_hex writes.
bool is_lower_hex(const QString& s, int length)
{
    if (s.size() != length)
        return false;
    for (QChar c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

const QString HardwareIDv2::UNKNOWN = QStringLiteral("UNKNOWN");
const QStringList HardwareIDv2::COMPONENT_KEYS = {"machine_guid", "bios_serial", "motherboard_serial", "cpu_id",
                                                  "hdd_serial"};

// Components are written only for the COMPONENT_KEYS and in that order; any other key in the map
// is left out.
Json HardwareFingerprint::to_json() const
{
    Json parts = Json::object();
    for (const QString& key : HardwareIDv2::COMPONENT_KEYS)
        if (components.contains(key))
            parts[ustr(key)] = ustr(components.value(key));
    return Json{{"composite_hash", ustr(composite_hash)}, {"components", parts}};
}

// Rejects anything that is not an object with a 64-character lower-case hex composite_hash. Also
// rejects a components member that is not an object of strings. A missing components member gives
// an empty map.
std::optional<HardwareFingerprint> HardwareFingerprint::from_json(const Json& value)
{
    if (!value.is_object() || !value.contains("composite_hash") || !value["composite_hash"].is_string())
        return std::nullopt;
    HardwareFingerprint fp;
    fp.composite_hash = qstr(value["composite_hash"].get<std::string>());
    if (!is_lower_hex(fp.composite_hash, 64))
        return std::nullopt;
    const Json parts = value.value("components", Json::object());
    if (!parts.is_object())
        return std::nullopt;
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        if (!it.value().is_string())
            return std::nullopt;
        fp.components.insert(qstr(it.key()), qstr(it.value().get<std::string>()));
    }
    return fp;
}

void HardwareIDv2::set_environment(HardwareIdEnvironment environment)
{
    std::lock_guard<std::mutex> guard(env_mutex());
    env_slot() = std::move(environment);
}

// Works on a copy, so a concurrent set_environment cannot change the sources mid-read. Empty
// members are filled only in the copy, and the slot itself stays empty.
HardwareIdEnvironment HardwareIDv2::environment()
{
    HardwareIdEnvironment env;
    {
        std::lock_guard<std::mutex> guard(env_mutex());
        env = env_slot();
    }
    if (!env.sources)
        env.sources = std::make_shared<platform::LinuxMachineSources>();
    // Seconds since 1970 with the milliseconds kept as a fraction; for example, 1500 ms gives 1.5.
    if (!env.now)
        env.now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
    return env;
}

QString HardwareIDv2::get_machine_guid()
{
    return component(environment().sources->machine_id(), "Machine GUID");
}

QString HardwareIDv2::get_bios_serial()
{
    return component(environment().sources->system_serial(), "BIOS serial");
}

QString HardwareIDv2::get_motherboard_serial()
{
    return component(environment().sources->board_serial(), "motherboard serial");
}

QString HardwareIDv2::get_cpu_id()
{
    return component(environment().sources->cpu_id(), "CPU ID");
}

// Returns the disk serials from the source, normalised, with unreadable ones dropped. The source's
// order is kept, and its first entry counts as the primary disk. The warning is logged only when
// no serial survived and the source reported an error.
QStringList HardwareIDv2::_read_disks(const HardwareIdEnvironment& env)
{
    QString error;
    QStringList serials;
    for (const QString& s : env.sources->disk_serials(&error))
        serials << normalised(s);
    serials.removeAll(UNKNOWN);
    if (serials.isEmpty() && !error.isEmpty())
        qCWarning(lcHardwareId).noquote() << "Failed to get HDD serial: " + error;
    return serials;
}

QString HardwareIDv2::get_primary_hdd_serial()
{
    const QStringList disks = _read_disks(environment());
    return disks.isEmpty() ? UNKNOWN : disks.first();
}

// All five reads happen before the memory lock is taken. The disk list is read once here so the
// hdd rule below can check the remembered serial against every disk present, not only the first.
QMap<QString, QString> HardwareIDv2::get_components()
{
    const HardwareIdEnvironment env = environment();
    const QStringList disks = _read_disks(env);
    const QMap<QString, QString> read = {
        {"machine_guid", get_machine_guid()},
        {"bios_serial", get_bios_serial()},
        {"motherboard_serial", get_motherboard_serial()},
        {"cpu_id", get_cpu_id()},
        {"hdd_serial", disks.isEmpty() ? UNKNOWN : disks.first()},
    };

    // Holds the lock across the read, merge and write of the remembered components, so two callers
    // in this process cannot overwrite each other's update.
    std::lock_guard<std::mutex> guard(memory_mutex());
    platform::KeyValueStore store(env.store_path);
    Json memory = read_json_value(store, MEMORY_VALUE);
    if (!memory.is_object())
        memory = Json::object();
    bool changed = false;
    QMap<QString, QString> result;
    for (const QString& key : COMPONENT_KEYS) {
        const QString current = read.value(key);
        const Json& kept = memory[ustr(key)];
        // When nothing usable is remembered yet, today's read becomes the memory, even when it is
        // UNKNOWN. That is why an identifier unreadable the first time stays UNKNOWN: later reads
        // meet remembered == UNKNOWN and keep it.
        if (!kept.is_string() || kept.get<std::string>().empty()) {
            memory[ustr(key)] = ustr(current);
            changed = true;
            result.insert(key, current);
            continue;
        }
        // Example: remembered hdd_serial "D2", disks now ["D1", "D2"], current "D1". D2 is still
        // present, so the identity keeps D2.
        const QString remembered = qstr(kept.get<std::string>());
        // A failed read, a source that only became readable later, or the remembered disk still being
        // present (order of disks may shift) all keep the remembered value.
        if (current == UNKNOWN || remembered == UNKNOWN || current == remembered ||
            (key == QLatin1String("hdd_serial") && disks.contains(remembered))) {
            result.insert(key, remembered);
            continue;
        }
        // Here both values are real and differ, for example remembered "A" and current "B". The
        // component counts as replaced hardware, so the memory and the result switch to B and the
        // composite hash changes.
        qCInfo(lcHardwareId).noquote() << "Machine identity component changed:" << key;
        memory[ustr(key)] = ustr(current);
        changed = true;
        result.insert(key, current);
    }
    // The store is written only when some component was first seen or replaced, so an unchanged
    // machine causes no write.
    if (changed)
        store.set_value(MEMORY_VALUE, qstr(memory.dump()));
    return result;
}

// First 16 hex characters (64 bits) of the value's SHA-256.
QString HardwareIDv2::compute_component_hash(const QString& value)
{
    return sha256_hex(value).left(16);
}

HardwareFingerprint HardwareIDv2::get_fingerprint()
{
    const QMap<QString, QString> parts = get_components();
    QStringList pairs;
    HardwareFingerprint fp;
    // QMap iterates in ascending key order, the order the composite text needs.
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) {
        pairs << it.key() + ':' + it.value();
        fp.components.insert(it.key(), compute_component_hash(it.value()));
    }
    // The hashed text is the five key:value pairs joined by '|' in the order bios_serial, cpu_id,
    // hdd_serial, machine_guid, motherboard_serial, e.g. "bios_serial:X|cpu_id:Y|...". The
    // per-component hashes go only into components.
    fp.composite_hash = sha256_hex(pairs.join('|'));
    return fp;
}

// Falls back to a fresh fingerprint when the cache is missing, unparsable, rejected by from_json
// or older than the limit. It then overwrites the cache with the fresh fingerprint and the current
// time.
HardwareFingerprint HardwareIDv2::get_fingerprint_cached()
{
    const HardwareIdEnvironment env = environment();
    platform::KeyValueStore store(env.store_path);
    const double now = env.now();
    const Json cache = read_json_value(store, CACHE_VALUE);
    if (cache.is_object() && cache.contains("fingerprint")) {
        const auto fp = HardwareFingerprint::from_json(cache["fingerprint"]);
        const Json ts = cache.value("timestamp", Json(0));
        // A missing or non-numeric time stamp counts as 0, which makes the entry stale once now
        // passes 86400 seconds.
        const double written = ts.is_number() ? ts.get<double>() : 0.0;
        // 24 hours is 86400 seconds; an entry exactly that old is still used.
        if (fp && now - written <= CACHE_DURATION_HOURS * 3600.0)
            return *fp;
    }
    const HardwareFingerprint fresh = get_fingerprint();
    store.set_value(CACHE_VALUE, qstr(Json{{"fingerprint", fresh.to_json()}, {"timestamp", now}}.dump()));
    return fresh;
}

// First 8 characters, upper-cased; a shorter hash is returned whole.
QString HardwareIDv2::format_for_display(const QString& composite_hash)
{
    return composite_hash.left(8).toUpper();
}

// Bypasses the cache: each call reads the hardware and may update the remembered components.
QString get_hardware_id()
{
    return HardwareIDv2::get_fingerprint().composite_hash;
}

} // namespace mirelund::security

/*
 * Reads and writes the sync bookmarks per tax ID and subject type in the settings, and computes
 * where a run's listing may move them. As newest_sync_time and migrate_sync_dates read them,
 * current bookmarks sit under ksef_sync_dates in an object keyed by tax ID and then by subject
 * type. The older layout uses flat ksef_last_sync keys, which migrate_sync_dates folds into the
 * current one. The getter and the setter pick a layout by whether both a tax ID and a subject type
 * are given. SyncBookmarkTracker touches no settings; it only folds the listing's events into a
 * bookmark that the caller saves.
 */
#include "ksef/sync_bookmarks.h"

#include "ksef/ksef_time.h"
#include "utils/config_manager.h"

#include <QLoggingCategory>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcSyncDate, "Mirelund.ksef.downloader")

QString mask(const QString& nip)
{
    // Logs show only the first three characters of a tax ID, followed by "***".
    return nip.left(3) + QStringLiteral("***");
}

std::string legacy_key(const QString& subject_type)
{
    return setting_key::ksef_last_sync_prefix + ustr(subject_type);
}

bool non_empty_text(const Json& value)
{
    return value.is_string() && !value.get<std::string>().empty();
}

std::optional<QDateTime> readable(const Json& value)
{
    // A value that is not text, or is empty, gives nothing without any parse being tried.
    return non_empty_text(value) ? read_ksef_time(json_text(value)) : std::nullopt;
}

} // namespace

std::optional<QString> get_run_nip(const ConfigManager& config)
{
    const Json nip = config.get(setting_key::ksef_active_nip);
    return non_empty_text(nip) ? std::optional<QString>(json_text(nip)) : std::nullopt;
}

QStringList get_subject_types(const ConfigManager& config)
{
    const QStringList fallback{QStringLiteral("Subject1"), QStringLiteral("Subject2")};
    const Json configured = config.get(setting_key::ksef_subject_types);
    if (!configured.is_array() || configured.empty())
        return fallback;
    QStringList types;
    // Entries that are not text, or not a valid type, are dropped, and duplicates are kept.
    // ["Subject3", "X"] gives ["Subject3"], while ["X"] falls back to the default pair.
    for (const Json& entry : configured)
        if (entry.is_string() && VALID_SUBJECT_TYPES().contains(json_text(entry)))
            types << json_text(entry);
    return types.isEmpty() ? fallback : types;
}

std::optional<QDateTime> get_last_sync_date(const ConfigManager& config, const std::optional<QString>& nip,
                                            const std::optional<QString>& subject_type)
{
    if (nip && subject_type) {
        const QString text = config.get_nip_sync_date(*nip, *subject_type);
        const auto when = text.isEmpty() ? std::nullopt : read_ksef_time(text);
        qCDebug(lcSyncDate).noquote() << "[SYNC_DATE]" << mask(*nip) << *subject_type << "->"
                                      << (when ? ksef_time_text(*when) : QStringLiteral("none"));
        return when;
    }
    // A tax ID given without a subject type also lands here, on the plain "ksef_last_sync" key.
    const std::string key = subject_type ? legacy_key(*subject_type) : std::string(setting_key::ksef_last_sync);
    const auto when = readable(config.get(key));
    qCDebug(lcSyncDate).noquote() << "[SYNC_DATE]" << qstr(key) << "->"
                                  << (when ? ksef_time_text(*when) : QStringLiteral("none"));
    return when;
}

void save_last_sync_date(ConfigManager& config, const std::optional<QString>& nip, const QDateTime& when,
                         const std::optional<QString>& subject_type)
{
    const QString text = ksef_time_text(when);
    // The routing matches get_last_sync_date's, so a saved bookmark is read back from the same
    // place.
    if (nip && subject_type)
        config.set_nip_sync_date(*nip, *subject_type, text);
    else
        config.set(subject_type ? legacy_key(*subject_type) : std::string(setting_key::ksef_last_sync), text);
    qCInfo(lcSyncDate).noquote() << "[SYNC_DATE] saved" << (nip ? mask(*nip) : QStringLiteral("(no NIP)"))
                                 << subject_type.value_or(QStringLiteral("-")) << text;
}

std::optional<QDateTime> newest_sync_time(const ConfigManager& config)
{
    std::optional<QDateTime> newest;
    const auto consider = [&newest](const Json& value) {
        const auto when = readable(value);
        if (when && (!newest || *when > *newest))
            newest = when;
    };
    // Only the active tax ID's own object is consulted, and every readable subject value in it
    // competes for the newest.
    if (const auto nip = get_run_nip(config)) {
        const Json dates = config.get(setting_key::ksef_sync_dates);
        if (dates.is_object()) {
            const auto own = dates.find(ustr(*nip));
            if (own != dates.end() && own->is_object())
                for (const Json& value : *own)
                    consider(value);
        }
    }
    // The older keys are consulted only when the tax ID gave no readable time, so they never
    // override a current bookmark.
    if (newest)
        return newest;
    for (const QString& subject : VALID_SUBJECT_TYPES())
        consider(config.get(legacy_key(subject)));
    consider(config.get(setting_key::ksef_last_sync));
    return newest;
}

QString sync_time_display(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

void migrate_sync_dates(ConfigManager& config)
{
    config.update([](Json& c) {
        // Once the flag is set, the lambda returns false without touching the settings, so the
        // moves below happen at most once.
        if (const auto done = c.find(setting_key::ksef_sync_dates_migrated); done != c.end() && *done == true)
            return false;
        const std::string key_s1 = legacy_key(QStringLiteral("Subject1"));
        // This copy runs before the loop below, so a lone "ksef_last_sync" value reaches the tax
        // ID as its Subject1 bookmark.
        if (non_empty_text(c.value(setting_key::ksef_last_sync, Json())) && !non_empty_text(c.value(key_s1, Json()))) {
            c[key_s1] = c[setting_key::ksef_last_sync];
            qCInfo(lcSyncDate).noquote() << "Migrated ksef_last_sync ->" << qstr(key_s1);
        }
        const Json owner = c.value(setting_key::ksef_nip, Json());
        if (non_empty_text(owner)) {
            Json& dates = c[setting_key::ksef_sync_dates];
            if (!dates.is_object())
                dates = Json::object();
            Json& own = dates[owner.get<std::string>()];
            if (!own.is_object())
                own = Json::object();
            for (const QString& subject : VALID_SUBJECT_TYPES()) {
                const Json legacy = c.value(legacy_key(subject), Json());
                if (readable(legacy) && !readable(own.value(ustr(subject), Json())))
                    own[ustr(subject)] = legacy;
            }
            // An object left empty, because no older key was readable, is removed rather than kept
            // as an empty entry.
            if (own.empty())
                dates.erase(owner.get<std::string>());
            qCInfo(lcSyncDate).noquote() << "[SYNC_DATE] one-NIP bookmarks moved to" << mask(json_text(owner));
        }
        // The flag is set even without an owning tax ID, and the flat keys stay in place for runs
        // without one.
        c[setting_key::ksef_sync_dates_migrated] = true;
        return true;
    });
}

SyncBookmarkTracker::SyncBookmarkTracker(QDateTime listing_start) : _start(std::move(listing_start)) {}

void SyncBookmarkTracker::listed(const std::optional<QDateTime>& storage_date, bool stored)
{
    if (stored) {
        if (storage_date && (!_last_stored || *storage_date > *_last_stored))
            _last_stored = storage_date;
        return;
    }
    // An unprocessed invoice without a date holds the bookmark at the last one stored before it.
    const QDateTime at = storage_date ? *storage_date : _last_stored.value_or(_start);
    if (!_first_unprocessed || at < *_first_unprocessed)
        _first_unprocessed = at;
}

void SyncBookmarkTracker::high_water_mark(const QDateTime& hwm)
{
    if (!_hwm || hwm > *_hwm)
        _hwm = hwm;
}

QDateTime SyncBookmarkTracker::bookmark() const
{
    // Example: start 08:00, last stored at 12:00, listing incomplete, so the bookmark is 11:50. An
    // unprocessed invoice at 11:00 pulls it back to 11:00. A last stored time of 08:05 would give
    // 07:55, which is raised to the start, 08:00.
    QDateTime candidate = _start;
    // The high-water mark applies only when the listing reached its end; otherwise the margin rule
    // below is used.
    if (_complete && _hwm)
        candidate = *_hwm;
    else if (_last_stored)
        candidate = _last_stored->addSecs(-std::chrono::duration_cast<std::chrono::seconds>(MARGIN).count());
    if (_first_unprocessed && *_first_unprocessed < candidate)
        candidate = *_first_unprocessed;
    return candidate < _start ? _start : candidate;
}

} // namespace mirelund

#pragma once
// How far each tax ID and subject type has been synchronised with KSeF, kept in the settings store, and
// the rules by which a download moves that bookmark. Every read-modify-write of the settings runs under
// the store's lock and ends in its atomic save, so the download worker and the GUI thread never lose
// each other's keys.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace mirelund {

class ConfigManager;

inline const QStringList& VALID_SUBJECT_TYPES()
{
    static const QStringList types{QStringLiteral("Subject1"), QStringLiteral("Subject2"), QStringLiteral("Subject3")};
    return types;
}

// The tax ID a run works for: the active tax ID when it is a non-empty text, else nothing.
std::optional<QString> get_run_nip(const ConfigManager& config);

// The subject types to synchronise, in the settings' order; only valid ones; ["Subject1", "Subject2"]
// when the setting is no non-empty list or holds no valid type.
QStringList get_subject_types(const ConfigManager& config);

// The bookmark of a run. With a tax ID and a subject type only that tax ID's own bookmark counts (the
// one-tax-ID layout's keys went to their own tax ID in migrate_sync_dates, never to another). Without a
// tax ID: "ksef_last_sync_{subject type}", or "ksef_last_sync" without a subject type. An empty or
// unreadable text is passed over.
std::optional<QDateTime> get_last_sync_date(const ConfigManager& config, const std::optional<QString>& nip,
                                            const std::optional<QString>& subject_type);

// Stores the bookmark (ISO 8601 with its offset) where get_last_sync_date reads it.
void save_last_sync_date(ConfigManager& config, const std::optional<QString>& nip, const QDateTime& when,
                         const std::optional<QString>& subject_type);

// The newest time the program synchronised, for the "last synchronisation" displays: the active tax ID's
// bookmarks of every subject type; when it has none (or no tax ID is active), the one-tax-ID layout's
// "ksef_last_sync_{subject type}" keys and "ksef_last_sync". Unreadable values are passed over. A time
// written without an offset (older versions) counts as UTC, the zone the program has always written, so
// it compares rightly with times that carry one.
std::optional<QDateTime> newest_sync_time(const ConfigManager& config);

// A sync time for the user: local time, "dd.MM.yyyy HH:mm".
QString sync_time_display(const QDateTime& time);

// Moves the bookmarks of the older layouts, once, to the tax ID they were written for (`ksef_nip`, the
// single tax ID of those layouts): "ksef_last_sync" fills "ksef_last_sync_Subject1" when that is empty,
// then each readable "ksef_last_sync_{subject type}" becomes that tax ID's bookmark unless it has one of
// its own. Other tax IDs never start from them. Without a tax ID the keys stay for runs without one.
void migrate_sync_dates(ConfigManager& config);

// Where a run's listing may move the bookmark of one subject type. Fed, in listing order, with every
// invoice KSeF listed (its storage date and whether it is now stored) and every high-water mark KSeF
// named, it answers the next bookmark:
// - never past the first invoice that was listed but not stored (failed, rate-limited, dropped with
//   the rest of its page), so that the next run fetches it;
// - else KSeF's permanent-storage high-water mark, below which KSeF's data is complete, when the listing
//   reached its end;
// - else the last stored invoice's date less a margin (KSeF may still be storing invoices of that span);
// - never from this computer's clock, and never before the start of the listing.
// A listing that stopped before its end (truncated without a continuation date, cancelled, failed)
// must be marked incomplete: invoices after the last one seen may exist, so no high-water mark applies.
class SyncBookmarkTracker
{
public:
    static constexpr std::chrono::minutes MARGIN{10};

    explicit SyncBookmarkTracker(QDateTime listing_start);

    void listed(const std::optional<QDateTime>& storage_date, bool stored);
    void high_water_mark(const QDateTime& hwm);
    void incomplete() { _complete = false; }

    bool complete() const { return _complete; }
    QDateTime bookmark() const;

private:
    QDateTime _start;
    std::optional<QDateTime> _first_unprocessed;
    std::optional<QDateTime> _last_stored;
    std::optional<QDateTime> _hwm;
    bool _complete = true;
};

} // namespace mirelund

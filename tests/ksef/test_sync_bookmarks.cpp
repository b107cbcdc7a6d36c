/*
 * Covers how sync bookmarks are stored per tax ID and subject type. It checks the reading and
 * writing of KSeF time text, the subject types setting, one-time migration from the older
 * single-tax-ID keys and the lookup of the newest stored sync time. It also covers local display,
 * the SyncBookmarkTracker rules that choose the next bookmark after a listing, and concurrent
 * saves. Each ConfigManager test runs in its own TempAppEnv, and file_of reads the saved JSON
 * straight from disk, so the checks see what a new run would load. TZ is fixed in initTestCase so
 * that local-time results are predictable.
 */
#include "common/test_env.h"
#include "ksef/ksef_time.h"
#include "ksef/sync_bookmarks.h"
#include "utils/config_manager.h"

#include <QtTest>

#include <thread>

using namespace mirelund;

namespace {

const QString A = QStringLiteral("5260250274");
const QString B = QStringLiteral("7010002137");

// Dereferences the parse result unchecked, so it is only given valid literals.
QDateTime at(const char* text)
{
    return *read_ksef_time(QString::fromLatin1(text));
}

std::optional<QDateTime> opt(const char* text)
{
    return at(text);
}

// An empty optional used with lookups that must find nothing.
const std::optional<QDateTime> NONE;

// Reads the settings file directly, bypassing ConfigManager, to see what was actually written.
Json file_of(const ConfigManager& c)
{
    QFile f(c.config_file);
    f.open(QIODevice::ReadOnly);
    return Json::parse(f.readAll().toStdString());
}

} // namespace

class TestSyncBookmarks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Local times are shown for a computer one or two hours ahead of UTC (winter, summer).
    void initTestCase() { qputenv("TZ", "Europe/Warsaw"); }

    void ksef_times_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written"); // empty: unreadable
        // The fraction is written with six digits and the given offset is kept.
        QTest::newRow("offset kept") << "2025-08-28T11:23:55.388+02:00"
                                     << "2025-08-28T11:23:55.388000+02:00";
        QTest::newRow("Z as +00:00") << "2025-08-28T09:23:55Z"
                                     << "2025-08-28T09:23:55+00:00";
        QTest::newRow("no offset is UTC") << "2025-08-28T09:23:55"
                                          << "2025-08-28T09:23:55+00:00";
        // The fraction keeps millisecond precision and is cut, not rounded: .2669999 becomes
        // .266000, not .267000.
        QTest::newRow("microseconds cut, not rounded up") << "2025-09-11T12:00:40.2669999+00:00"
                                                          << "2025-09-11T12:00:40.266000+00:00";
        QTest::newRow("negative offset") << "2025-01-01T00:00:00-05:30"
                                         << "2025-01-01T00:00:00-05:30";
        // A date without a time, like any other text that is not a full timestamp, gives no value.
        QTest::newRow("date only") << "2025-08-28"
                                   << "";
        QTest::newRow("garbage") << "wczoraj"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void ksef_times()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        const auto when = read_ksef_time(text);
        QCOMPARE(when.has_value(), !written.isEmpty());
        if (when)
            QCOMPARE(ksef_time_text(*when), written);
    }

    void subject_types_data()
    {
        QTest::addColumn<QString>("setting"); // JSON; empty: key absent from the file
        QTest::addColumn<QStringList>("types");
        // With the key absent the store's default applies; an empty list or one without a valid
        // name falls back to Subject1 and Subject2 instead.
        QTest::newRow("store default") << "" << QStringList{"Subject2", "Subject3"};
        QTest::newRow("invalid names dropped") << R"(["Subject3", "Subject9"])" << QStringList{"Subject3"};
        QTest::newRow("empty list") << "[]" << QStringList{"Subject1", "Subject2"};
        QTest::newRow("none valid") << R"(["x", 5])" << QStringList{"Subject1", "Subject2"};
        QTest::newRow("order kept") << R"(["Subject3", "Subject1"])" << QStringList{"Subject3", "Subject1"};
    }
    void subject_types()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, types);
        test::TempAppEnv env;
        ConfigManager c;
        if (!setting.isEmpty())
            c.set(setting_key::ksef_subject_types, Json::parse(setting.toStdString()));
        QCOMPARE(get_subject_types(c), types);
    }

    // The bookmarks of the one-tax-ID layout go to that tax ID once; another tax ID, added or made active
    // later, never starts from them.
    void legacy_bookmarks_migrate_once_to_their_own_nip()
    {
        test::TempAppEnv env;
        ConfigManager c;
        c.set(setting_key::ksef_nip, A);
        // Legacy keys are ksef_last_sync and one key per subject type; the Subject3 value is
        // unreadable, so nothing is migrated for it.
        c.set(setting_key::ksef_last_sync, "2024-05-01T10:00:00+00:00");
        c.set("ksef_last_sync_Subject2", "2024-06-01T10:00:00+02:00");
        c.set("ksef_last_sync_Subject3", "not a time");
        c.set_nip_sync_date(A, "Subject2", "2024-07-01T00:00:00+00:00"); // its own bookmark stays

        migrate_sync_dates(c);
        // The plain ksef_last_sync value is copied to the Subject1 legacy key and becomes A's
        // Subject1 bookmark.
        QCOMPARE(c.get_string("ksef_last_sync_Subject1"), QStringLiteral("2024-05-01T10:00:00+00:00"));
        QCOMPARE(get_last_sync_date(c, A, QStringLiteral("Subject1")), opt("2024-05-01T10:00:00Z"));
        // A's own Subject2 bookmark wins over the legacy Subject2 key.
        QCOMPARE(get_last_sync_date(c, A, QStringLiteral("Subject2")), opt("2024-07-01T00:00:00Z"));
        QCOMPARE(get_last_sync_date(c, A, QStringLiteral("Subject3")), NONE);
        QCOMPARE(get_last_sync_date(c, B, QStringLiteral("Subject1")), NONE);

        c.set_active_nip(B); // ksef_nip follows the active tax ID
        // Migrating again after switching to B copies nothing to B and writes no entry for it.
        migrate_sync_dates(c);
        QCOMPARE(get_last_sync_date(c, B, QStringLiteral("Subject1")), NONE);
        QCOMPARE(file_of(c)[setting_key::ksef_sync_dates].contains(ustr(B)), false);
        // A run without a tax ID still reads the layout's own keys.
        QCOMPARE(get_last_sync_date(c, std::nullopt, QStringLiteral("Subject2")), opt("2024-06-01T08:00:00Z"));
    }

    void bookmarks_round_trip_per_nip_and_subject()
    {
        test::TempAppEnv env;
        ConfigManager c;
        const QDateTime when = at("2025-03-04T05:06:07.123+01:00");
        // With a tax ID the time goes into ksef_sync_dates under that ID; without one it goes to
        // the subject type's legacy key, or to ksef_last_sync when no subject type is given
        // either.
        save_last_sync_date(c, A, when, QStringLiteral("Subject2"));
        save_last_sync_date(c, std::nullopt, at("2025-01-01T00:00:00Z"), QStringLiteral("Subject3"));
        save_last_sync_date(c, std::nullopt, at("2025-02-01T00:00:00Z"), std::nullopt);

        // A second manager reads the file anew, so these checks prove the values were saved.
        ConfigManager again;
        QCOMPARE(again.get_nip_sync_date(A, "Subject2"), QStringLiteral("2025-03-04T05:06:07.123000+01:00"));
        QCOMPARE(get_last_sync_date(again, A, QStringLiteral("Subject2")), when);
        // The Subject3 time saved without a tax ID does not turn into A's bookmark.
        QCOMPARE(get_last_sync_date(again, A, QStringLiteral("Subject3")), NONE);
        QCOMPARE(again.get_string("ksef_last_sync_Subject3"), QStringLiteral("2025-01-01T00:00:00+00:00"));
        QCOMPARE(get_last_sync_date(again, std::nullopt, std::nullopt), opt("2025-02-01T00:00:00Z"));
        // There is no run tax ID until one is made active.
        QVERIFY(!get_run_nip(again));
        again.set_active_nip(A);
        QCOMPARE(get_run_nip(again), std::optional<QString>(A));
    }

    // The newest-sync lookup behind "Ostatnia synchronizacja" and "Ostatnia sync:". Each row applies a JSON
    // map of settings and names the time found (empty: none).
    void newest_sync_time_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("newest");
        QTest::newRow("nothing stored") << "{}"
                                        << "";
        // Subject3's 10:00+02:00 is 08:00 UTC on 3 May, later than the 1 May and 2 May values, so
        // it wins.
        QTest::newRow("active tax ID: newest of all subject types")
            << R"({"ksef_active_nip": "5260250274", "ksef_sync_dates": {"5260250274":
                  {"Subject1": "2025-05-01T10:00:00+00:00", "Subject3": "2025-05-03T10:00:00+02:00",
                   "Subject2": "2025-05-02T10:00:00+00:00"}}})"
            << "2025-05-03T08:00:00Z";
        QTest::newRow("another tax ID's bookmarks do not count")
            << R"({"ksef_active_nip": "5260250274", "ksef_sync_dates": {
                  "5260250274": {"Subject2": "2025-05-01T10:00:00+00:00"},
                  "7010002137": {"Subject2": "2025-09-01T10:00:00+00:00"}}})"
            << "2025-05-01T10:00:00Z";
        QTest::newRow("the active tax ID's own time wins over newer legacy keys")
            << R"({"ksef_active_nip": "5260250274", "ksef_last_sync": "2026-01-01T00:00:00+00:00",
                  "ksef_sync_dates": {"5260250274": {"Subject2": "2025-05-01T10:00:00+00:00"}}})"
            << "2025-05-01T10:00:00Z";
        // Every own value is unreadable, so the legacy keys are used and the newest of 1 Jan, 1
        // Feb and 1 Mar is taken: 1 Mar.
        QTest::newRow("unreadable own values: legacy keys, newest of them")
            << R"({"ksef_active_nip": "5260250274", "ksef_sync_dates": {"5260250274":
                  {"Subject2": "wczoraj", "Subject3": "", "Subject1": 17}},
                  "ksef_last_sync_Subject1": "2025-02-01T00:00:00+00:00",
                  "ksef_last_sync_Subject3": "2025-03-01T00:00:00+00:00",
                  "ksef_last_sync": "2025-01-01T00:00:00+00:00"})"
            << "2025-03-01T00:00:00Z";
        // Without an active tax ID only ksef_last_sync counts; 18:00+01:00 is 17:00 UTC.
        QTest::newRow("no active tax ID: the oldest layout's key alone")
            << R"({"ksef_sync_dates": {"5260250274": {"Subject2": "2025-05-01T10:00:00+00:00"}},
                  "ksef_last_sync": "2024-12-24T18:00:00+01:00"})"
            << "2024-12-24T17:00:00Z";
        // The numeric active tax ID is ignored along with the per-ID map, so the legacy Subject2
        // key supplies the time.
        QTest::newRow("active tax ID that is no text counts as none")
            << R"({"ksef_active_nip": 5260250274, "ksef_last_sync_Subject2": "2025-04-04T04:04:04+00:00",
                  "ksef_sync_dates": {"5260250274": {"Subject2": "2025-05-01T10:00:00+00:00"}}})"
            << "2025-04-04T04:04:04Z";
        // A tax-ID entry holding text instead of a map of subject types is skipped in favour of
        // the legacy key.
        QTest::newRow("tax ID entry that is no map")
            << R"({"ksef_active_nip": "5260250274", "ksef_sync_dates": {"5260250274": "2025-05-01T10:00:00Z"},
                  "ksef_last_sync_Subject2": "2025-04-04T04:04:04+00:00"})"
            << "2025-04-04T04:04:04Z";
        // A list where time text is expected is skipped, and the readable legacy key is used.
        QTest::newRow("legacy value of the wrong type skipped")
            << R"({"ksef_last_sync": ["2025-01-01"], "ksef_last_sync_Subject2": "2025-04-04T04:04:04+00:00"})"
            << "2025-04-04T04:04:04Z";
        // 10:30 without an offset is 10:30 UTC, later than 12:00+02:00 (10:00 UTC); read as local time east
        // of UTC it would lose.
        QTest::newRow("time without an offset counts as UTC")
            << R"({"ksef_active_nip": "5260250274", "ksef_sync_dates": {"5260250274":
                  {"Subject1": "2025-06-01T10:30:00", "Subject2": "2025-06-01T12:00:00+02:00"}}})"
            << "2025-06-01T10:30:00Z";
    }
    void newest_sync_time()
    {
        QFETCH(QString, settings);
        QFETCH(QString, newest);
        test::TempAppEnv env;
        ConfigManager c;
        const Json values = Json::parse(settings.toStdString());
        // Settings are stored one key at a time exactly as given in JSON, so rows can plant
        // numbers, lists or maps where text is expected.
        for (const auto& [key, value] : values.items())
            c.set(key, value);
        const auto found = mirelund::newest_sync_time(c);
        QCOMPARE(found.has_value(), !newest.isEmpty());
        if (found)
            QCOMPARE(*found, at(newest.toLatin1().constData()));
    }

    void sync_time_display_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("shown");
        // Warsaw is UTC+1 in January, so 08:15 UTC shows as 09:15, with no seconds or fraction.
        QTest::newRow("winter, UTC+1") << "2026-01-15T08:15:00.123456+00:00"
                                       << "15.01.2026 09:15";
        QTest::newRow("summer, UTC+2") << "2025-07-01T08:15:00+00:00"
                                       << "01.07.2025 10:15";
        // 23:30 at -02:00 is 01:30 UTC on 1 January, which is 02:30 in Warsaw, so the day and year
        // shown move forward.
        QTest::newRow("other offset") << "2025-12-31T23:30:00-02:00"
                                      << "01.01.2026 02:30";
        // Seconds are dropped, not rounded: 12:00:59 UTC shows as 13:00.
        QTest::newRow("no offset is UTC") << "2025-03-01T12:00:59"
                                          << "01.03.2025 13:00";
    }
    void sync_time_display()
    {
        QFETCH(QString, time);
        QFETCH(QString, shown);
        QCOMPARE(mirelund::sync_time_display(*read_ksef_time(time)), shown);
    }

    // Each row feeds a listing (storage date, stored?) and KSeF's high-water mark into the tracker.
    void bookmark_rules_data()
    {
        QTest::addColumn<QStringList>("listed"); // "date stored" or "date failed"; "- failed": no date
        QTest::addColumn<QString>("hwm");        // empty: none
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("bookmark");
        const QString start = "2025-01-01T00:00:00+00:00";
        QTest::newRow("nothing listed, no mark: stays at the start") << QStringList{} << "" << true << start;
        QTest::newRow("complete listing takes KSeF's mark")
            << QStringList{"2025-01-02T10:00:00+00:00 stored"} << "2025-01-03T00:00:00+00:00" << true
            << "2025-01-03T00:00:00+00:00";
        // With no mark, the bookmark is the latest stored date less a 10-minute margin: 11:00
        // becomes 10:50.
        QTest::newRow("without a mark: last stored less the margin")
            << QStringList{"2025-01-02T10:00:00+00:00 stored", "2025-01-02T11:00:00+00:00 stored"} << "" << true
            << "2025-01-02T10:50:00+00:00";
        // A failed invoice holds the bookmark at its own date, 10:05, even though a later one was
        // stored and KSeF gave a mark.
        QTest::newRow("a failed invoice holds the bookmark")
            << QStringList{"2025-01-02T10:00:00+00:00 stored", "2025-01-02T10:05:00+00:00 failed",
                           "2025-01-02T11:00:00+00:00 stored"}
            << "2025-01-03T00:00:00+00:00" << true << "2025-01-02T10:05:00+00:00";
        // The undated failure holds the bookmark at the date listed just before it, 10:00.
        QTest::newRow("an undated failure holds it at the one before")
            << QStringList{"2025-01-02T10:00:00+00:00 stored", "- failed", "2025-01-02T11:00:00+00:00 stored"}
            << "2025-01-03T00:00:00+00:00" << true << "2025-01-02T10:00:00+00:00";
        // An incomplete listing ignores the mark, so the margin rule applies: 10:00 less 10
        // minutes is 09:50.
        QTest::newRow("incomplete listing ignores the mark")
            << QStringList{"2025-01-02T10:00:00+00:00 stored"} << "2025-01-03T00:00:00+00:00" << false
            << "2025-01-02T09:50:00+00:00";
        // 00:05 less the margin would fall before the start, so the start is kept.
        QTest::newRow("never before the start")
            << QStringList{"2025-01-01T00:05:00+00:00 stored"} << "" << true << start;
    }
    void bookmark_rules()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, hwm);
        QFETCH(bool, complete);
        QFETCH(QString, bookmark);
        SyncBookmarkTracker tracker(at("2025-01-01T00:00:00Z"));
        for (const QString& entry : listed) {
            const QStringList parts = entry.split(' ');
            // "-" reads as no time, which the tracker takes as an undated entry; entries go in
            // listing order, because an undated failure holds at the entry before it.
            tracker.listed(read_ksef_time(parts[0]), parts[1] == "stored");
        }
        if (!hwm.isEmpty())
            tracker.high_water_mark(*read_ksef_time(hwm));
        if (!complete)
            tracker.incomplete();
        // The bookmark is compared as written text, so the start appears with +00:00.
        QCOMPARE(ksef_time_text(tracker.bookmark()), bookmark);
    }

    // The download worker saves bookmarks while the GUI thread changes other settings: the file ends
    // with every key of both.
    void concurrent_writes_lose_no_key()
    {
        test::TempAppEnv env;
        ConfigManager c;
        // Forty writes per thread; the ID ranges from 1000000000 and from 2000000000 never
        // overlap, so each expected key has a single writer.
        constexpr int N = 40;
        std::thread worker([&] {
            for (int i = 0; i < N; ++i)
                save_last_sync_date(c, QString::number(1000000000 + i), at("2025-05-05T05:05:05Z"),
                                    QStringLiteral("Subject2"));
        });
        for (int i = 0; i < N; ++i)
            c.set_nip_label(QString::number(2000000000 + i), QStringLiteral("L%1").arg(i));
        // Join before reading the file so that both writers have finished.
        worker.join();

        const Json saved = file_of(c);
        for (int i = 0; i < N; ++i) {
            // Every key from both writers must be there: a save that wrote back a stale copy of
            // the settings would drop keys written by the other thread.
            QVERIFY(saved[setting_key::ksef_sync_dates].contains(std::to_string(1000000000 + i)));
            QVERIFY(saved["ksef_nip_labels"].contains(std::to_string(2000000000 + i)));
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncBookmarks)
#include "test_sync_bookmarks.moc"

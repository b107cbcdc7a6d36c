/*
 * Tests the hardware identity. HardwareIDv2 reads machine identifiers through a MachineSources
 * object, upper-cases them, and hashes them into per-component hashes and a composite SHA-256. It
 * remembers the components in a key-value store, so a source that fails or only becomes readable
 * later does not change the identity. init installs, through set_environment, a FakeSources
 * machine, a store file in a fresh temporary directory and a clock that reads _now; cleanup
 * removes them again. Further tests cover the time-limited fingerprint cache and its replacement
 * of bad stored JSON, the real machine, and LinuxMachineSources reading files under a fake root.
 */
#include "common/test_env.h"
#include "platform/key_value_store.h"
#include "platform/machine_sources.h"
#include "security/hardware_id.h"

#include <QtTest>

#include <atomic>

using namespace mirelund;
using namespace mirelund::security;
using platform::SourceRead;

namespace {

// A machine whose identifiers the test sets; an empty error in a read means it works.
class FakeSources : public platform::MachineSources
{
public:
    // Every identifier read goes through _count, so a test can tell whether a fresh read happened.
    SourceRead machine_id() const override { return _count(guid); }
    SourceRead system_serial() const override { return _count(bios); }
    SourceRead board_serial() const override { return _count(board); }
    SourceRead cpu_id() const override { return _count(cpu); }
    // Disk serials report failure through the out parameter, not through a SourceRead.
    QStringList disk_serials(QString* error) const override
    {
        ++reads;
        // Only an empty disk list sets disk_error, which keeps the rule that an empty error means
        // the read worked.
        if (disks.isEmpty() && error)
            *error = disk_error;
        return disks;
    }

    // The defaults describe a healthy machine; the board serial is empty, and get_components
    // reports it as UNKNOWN.
    SourceRead guid{"0f1e2d3c4b5a69788796a5b4c3d2e1f0", {}};
    SourceRead bios{"sys-123", {}};
    SourceRead board{"", {}};
    SourceRead cpu{"BFEBFBFF000906EA", {}};
    QStringList disks{"S3Z1NB0K123456A", "WD-OTHER"};
    QString disk_error = QStringLiteral("no disk");
    // It is mutable and atomic because the const read methods increment it; cache_age resets it to
    // zero and checks whether it moved.
    mutable std::atomic<int> reads{0};

private:
    SourceRead _count(const SourceRead& r) const
    {
        ++reads;
        return r;
    }
};

// A read with no value and an error text; assigning it to any field makes that source fail.
const SourceRead FAILED{QString(), QStringLiteral("timed out")};

} // namespace

class TestHardwareId : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempAppEnv> _env;
    std::shared_ptr<FakeSources> _machine;
    // Fake clock in seconds since the epoch; cache_age moves it forward to age the cache.
    double _now = 1700000000.0;

    QString store_path() const { return _env->path("registry.ini"); }

private Q_SLOTS:
    void init()
    {
        _env = std::make_unique<test::TempAppEnv>();
        _machine = std::make_shared<FakeSources>();
        // The lambda captures this, so each call reads the current _now, and later changes to _now
        // are seen.
        HardwareIDv2::set_environment({_machine, store_path(), [this] { return _now; }});
    }
    void cleanup()
    {
        // The empty environment detaches the fake sources and store before _env removes the
        // temporary directory.
        HardwareIDv2::set_environment({});
        _env.reset();
    }

    // Components are upper-cased, an empty serial is "UNKNOWN", and the composite is SHA-256 over the
    // sorted "key:value" pairs (value worked out once with Python's hashlib).
    void fingerprint_of_known_machine()
    {
        const QMap<QString, QString> parts = HardwareIDv2::get_components();
        QCOMPARE(parts.value("machine_guid"), QStringLiteral("0F1E2D3C4B5A69788796A5B4C3D2E1F0"));
        QCOMPARE(parts.value("bios_serial"), QStringLiteral("SYS-123"));
        QCOMPARE(parts.value("motherboard_serial"), QStringLiteral("UNKNOWN"));
        // With nothing remembered yet, the first disk in the list becomes hdd_serial.
        QCOMPARE(parts.value("hdd_serial"), QStringLiteral("S3Z1NB0K123456A"));

        const HardwareFingerprint fp = HardwareIDv2::get_fingerprint();
        QCOMPARE(fp.composite_hash, QStringLiteral("6f5467110f94d1b8ce61d84a4fe94492c53c795d5a2fb49b958574e051a9be74"));
        // There are five components: the four checked above plus cpu_id.
        QCOMPARE(fp.components.size(), 5);
        QCOMPARE(fp.components.value("motherboard_serial"), HardwareIDv2::compute_component_hash("UNKNOWN"));
        // Component hashes are 16 hex digits long, while the composite has 64.
        QCOMPARE(HardwareIDv2::compute_component_hash("UNKNOWN"), QStringLiteral("23759997b3c59884"));
        QCOMPARE(get_hardware_id(), fp.composite_hash);
        // The display form is the first eight hex digits, upper-cased, as the second call with a
        // ten-digit input also shows.
        QCOMPARE(HardwareIDv2::format_for_display(fp.composite_hash), QStringLiteral("6F546711"));
        QCOMPARE(HardwareIDv2::format_for_display("0123abcd99"), QStringLiteral("0123ABCD"));

        // Lower-case firmware text gives the same identity as upper-case.
        _machine->bios.value = "SYS-123";
        _machine->guid.value = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
        QCOMPARE(get_hardware_id(), fp.composite_hash);
    }

    void passing_failure_keeps_identity_data()
    {
        QTest::addColumn<QString>("source");
        // One row for each source, plus a row where all of them fail at once.
        for (const char* s : {"machine_guid", "bios_serial", "motherboard_serial", "cpu_id", "hdd_serial", "all"})
            QTest::newRow(s) << QString(s);
    }
    void passing_failure_keeps_identity()
    {
        QFETCH(QString, source);
        const QString first = get_hardware_id();
        QCOMPARE(get_hardware_id(), first);

        // A default FakeSources keeps the healthy values so they can be restored further down.
        const FakeSources healthy;
        const bool all = source == "all";
        if (all || source == "machine_guid")
            _machine->guid = FAILED;
        if (all || source == "bios_serial")
            _machine->bios = FAILED;
        if (all || source == "motherboard_serial")
            _machine->board = FAILED;
        if (all || source == "cpu_id")
            _machine->cpu = FAILED;
        if (all || source == "hdd_serial")
            _machine->disks.clear();
        // Remembered component values stand in for the failing sources, so the identity does not
        // move.
        QCOMPARE(get_hardware_id(), first);

        // Identity survives a restart of the program (memory is in the store, not the process).
        QVERIFY(platform::KeyValueStore(store_path()).value("HWIDComponents").isValid());
        _machine->guid = healthy.guid;
        _machine->bios = healthy.bios;
        _machine->board = healthy.board;
        _machine->cpu = healthy.cpu;
        _machine->disks = healthy.disks;
        // With every source healthy again, the same identity comes back.
        QCOMPARE(get_hardware_id(), first);
    }

    void source_readable_only_later_keeps_identity()
    {
        _machine->bios = FAILED;
        const QString first = get_hardware_id();
        _machine->bios = {"SYS-123", {}};
        // The identity formed while the BIOS read failed is kept after the serial becomes
        // readable, although get_bios_serial returns the live value.
        QCOMPARE(get_hardware_id(), first);
        QCOMPARE(HardwareIDv2::get_bios_serial(), QStringLiteral("SYS-123"));
    }

    void replaced_hardware_changes_identity()
    {
        const QString first = get_hardware_id();
        // Disks listed in another order: the remembered disk is still there.
        _machine->disks = QStringList{"WD-OTHER", "S3Z1NB0K123456A"};
        QCOMPARE(get_hardware_id(), first);
        // The system disk replaced: a new identity, kept from then on.
        _machine->disks = QStringList{"NEW-DISK"};
        // A new identity appears only once the remembered disk is missing from the list.
        const QString second = get_hardware_id();
        QVERIFY(second != first);
        // An empty list then falls back to the newly remembered disk.
        _machine->disks.clear();
        QCOMPARE(get_hardware_id(), second);
        // A new machine GUID also gives a different identity.
        _machine->guid = {"another-install", {}};
        QVERIFY(get_hardware_id() != second);
    }

    void cache_age_data()
    {
        QTest::addColumn<double>("age_hours");
        QTest::addColumn<bool>("from_cache");
        QTest::newRow("23 hours") << 23.0 << true;
        // The cache still answers at exactly 24 hours (86400 seconds) but not at 25 hours (90000
        // seconds).
        QTest::newRow("exactly 24 hours") << 24.0 << true;
        QTest::newRow("25 hours") << 25.0 << false;
    }
    void cache_age()
    {
        QFETCH(double, age_hours);
        QFETCH(bool, from_cache);
        // The first cached call reads fresh values and stores them, so it must equal a direct
        // fingerprint.
        const HardwareFingerprint cached = HardwareIDv2::get_fingerprint_cached();
        QCOMPARE(cached, HardwareIDv2::get_fingerprint());

        // A changed machine shows whether the cache or a fresh read answered.
        _machine->guid = {"replaced", {}};
        _machine->reads = 0;
        // For example, the 25-hour row moves _now forward by 90000 seconds, past the age at which
        // the cache still answers.
        _now += age_hours * 3600;
        const HardwareFingerprint got = HardwareIDv2::get_fingerprint_cached();
        QCOMPARE(got == cached, from_cache);
        // reads stays at zero only when no source was consulted, so this check separates a cache
        // hit from a fresh read.
        QCOMPARE(_machine->reads == 0, from_cache);
        if (!from_cache) {
            _machine->reads = 0;
            QCOMPARE(HardwareIDv2::get_fingerprint_cached(), got); // the fresh one was cached
            QCOMPARE(_machine->reads.load(), 0);
        }
    }

    void unusable_cache_is_replaced_data()
    {
        // Each row stores an unusable HWIDCache value: broken JSON, a missing fingerprint or
        // timestamp, a hash that is not 64 hex digits, or a JSON array.
        QTest::addColumn<QString>("value");
        QTest::newRow("not JSON") << "{oops";
        QTest::newRow("no fingerprint") << "{\"timestamp\": 1700000000}";
        QTest::newRow("no timestamp") << "{\"fingerprint\": {\"composite_hash\": \"" + QString(64, 'a') +
                                             "\", \"components\": {}}}";
        QTest::newRow("bad hash") << "{\"fingerprint\": {\"composite_hash\": \"xyz\"}, \"timestamp\": 1700000000}";
        QTest::newRow("list") << "[1, 2]";
    }
    void unusable_cache_is_replaced()
    {
        QFETCH(QString, value);
        platform::KeyValueStore(store_path()).set_value("HWIDCache", value);
        // The cached call must pass over the bad value, return a fresh fingerprint, and write that
        // fingerprint back.
        QCOMPARE(HardwareIDv2::get_fingerprint_cached(), HardwareIDv2::get_fingerprint());
        const Json written =
            Json::parse(platform::KeyValueStore(store_path()).value("HWIDCache").toString().toStdString());
        // The rewritten entry carries the current fake time.
        QCOMPARE(written["timestamp"].get<double>(), _now);
        QCOMPARE(qstr(written["fingerprint"]["composite_hash"]), get_hardware_id());
        QCOMPARE(written["fingerprint"]["components"].size(), size_t(5));
    }

    // The real machine: two calls agree and the hash has the expected shape.
    void this_machine_is_stable()
    {
        // No fake sources and no clock here, so the platform's own sources and time are used,
        // while the store stays in the temporary directory.
        HardwareIDv2::set_environment({nullptr, store_path(), nullptr});
        const QString first = get_hardware_id();
        QCOMPARE(first.size(), 64);
        QCOMPARE(get_hardware_id(), first);
        // Where /etc/machine-id exists, the GUID must come from it rather than fall back to
        // UNKNOWN.
        QVERIFY(HardwareIDv2::get_machine_guid() != "UNKNOWN" || !QFile::exists("/etc/machine-id"));
    }

    void linux_sources_from_files()
    {
        const QString root = _env->path("fake-root");
        // put writes a file under the fake root and creates its directories; link makes a symbolic
        // link in the same way.
        auto put = [&](const QString& rel, const QByteArray& data) {
            QDir().mkpath(QFileInfo(root + "/" + rel).absolutePath());
            QFile f(root + "/" + rel);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        auto link = [&](const QString& target, const QString& rel) {
            QDir().mkpath(QFileInfo(root + "/" + rel).absolutePath());
            QVERIFY(QFile::link(target, root + "/" + rel));
        };
        // Every file this test creates lies under root, and the expected values match only those
        // files.
        const platform::LinuxMachineSources sources(root);

        // Nothing there: every read reports why.
        QVERIFY(!sources.machine_id().ok());
        QVERIFY(!sources.system_serial().ok());
        QString error;
        QVERIFY(sources.disk_serials(&error).isEmpty());
        QVERIFY(!error.isEmpty());

        // A dbus copy alone is used, but once /etc/machine-id also exists it takes precedence; in
        // both cases the trailing newline is trimmed.
        put("var/lib/dbus/machine-id", "dbus-copy\n");
        QCOMPARE(sources.machine_id().value, QStringLiteral("dbus-copy"));
        put("etc/machine-id", "4c4c4544004e4a10\n");
        QCOMPARE(sources.machine_id().value, QStringLiteral("4c4c4544004e4a10"));
        // Serials are trimmed of surrounding spaces. A board serial that is only a newline still
        // reads as ok, with an empty value.
        put("sys/class/dmi/id/product_serial", "  ABC123 \n");
        put("sys/class/dmi/id/board_serial", "\n");
        QCOMPARE(sources.system_serial().value, QStringLiteral("ABC123"));
        QVERIFY(sources.board_serial().ok());
        QCOMPARE(sources.board_serial().value, QString());

        // nvme0n1: serial file; sda: unit serial page; sdb: only its by-id name; loop0, sdc (removable)
        // and sdd (no device) do not count.
        put("sys/block/nvme0n1/device/serial", "S4EWNX0N123456      \n");
        // In the unit serial page, the fourth header byte is a length of ten, so only "  WD-12345"
        // is taken and then trimmed; the trailing 6 is left out.
        put("sys/block/sda/device/vpd_pg80", QByteArray("\x00\x80\x00\x0a", 4) + "  WD-123456");
        put("sys/block/sdb/device/model", "x");
        // sdb's serial is the text after the last underscore of its by-id link; the -part1 link
        // points to a partition and adds nothing.
        link("../../sdb", "dev/disk/by-id/ata-Samsung_SSD_860_EVO_500GB_S3Z1NB0K999");
        link("../../sdb1", "dev/disk/by-id/ata-Samsung_SSD_860_EVO_500GB_S3Z1NB0K999-part1");
        put("sys/block/loop0/device/serial", "LOOP");
        put("sys/block/sdc/device/serial", "USB-STICK");
        put("sys/block/sdc/removable", "1\n");
        put("sys/block/sdd/size", "0");
        error.clear();
        // The serials come in the order nvme0n1, sda, sdb; the loop, removable and size-zero
        // devices are skipped.
        QCOMPARE(sources.disk_serials(&error), QStringList({"S4EWNX0N123456", "WD-12345", "S3Z1NB0K999"}));
        QVERIFY(error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHardwareId)
#include "test_hardware_id.moc"

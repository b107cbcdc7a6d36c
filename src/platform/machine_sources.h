#pragma once
#include <QString>
#include <QStringList>

namespace mirelund::platform {

// One read of a machine identifier: the raw text, or why it could not be read.
struct SourceRead
{
    QString value;
    QString error; // empty when the read worked (the value may still be empty)

    bool ok() const { return error.isEmpty(); }
};

// Where the machine identity comes from. The Linux implementation reads files; tests use a fake.
class MachineSources
{
public:
    virtual ~MachineSources() = default;

    virtual SourceRead machine_id() const = 0;    // the OS installation's id
    virtual SourceRead system_serial() const = 0; // firmware's system (BIOS) serial
    virtual SourceRead board_serial() const = 0;  // motherboard serial
    virtual SourceRead cpu_id() const = 0;        // processor signature and feature flags
    // Serials of the fixed (not removable, not virtual) disks, the primary first; error set when none
    // could be read.
    virtual QStringList disk_serials(QString* error) const = 0;
};

// Linux: /etc/machine-id (or the D-Bus copy), /sys/class/dmi/id, the CPUID instruction on x86 (the
// "Serial" line of /proc/cpuinfo elsewhere), and per disk in /sys/block its serial, its unit serial
// page, or its /dev/disk/by-id/ata-* name, in name order. root replaces "/" so tests can lay out a fake system.
class LinuxMachineSources : public MachineSources
{
public:
    explicit LinuxMachineSources(const QString& root = QStringLiteral("/"));

    SourceRead machine_id() const override;
    SourceRead system_serial() const override;
    SourceRead board_serial() const override;
    SourceRead cpu_id() const override;
    QStringList disk_serials(QString* error) const override;

private:
    QString _path(const QString& relative) const;
    QString _disk_serial(const QString& block_name) const;

    QString _root;
};

} // namespace mirelund::platform

/*
 * Reads the raw identifiers a machine identity is built from, resolving every path under a
 * configurable root so that a fake tree can replace the real system. Each read returns a
 * SourceRead whose error is set only on failure, which keeps a missing source apart from an empty
 * one. The machine id falls back to the D-Bus copy. A disk serial falls back from the sysfs serial
 * to the unit serial page, then to the by-id link name.
 */
#include "platform/machine_sources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace mirelund::platform {

namespace {

// A file that will not open gives an empty value with "path: reason" as the error; an empty file
// reads successfully with an empty value.
SourceRead read_text_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QString(), QStringLiteral("%1: %2").arg(path, f.errorString())};
    // Identifier files are tiny; the cap keeps a wrong path from reading something huge.
    return {QString::fromUtf8(f.read(4096)).trimmed(), QString()};
}

// SCSI unit serial number page: byte 1 = 0x80, bytes 2..3 = length, serial from byte 4.
QString serial_from_vpd_pg80(const QByteArray& page)
{
    // Shorter than the four header bytes, or with another page code, gives empty; with bytes 00 80
    // 00 05 then "ABC12", len is 5 and "ABC12" comes back.
    if (page.size() < 4 || static_cast<unsigned char>(page.at(1)) != 0x80)
        return {};
    const int len = (static_cast<unsigned char>(page.at(2)) << 8) | static_cast<unsigned char>(page.at(3));
    return QString::fromLatin1(page.mid(4, len)).trimmed();
}

// Prefix match, so names such as loop0, dm-1, sr0 or md127 count as virtual.
bool is_virtual_block(const QString& name)
{
    static const char* const prefixes[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
    for (const char* p : prefixes)
        if (name.startsWith(QLatin1String(p)))
            return true;
    return false;
}

} // namespace

// The trailing slash lets _path concatenate directly: root "/tmp/fake" reads
// "/tmp/fake/etc/machine-id".
LinuxMachineSources::LinuxMachineSources(const QString& root) : _root(root.endsWith('/') ? root : root + '/') {}

QString LinuxMachineSources::_path(const QString& relative) const
{
    return _root + relative;
}

SourceRead LinuxMachineSources::machine_id() const
{
    SourceRead r = read_text_file(_path("etc/machine-id"));
    // An empty value is treated like a failed read. If the D-Bus copy also fails, the first result
    // is returned with its error or empty value.
    if (r.ok() && !r.value.isEmpty())
        return r;
    const SourceRead dbus = read_text_file(_path("var/lib/dbus/machine-id"));
    return dbus.ok() ? dbus : r;
}

SourceRead LinuxMachineSources::system_serial() const
{
    return read_text_file(_path("sys/class/dmi/id/product_serial"));
}

SourceRead LinuxMachineSources::board_serial() const
{
    return read_text_file(_path("sys/class/dmi/id/board_serial"));
}

SourceRead LinuxMachineSources::cpu_id() const
{
#if defined(__x86_64__) || defined(__i386__)
    // What the processor reports as its id: the feature flags (EDX) then the signature (EAX) of leaf 1.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return {QString(), QStringLiteral("CPUID leaf 1 not supported")};
    // Each register becomes eight zero-padded hex digits, EDX first, then upper-cased: EDX
    // 0x178BFBFF and EAX 0x00A20F10 give "178BFBFF00A20F10".
    return {QStringLiteral("%1%2").arg(edx, 8, 16, QChar('0')).arg(eax, 8, 16, QChar('0')).toUpper(), QString()};
#else
    const SourceRead info = read_text_file(_path("proc/cpuinfo"));
    if (!info.ok())
        return info;
    // The first line whose key before the colon is exactly Serial wins; colon > 0 skips lines that
    // begin with a colon.
    for (const QString& line : info.value.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == QLatin1String("Serial"))
            return {line.mid(colon + 1).trimmed(), QString()};
    }
    return {QString(), QStringLiteral("no processor serial in /proc/cpuinfo")};
#endif
}

QString LinuxMachineSources::_disk_serial(const QString& name) const
{
    const QString device = _path("sys/block/" + name + "/device/");
    const SourceRead serial = read_text_file(device + "serial");
    if (serial.ok() && !serial.value.isEmpty())
        return serial.value;
    QFile vpd(device + "vpd_pg80");
    if (vpd.open(QIODevice::ReadOnly)) {
        const QString s = serial_from_vpd_pg80(vpd.read(4096));
        if (!s.isEmpty())
            return s;
    }
    // udev names SATA disks "ata-<model>_<serial>"; the model's spaces are underscores too.
    const QDir by_id(_path("dev/disk/by-id"));
    for (const QFileInfo& link : by_id.entryInfoList({"ata-*"}, QDir::System | QDir::Files, QDir::Name)) {
        if (!link.isSymLink() || link.fileName().contains(QLatin1String("-part")))
            continue;
        // Only a link whose target ends in this block name, such as "../../sda" for sda, belongs
        // to this disk.
        if (QFileInfo(link.symLinkTarget()).fileName() != name)
            continue;
        const QString id = link.fileName();
        // The serial is whatever follows the last underscore: "ata-Some_Model_XYZ123" gives
        // "XYZ123". A name ending in an underscore is skipped.
        const int underscore = id.lastIndexOf('_');
        if (underscore > 0 && underscore + 1 < id.size())
            return id.mid(underscore + 1);
    }
    return {};
}

QStringList LinuxMachineSources::disk_serials(QString* error) const
{
    const QDir blocks(_path("sys/block"));
    if (!blocks.exists()) {
        if (error)
            *error = blocks.path() + ": no such folder";
        return {};
    }
    QStringList serials;
    for (const QString& name : blocks.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        // Virtual and removable devices come and go; only fixed disks identify the machine.
        if (is_virtual_block(name) || !QFileInfo::exists(blocks.filePath(name + "/device")) ||
            read_text_file(blocks.filePath(name + "/removable")).value == QLatin1String("1"))
            continue;
        const QString serial = _disk_serial(name);
        if (!serial.isEmpty())
            serials << serial;
    }
    // The error is written only when no disk yielded a serial; disks without one are otherwise
    // skipped silently.
    if (serials.isEmpty() && error)
        *error = QStringLiteral("no disk serial number readable under %1").arg(blocks.path());
    return serials;
}

} // namespace mirelund::platform

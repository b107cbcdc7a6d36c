/*
 * Names the on-disk company-data cache, and clears both that file and the process-wide in-memory
 * expiry map keyed by tax ID.
 */
#include "utils/company_lookup.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>

#include <map>
#include <string>

namespace mirelund {

Q_LOGGING_CATEGORY(lcCompany, "Mirelund.company_lookup")

namespace {
struct MemoryCache
{
    QMutex lock;
    std::map<std::string, double> expiry_by_nip; // filled by the lookup once it exists
};

MemoryCache& memory_cache()
{
    static MemoryCache cache;
    return cache;
}
} // namespace

QString gus_cache_dir()
{
    return QDir::homePath() + "/.config/Mirelund";
}

QString gus_cache_file()
{
    return gus_cache_dir() + "/gus_cache.json";
}

void clear_gus_cache()
{
    {
        // The memory is cleared under its lock, which is released before the file is touched. A
        // missing file is not an error, and a failed delete is only logged.
        QMutexLocker guard(&memory_cache().lock);
        memory_cache().expiry_by_nip.clear();
    }
    const QString path = gus_cache_file();
    if (QFile::exists(path) && !QFile::remove(path))
        qCWarning(lcCompany).noquote() << "Failed to delete company cache file:" << path;
}

} // namespace mirelund

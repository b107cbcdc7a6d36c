/*
 * Builds ZIP fixtures on disk with libzip: folders, files and Unix symlinks are added in the given
 * order, and the archive is written only when zip_close succeeds.
 */
#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

namespace mirelund::test {

struct ZipEntry
{
    QString name;
    QByteArray data;
    bool symlink = false;
};

// Writes a real archive with libzip; entry names are stored exactly as given ("x/" adds a folder).
inline bool make_zip(const QString& path, const std::vector<ZipEntry>& entries)
{
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return false;
    for (const ZipEntry& e : entries) {
        const QByteArray name = e.name.toUtf8();
        if (name.endsWith('/')) {
            zip_dir_add(za, name.constData(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // With freep 0, libzip never frees the buffer; it reads it at zip_close, while entries
        // still holds the data.
        zip_source_t* src = zip_source_buffer(za, e.data.constData(), static_cast<zip_uint64_t>(e.data.size()), 0);
        const zip_int64_t idx = zip_file_add(za, name.constData(), src, ZIP_FL_ENC_UTF_8);
        // A source that was not added still belongs to the caller; discarding the archive writes
        // nothing.
        if (idx < 0) {
            zip_source_free(src);
            zip_discard(za);
            return false;
        }
        // The upper 16 bits of the external attributes hold the Unix mode; S_IFLNK makes the entry
        // a symlink whose target is its data.
        if (e.symlink)
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    return zip_close(za) == 0;
}

} // namespace mirelund::test

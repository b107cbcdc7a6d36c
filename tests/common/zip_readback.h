#pragma once
#include <QFile>
#include <QString>
#include <QStringList>

#include <zip.h>

namespace mirelund::test {

// Entry names of a ZIP archive in their stored order; empty when it cannot be opened.
inline QStringList zip_entry_names(const QString& path)
{
    QStringList names;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        names << QString::fromUtf8(zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS));
    zip_discard(za);
    return names;
}

} // namespace mirelund::test

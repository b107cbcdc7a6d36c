/*
 * Writes through QSaveFile. A failed open, short write or failed commit returns its error text and
 * leaves the target file untouched.
 */
#include "utils/atomic_file.h"

#include <QSaveFile>

namespace mirelund {

QString write_file_atomically(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(content) != content.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

} // namespace mirelund

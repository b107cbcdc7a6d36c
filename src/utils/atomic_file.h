#pragma once
#include <QByteArray>
#include <QString>

namespace mirelund {

// Writes a whole file through a temporary file in the same folder and one atomic rename,
// so a reader or a crash sees either the old or the new content. Returns an error text, empty on success.
QString write_file_atomically(const QString& path, const QByteArray& content);

} // namespace mirelund

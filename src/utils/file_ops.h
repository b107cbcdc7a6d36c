#pragma once
#include <QDateTime>
#include <QString>

namespace mirelund {

// The name-clash rule of the storage layout: "<name>", then "<stem>_<YYYYMMDD_HHMMSS><ext>", then
// "<stem>_<YYYYMMDD_HHMMSS>_<n><ext>". Candidate number attempt (0-based) for a file name.
QString clash_free_name(const QString& file_name, const QDateTime& when, int attempt);

// Copies source to target, a name that must be free (an existing file is never replaced), with the
// source's modification time. A failed copy leaves no partial target; error tells why.
bool copy_file_keeping_time(const QString& source, const QString& target, QString* error = nullptr);

// Gives target the modification time of source; false when either cannot be reached.
bool keep_modification_time(const QString& source, const QString& target);

// Copies source into target_dir under the first free name of the clash rule. Files are created
// exclusively, so an existing file (whoever made it) is never replaced. Keeps the modification time.
// Returns the new path, or an empty text with error set.
QString copy_file_exclusive(const QString& source, const QString& target_dir, const QDateTime& when,
                            QString* error = nullptr, const QString& target_name = QString());

// True when both files exist with the same size and the same SHA-256.
bool same_file_content(const QString& a, const QString& b);

// Moves a file without ever overwriting: a rename when the target name is free on the same file
// system, otherwise an exclusive copy that is verified (size and hash) before the source is deleted.
// Returns the new path, or an empty text with error set (the source then stays where it was).
QString move_file_safely(const QString& source, const QString& target_dir, const QDateTime& when,
                         QString* error = nullptr);

} // namespace mirelund

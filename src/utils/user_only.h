#pragma once
#include <QByteArray>
#include <QFileDevice>
#include <QString>

class QFile;

namespace mirelund {

// Files that hold secrets or personal data (settings, logs, keys) are readable by their owner only,
// and so are the per-user folders that hold them. Shared network folders keep the share's own rules:
// never hand their paths to these helpers.
inline constexpr QFileDevice::Permissions USER_ONLY_FILE = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions USER_ONLY_FOLDER =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates the folder with its missing parents; every level created here is owner-only. Folders that
// already exist keep their permissions. False when the folder does not exist afterwards.
bool make_user_only_dir(const QString& path);

// Makes sure the file exists and is owner-only: a missing file is created empty with those rights (so no
// content is ever readable by others), an existing one is restricted. False when that fails.
bool make_user_only_file(const QString& path);

// Opens a log-style file for appending, created owner-only when missing.
bool open_user_only_for_append(QFile& file);

// write_file_atomically for a file that must stay owner-only. Returns an error text, empty on success.
QString write_user_only_file_atomically(const QString& path, const QByteArray& content);

} // namespace mirelund

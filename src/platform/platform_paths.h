#pragma once
#include <QString>

namespace mirelund::platform {

// Base folder for per-user application data: $APPDATA when set (tests and Windows),
// otherwise the XDG data home (~/.local/share).
QString app_data_base();

// The user's Documents folder, or ~/Documents when the desktop does not name one.
QString documents_folder();

// The computer's host name as the network knows it.
QString host_name();

// Folder that holds the running executable.
QString program_folder();

// Folder holding the files shipped with the program (assets/...).
QString resource_folder();

// True when the given path lies on a network file system (cifs, smb3, nfs, sshfs).
bool is_network_path(const QString& path);

} // namespace mirelund::platform

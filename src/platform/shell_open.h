#pragma once
#include <QString>

namespace mirelund::platform {

// Opens a file with the desktop's default application for its type. The path is handed over as a
// file URL, never through a command line the shell would parse. False with error set when nothing
// could be started.
bool open_with_default_application(const QString& path, QString* error = nullptr);

// Opens the file manager on a folder, or on the folder of a file with that file selected where the
// file manager supports it (Explorer's "/select,"); elsewhere the file's folder is shown.
bool show_in_file_manager(const QString& path, bool select_file, QString* error = nullptr);

// Turns the file manager's preview pane on where it has one (Explorer); failures are silent.
void ensure_file_manager_preview_pane();

// Brings a file-manager window that was just opened to the front, unless the user has switched to
// another window meanwhile. Runs detached and never blocks.
void raise_file_manager_window();

} // namespace mirelund::platform

#pragma once
#include <QString>

namespace mirelund {

// The help folder "POMOC" beside the program keeps a lasting copy of the shipped
// remote-desktop program and an instruction file for the user.
QString _get_install_dir();
QString pomoc_dir();

// Fills the help folder once; never fails (errors are logged as warnings).
void _ensure_pomoc_extracted();
// The same with explicit program and resource folders.
void _ensure_pomoc_extracted_in(const QString& program_dir, const QString& resource_dir);

// Writes POMOC.txt (UTF-8 with BOM, CR LF line ends); errors are logged.
void _write_pomoc_txt(const QString& path);

} // namespace mirelund

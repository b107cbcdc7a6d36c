#pragma once
#include <QString>
#include <QStringList>

namespace mirelund {

// Why a file may not be opened for the user.
enum class OpenRefusal {
    none,
    missing,       // no file at that path
    not_regular,   // a folder, device or other special file
    wrong_type,    // not one of the expected extensions
    outside_roots, // its real location lies outside every allowed folder
};

struct OpenCheck
{
    OpenRefusal refusal = OpenRefusal::missing;
    QString canonical_path; // the real path (links followed) when the check passes
    bool ok() const { return refusal == OpenRefusal::none; }
};

// Paths stored in the database come from other stations and transfer packages, so a file is handed
// to another program only when it is a regular file of the expected type (extension, any letter case,
// e.g. ".pdf") whose real path lies inside one of the roots.
OpenCheck check_file_to_open(const QString& path, const QStringList& roots, const QStringList& suffixes);

// The Polish message that tells the user why the file is not opened.
QString open_refusal_text(OpenRefusal refusal, const QString& path);

} // namespace mirelund

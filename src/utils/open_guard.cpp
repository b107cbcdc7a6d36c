/*
 * Decides whether a stored path may be handed to another program. It resolves the path to its real
 * file and checks, in order, that the file exists, is a regular file, has an allowed extension and
 * lies under an allowed root. open_refusal_text turns the resulting reason into the Polish message
 * for the user.
 */
#include "utils/open_guard.h"

#include <QFileInfo>
#include <algorithm>

namespace mirelund {

OpenCheck check_file_to_open(const QString& path, const QStringList& roots, const QStringList& suffixes)
{
    OpenCheck check;
    // An empty or absent path returns the default refusal, missing, before any other check runs.
    if (path.isEmpty())
        return check;
    const QFileInfo info(path);
    if (!info.exists())
        return check;
    const QString real = info.canonicalFilePath();
    const QFileInfo target(real);
    if (real.isEmpty() || !target.isFile()) {
        check.refusal = OpenRefusal::not_regular;
        return check;
    }
    // The extension of the real file counts: a link named *.pdf to something else is refused too.
    const QString name = target.fileName().toLower();
    const bool typed =
        std::any_of(suffixes.cbegin(), suffixes.cend(), [&](const QString& s) { return name.endsWith(s.toLower()); });
    if (!typed) {
        check.refusal = OpenRefusal::wrong_type;
        return check;
    }
    for (const QString& root : roots) {
        // Each root is resolved the same way as the file, so a root reached through a link still
        // matches; an empty root, or one that does not exist, resolves to empty and is passed
        // over.
        const QString r = root.isEmpty() ? QString() : QFileInfo(root).canonicalFilePath();
        // The appended '/' stops a sibling folder from matching: root "/data/fak" does not admit
        // "/data/faktury/a.pdf".
        if (!r.isEmpty() && real.startsWith(r.endsWith('/') ? r : r + '/')) {
            check.refusal = OpenRefusal::none;
            check.canonical_path = real;
            return check;
        }
    }
    check.refusal = OpenRefusal::outside_roots;
    return check;
}

QString open_refusal_text(OpenRefusal refusal, const QString& path)
{
    switch (refusal) {
    case OpenRefusal::none:
        return QString();
    case OpenRefusal::missing:
        return QStringLiteral("Plik nie istnieje:\n%1").arg(path);
    case OpenRefusal::not_regular:
        return QStringLiteral("Ścieżka nie wskazuje zwykłego pliku:\n%1").arg(path);
    case OpenRefusal::wrong_type:
        return QStringLiteral("Odmowa otwarcia: nieoczekiwany typ pliku:\n%1").arg(path);
    case OpenRefusal::outside_roots:
        return QStringLiteral("Odmowa otwarcia: ścieżka zapisana w bazie wskazuje poza folder faktur "
                              "(plik mógł zostać wpisany przez inne stanowisko lub paczkę przeniesienia "
                              "danych):\n%1")
            .arg(path);
    }
    return QString();
}

} // namespace mirelund

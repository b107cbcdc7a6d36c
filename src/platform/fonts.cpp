/*
 * Picks the UI font family once per process, taking the first installed family from the preferred
 * list or else the system's general font, and builds sized, weighted fonts on that family.
 */
#include "platform/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace mirelund::platform {

QString ui_font_family()
{
    // The static is initialised on the first call only, so fonts installed or removed later are
    // never seen.
    static const QString chosen = [] {
        const QStringList preferred = {"Segoe UI Variable", "Segoe UI", "Roboto", "Inter", "Noto Sans",
                                       "Cantarell", "DejaVu Sans"};
        const QStringList installed = QFontDatabase::families();
        for (const QString& f : preferred)
            if (installed.contains(f))
                return f;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return chosen;
}

QFont ui_font(double point_size, int weight)
{
    QFont f(ui_font_family());
    f.setPointSizeF(point_size);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

} // namespace mirelund::platform

#pragma once
#include <QString>
#include <QWidget>

namespace mirelund::test {

// With MIRELUND_GRAB_DIR set, the widget as the user sees it is saved there as <name>.png.
inline void grab_if_asked(QWidget* widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("MIRELUND_GRAB_DIR");
    if (!dir.isEmpty())
        widget->grab().save(dir + "/" + name + ".png");
}

} // namespace mirelund::test

#include "gui/main_window/window_context.h"

#include <QLoggingCategory>
#include <QStatusBar>

Q_LOGGING_CATEGORY(lcWindowServices, "Mirelund.gui.services")

namespace mirelund {

void tell_not_available(QStatusBar* bar, const QString& what)
{
    qCInfo(lcWindowServices).noquote() << what << "is not available in this build";
    if (bar)
        bar->showMessage(QStringLiteral("Funkcja niedostępna: ") + what, 3000);
}

} // namespace mirelund

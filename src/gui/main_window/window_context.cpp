/*
 * Writes the log line and the status-bar message for a function missing from this build, and turns
 * an action's outcome into a warning or information notice.
 */
#include "gui/main_window/window_context.h"
#include "gui/user_interaction.h"

#include <QLoggingCategory>
#include <QStatusBar>

Q_LOGGING_CATEGORY(lcWindowServices, "Mirelund.gui.services")
Q_LOGGING_CATEGORY(lcWindow, "Mirelund.gui")

namespace mirelund {

void tell_not_available(QStatusBar* bar, const QString& what)
{
    qCInfo(lcWindowServices).noquote() << what << "is not available in this build";
    // The bar may be null, in which case only the log line is written; the message clears after
    // 3000 ms.
    if (bar)
        bar->showMessage(QStringLiteral("Funkcja niedostępna: ") + what, 3000);
}

void WindowContext::report_result(const QString& title, const QString& text, bool failure) const
{
    ui->notice(window, failure ? NoticeKind::Warning : NoticeKind::Information, title, text);
}

} // namespace mirelund

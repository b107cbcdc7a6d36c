/*
 * Routes the message box and the yes/no question through the desktop user interaction, mapping the
 * kind's name to a notice kind.
 */
#include "gui/notice_box.h"

#include "gui/user_interaction.h"

namespace mirelund {

void show_message_box(QWidget* parent, const QString& kind, const QString& title, const QString& text)
{
    desktop_user_interaction().notice(parent, notice_kind_from_name(kind), title, text);
}

bool ask_tak_nie(QWidget* parent, const QString& title, const QString& text)
{
    return desktop_user_interaction().ask_yes_no(parent, title, text);
}

} // namespace mirelund

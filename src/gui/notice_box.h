#pragma once
#include <QString>

class QWidget;

namespace mirelund {

// A modal message box of the kind "critical", "warning" or (anything else) "information".
void show_message_box(QWidget* parent, const QString& kind, const QString& title, const QString& text);

// A question box with "Tak" and "Nie", "Nie" being the default; true only for "Tak".
bool ask_tak_nie(QWidget* parent, const QString& title, const QString& text);

} // namespace mirelund

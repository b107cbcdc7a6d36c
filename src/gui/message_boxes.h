#pragma once
#include <QString>

class QWidget;

namespace mirelund {

// A question box with "Tak" and "Nie", "Nie" being the default; true only for "Tak".
bool ask_tak_nie(QWidget* parent, const QString& title, const QString& text);

} // namespace mirelund

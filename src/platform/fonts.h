#pragma once
#include <QFont>
#include <QString>

namespace mirelund::platform {

// The UI face: the first installed of the preferred families (a free face stands in for "Segoe UI").
QString ui_font_family();
QFont ui_font(double point_size, int weight = QFont::Normal);

} // namespace mirelund::platform

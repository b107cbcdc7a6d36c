#include "gui/notice_box.h"

#include <QMessageBox>

namespace mirelund {

void show_message_box(QWidget* parent, const QString& kind, const QString& title, const QString& text)
{
    if (kind == QLatin1String("critical"))
        QMessageBox::critical(parent, title, text);
    else if (kind == QLatin1String("warning"))
        QMessageBox::warning(parent, title, text);
    else
        QMessageBox::information(parent, title, text);
}

} // namespace mirelund

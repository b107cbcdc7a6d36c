#include "gui/notice_box.h"

#include <QMessageBox>
#include <QPushButton>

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

bool ask_tak_nie(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QPushButton* tak = box.addButton(QStringLiteral("Tak"), QMessageBox::YesRole);
    box.setDefaultButton(box.addButton(QStringLiteral("Nie"), QMessageBox::NoRole));
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton*>(tak);
}

} // namespace mirelund

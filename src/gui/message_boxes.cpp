/*
 * Asks a question in a message box with two custom buttons and reports whether the user chose
 * "Tak".
 */
#include "gui/message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace mirelund {

bool ask_tak_nie(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QPushButton* tak = box.addButton(QStringLiteral("Tak"), QMessageBox::YesRole);
    box.setDefaultButton(box.addButton(QStringLiteral("Nie"), QMessageBox::NoRole));
    box.exec();
    // Any other way of closing the box leaves clickedButton different from tak, so it counts as
    // "Nie".
    return box.clickedButton() == static_cast<QAbstractButton*>(tak);
}

} // namespace mirelund

#include "gui/notice_box.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>

namespace mirelund {

namespace {
// Appends the box to the file named by MIRELUND_NOTICE_LOG, when set, instead of showing it: the real
// program under test has nobody to close a modal box. One line per box: kind, title and text
// separated by tabs, line breaks of the text written as "\n".
bool record_instead_of_showing(const QString& kind, const QString& title, const QString& text)
{
    const QString path = qEnvironmentVariable("MIRELUND_NOTICE_LOG");
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (f.open(QIODevice::Append | QIODevice::Text)) {
        QString escaped = text;
        escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        f.write((kind + QLatin1Char('\t') + title + QLatin1Char('\t') + escaped + QLatin1Char('\n')).toUtf8());
    }
    return true;
}
} // namespace

void show_message_box(QWidget* parent, const QString& kind, const QString& title, const QString& text)
{
    if (record_instead_of_showing(kind, title, text))
        return;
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

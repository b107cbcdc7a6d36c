/*
 * Builds the scrolling page that each settings tab fills, and keeps spin boxes, combo boxes, text
 * editors and tables from taking the mouse wheel as the pointer passes over them. A tab calls
 * make_settings_page, fills the returned column, then calls _install_wheel_forwarder. That
 * attaches one ScrollWheelForwarder to every qualifying child present at that moment.
 */
#include "gui/settings/settings_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace mirelund {

QScrollArea* make_settings_page(QVBoxLayout** column)
{
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(16);
    layout->setContentsMargins(24, 20, 24, 8);
    area->setWidget(content);
    // A null column pointer is allowed; then only the scroll area is returned.
    if (column)
        *column = layout;
    return area;
}

// Parented to the scroll area, so it is deleted with the page.
ScrollWheelForwarder::ScrollWheelForwarder(QScrollArea* area) : QObject(area), _area(area) {}

bool ScrollWheelForwarder::is_wheel_grabber(const QObject* object)
{
    // QAbstractSpinBox would also take the date editors; the grabbers are these four kinds.
    return qobject_cast<const QSpinBox*>(object) || qobject_cast<const QComboBox*>(object) ||
           qobject_cast<const QTextEdit*>(object) || qobject_cast<const QTableWidget*>(object);
}

bool ScrollWheelForwarder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A focused widget keeps its own wheel handling, for example to step a spin box.
    if (!widget || widget->hasFocus())
        return false;
    // Sent synchronously to the vertical scroll bar; returning true keeps the widget from also
    // acting on the wheel event.
    QApplication::sendEvent(_area->verticalScrollBar(), event);
    return true;
}

void _install_wheel_forwarder(QScrollArea* area)
{
    if (!area || !area->widget())
        return;
    auto* forwarder = new ScrollWheelForwarder(area);
    // Only children that exist now get the filter, so the call has to follow the filling of the
    // page.
    const QList<QWidget*> children = area->widget()->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (!ScrollWheelForwarder::is_wheel_grabber(child))
            continue;
        // Strong focus lets a click or Tab give focus, but not a wheel turn, so the pointer
        // passing over the widget does not make it take the wheel.
        child->setFocusPolicy(Qt::StrongFocus);
        child->installEventFilter(forwarder);
    }
}

} // namespace mirelund

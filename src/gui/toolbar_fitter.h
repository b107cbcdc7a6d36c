#pragma once
#include <QList>
#include <QObject>
#include <QPointer>

class QPushButton;
class QWidget;

namespace mirelund {

// Keeps a button row inside its width: when the labelled buttons do not fit, the given buttons lose
// their label one after another (in the given order) and show only their icon, tooltip unchanged; they
// get it back as soon as there is room. The row's other widgets (the tax-ID selector) stay whole.
class ToolbarFitter : public QObject
{
public:
    ToolbarFitter(QWidget* row, QList<QPushButton*> shrinkable);

    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _row;
    QList<QPointer<QPushButton>> _buttons;
    QList<QString> _labels;
};

} // namespace mirelund

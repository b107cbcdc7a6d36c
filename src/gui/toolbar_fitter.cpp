#include "gui/toolbar_fitter.h"

#include <QEvent>
#include <QLayout>
#include <QPushButton>

namespace mirelund {

namespace {
// What a label adds to a button that has an icon (QPushButton counts the text as shown, mnemonics too).
int label_width(const QPushButton& b, const QString& label)
{
    return b.fontMetrics().size(Qt::TextShowMnemonic, label).width();
}
} // namespace

ToolbarFitter::ToolbarFitter(QWidget* row, QList<QPushButton*> shrinkable) : QObject(row), _row(row)
{
    for (QPushButton* b : shrinkable) {
        _buttons << b;
        _labels << b->text();
    }
    row->installEventFilter(this);
}

void ToolbarFitter::fit()
{
    QLayout* layout = _row->layout();
    if (!layout)
        return;
    // Width the row would need to give every widget its preferred size (the selector shows its whole
    // text only there) with every label shown, from what it needs now.
    int needed = layout->sizeHint().width();
    for (qsizetype i = 0; i < _buttons.size(); ++i)
        if (_buttons[i] && _buttons[i]->isVisibleTo(_row) && _buttons[i]->text().isEmpty())
            needed += label_width(*_buttons[i], _labels[i]);
    // Labels go in the given order until the row fits; each button is touched only when it changes, so
    // the layout requests this causes settle at once.
    for (qsizetype i = 0; i < _buttons.size(); ++i) {
        QPushButton* b = _buttons[i];
        if (!b || !b->isVisibleTo(_row))
            continue;
        const bool drop = needed > _row->width();
        if (drop)
            needed -= label_width(*b, _labels[i]);
        const QString text = drop ? QString() : _labels[i];
        if (b->text() != text)
            b->setText(text);
    }
}

bool ToolbarFitter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _row && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fit();
    return QObject::eventFilter(watched, event);
}

} // namespace mirelund

#pragma once
#include "gui/themes.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace mirelund {

// Stands in for the invoice table until the first load has reported: a turning arc and a caption.
class LoadingOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit LoadingOverlay(QWidget* parent = nullptr);

    void start();
    void stop();
    void update_palette(const ThemePalette& palette);
    bool running() const { return _timer.isActive(); }
    int angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _angle = 0;
    QColor _bg{QStringLiteral("#ffffff")};
    QColor _spinner{QStringLiteral("#3b82f6")};
    QColor _text{QStringLiteral("#64748b")};
    QTimer _timer;
};

} // namespace mirelund

#pragma once
#include <QImage>
#include <QSplashScreen>
#include <QTimer>

namespace mirelund {

// Start-up window: the icon inside a turning gradient ring on a dark rounded card, one text line below.
class SplashScreen : public QSplashScreen
{
    Q_OBJECT
public:
    explicit SplashScreen(const QImage& image);

    void show_message(const QString& message);
    QString message() const { return _message; }
    int angle() const { return _angle; }
    bool animating() const { return _timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void drawContents(QPainter*) override {}
    void closeEvent(QCloseEvent* event) override;

private:
    void _tick();

    QImage _icon;
    QString _message = QStringLiteral("Ładowanie...");
    int _angle = 0;
    QTimer _timer;
};

} // namespace mirelund

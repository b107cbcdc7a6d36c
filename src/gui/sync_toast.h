#pragma once
#include <QWidget>
#include <functional>

class QProgressBar;
class QPushButton;
class QTimer;

namespace mirelund {

// The bottom-right toast that reports a KSeF download. A top-level window that never takes the
// focus; it fades in, counts down on its bar and closes itself (and is deleted) after its duration.
class SyncToastWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int _TICK_MS = 40;

    SyncToastWidget(const QString& title, const QString& body, const QString& level = QStringLiteral("info"),
                    int duration_ms = 5000, std::function<void()> on_click = {});

    int progress() const;
    QPushButton* close_button() const { return _close_btn; }

    void _tick();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _build_ui(const QString& title, const QString& body, const QString& level);
    void _place_bottom_right();

    int _duration;
    int _elapsed = 0;
    std::function<void()> _on_click;
    QTimer* _tick_timer = nullptr;
    QTimer* _close_timer = nullptr;
    QProgressBar* _progress = nullptr;
    QPushButton* _close_btn = nullptr;
};

} // namespace mirelund

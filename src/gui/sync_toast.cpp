/*
 * Builds and drives a frameless, always-on-top notification window. The constructor lays out the
 * card, places it at the bottom right of the primary screen and starts two timers. A repeating
 * tick timer drains the progress bar, and a single-shot timer closes the window after the
 * duration. It then fades the window in. Closing by timer, by the close button or by a left click
 * deletes the widget through WA_DeleteOnClose, and the timers and animation go with it as its
 * children.
 */
#include "gui/sync_toast.h"

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace mirelund {

SyncToastWidget::SyncToastWidget(const QString& title, const QString& body, const QString& level, int duration_ms,
                                 std::function<void()> on_click)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      _duration(std::max(1, duration_ms)), _on_click(std::move(on_click))
{
    // The toast appears without taking the keyboard focus from the active window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    // The window itself is transparent, so only the rounded card and its shadow are drawn.
    setAttribute(Qt::WA_TranslucentBackground);
    _build_ui(title, body, level);
    // Positioned before show() so the window never appears at its default position first.
    _place_bottom_right();

    _tick_timer = new QTimer(this);
    _tick_timer->setInterval(_TICK_MS);
    connect(_tick_timer, &QTimer::timeout, this, &SyncToastWidget::_tick);
    _tick_timer->start();
    _close_timer = new QTimer(this);
    _close_timer->setSingleShot(true);
    connect(_close_timer, &QTimer::timeout, this, &QWidget::close);
    // Closing runs on its own timer, so the window closes at the duration even if ticks arrive
    // late.
    _close_timer->start(_duration);

    // Opacity is 0 before show(), so the first frame is invisible and the 220 ms animation brings
    // it to 1. DeleteWhenStopped frees the animation afterwards.
    setWindowOpacity(0.0);
    show();
    raise();
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(220);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void SyncToastWidget::_build_ui(const QString& title, const QString& body, const QString& level)
{
    // Any level other than "warning", including the default "info", gets the green look.
    const bool warning = level == QLatin1String("warning");
    const QString accent = warning ? QStringLiteral("#ef4444") : QStringLiteral("#22c55e");
    const QString badge_bg = warning ? QStringLiteral("#dc2626") : QStringLiteral("#16a34a");
    const QString symbol = warning ? QStringLiteral("!") : QStringLiteral("✓");

    setFixedWidth(380);
    auto* outer = new QVBoxLayout(this);
    // The outer margins, largest at the bottom, keep room inside the transparent window for the
    // card's shadow, which is offset 8 px down.
    outer->setContentsMargins(10, 8, 10, 16);
    outer->setSpacing(0);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("toastCard"));
    // The #toastCard selector styles only this frame, by its object name, not its child widgets.
    // The 5 px top border carries the accent color.
    card->setStyleSheet(QStringLiteral("#toastCard { background: #0f172a; border-radius: 12px; border: 1px solid "
                                       "#263248; border-top: 5px solid %1; }")
                            .arg(accent));
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 160));
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);

    auto* content = new QWidget(card);
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(14, 11, 12, 10);
    cl->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* badge = new QLabel(symbol, content);
    badge->setFixedSize(28, 28);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(
        QStringLiteral("color: white; font-size: 13px; font-weight: bold; background: %1; border-radius: 14px;")
            .arg(badge_bg));
    row->addWidget(badge, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* product = new QLabel(QStringLiteral("Mirelund"), content);
    product->setStyleSheet(QStringLiteral("color: #475569; font-size: 10px;"));
    auto* title_label = new QLabel(title, content);
    // Plain text so that markup in the title is shown literally.
    title_label->setTextFormat(Qt::PlainText);
    title_label->setStyleSheet(QStringLiteral("color: #f8fafc; font-size: 12px; font-weight: 600;"));
    texts->addWidget(product);
    texts->addWidget(title_label);
    row->addLayout(texts, 1);
    _close_btn = new QPushButton(QStringLiteral("×"), content);
    _close_btn->setFixedSize(24, 24);
    _close_btn->setCursor(Qt::PointingHandCursor);
    _close_btn->setStyleSheet(QStringLiteral(
        "QPushButton { color: #475569; font-size: 17px; font-weight: bold; background: transparent; border: none; "
        "border-radius: 12px; padding: 0; } QPushButton:hover { background: #1e293b; color: #f1f5f9; }"));
    connect(_close_btn, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(_close_btn, 0, Qt::AlignTop);
    cl->addLayout(row);
    auto* body_label = new QLabel(body, content);
    body_label->setTextFormat(Qt::PlainText); // download errors are outside text
    body_label->setWordWrap(true);
    body_label->setStyleSheet(QStringLiteral("color: #94a3b8; font-size: 11px; margin-left: 38px;"));
    cl->addWidget(body_label);
    inner->addWidget(content);

    auto* bar_row = new QHBoxLayout;
    bar_row->setContentsMargins(6, 0, 6, 6);
    _progress = new QProgressBar(card);
    // A per-mille scale that starts full; each tick sets it to the remaining share of the
    // duration.
    _progress->setRange(0, 1000);
    _progress->setValue(1000);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _progress->setStyleSheet(QStringLiteral("QProgressBar { background: #1e293b; border-radius: 2px; border: none; } "
                                            "QProgressBar::chunk { background: %1; border-radius: 2px; }")
                                 .arg(accent));
    bar_row->addWidget(_progress);
    inner->addLayout(bar_row);
}

void SyncToastWidget::_place_bottom_right()
{
    // Sizes the window to its layout first, so width() and height() are final for the position.
    adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, the window keeps its default position.
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Leaves a 12 px gap to the right and bottom of the available area, which excludes taskbars.
    move(area.right() - width() - 12, area.bottom() - height() - 12);
}

void SyncToastWidget::_tick()
{
    _elapsed += _TICK_MS;
    const int remaining = std::max(0, _duration - _elapsed);
    // The qint64 keeps remaining × 1000 from overflowing int for long durations. With 5000 ms and
    // one 40 ms tick, remaining is 4960 and the value is 4960 × 1000 / 5000 = 992.
    _progress->setValue(static_cast<int>(qint64(remaining) * 1000 / _duration));
    if (remaining == 0)
        _tick_timer->stop();
}

int SyncToastWidget::progress() const
{
    // Per-mille of the duration still remaining, from 1000 down to 0.
    return _progress->value();
}

void SyncToastWidget::mousePressEvent(QMouseEvent* event)
{
    // A left click runs the callback, if one is set, and then closes the toast. Other buttons go
    // to the base class.
    if (event->button() == Qt::LeftButton) {
        if (_on_click)
            _on_click();
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace mirelund

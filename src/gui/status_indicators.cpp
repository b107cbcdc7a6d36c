/*
 * Three status-bar pills. The KSeF pill redraws from a stored status text, taking its colour and
 * label from status_color and status_label, and blinks its dot on a timer while connecting or
 * refreshing. The sync pill runs a small state machine: start_sync moves it from idle to syncing,
 * show_completed moves it to completed or error, and a single-shot hide timer calls reset to
 * return to idle and hide. Its cancel button disables itself and emits cancel_requested, and
 * update_progress then stops changing the text. The network database pill stays hidden until shown
 * from outside and only restyles and reports clicks.
 */
#include "gui/status_indicators.h"

#include "ksef/ksef_session.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

namespace mirelund {

namespace {

// The four-string arg fills %1 to %4: selector, accent, background and text. The following
// arg(radius) fills %5, the lowest placeholder left.
QString pill_style(const char* cls, const QString& accent, const QString& bg, const QString& text, int radius)
{
    return QStringLiteral("%1 { border: 2px solid %2; border-radius: %5px; background-color: %3; }"
                          "%1 QLabel { border: none; background: transparent; color: %4; font-size: 11px; "
                          "font-weight: bold; }")
        .arg(QLatin1String(cls), accent, bg, text)
        .arg(radius);
}

QLabel* make_dot(QWidget* parent, int width)
{
    auto* dot = new QLabel(QStringLiteral("●"), parent);
    dot->setFixedWidth(width);
    dot->setAlignment(Qt::AlignCenter);
    return dot;
}

// The object name lets the timer be found with findChild.
QTimer* make_timer(QObject* parent, const char* name, int interval_ms, bool single_shot)
{
    auto* timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(interval_ms);
    timer->setSingleShot(single_shot);
    return timer;
}

void paint_dot(QLabel* dot, const QString& color, int font_px)
{
    dot->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2px; border: none; background: transparent;").arg(color).arg(font_px));
}

// Each timeout toggles the dot, so one full blink takes 1000 ms.
constexpr int PULSE_MS = 500;
constexpr int KSEF_DOT_PX = 14;
constexpr int SYNC_DOT_PX = 16;
// Summaries hide after 5 s, error summaries after 8 s.
constexpr int COMPLETED_HIDE_MS = 5000;
constexpr int ERROR_HIDE_MS = 8000;
constexpr int MAX_TOOLTIP_DETAILS = 5;

// "  • detail" lines for the first few error details.
void append_detail_lines(QStringList& lines, const QStringList& details)
{
    // mid(0, 5) takes at most the first five details, or all of them when there are fewer.
    for (const QString& detail : details.mid(0, MAX_TOOLTIP_DETAILS))
        lines << QStringLiteral("  • ") + detail;
}

} // namespace

KSeFStatusIndicator::KSeFStatusIndicator(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("ksefStatusIndicator"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 12, 4);
    row->setSpacing(6);
    _dot = make_dot(this, 14);
    _label = new QLabel(this);
    _label->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: bold;"));
    row->addWidget(_dot);
    row->addWidget(_label);
    _pulse_timer = make_timer(this, "pulseTimer", PULSE_MS, false);
    connect(_pulse_timer, &QTimer::timeout, this, &KSeFStatusIndicator::_on_pulse);
    // Draws the initial "offline" status, so the pill is never blank.
    _redraw();
}

void KSeFStatusIndicator::set_status(const QString& status, const QString& detail)
{
    _status = status;
    _detail = detail;
    _redraw();
}

// Left empty on purpose: the pill uses only state colours.
void KSeFStatusIndicator::update_palette(const ThemePalette&) {}

QString KSeFStatusIndicator::text() const
{
    return _label->text();
}

bool KSeFStatusIndicator::pulse_active() const
{
    return _pulse_timer->isActive();
}

void KSeFStatusIndicator::_redraw()
{
    const QString color = status_color(_status);
    const QString label = status_label(_status);
    // Each state change starts the blink with the dot fully drawn.
    _pulse_on = true;
    _set_dot(color);
    _label->setText(label);
    // Unknown text gives nullopt, which equals neither state, so the pulse stops.
    const std::optional<KSeFSessionStatus> known = status_from_value(_status);
    if (known == KSeFSessionStatus::CONNECTING || known == KSeFSessionStatus::REFRESHING)
        _pulse_timer->start();
    else
        _pulse_timer->stop();
    // The text in the state's colour too: the pill is not restyled with the theme, and a label without a
    // colour of its own would stay dark on the dark themes.
    setStyleSheet(QStringLiteral("QFrame#ksefStatusIndicator { border: 1px solid %1; border-radius: 14px; "
                                 "background: transparent; } "
                                 "QFrame#ksefStatusIndicator QLabel { border: none; color: %1; }")
                      .arg(color));
    // For example, label "Połączono" with detail "x" gives the two-line tooltip "Połączono\nx".
    setToolTip(_detail.isEmpty() ? label : label + QLatin1Char('\n') + _detail);
}

void KSeFStatusIndicator::_on_pulse()
{
    _pulse_on = !_pulse_on;
    // Blinks between the state colour and transparent.
    _set_dot(_pulse_on ? status_color(_status) : QStringLiteral("transparent"));
}

void KSeFStatusIndicator::_set_dot(const QString& color)
{
    _dot_color = color;
    paint_dot(_dot, color, KSEF_DOT_PX);
}

void KSeFStatusIndicator::mousePressEvent(QMouseEvent* event)
{
    // Emits clicked before the base class handles the press.
    Q_EMIT clicked();
    QFrame::mousePressEvent(event);
}

SyncStatusIndicator::SyncStatusIndicator(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("syncStatusIndicator"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    _dot = make_dot(this, 16);
    _label = new QLabel(this);
    _cancel = new QPushButton(QStringLiteral("×"), this);
    _cancel->setFixedSize(20, 20);
    _cancel->setCursor(Qt::PointingHandCursor);
    _cancel->setToolTip(QStringLiteral("Anuluj synchronizację"));
    _cancel->hide();
    connect(_cancel, &QPushButton::clicked, this, &SyncStatusIndicator::_on_cancel_clicked);
    row->addWidget(_dot);
    row->addWidget(_label);
    row->addWidget(_cancel);
    _pulse_timer = make_timer(this, "pulseTimer", PULSE_MS, false);
    connect(_pulse_timer, &QTimer::timeout, this, &SyncStatusIndicator::_on_pulse);
    // Single-shot with a 5 s default. show_completed restarts it with an explicit interval for
    // each outcome.
    _hide_timer = make_timer(this, "hideTimer", COMPLETED_HIDE_MS, true);
    connect(_hide_timer, &QTimer::timeout, this, &SyncStatusIndicator::reset);
    // Starts hidden in the idle state.
    hide();
}

void SyncStatusIndicator::start_sync()
{
    _state = State::SYNCING;
    // Stops a hide still pending from the previous run's summary, so it cannot hide the new run.
    _hide_timer->stop();
    _pulse_on = true;
    _set_dot(_primary);
    _label->setText(QStringLiteral("Synchronizacja..."));
    // Re-enables cancel, which the previous run may have disabled.
    _cancel->setEnabled(true);
    _cancel->show();
    _apply_frame_style(_primary);
    _pulse_timer->start();
    show();
}

void SyncStatusIndicator::update_progress(int current, int total, const QString& message)
{
    // A pressed cancel keeps "Anulowanie..." up until the run's outcome arrives.
    if (_state != State::SYNCING || !_cancel->isEnabled())
        return;
    // For example, "Pobieranie | 3 nowe" with current 3 and total 10 shows "Pobieranie (3/10)".
    // With total 0 the suffix is left out.
    const qsizetype bar = message.indexOf(QLatin1Char('|'));
    QString text = bar < 0 ? message : message.left(bar).trimmed();
    if (total > 0)
        text += QStringLiteral(" (%1/%2)").arg(current).arg(total);
    _label->setText(text);
}

void SyncStatusIndicator::show_completed(int downloaded, int skipped, int errors, int total,
                                         const QStringList& error_details)
{
    _pulse_timer->stop();
    _cancel->hide();
    QStringList tip;
    // Only a run with errors and nothing downloaded counts as failed. Partial success shows as
    // completed, with the error count added to the text.
    if (errors > 0 && downloaded == 0) {
        _state = State::ERROR;
        _set_dot(_danger);
        _label->setText(QStringLiteral("Błąd: ") +
                        (error_details.isEmpty() ? QStringLiteral("Nieznany błąd") : error_details.first()));
        tip << QStringLiteral("Błędy: %1").arg(errors);
        append_detail_lines(tip, error_details);
        _apply_frame_style(_danger);
        // start(ms) also sets the timer's interval, replacing the 5 s default.
        _hide_timer->start(ERROR_HIDE_MS);
    } else {
        _state = State::COMPLETED;
        _set_dot(_success);
        QString text;
        if (downloaded > 0) {
            // For example, downloaded 4, total 10 and errors 1 give "Pobrano 4 • znaleziono 10, 1
            // błędów". total defaults to 0, so without it the text is "Pobrano 4 nowych".
            text = total > downloaded ? QStringLiteral("Pobrano %1 • znaleziono %2").arg(downloaded).arg(total)
                                      : QStringLiteral("Pobrano %1 nowych").arg(downloaded);
            if (errors > 0)
                text += QStringLiteral(", %1 błędów").arg(errors);
        } else {
            text = QStringLiteral("Brak nowych faktur");
        }
        _label->setText(text);
        tip << QStringLiteral("Znalezione: %1").arg(total) << QStringLiteral("Pobrane (nowe): %1").arg(downloaded)
            << QStringLiteral("Pominięte (już w bazie): %1").arg(skipped);
        if (errors > 0) {
            tip << QStringLiteral("Błędy: %1").arg(errors);
            append_detail_lines(tip, error_details);
        }
        _apply_frame_style(_success);
        _hide_timer->start(COMPLETED_HIDE_MS);
    }
    // The tooltip goes on the label, not the frame.
    _label->setToolTip(tip.join(QLatin1Char('\n')));
}

// Hides the pill but leaves the text and tooltip as they were.
void SyncStatusIndicator::reset()
{
    _state = State::IDLE;
    _pulse_timer->stop();
    _hide_timer->stop();
    hide();
}

QString SyncStatusIndicator::state() const
{
    switch (_state) {
    case State::SYNCING:
        return QStringLiteral("syncing");
    case State::COMPLETED:
        return QStringLiteral("completed");
    case State::ERROR:
        return QStringLiteral("error");
    case State::IDLE:
        break;
    }
    return QStringLiteral("idle");
}

// Only the frame style is reapplied, for the current state. The dot takes the new colours at its
// next repaint, and an idle pill is restyled by the next start_sync.
void SyncStatusIndicator::update_palette(const ThemePalette& palette)
{
    // A palette without a colour keeps the one the pill has.
    const auto take = [](QString& target, const QString& value) {
        if (!value.isEmpty())
            target = value;
    };
    take(_primary, palette.primary);
    take(_primary_dim, palette.primary_disabled);
    take(_success, palette.success);
    take(_danger, palette.danger);
    take(_text, palette.text_primary);
    take(_bg, palette.bg_card);
    switch (_state) {
    case State::SYNCING:
        _apply_frame_style(_primary);
        break;
    case State::COMPLETED:
        _apply_frame_style(_success);
        break;
    case State::ERROR:
        _apply_frame_style(_danger);
        break;
    case State::IDLE:
        break;
    }
}

QString SyncStatusIndicator::text() const
{
    return _label->text();
}

QString SyncStatusIndicator::text_tooltip() const
{
    return _label->toolTip();
}

bool SyncStatusIndicator::pulse_active() const
{
    return _pulse_timer->isActive();
}

QAbstractButton* SyncStatusIndicator::cancel_button() const
{
    return _cancel;
}

void SyncStatusIndicator::_on_cancel_clicked()
{
    // The disabled button is the flag that update_progress checks to keep "Anulowanie..." shown.
    _cancel->setEnabled(false);
    _label->setText(QStringLiteral("Anulowanie..."));
    Q_EMIT cancel_requested();
}

void SyncStatusIndicator::_on_pulse()
{
    _pulse_on = !_pulse_on;
    // Blinks between the primary colour and its dimmed form, not transparent.
    _set_dot(_pulse_on ? _primary : _primary_dim);
}

void SyncStatusIndicator::_set_dot(const QString& color)
{
    _dot_color = color;
    paint_dot(_dot, color, SYNC_DOT_PX);
}

// Scoped to this pill by its object name, so the application's button style does not reach the
// cancel button.
void SyncStatusIndicator::_apply_frame_style(const QString& accent)
{
    setStyleSheet(QStringLiteral("QFrame#syncStatusIndicator { border: 2px solid %1; border-radius: 14px; "
                                 "background-color: %2; }"
                                 "QFrame#syncStatusIndicator QLabel { border: none; background: transparent; "
                                 "color: %3; font-size: 13px; font-weight: bold; }"
                                 "QFrame#syncStatusIndicator QPushButton { border: none; background: transparent; "
                                 "color: %3; font-size: 16px; font-weight: bold; min-width: 0px; min-height: 0px; "
                                 "padding: 0px; margin: 0px; }"
                                 "QFrame#syncStatusIndicator QPushButton:hover { color: %4; }"
                                 "QFrame#syncStatusIndicator QPushButton:disabled { color: %5; }")
                      .arg(accent, _bg, _text, _danger, _primary_dim));
}

// Has no style until update_palette is called.
NetDBIndicator::NetDBIndicator(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("netdbIndicator"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 12, 4);
    _label = new QLabel(QStringLiteral("● Sieć"), this);
    row->addWidget(_label);
    hide(); // local mode until the coordination layer shows it
}

void NetDBIndicator::update_palette(const ThemePalette& palette)
{
    // A 14 px radius with the success colour as the outline.
    setStyleSheet(pill_style("QFrame#netdbIndicator", palette.success, palette.bg_card, palette.text_primary, 14));
}

void NetDBIndicator::mousePressEvent(QMouseEvent* event)
{
    // Emits clicked, then lets QFrame handle the press.
    Q_EMIT clicked();
    QFrame::mousePressEvent(event);
}

} // namespace mirelund

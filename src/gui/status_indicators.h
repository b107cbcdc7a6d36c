#pragma once
#include "gui/themes.h"

#include <QFrame>

class QAbstractButton;
class QLabel;
class QPushButton;
class QTimer;

namespace mirelund {

// Status-bar pills of the KSeF connection, of a download run and of the network database; the KSeF
// and coordination flows of the main window drive them.

// The KSeF connection pill: a dot and the state's label inside an outline of the state's colour. It
// pulses while connecting or refreshing; the detail text goes into the tooltip.
class KSeFStatusIndicator : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status)
    Q_PROPERTY(QString detail READ detail)
public:
    explicit KSeFStatusIndicator(QWidget* parent = nullptr);
    // `status` is a KSeFSessionStatus value ("offline", "connecting", ...); another text shows as unknown.
    void set_status(const QString& status, const QString& detail = QString());
    QString status() const { return _status; }
    QString detail() const { return _detail; }
    // Nothing to take: the pill shows the state's own colours in every theme.
    void update_palette(const ThemePalette& palette);

    QString text() const;
    QString dot_color() const { return _dot_color; }
    bool pulse_active() const;

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _redraw();
    void _on_pulse();
    void _set_dot(const QString& color);

    QString _status = QStringLiteral("offline");
    QString _detail;
    bool _pulse_on = true;
    QString _dot_color;
    QTimer* _pulse_timer;
    QLabel* _dot;
    QLabel* _label;
};

// The download-progress pill: hidden while idle; a pulsing pill with the progress text and a cancel
// button during a run; a green or red summary afterwards that hides itself after a few seconds.
class SyncStatusIndicator : public QFrame
{
    Q_OBJECT
public:
    enum class State { IDLE, SYNCING, COMPLETED, ERROR };

    explicit SyncStatusIndicator(QWidget* parent = nullptr);
    void start_sync();
    // `message` may end with " | counts"; only the part before the first "|" is shown.
    void update_progress(int current, int total, const QString& message);
    void show_completed(int downloaded, int skipped, int errors, int total = 0, const QStringList& error_details = {});
    void reset();
    // "idle", "syncing", "completed" or "error".
    QString state() const;
    void update_palette(const ThemePalette& palette);

    QString text() const;
    QString text_tooltip() const;
    QString dot_color() const { return _dot_color; }
    bool pulse_active() const;
    QAbstractButton* cancel_button() const;

Q_SIGNALS:
    void cancel_requested();

private:
    void _on_cancel_clicked();
    void _on_pulse();
    void _set_dot(const QString& color);
    void _apply_frame_style(const QString& accent);

    State _state = State::IDLE;
    bool _pulse_on = true;
    QString _dot_color;
    QString _primary = QStringLiteral("#3b82f6"), _primary_dim = QStringLiteral("#94a3b8"),
            _success = QStringLiteral("#10b981"), _danger = QStringLiteral("#ef4444"),
            _text = QStringLiteral("#1e293b"), _bg = QStringLiteral("#ffffff");
    QTimer* _pulse_timer;
    QTimer* _hide_timer;
    QLabel* _dot;
    QLabel* _label;
    QPushButton* _cancel;
};

class NetDBIndicator : public QFrame
{
    Q_OBJECT
public:
    explicit NetDBIndicator(QWidget* parent = nullptr);
    void update_palette(const ThemePalette& palette);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* _label;
};

} // namespace mirelund

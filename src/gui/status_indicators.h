#pragma once
#include "gui/themes.h"

#include <QFrame>

class QLabel;

namespace mirelund {

// Status-bar pills of the KSeF connection, of a download run and of the network database. They are
// the window-facing part only (signals, look, palette); the KSeF and coordination flows drive them.

class KSeFStatusIndicator : public QFrame
{
    Q_OBJECT
public:
    explicit KSeFStatusIndicator(QWidget* parent = nullptr);
    void set_status(const QString& status, const QString& detail = QString());
    QString status() const { return _status; }
    QString detail() const { return _detail; }
    void update_palette(const ThemePalette& palette);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _restyle();
    QString _status = QStringLiteral("offline");
    QString _detail;
    QString _text_color = QStringLiteral("#1e293b");
    QLabel* _dot;
    QLabel* _label;
};

class SyncStatusIndicator : public QFrame
{
    Q_OBJECT
public:
    explicit SyncStatusIndicator(QWidget* parent = nullptr);
    void start_sync();
    void reset();
    QString state() const { return _state; }
    void update_palette(const ThemePalette& palette);

Q_SIGNALS:
    void cancel_requested();

private:
    void _restyle();
    QString _state = QStringLiteral("idle");
    QString _primary = QStringLiteral("#3b82f6"), _success = QStringLiteral("#10b981"),
            _danger = QStringLiteral("#ef4444"), _text = QStringLiteral("#1e293b"), _bg = QStringLiteral("#ffffff");
    QLabel* _label;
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

#include "gui/status_indicators.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace mirelund {

namespace {

struct KsefLook
{
    const char* color;
    const char* text;
};

KsefLook ksef_look(const QString& status)
{
    if (status == QLatin1String("offline"))
        return {"#ef4444", "KSeF Offline"};
    return {"#6b7280", "Nieznany"};
}

QString pill_style(const char* cls, const QString& accent, const QString& bg, const QString& text, int radius)
{
    return QStringLiteral("%1 { border: 2px solid %2; border-radius: %5px; background-color: %3; }"
                          "%1 QLabel { border: none; background: transparent; color: %4; font-size: 11px; "
                          "font-weight: bold; }")
        .arg(QLatin1String(cls), accent, bg, text)
        .arg(radius);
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
    _dot = new QLabel(QStringLiteral("●"), this);
    _dot->setFixedWidth(14);
    _dot->setAlignment(Qt::AlignCenter);
    _label = new QLabel(this);
    row->addWidget(_dot);
    row->addWidget(_label);
    _restyle();
}

void KSeFStatusIndicator::set_status(const QString& status, const QString& detail)
{
    _status = status;
    _detail = detail;
    setToolTip(detail);
    _restyle();
}

void KSeFStatusIndicator::update_palette(const ThemePalette& palette)
{
    _text_color = palette.text_primary;
    _restyle();
}

void KSeFStatusIndicator::_restyle()
{
    const KsefLook look = ksef_look(_status);
    const QString color = QString::fromLatin1(look.color);
    _label->setText(QString::fromUtf8(look.text));
    setStyleSheet(pill_style("QFrame#ksefStatusIndicator", color, QStringLiteral("transparent"), _text_color, 14));
    _dot->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; border: none; background: transparent;").arg(color));
}

void KSeFStatusIndicator::mousePressEvent(QMouseEvent* event)
{
    Q_EMIT clicked();
    QFrame::mousePressEvent(event);
}

SyncStatusIndicator::SyncStatusIndicator(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("syncStatusIndicator"));
    setFixedHeight(32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    _label = new QLabel(this);
    row->addWidget(_label);
    auto* cancel = new QPushButton(QStringLiteral("×"), this);
    cancel->setFixedSize(20, 20);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setToolTip(QStringLiteral("Anuluj synchronizację"));
    connect(cancel, &QPushButton::clicked, this, &SyncStatusIndicator::cancel_requested);
    row->addWidget(cancel);
    hide();
    _restyle();
}

void SyncStatusIndicator::start_sync()
{
    _state = QStringLiteral("syncing");
    _label->setText(QStringLiteral("Synchronizacja..."));
    _restyle();
    show();
}

void SyncStatusIndicator::reset()
{
    _state = QStringLiteral("idle");
    hide();
}

void SyncStatusIndicator::update_palette(const ThemePalette& palette)
{
    _primary = palette.primary;
    _success = palette.success;
    _danger = palette.danger;
    _text = palette.text_primary;
    _bg = palette.bg_card;
    _restyle();
}

void SyncStatusIndicator::_restyle()
{
    const QString accent = _state == QLatin1String("completed") ? _success
                           : _state == QLatin1String("error")   ? _danger
                                                                : _primary;
    setStyleSheet(pill_style("QFrame#syncStatusIndicator", accent, _bg, _text, 14) +
                  QStringLiteral("QFrame#syncStatusIndicator QPushButton { border: none; background: transparent; "
                                 "color: %1; font-size: 16px; font-weight: bold; min-height: 0px; padding: 0px; "
                                 "margin: 0px; } QFrame#syncStatusIndicator QPushButton:hover { color: %2; }")
                      .arg(_text, _danger));
}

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
    setStyleSheet(pill_style("QFrame#netdbIndicator", palette.success, palette.bg_card, palette.text_primary, 14));
}

void NetDBIndicator::mousePressEvent(QMouseEvent* event)
{
    Q_EMIT clicked();
    QFrame::mousePressEvent(event);
}

} // namespace mirelund

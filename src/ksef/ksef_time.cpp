#include "ksef/ksef_time.h"

#include <QRegularExpression>

namespace mirelund {

std::optional<QDateTime> read_ksef_time(const QString& text)
{
    static const QRegularExpression FORM(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:[.,](\d+))?(Z|[+-]\d{2}:?\d{2})?$)"));
    const QRegularExpressionMatch m = FORM.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    QDateTime when = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!when.isValid())
        return std::nullopt;
    const int msec = m.captured(2).isEmpty() ? 0 : (m.captured(2) + QStringLiteral("00")).left(3).toInt();
    int offset = 0;
    const QString zone = m.captured(3);
    if (!zone.isEmpty() && zone != QLatin1String("Z")) {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        offset = (digits.mid(1, 2).toInt() * 60 + digits.mid(3, 2).toInt()) * 60;
        if (digits.startsWith(QLatin1Char('-')))
            offset = -offset;
    }
    when.setOffsetFromUtc(offset);
    return when.addMSecs(msec);
}

QString ksef_time_text(const QDateTime& when)
{
    const QDateTime local = when.timeSpec() == Qt::OffsetFromUTC ? when : when.toOffsetFromUtc(when.offsetFromUtc());
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (const int ms = local.time().msec())
        text += QLatin1Char('.') + QString::number(ms).rightJustified(3, QLatin1Char('0')) + QStringLiteral("000");
    return text + QStringLiteral("%1%2:%3")
                      .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace mirelund

/*
 * Converts between KSeF's ISO 8601 texts and Qt or std::chrono times. The two readers match the
 * text against a regular expression, read the date and time fields, and then apply the zone
 * through zone_offset_seconds. The two writers build the text field by field, so the offset and
 * the fraction always come out in one fixed form.
 */
#include "ksef/ksef_time.h"

#include <QRegularExpression>

namespace mirelund {

namespace {
// Seconds east of UTC of a zone designator: none or "Z" is UTC, else "+HH:MM" or "-HHMM". The readers'
// patterns decide which designators get here.
int zone_offset_seconds(const QString& zone)
{
    if (zone.isEmpty() || zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0)
        return 0;
    const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
    // Example: "+05:30" gives the digits "0530", so (5 × 60 + 30) × 60 = 19800; "-0130" gives
    // -5400.
    const int offset = (digits.left(2).toInt() * 60 + digits.mid(2, 2).toInt()) * 60;
    return zone.startsWith(QLatin1Char('-')) ? -offset : offset;
}
} // namespace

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
    // The fraction is padded with zeros and cut to three digits: ".5" becomes 500 ms and ".123456"
    // becomes 123 ms, so extra digits are truncated, not rounded.
    const int msec = m.captured(2).isEmpty() ? 0 : (m.captured(2) + QStringLiteral("00")).left(3).toInt();
    // The wall-clock fields are kept and labelled with the offset, so "10:00:00+02:00" stays 10:00
    // at +02:00.
    when.setOffsetFromUtc(zone_offset_seconds(m.captured(3)));
    return when.addMSecs(msec);
}

QString ksef_time_text(const QDateTime& when)
{
    // Any other spec becomes a fixed offset equal to its current one, so the offset written below
    // is the one the time already carries.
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

std::chrono::system_clock::time_point parse_ksef_time(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2}):(\\d{2})(?:[.,](\\d+))?(Z|z|[+-]\\d{2}:?\\d{2})?\\z"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    const QDateTime base(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                         QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()), Qt::UTC);
    if (!m.hasMatch() || !base.isValid())
        throw std::invalid_argument("Invalid isoformat string: '" + text.toStdString() + "'");
    // ".5" becomes 500000 microseconds; ".1234567" is cut to "123456". The zone's offset is then
    // subtracted, so "10:00:00+02:00" becomes 08:00 UTC.
    const qint64 micros = m.captured(7).left(6).leftJustified(6, QLatin1Char('0')).toLongLong();
    const qint64 offset_s = zone_offset_seconds(m.captured(8));
    return std::chrono::system_clock::time_point(std::chrono::seconds(base.toSecsSinceEpoch() - offset_s) +
                                                 std::chrono::microseconds(micros));
}

QString ksef_utc_text(std::chrono::system_clock::time_point when)
{
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    // Floor division keeps the fraction non-negative before the epoch: micros -1 gives secs -1 and
    // fraction 999999, which is 23:59:59.999999 of the previous day.
    const qint64 secs = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral(".%1+00:00").arg(micros - secs * 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace mirelund

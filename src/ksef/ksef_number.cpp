/*
 * Checks that a string has the KSeF-number form before it is used, and percent-encodes values so
 * each stays a single URL path segment.
 */
#include "ksef/ksef_number.h"

#include <QRegularExpression>
#include <QUrl>
#include <stdexcept>

namespace mirelund {

bool is_valid_ksef_number(const QString& ksef_number)
{
    // Compiled once on first use; \z anchors at the very end, so, unlike $, it lets no trailing
    // newline pass.
    static const QRegularExpression pattern(
        QStringLiteral("^([1-9](\\d[1-9]|[1-9]\\d)\\d{7})-(20[2-9][0-9]|2[1-9]\\d{2}|[3-9]\\d{3})(0[1-9]|1[0-2])"
                       "(0[1-9]|[12]\\d|3[01])-([0-9A-F]{6})-?([0-9A-F]{6})-([0-9A-F]{2})\\z"));
    const qsizetype n = ksef_number.size();
    // The length test runs first and skips the regex for any string that cannot be either form.
    return (n == 35 || n == 36) && pattern.match(ksef_number).hasMatch();
}

QString encode_path_segment(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString ksef_number_path_segment(const QString& ksef_number)
{
    if (!is_valid_ksef_number(ksef_number))
        throw std::invalid_argument("Invalid KSeF number: " + ksef_number.left(64).toStdString());
    return encode_path_segment(ksef_number);
}

} // namespace mirelund

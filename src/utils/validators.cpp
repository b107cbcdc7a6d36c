/*
 * Checks text the user has entered: e-mail addresses, KSeF numbers and postal codes with static
 * regular expressions that are compiled once per process, and NIP numbers with a digit scan and a
 * checksum.
 */
#include "utils/validators.h"

#include <QRegularExpression>

namespace mirelund {

bool is_valid_email(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // Surrounding white space is ignored here, while is_ksef_number matches the text exactly as
    // given.
    return pattern.match(email.trimmed()).hasMatch();
}

bool is_ksef_number(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{10}-[0-9]{8}-[0-9A-Fa-f]{12}-[0-9A-Fa-f]{2}$"));
    return pattern.match(text).hasMatch();
}

bool is_ten_digit_nip(const QString& text)
{
    const QString t = text.trimmed();
    if (t.size() != 10)
        return false;
    for (const QChar c : t)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool validate_nip(const QString& nip)
{
    if (nip.isEmpty())
        return false;
    QString digits;
    for (const QChar c : nip) {
        // Spaces and dashes are dropped wherever they appear, so 526-104-08-28 counts as the ten
        // digits 5261040828.
        if (!c.isSpace() && c != u'-')
            digits += c;
    }
    if (digits.size() != 10)
        return false;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    static constexpr int weights[9] = {6, 5, 7, 2, 3, 4, 5, 6, 7};
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += weights[i] * (digits[i].unicode() - u'0');
    const int remainder = sum % 11;
    // For 5261040828 the weighted sum is 162, and 162 % 11 = 8, which matches the last digit.
    return remainder != 10 && remainder == digits[9].unicode() - u'0';
}

bool validate_postal_code(const QString& postal_code)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{2}-[0-9]{3}$"));
    return !postal_code.isEmpty() && pattern.match(postal_code.trimmed()).hasMatch();
}

} // namespace mirelund

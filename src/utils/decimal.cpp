/*
 * Converts money between text and whole grosze. Parsing trims, reads an optional sign, the whole
 * digits and up to three fraction digits with overflow checks. Formatting splits the magnitude
 * into whole units and two-digit grosze, and the Polish forms add space-grouped thousands and a
 * comma. format_amount instead goes through a double, for display only.
 */
#include "utils/decimal.h"

#include <cmath>

namespace mirelund {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits grouped by three with a space: "1228" -> "1 228".
QString group_thousands(const QString& whole)
{
    QString grouped;
    grouped.reserve(whole.size() + whole.size() / 3);
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += QLatin1Char(' ');
        grouped += whole[i];
    }
    return grouped;
}

} // namespace

std::optional<std::int64_t> parse_grosze(std::string_view text)
{
    // Only ASCII white space is trimmed; a sign must come right before the digits, so "- 5" fails.
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);

    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }

    std::int64_t units = 0;
    std::size_t i = 0;
    std::size_t digits = 0;
    // digits counts whole and fraction digits together, so ".5" (50 grosze) and "5." (500) pass
    // while "." alone is refused below.
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
        if (__builtin_mul_overflow(units, 10, &units) || __builtin_add_overflow(units, text[i] - '0', &units))
            return std::nullopt;
    }

    int fraction[3] = {0, 0, 0};
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        ++i;
        for (std::size_t k = 0; i < text.size() && is_digit(text[i]); ++i, ++k, ++digits) {
            // Only the first three fraction digits are kept; the third only decides rounding, and
            // later ones are ignored.
            if (k < 3)
                fraction[k] = text[i] - '0';
        }
    }
    if (i != text.size() || digits == 0)
        return std::nullopt;

    std::int64_t grosze = 0;
    // "1.005" gives fraction 0,0,5, cents 1, 101 grosze; "0.995" gives cents 100, carrying into
    // the whole unit. Rounding works on the magnitude before the sign is applied, hence away from
    // zero.
    const int cents = fraction[0] * 10 + fraction[1] + (fraction[2] >= 5 ? 1 : 0); // the rest is at least half a grosz
    // Units that fit int64 can still overflow once scaled by 100; that too yields nullopt.
    if (__builtin_mul_overflow(units, 100, &grosze) || __builtin_add_overflow(grosze, cents, &grosze))
        return std::nullopt;
    return negative ? -grosze : grosze;
}

std::optional<std::int64_t> parse_grosze(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return parse_grosze(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString format_grosze(std::int64_t grosze, QChar separator)
{
    // Work on the magnitude as unsigned so that the most negative value formats too.
    const bool negative = grosze < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(grosze) : static_cast<std::uint64_t>(grosze);
    QString out = QString::number(magnitude / 100);
    out += separator;
    const unsigned cents = static_cast<unsigned>(magnitude % 100);
    out += QLatin1Char(static_cast<char>('0' + cents / 10));
    out += QLatin1Char(static_cast<char>('0' + cents % 10));
    return negative ? QLatin1Char('-') + out : out;
}

QString format_grosze_pl(std::int64_t grosze)
{
    // Builds on format_grosze with a comma, then groups everything left of the last three
    // characters: -150000 gives "-1500,00", digits "1500,00", comma position 4, result "-1
    // 500,00".
    const QString plain = format_grosze(grosze, QLatin1Char(','));
    const bool negative = plain.startsWith(QLatin1Char('-'));
    const QString digits = plain.mid(negative ? 1 : 0);
    const qsizetype comma = digits.size() - 3;
    return (negative ? QStringLiteral("-") : QString()) + group_thousands(digits.left(comma)) + digits.mid(comma);
}

std::optional<std::int64_t> add_grosze(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

QString format_amount(const QString& value)
{
    if (value.isEmpty())
        return value;
    QString cleaned = value;
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    cleaned.remove(QLatin1Char(' '));
    bool ok = false;
    const double number = cleaned.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return value;
    const QString fixed = QString::number(std::fabs(number), 'f', 2);
    const qsizetype dot = fixed.indexOf(QLatin1Char('.'));
    const QString grouped = group_thousands(fixed.left(dot));
    // A value that rounds to zero keeps no minus sign ("-0.001" shows as "0,00").
    const bool negative = number < 0 && fixed != QLatin1String("0.00");
    return (negative ? QStringLiteral("-") : QString()) + grouped + QLatin1Char(',') + fixed.mid(dot + 1);
}

} // namespace mirelund

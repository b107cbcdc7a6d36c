#pragma once
#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mirelund {

// Money is kept as exact decimal text in files and as whole grosze (hundredths) in arithmetic,
// never as binary floating point.

// Reads "1234.5", "-0,07", " 12 " into grosze. Either '.' or ',' separates the fraction; surrounding
// white space is ignored; digits beyond the second decimal round half away from zero. Anything else
// (exponents, thousands separators, "inf", an empty text) or a value beyond the int64 range: nullopt.
std::optional<std::int64_t> parse_grosze(std::string_view text);
std::optional<std::int64_t> parse_grosze(const QString& text);

// "1234.50", "-0.07": always two decimals, no thousands separator.
QString format_grosze(std::int64_t grosze, QChar separator = QLatin1Char('.'));

// The Polish display text of an amount: "12769.57" -> "12 769,57"; empty or non-numeric text unchanged.
QString format_amount(const QString& value);

// The Polish display text of an exact amount: 122877 -> "1 228,77", -150000 -> "-1 500,00".
QString format_grosze_pl(std::int64_t grosze);

// a + b, or nullopt when the sum leaves the int64 range.
std::optional<std::int64_t> add_grosze(std::int64_t a, std::int64_t b);

} // namespace mirelund

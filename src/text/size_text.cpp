/*
 * Divides a byte count down to its unit, then rounds and joins the number to the unit's text; the
 * QString functions only convert the result.
 */
#include "text/size_text.h"

#include <charconv>
#include <limits>

SizeInUnit in_size_unit(std::uint64_t bytes)
{
    SizeInUnit out{0, double(bytes)};
    while (out.value >= 1024) {
        out.value /= 1024;
        ++out.unit;
    }
    return out;
}

std::string format_size(std::uint64_t bytes, const SizeTable& units)
{
    // 64 bits against ten for each of seven units: 2^64 - 1 becomes 2^64 as a double and stops at
    // 16 in unit 6, so the unchecked units[unit] below stays in range.
    static_assert(std::numeric_limits<std::uint64_t>::digits < 10 * SizeTable().size(),
                  "the largest count has a unit in every table");
    const auto [unit, value] = in_size_unit(bytes);
    if (unit == 0)
        return std::to_string(bytes) + " " + std::string(units[0]);

    // to_chars rounds the exact binary value, ties to even; then one final zero goes ("1.50" -> "1.5").
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    if (text.back() == '0')
        text.pop_back();
    return text + " " + std::string(units[unit]);
}

QString size_text(std::uint64_t bytes)
{
    return QString::fromStdString(format_size(bytes));
}

QString unit_text(std::size_t unit)
{
    // Unlike the lookup in format_size, an index of 7 or more throws std::out_of_range here.
    const std::string_view text = size_units.at(unit);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

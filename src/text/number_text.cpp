/*
 * Writes the count in plain decimal, then puts a comma wherever a multiple of three digits
 * remains: 1234567 gives "1,234,567".
 */
#include "text/number_text.h"

#include <string>

QString grouped_digits(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    QString text;
    text.reserve(int(digits.size() + digits.size() / 3));
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += QLatin1Char(',');
        text += QLatin1Char(digits[i]);
    }
    return text;
}

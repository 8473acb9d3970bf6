#pragma once

#include <QString>

#include <cstdint>

// The days input's checks before any request, on the trimmed text.
enum class DaysCheck {
    Empty,
    NotPositive, // a character without a Unicode numeric type, or nothing but zero digits
    Numeric,
};
DaysCheck check_days(const QString& trimmed);

// The value of a numeric days text written in decimal digits of any script. Throws FailureError
// for other numeric characters (superscripts, fractions, Roman numerals) and for values beyond 64
// bits.
std::int64_t convert_days(const QString& trimmed);

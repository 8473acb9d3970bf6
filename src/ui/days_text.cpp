/*
 * Handles the typed number of days in two steps: check_days sorts the text into empty, not
 * positive or numeric without throwing, and convert_days computes the value, throwing on what
 * cannot be one.
 */
#include "ui/days_text.h"

#include "text/failure_text.h"

#include <QChar>
#include <QList>

#include <limits>

DaysCheck check_days(const QString& trimmed)
{
    // Tested first because all_zero starts true, so empty text would otherwise come out as
    // NotPositive.
    if (trimmed.isEmpty())
        return DaysCheck::Empty;
    bool all_zero = true;
    for (const char32_t c : trimmed.toUcs4()) {
        // Decimal digits of any script, letter numbers (Roman numerals) and other numbers
        // (superscripts, fractions) all count as numeric here; only decimal digits convert later.
        if (!QChar::isNumber(c))
            return DaysCheck::NotPositive;
        if (QChar::category(c) != QChar::Number_DecimalDigit || QChar::digitValue(c) != 0)
            all_zero = false;
    }
    return all_zero ? DaysCheck::NotPositive : DaysCheck::Numeric;
}

std::int64_t convert_days(const QString& trimmed)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char32_t c : trimmed.toUcs4()) {
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            throw FailureError({.failure = Failure::DaysNotDecimal, .detail = QString::fromUcs4(&c, 1)});
        const int digit = QChar::digitValue(c);
        // Tested before multiplying, so value never overflows: after 922337203685477580 a digit 7
        // gives exactly the maximum, while an 8 throws.
        if (value > (max - digit) / 10)
            throw FailureError({.failure = Failure::DaysTooLarge, .number = std::uint64_t(max)});
        value = value * 10 + digit;
    }
    if (trimmed.isEmpty())
        throw FailureError({.failure = Failure::DaysEmpty});
    return value;
}

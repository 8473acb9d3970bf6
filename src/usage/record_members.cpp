/*
 * Two readings gather a JSON value piece by piece in add() and judge it only in read(), so how the
 * parser splits the value does not matter. A fault met while adding is kept in a flag that later
 * pieces cannot clear. read() sets its output only when it returns none.
 */
#include "usage/record_members.h"

#include <cstring>

void TimeReading::add(std::string_view piece) noexcept
{
    // Once a piece did not fit, later ones are refused too; a short one could otherwise fill the
    // gap and complete a false time.
    if (long_ || size_ + piece.size() > sizeof text_) {
        long_ = true;
        return;
    }
    std::memcpy(text_ + size_, piece.data(), piece.size());
    size_ += piece.size();
}

MemberFault TimeReading::read(Value& value) const noexcept
{
    const std::string_view t(text_, size_);
    // The length is tested before any index is used, so shorter text is never read past its end.
    if (long_ || t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != 'Z')
        return MemberFault::not_the_form;
    // Each field's digits are read once; a byte that is no digit wraps to above 9 and is noted.
    bool all_digits = true;
    const auto number = [t, &all_digits](std::size_t at, std::size_t count) {
        unsigned n = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            const unsigned digit = unsigned(static_cast<unsigned char>(t[i])) - '0';
            all_digits &= digit <= 9;
            n = n * 10 + digit;
        }
        return n;
    };
    const unsigned y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    const unsigned h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    if (!all_digits)
        return MemberFault::not_the_form;

    using namespace std::chrono;
    const year_month_day date{year{int(y)}, month{mo}, day{d}};
    // 2023-02-30 has the form but fails ok(); a leap second, 23:59:60, is refused as well.
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return MemberFault::not_a_date;
    value = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
    return MemberFault::none;
}

void ByteCountReading::add(std::string_view piece) noexcept
{
    for (const char c : piece) {
        const unsigned digit = unsigned(static_cast<unsigned char>(c)) - '0';
        if (digit > 9) {
            not_whole_ = true;
            continue;
        }
        // Tested before multiplying: after 1844674407370955161 a 5 still fits, giving the largest
        // 64-bit value, while a 6 does not.
        if (value_ > (~std::uint64_t(0) - digit) / 10)
            too_large_ = true;
        value_ = value_ * 10 + digit;
    }
}

MemberFault ByteCountReading::read(Value& value) const noexcept
{
    // Checked first because a long number with a fraction can set both flags.
    if (not_whole_)
        return MemberFault::not_whole;
    if (too_large_)
        return MemberFault::too_large;
    value = value_;
    return MemberFault::none;
}

std::string quote_of(std::string_view raw)
{
    constexpr std::size_t limit = 40;
    if (raw.size() <= limit)
        return std::string(raw);
    return std::string(raw.substr(0, limit)) + "…";
}

#pragma once

// A usage record's two members read as values of ours: "StartTime" from the text of its string as
// a UTC time to the second, "DownloadBytes" from the digits of its number as a byte count, or the
// fault found in each. The parser hands both over in pieces, so they are read as the pieces come.

#include "usage/usage_records.h"

#include <chrono>
#include <cstdint>
#include <string_view>

// One member read as a value of ours, or what is wrong with it.
template <typename Value, typename Fault>
struct MemberRead {
    Value value{};
    Fault fault = Fault::none;

    bool ok() const noexcept { return fault == Fault::none; }
};

using StartTimeRead = MemberRead<std::chrono::sys_seconds, StartTimeFault>;
using ByteCountRead = MemberRead<std::uint64_t, ByteCountFault>;

namespace billing {

template <typename Read>
Read failed_read(decltype(Read::fault) fault)
{
    Read read;
    read.fault = fault;
    return read;
}

// `t` is the whole text of a "StartTime" string, its escapes resolved.
inline StartTimeRead read_time_text(std::string_view t)
{
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return failed_read<StartTimeRead>(StartTimeFault::not_the_form);
    // Each field's digits are read once; a byte that is no digit wraps to above 9 and is noted.
    bool all_digits = true;
    const auto number = [t, &all_digits](std::size_t at, std::size_t count) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            const unsigned digit = unsigned(static_cast<unsigned char>(t[i])) - '0';
            all_digits &= digit <= 9;
            value = value * 10 + digit;
        }
        return value;
    };
    const unsigned y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    const unsigned h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    if (!all_digits)
        return failed_read<StartTimeRead>(StartTimeFault::not_the_form);

    using namespace std::chrono;
    const year_month_day date{year{int(y)}, month{mo}, day{d}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return failed_read<StartTimeRead>(StartTimeFault::not_a_date);
    StartTimeRead read;
    read.value = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
    return read;
}

// The text of a "DownloadBytes" number, a piece at a time: a count is a run of digits (no sign,
// fraction or exponent) that fits in 64 bits. A number that is not whole is that, however long;
// one that is whole but too large is too large.
class ByteCountDigits {
public:
    void add(std::string_view piece) noexcept
    {
        for (const char c : piece) {
            const unsigned digit = unsigned(static_cast<unsigned char>(c)) - '0';
            if (digit > 9) {
                not_whole_ = true;
                continue;
            }
            if (value_ > (~std::uint64_t(0) - digit) / 10)
                too_large_ = true;
            value_ = value_ * 10 + digit;
        }
    }

    ByteCountRead read() const noexcept
    {
        if (not_whole_)
            return failed_read<ByteCountRead>(ByteCountFault::not_whole);
        if (too_large_)
            return failed_read<ByteCountRead>(ByteCountFault::too_large);
        ByteCountRead read;
        read.value = value_;
        return read;
    }

private:
    std::uint64_t value_ = 0;
    bool not_whole_ = false;
    bool too_large_ = false;
};

} // namespace billing

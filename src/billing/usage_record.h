#pragma once

// A usage record's two members read as values of ours from their JSON text: "StartTime" as a UTC
// time to the second, "DownloadBytes" as a byte count, or the fault found in each.

#include "usage/usage_records.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string_view>

// One member read as a value of ours, or what is wrong with it.
template <typename Value, typename Fault>
struct MemberRead {
    Value value{};
    Fault fault = Fault::none;
    // The member's JSON text as received (a string with its quotes and escapes), to quote in a
    // message; empty when the member is missing. It points into the answer's text.
    std::string_view raw;

    bool ok() const noexcept { return fault == Fault::none; }
};

using StartTimeRead = MemberRead<std::chrono::sys_seconds, StartTimeFault>;
using ByteCountRead = MemberRead<std::uint64_t, ByteCountFault>;

namespace billing {

// The readers take a member's raw JSON text (a null data() when the record lacks it).

template <typename Read>
Read failed_read(decltype(Read::fault) fault, std::string_view raw)
{
    Read read;
    read.fault = fault;
    read.raw = raw;
    return read;
}

// `t` is the text of the "StartTime" string `raw`, escapes resolved.
inline StartTimeRead read_time_text(std::string_view t, std::string_view raw)
{
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return failed_read<StartTimeRead>(StartTimeFault::not_the_form, raw);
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
        return failed_read<StartTimeRead>(StartTimeFault::not_the_form, raw);

    using namespace std::chrono;
    const year_month_day date{year{int(y)}, month{mo}, day{d}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return failed_read<StartTimeRead>(StartTimeFault::not_a_date, raw);
    StartTimeRead read;
    read.value = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
    read.raw = raw;
    return read;
}

// Escapes are rare in a time, so resolving them is kept off the common path.
StartTimeRead read_escaped_start_time(std::string_view raw);

inline StartTimeRead read_start_time(std::string_view raw)
{
    if (raw.data() == nullptr)
        return failed_read<StartTimeRead>(StartTimeFault::missing, raw);
    if (raw.size() < 2 || raw.front() != '"')
        return failed_read<StartTimeRead>(StartTimeFault::not_the_form, raw);
    // A text whose raw form is already 20 bytes cannot become the form by resolving escapes, nor
    // can one longer than 20 escapes of six bytes each.
    const std::string_view t = raw.substr(1, raw.size() - 2);
    if (t.size() != 20 && t.size() <= 20 * 6 && t.find('\\') != std::string_view::npos)
        return read_escaped_start_time(raw);
    return read_time_text(t, raw);
}

inline ByteCountRead read_byte_count(std::string_view raw)
{
    if (raw.data() == nullptr)
        return failed_read<ByteCountRead>(ByteCountFault::missing, raw);
    ByteCountRead read;
    read.raw = raw;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), read.value);
    // from_chars takes no sign, so a negative count fails here as well as a fraction or exponent.
    if (raw.empty() || raw.front() < '0' || raw.front() > '9' || end != raw.data() + raw.size())
        return failed_read<ByteCountRead>(ByteCountFault::not_whole, raw);
    if (ec == std::errc::result_out_of_range)
        return failed_read<ByteCountRead>(ByteCountFault::too_large, raw);
    return read;
}

} // namespace billing

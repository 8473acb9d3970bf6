#include "billing/usage_record.h"

#include "billing/json_scalars.h"

#include <charconv>
#include <string>

namespace {

int digits(std::string_view text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

template <typename Read>
Read failed_read(decltype(Read::fault) fault, std::string_view raw)
{
    Read read;
    read.fault = fault;
    read.raw = raw;
    return read;
}

} // namespace

StartTimeRead UsageRecord::start_time() const
{
    const std::string_view raw = start_time_;
    if (raw.data() == nullptr)
        return failed_read<StartTimeRead>(StartTimeFault::missing, raw);
    if (raw.size() < 2 || raw.front() != '"')
        return failed_read<StartTimeRead>(StartTimeFault::not_the_form, raw);

    // Escapes are rare; a text whose raw form is already 20 bytes cannot become the form by
    // resolving any, so only other lengths are worth decoding.
    std::string_view t = raw.substr(1, raw.size() - 2);
    std::string unescaped;
    if (t.size() != 20 && t.find('\\') != std::string_view::npos) {
        unescaped = billing::json::string_value(raw);
        t = unescaped;
    }
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return failed_read<StartTimeRead>(StartTimeFault::not_the_form, raw);
    const int y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
    const int h = digits(t, 11, 2), mi = digits(t, 14, 2), s = digits(t, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0)
        return failed_read<StartTimeRead>(StartTimeFault::not_the_form, raw);

    using namespace std::chrono;
    const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return failed_read<StartTimeRead>(StartTimeFault::not_a_date, raw);
    StartTimeRead read;
    read.value = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
    read.raw = raw;
    return read;
}

ByteCountRead UsageRecord::download_bytes() const
{
    const std::string_view raw = download_bytes_;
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

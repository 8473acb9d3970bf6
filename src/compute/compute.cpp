#include "compute/compute.h"

#include "billing/usage_list.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr std::int64_t seconds_per_day = 86400;

[[noreturn]] void record_fault(std::size_t index, const std::string& what)
{
    throw std::runtime_error("Record " + std::to_string(index + 1) + " of the usage list " + what + ".");
}

// Shows a value from the answer inside a message, cut short if it is long.
std::string quoted(std::string_view raw)
{
    constexpr std::size_t limit = 40;
    if (raw.size() <= limit)
        return std::string(raw);
    return std::string(raw.substr(0, limit)) + "…";
}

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

// Seconds since the epoch of a "StartTime": exactly YYYY-MM-DDTHH:MM:SSZ, a real date and time.
std::int64_t start_time(std::string_view raw, std::size_t index)
{
    const auto form_fault = [&] {
        record_fault(index, "has a \"StartTime\" that is not of the form YYYY-MM-DDTHH:MM:SSZ: " + quoted(raw));
    };
    if (raw.size() < 2 || raw.front() != '"')
        form_fault();
    std::string_view t = raw.substr(1, raw.size() - 2);
    std::string unescaped;
    if (t.size() != 20 && t.find('\\') != std::string_view::npos) {
        unescaped = UsageList::string_value(raw);
        t = unescaped;
    }
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        form_fault();
    const int y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
    const int h = digits(t, 11, 2), mi = digits(t, 14, 2), s = digits(t, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0)
        form_fault();
    using namespace std::chrono;
    const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        record_fault(index, "has a \"StartTime\" that is not a real date and time: " + quoted(raw));
    return sys_days(date).time_since_epoch().count() * seconds_per_day + h * 3600 + mi * 60 + s;
}

std::uint64_t download_bytes(std::string_view raw, std::size_t index)
{
    std::uint64_t bytes = 0;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), bytes);
    // from_chars takes no sign, so a negative count fails here as well as a fraction or exponent.
    if (raw.empty() || raw.front() < '0' || raw.front() > '9' || end != raw.data() + raw.size())
        record_fault(index, "has a \"DownloadBytes\" that is not a whole number of bytes: " + quoted(raw));
    if (ec == std::errc::result_out_of_range)
        record_fault(index, "has a \"DownloadBytes\" too large to count: " + quoted(raw));
    return bytes;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

Compute::Compute() : size_table{"Bs", "KBs", "MBs", "GBs", "TBs", "PBs", "EBs"} {}

std::string Compute::calculate_size(std::uint64_t size, const SizeTable& size_table)
{
    std::size_t unit = 0;
    double value = double(size);
    while (std::floor(value / 1024) > 0) {
        value /= 1024;
        ++unit;
    }
    if (unit >= size_table.size())
        throw std::runtime_error("The size " + std::to_string(size) + " bytes has no unit to be written in.");
    if (unit == 0)
        return std::to_string(size) + " " + std::string(size_table[0]);

    // to_chars rounds the exact binary value, ties to even; then one final zero goes ("1.50" -> "1.5").
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    if (text.back() == '0')
        text.pop_back();
    return text + " " + std::string(size_table[unit]);
}

std::pair<std::string, std::int64_t> Compute::get_egress(const UsageList& json_data, std::int64_t days) const
{
    return get_egress(json_data, days, std::chrono::system_clock::now());
}

std::pair<std::string, std::int64_t> Compute::get_egress(const UsageList& json_data, std::int64_t days,
                                                         std::chrono::system_clock::time_point now) const
{
    if (!json_data.is_array())
        throw std::runtime_error("The usage list is not an array of usage records.");

    // Start times are whole seconds, so flooring now to the second leaves every age in days unchanged.
    const std::int64_t now_seconds =
        std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    static constexpr std::string_view names[] = {"StartTime", "DownloadBytes"};
    std::string_view values[2];
    std::uint64_t total = 0;
    std::int64_t last_age = days;

    for (std::size_t i = 0; i < json_data.size(); ++i) {
        if (!json_data.find_members(i, names, values))
            record_fault(i, "is not a JSON object");
        if (values[0].data() == nullptr)
            record_fault(i, "has no \"StartTime\"");
        if (values[1].data() == nullptr)
            record_fault(i, "has no \"DownloadBytes\"");
        last_age = floor_div(now_seconds - start_time(values[0], i), seconds_per_day);
        if (last_age > days)
            break;
        const std::uint64_t bytes = download_bytes(values[1], i);
        if (bytes > std::numeric_limits<std::uint64_t>::max() - total)
            throw std::runtime_error("The egress total is too large to count: it passes 16 EBs "
                                     "(18446744073709551615 bytes).");
        total += bytes;
    }

    // With no records there is no age to take the day count from: the window asked for is what
    // the 0 bytes cover.
    const std::int64_t day_count = json_data.empty() ? days : last_age - 1;
    return {calculate_size(total, size_table), day_count};
}

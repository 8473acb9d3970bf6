#include "compute/compute.h"

#include "billing/usage_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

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

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The scan over a window of `days`, the one place its rules live for every figure taken over a
// window. Records are taken in list order (newest first, as the service sends them) and each one's
// age in whole days is measured against `now`. A record at most `days` old goes to
// `count(start, bytes)`; the first one older stops the scan, and its "DownloadBytes" is not
// judged. A faulty record ends the scan with a description naming its position. Returns the age
// in days of the last record examined, or `days` when the list is empty.
template <typename Count>
std::int64_t scan_window(const UsageList& list, std::int64_t days, std::chrono::sys_seconds now, Count&& count)
{
    if (!list.is_array())
        throw std::runtime_error("The usage list is not an array of usage records.");

    std::int64_t last_age = days;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const UsageRecord record = list.record(i);
        if (!record.is_object)
            record_fault(i, "is not a JSON object");
        const StartTimeRead& start = record.start_time;
        const ByteCountRead& bytes = record.download_bytes;
        if (start.fault == StartTimeFault::missing)
            record_fault(i, "has no \"StartTime\"");
        if (bytes.fault == ByteCountFault::missing)
            record_fault(i, "has no \"DownloadBytes\"");
        if (start.fault == StartTimeFault::not_the_form)
            record_fault(i, "has a \"StartTime\" that is not of the form YYYY-MM-DDTHH:MM:SSZ: " + quoted(start.raw));
        if (start.fault == StartTimeFault::not_a_date)
            record_fault(i, "has a \"StartTime\" that is not a real date and time: " + quoted(start.raw));

        last_age = floor_div((now - start.value).count(), seconds_per_day);
        if (last_age > days)
            break;
        if (bytes.fault == ByteCountFault::not_whole)
            record_fault(i, "has a \"DownloadBytes\" that is not a whole number of bytes: " + quoted(bytes.raw));
        if (bytes.fault == ByteCountFault::too_large)
            record_fault(i, "has a \"DownloadBytes\" too large to count: " + quoted(bytes.raw));
        count(start.value, bytes.value);
    }
    return last_age;
}

// Adds a counted record's bytes to a window's total; a total past 64 bits cannot be counted.
void add_to_total(std::uint64_t& total, std::uint64_t bytes)
{
    if (bytes > std::numeric_limits<std::uint64_t>::max() - total)
        throw std::runtime_error("The egress total is too large to count: it passes 16 EBs "
                                 "(18446744073709551615 bytes).");
    total += bytes;
}

} // namespace

Compute::Compute() : size_table(size_units) {}

std::string Compute::calculate_size(std::uint64_t size, const SizeTable& size_table)
{
    const auto [unit, value] = in_size_unit(size);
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
    // Start times are whole seconds, so flooring now to the second leaves every age in days unchanged.
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    std::uint64_t total = 0;
    const auto add = [&total](std::chrono::sys_seconds, std::uint64_t bytes) { add_to_total(total, bytes); };
    const std::int64_t last_age = scan_window(json_data, days, now_seconds, add);

    // With no records there is no age to take the day count from: the window asked for is what
    // the 0 bytes cover.
    const std::int64_t day_count = json_data.empty() ? days : last_age - 1;
    return {calculate_size(total, size_table), day_count};
}

DailyEgress Compute::get_daily_egress(const UsageList& json_data, std::int64_t days,
                                      std::chrono::system_clock::time_point now) const
{
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    DailyEgress series;
    // One entry for each run of records of the same day, in list order: newest first, a run a day.
    std::vector<DayEgress> runs;
    const auto add = [&](std::chrono::sys_seconds start, std::uint64_t bytes) {
        add_to_total(series.total, bytes);
        const auto day = std::chrono::floor<std::chrono::days>(start);
        if (runs.empty() || runs.back().day != day)
            runs.push_back({day, 0, false});
        runs.back().bytes += bytes; // no overflow: the total holds at least this much
        runs.back().future = runs.back().future || start > now_seconds;
    };
    scan_window(json_data, days, now_seconds, add);

    // A list out of order has several runs of a day: oldest day first, each day once.
    std::stable_sort(runs.begin(), runs.end(), [](const DayEgress& a, const DayEgress& b) { return a.day < b.day; });
    for (const DayEgress& run : runs) {
        if (!series.days.empty() && series.days.back().day == run.day) {
            series.days.back().bytes += run.bytes;
            series.days.back().future = series.days.back().future || run.future;
        } else {
            series.days.push_back(run);
        }
    }
    return series;
}

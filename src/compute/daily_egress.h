#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// The egress that one window's scan counted, on one UTC day: the day of the records' "StartTime".
struct DayEgress {
    std::chrono::sys_days day;
    std::uint64_t bytes = 0;
    // Some record of this day starts after the instant the window was measured against.
    bool future = false;

    bool operator==(const DayEgress&) const = default;
};

// The window's egress day by day. The days add up to the window's total exactly: they come from
// the same records, counted by the same scan.
struct DailyEgress {
    // Only the days that have counted records, oldest first; the days between them had none.
    std::vector<DayEgress> days;
    std::uint64_t total = 0;

    bool empty() const noexcept { return days.empty(); }
    // The first and last day counted; only when not empty().
    std::chrono::sys_days first_day() const { return days.front().day; }
    std::chrono::sys_days last_day() const { return days.back().day; }
    bool has_future() const noexcept
    {
        for (const DayEgress& d : days)
            if (d.future)
                return true;
        return false;
    }

    bool operator==(const DailyEgress&) const = default;
};

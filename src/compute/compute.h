#pragma once

#include "compute/daily_egress.h"
#include "text/size_text.h"
#include "usage/usage_records.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// What one query shows: the window's total as size text, the number of days it covers, and the
// same total by day.
struct EgressWindow {
    std::string size;
    std::int64_t day_count = 0;
    DailyEgress series;
};

// Sums the egress of a usage list over a window of days and writes byte totals as size text.
// Failures throw FailureError (text/failure_text.h).
class Compute {
public:
    Compute();

    SizeTable size_table;

    static std::string calculate_size(std::uint64_t size, const SizeTable& size_table);

    // Returns the size text of the window's total and the number of days it covers, measured
    // against the current UTC time.
    std::pair<std::string, std::int64_t> get_egress(const UsageRecords& json_data, std::int64_t days) const;
    std::pair<std::string, std::int64_t> get_egress(const UsageRecords& json_data, std::int64_t days,
                                                    std::chrono::system_clock::time_point now) const;

    // The same window's egress by UTC day: the records get_egress counts, by the same scan with
    // the same faults, grouped by the day of their "StartTime". Give both the same `now` for
    // figures that agree.
    DailyEgress get_daily_egress(const UsageRecords& json_data, std::int64_t days,
                                 std::chrono::system_clock::time_point now) const;

    // get_egress and get_daily_egress together, from one scan: the series adds up to the total.
    EgressWindow get_egress_window(const UsageRecords& json_data, std::int64_t days,
                                   std::chrono::system_clock::time_point now) const;
};

#pragma once

#include "compute/daily_egress.h"

#include <QString>

#include <chrono>
#include <cstdint>

// How the result screen writes bytes and dates. English month names and comma digit groups
// whatever the system's locale, so that what is shown is what gets pasted.

// "41,936,482,312,704"
QString grouped_digits(std::uint64_t value);
// "41,936,482,312,704 bytes"; "1 byte"
QString exact_bytes(std::uint64_t bytes);
// The size text of Compute::calculate_size, in binary units.
QString size_text(std::uint64_t bytes);
// The unit text of a unit index of the size units: 3 -> "GBs".
QString unit_text(int unit);
// "Mar"
QString month_name(std::chrono::month month);
// "5 Mar 2026"
QString day_text(std::chrono::sys_days day);
// "5 Mar"
QString day_month_text(std::chrono::sys_days day);
// "Mar 2026"
QString month_text(std::chrono::sys_days day);
// "2026-03-05"
QString iso_date(std::chrono::sys_days day);
// From one day to another, the shared month and year written once: "5–9 Mar 2026",
// "15 Nov – 14 Dec 2026", "28 Dec 2025 – 3 Jan 2026", "5 Mar 2026".
QString period_text(std::chrono::sys_days first, std::chrono::sys_days last);
// The line under the figures: the days counted in UTC, or that none were.
QString period_line(const DailyEgress& series);

// What Copy puts on the clipboard: a summary (period, total as size text and in bytes, day count),
// then one tab-separated "date<TAB>bytes" line per day from the first day counted to the last,
// days without records included as 0.
QString copy_text(const QString& size, const QString& day_count, const DailyEgress& series);

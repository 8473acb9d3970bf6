#pragma once

#include "compute/daily_egress.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>

// How one query's figures came about: what the words around them explain.
struct QueryBasis {
    // The days asked for.
    std::int64_t window = 0;
    // The heading's day count, as Compute::get_egress gives it.
    std::int64_t day_count = 0;
    // The account's usage list holds no record at all.
    bool no_records = false;
};

// How the result screen writes bytes and dates. English month names and comma digit groups
// whatever the system's locale, so that what is shown is what gets pasted.

// "41,936,482,312,704 bytes"; "1 byte"
QString exact_bytes(std::uint64_t bytes);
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
// Calendar days from the first day counted to the last, both included; 0 when none were.
std::int64_t span_days(const DailyEgress& series);
// The line under the figures: the days counted in UTC and how many calendar days they span
// ("8–15 Dec 2026, UTC: 8 calendar days"), or that none were.
QString period_line(const DailyEgress& series);
// What the window counts, explaining the period line beside the heading's day count: the age a
// record may have, and why the days may be more ("…, so 7 days can touch 8 calendar days"), fewer
// ("…; they go back only to 6 Dec 2026") or none.
QString window_line(const QueryBasis& basis, const DailyEgress& series);
// Where the heading's day count comes from.
QString day_count_line(const QueryBasis& basis);
// The average a calendar day over the period ("Average 4.77 TBs a day over 8 calendar days");
// empty when nothing was counted.
QString average_line(const DailyEgress& series);
// The text as screen readers are to speak it: speech reads an en dash poorly, so a period's dash
// says "to" ("8 to 15 Dec 2026").
QString spoken(QString text);
// When the usage list was fetched, in local time, with its age once that is an hour or more:
// "Fetched at 19:40"; "Fetched 14 Dec 2026 at 19:40, 1 day ago".
QString fetched_line(const QDateTime& fetched, const QDateTime& now);

// The longest period whose days Copy lists one by one, those without records included; over a
// longer one, which only a record dated far from the others makes, it lists the days with records
// alone, so that such a record costs one line; and past that many days with records, it groups
// them as the chart does (weeks, months, years…), so that Copy costs what the chart costs.
inline constexpr std::int64_t max_listed_span = 3660;

// What Copy puts on the clipboard: the heading with the total as size text and in bytes, the
// period, window, day count, average and units lines, when the list was fetched; then one
// tab-separated "date<TAB>bytes" line per day from the first day counted to the last, days without
// records included as 0 (up to max_listed_span days, then as said above).
QString copy_text(const QString& size, const QString& day_count, const QueryBasis& basis, const DailyEgress& series,
                  const QDateTime& fetched);

#pragma once

#include "compute/daily_egress.h"

#include <QDateTime>
#include <QString>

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

// The result screen's words: its lines about the figures, and what Copy puts on the clipboard.
// Digit groups with commas whatever the system's locale, so that what is shown is what gets pasted.

// "41,936,482,312,704 bytes"; "1 byte"
QString exact_bytes(std::uint64_t bytes);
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

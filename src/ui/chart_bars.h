#pragma once

#include "compute/daily_egress.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

class QFontMetricsF;
class QRectF;

// What one bar of the chart stands for. A window too long for a bar a day gets one a week (weeks
// from Monday), a month or a year; a record dated centuries away from the others, a decade, a
// century or a millennium, so that no answer makes more bars than that.
enum class BarSpan { Day, Week, Month, Year, Decade, Century, Millennium };

// What one bar of the span stands for: "day", "week" … "millennium".
QString span_name(BarSpan span);

struct ChartBar {
    // The days counted in this bar: its week, month or year cut to the first and last day counted.
    std::chrono::sys_days first;
    std::chrono::sys_days last;
    std::uint64_t bytes = 0;
    // Some of its days hold records dated in the future; those days' bytes.
    bool future = false;
    std::uint64_t future_bytes = 0;
};

struct ChartBars {
    BarSpan span = BarSpan::Day;
    // Every day, week, month or year from the first day counted to the last, those without
    // records included at zero.
    std::vector<ChartBar> bars;
};

// Bars of the series, one a day up to `max_daily_bars` days, then a week, a month, a year, a decade,
// a century or a millennium each, whichever first gives no more bars than that. The work and the
// bars follow the days with records and that bound, not the days between them.
ChartBars chart_bars(const DailyEgress& series, int max_daily_bars = 120);

// Whether the bar holds its whole week, month or year, not one cut short by the window's ends.
bool is_whole_span(BarSpan span, const ChartBar& bar);

// A date written under the bars.
struct AxisTick {
    int index; // into ChartBars::bars
    QString label;
};

// Where a label goes: centred under its bar, kept between the plot's left edge and `right_edge`.
double tick_label_left(const QRectF& plot, int bar_count, int index, double label_width, double right_edge);

// Dates to write under the bars of `plot`, as many as fit in `fm` without overlapping. Days: every
// day, second, third, seventh… back from the last. Weeks and months: the starts of months, every
// one, second, third or sixth of them, or of years ("2026" in January's place). Years: every 1, 2,
// 5, 10, 20, 50… of them.
std::vector<AxisTick> axis_ticks(const ChartBars& chart, const QRectF& plot, double right_edge,
                                 const QFontMetricsF& fm);

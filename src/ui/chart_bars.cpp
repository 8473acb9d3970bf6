/*
 * Divides a series of daily byte counts into bars and picks the dates written beneath them.
 * chart_bars() tries spans from a day upward until one gives few enough bars, lays the bars out,
 * then adds each day to its bar in a single pass. bar_count() finds by arithmetic how many bars
 * stepping through bar_days() would give, so a span is rejected without making its bars.
 * axis_ticks() then works from the finished bars, thinning the labels until they fit.
 */
#include "ui/chart_bars.h"

#include "ui/date_text.h"

#include <QFontMetricsF>
#include <QRectF>

#include <algorithm>

using namespace std::chrono;

QString span_name(BarSpan span)
{
    switch (span) {
    case BarSpan::Day:
        break;
    case BarSpan::Week:
        return QStringLiteral("week");
    case BarSpan::Month:
        return QStringLiteral("month");
    case BarSpan::Year:
        return QStringLiteral("year");
    case BarSpan::Decade:
        return QStringLiteral("decade");
    case BarSpan::Century:
        return QStringLiteral("century");
    case BarSpan::Millennium:
        return QStringLiteral("millennium");
    }
    return QStringLiteral("day");
}

namespace {

// Years a bar of the span holds: 0 for the spans shorter than a year.
int years_per_bar(BarSpan span)
{
    switch (span) {
    case BarSpan::Day:
    case BarSpan::Week:
    case BarSpan::Month:
        break;
    case BarSpan::Year:
        return 1;
    case BarSpan::Decade:
        return 10;
    case BarSpan::Century:
        return 100;
    case BarSpan::Millennium:
        return 1000;
    }
    return 0;
}

// The first year of the bar that holds `y`; years before year 0 too.
int first_year_of_bar(int y, int years)
{
    // Rounds down, where plain division would round towards zero: with 10 years a bar, 1994 gives
    // 1990 and -5 gives -(14 / 10) * 10 = -10.
    return (y >= 0 ? y / years : -((-y + years - 1) / years)) * years;
}

// The days of the bar of the span that holds `day`: its first, and the first of the next bar.
struct BarDays {
    sys_days first;
    sys_days next;
};

BarDays bar_days(BarSpan span, sys_days day)
{
    const year_month_day ymd{day};
    switch (span) {
    case BarSpan::Day:
        break;
    case BarSpan::Week: {
        // iso_encoding() runs from 1 for Monday to 7 for Sunday, so a Wednesday goes back two
        // days.
        const sys_days monday = day - days{weekday{day}.iso_encoding() - 1};
        return {monday, monday + days{7}};
    }
    case BarSpan::Month: {
        const year_month month{ymd.year(), ymd.month()};
        return {sys_days{month / 1}, sys_days{(month + months{1}) / 1}};
    }
    case BarSpan::Year:
    case BarSpan::Decade:
    case BarSpan::Century:
    case BarSpan::Millennium: {
        const int n = years_per_bar(span);
        const year first{first_year_of_bar(int(ymd.year()), n)};
        return {sys_days{first / January / 1}, sys_days{(first + years{n}) / January / 1}};
    }
    }
    return {day, day + days{1}};
}

// Counts the bars touched by the days from `first` to `last`, both included, with a partly covered
// bar at either end counted as one. November 2025 to February 2026 is 12 + (2 - 11) + 1 = 4
// months; a Sunday and the Monday after it are two weeks.
std::int64_t bar_count(BarSpan span, sys_days first, sys_days last)
{
    const year_month_day a{first}, b{last};
    switch (span) {
    case BarSpan::Day:
        break;
    case BarSpan::Week:
        return (bar_days(span, last).first - bar_days(span, first).first).count() / 7 + 1;
    case BarSpan::Month:
        return (int(b.year()) - int(a.year())) * 12 + (int(unsigned(b.month())) - int(unsigned(a.month()))) + 1;
    case BarSpan::Year:
    case BarSpan::Decade:
    case BarSpan::Century:
    case BarSpan::Millennium: {
        const int n = years_per_bar(span);
        return (first_year_of_bar(int(b.year()), n) - first_year_of_bar(int(a.year()), n)) / n + 1;
    }
    }
    return (last - first).count() + 1;
}

} // namespace

ChartBars chart_bars(const DailyEgress& series, int max_daily_bars)
{
    ChartBars out;
    if (series.empty())
        return out;
    const sys_days first = series.first_day();
    const sys_days last = series.last_day();
    // Stays if none of the shorter spans below keeps within the limit.
    out.span = BarSpan::Millennium;
    for (BarSpan span :
         {BarSpan::Day, BarSpan::Week, BarSpan::Month, BarSpan::Year, BarSpan::Decade, BarSpan::Century}) {
        // With a limit of 120, 120 days stay daily, while 121 days go to weeks and make 18 or 19
        // bars, depending on the weekday they start on.
        if (bar_count(span, first, last) <= max_daily_bars) {
            out.span = span;
            break;
        }
    }
    out.bars.reserve(std::size_t(bar_count(out.span, first, last)));
    // Steps by whole bars but stores them cut to the days counted, so a week that begins on a
    // Wednesday here has `first` on that Wednesday.
    for (BarDays bar = bar_days(out.span, first); bar.first <= last; bar = bar_days(out.span, bar.next))
        out.bars.push_back({std::max(bar.first, first), std::min(bar.next - days{1}, last), 0, false});

    std::size_t bar = 0;
    for (const DayEgress& day : series.days) {
        // `bar` only moves forward, so the days must come in ascending order, and none may lie
        // after last_day(), where the last bar ends.
        while (out.bars[bar].last < day.day)
            ++bar;
        out.bars[bar].bytes += day.bytes;
        if (day.future) {
            out.bars[bar].future = true;
            out.bars[bar].future_bytes += day.bytes;
        }
    }
    return out;
}

bool is_whole_span(BarSpan span, const ChartBar& bar)
{
    // Recomputes the uncut bar and compares both ends: 1 to 30 November is a whole month, 3 to 30
    // November is not.
    const BarDays whole = bar_days(span, bar.first);
    return whole.first == bar.first && whole.next - days{1} == bar.last;
}

double tick_label_left(const QRectF& plot, int bar_count, int index, double label_width, double right_edge)
{
    const double slot = plot.width() / bar_count;
    // For a plot from 50 to 350 with 3 bars, a slot is 100 wide; a label 40 wide under bar 0
    // starts at 50 + 50 - 20 = 80. The clamp matters for the outermost bars, whose labels may be
    // wider than their slots.
    return std::clamp(plot.left() + slot * (index + 0.5) - label_width / 2, plot.left() - 2, right_edge - label_width);
}

// Tries strides from the closest labels to the sparsest and stops at the first whose labels keep
// their distance. If none does, the ticks of the last stride are returned although they crowd each
// other, so a caller that draws them must still check for overlap.
std::vector<AxisTick> axis_ticks(const ChartBars& chart, const QRectF& plot, double right_edge, const QFontMetricsF& fm)
{
    std::vector<AxisTick> ticks;
    const int n = int(chart.bars.size());
    if (n == 0)
        return ticks;
    // Each candidate: the bar, and the month (years * 12 + month - 1) or year it starts; for days,
    // how many days it lies before the last, so that the last day is always written.
    struct Candidate {
        int index;
        int period;
    };
    std::vector<Candidate> candidates;
    for (int i = 0; i < n; ++i) {
        const ChartBar& bar = chart.bars[std::size_t(i)];
        if (chart.span == BarSpan::Day) {
            // Counting back gives the last day period 0, which every stride divides.
            candidates.push_back({i, n - 1 - i});
            continue;
        }
        if (years_per_bar(chart.span) > 0) {
            // Uses the uncut bar's year: a decade bar cut to start in 1994 counts as 1990, so that
            // it still falls on the strides.
            candidates.push_back({i, int(year_month_day{bar_days(chart.span, bar.first).first}.year())});
            continue;
        }
        // The first of a month within the bar (a week holds at most one).
        const year_month_day last{bar.last};
        // Only the month of the bar's last day can start inside a week: 29 December to 4 January
        // holds 1 January, 5 to 11 January holds no start. A month's bar counts even when the
        // window cuts off its first day.
        const sys_days month_start{last.year() / last.month() / 1};
        if (chart.span == BarSpan::Month || month_start >= bar.first)
            candidates.push_back({i, int(last.year()) * 12 + int(unsigned(last.month())) - 1});
    }
    const auto label_of = [&](const Candidate& c, int stride) {
        if (chart.span == BarSpan::Day)
            return day_month_text(chart.bars[std::size_t(c.index)].first);
        const bool years = years_per_bar(chart.span) > 0;
        // January 2026 has period 2026 * 12 = 24312, divisible by 12, and is written "2026";
        // February, 24313, gets its month's name. From stride 12 on only Januaries are left.
        if (years || stride >= 12 || c.period % 12 == 0)
            return QString::number(years ? c.period : c.period / 12);
        return month_name(month{unsigned(c.period % 12) + 1});
    };
    // The month strides either divide 12 or are multiples of it, so labels land on the same months
    // each year: 3 gives January, April, July and October.
    const std::vector<int> strides = chart.span == BarSpan::Day ? std::vector<int>{1, 2, 3, 7, 14, 28, 56}
        : years_per_bar(chart.span) > 0 ? std::vector<int>{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000}
                                        : std::vector<int>{1, 2, 3, 6, 12, 24, 60, 120, 240, 600};
    for (int stride : strides) {
        ticks.clear();
        double last_right = -1e9;
        bool fits = true;
        for (const Candidate& c : candidates) {
            if (c.period % stride != 0)
                continue;
            const QString label = label_of(c, stride);
            const double w = fm.horizontalAdvance(label);
            const double left = tick_label_left(plot, n, c.index, w, right_edge);
            // Labels need 8 pixels between them. The loop goes on after a miss so that the last
            // stride's ticks are complete if they have to be used.
            if (left < last_right + 8)
                fits = false;
            last_right = left + w;
            ticks.push_back({c.index, label});
        }
        if (fits)
            break;
    }
    return ticks;
}

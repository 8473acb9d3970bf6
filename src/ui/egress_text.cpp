/*
 * Builds the English sentences that explain one query's figures, and joins them into the plain
 * text for the clipboard. A series of daily bytes and the query's basis go in and new strings come
 * out; no state is kept between calls. copy_text reuses the period, window, day count and average
 * lines, so pasted wording matches them, and then adds a table of days. span_days is the measure
 * they share: it words the period, divides the average and decides how long the table may grow.
 */
#include "ui/egress_text.h"

#include "text/number_text.h"
#include "text/size_text.h"
#include "ui/chart_bars.h"
#include "ui/date_text.h"

#include <chrono>
#include <cmath>

using namespace std::chrono;

namespace {

// "1 whole day", "8 whole days", with digit groups: "2,914,343 calendar days".
QString counted(std::int64_t count, const char* noun)
{
    // The magnitude is taken in unsigned arithmetic because negating the lowest int64 value would
    // overflow. For -3 the cast gives 2^64 - 3, and 0 minus that wraps round to 3.
    const QString number = count < 0 ? QLatin1Char('-') + grouped_digits(std::uint64_t(0) - std::uint64_t(count))
                                     : grouped_digits(std::uint64_t(count));
    // The plural is a bare "s" after the whole noun, so the noun must end in a regular word. Only
    // 1 is singular: 0 and -1 take the "s".
    return number + QLatin1Char(' ') + QLatin1String(noun) + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString exact_bytes(std::uint64_t bytes)
{
    return grouped_digits(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

std::int64_t span_days(const DailyEgress& series)
{
    // The difference leaves out one end: 8 to 15 December is 7 days apart but spans 8.
    return series.empty() ? 0 : (series.last_day() - series.first_day()).count() + 1;
}

QString period_line(const DailyEgress& series)
{
    if (series.empty())
        return QStringLiteral("No usage records in this window");
    return period_text(series.first_day(), series.last_day()) + QStringLiteral(", UTC: ") +
        counted(span_days(series), "calendar day");
}

QString window_line(const QueryBasis& basis, const DailyEgress& series)
{
    if (basis.no_records)
        return QStringLiteral("The account has no usage records");
    QString line = QStringLiteral("Records up to %1 old count").arg(counted(basis.window, "whole day"));
    if (basis.day_count < basis.window) {
        // Every record was inside the window: the list ended before the window's start.
        if (!series.empty())
            line += QStringLiteral("; they go back only to ") + day_text(series.first_day());
    } else if (basis.day_count > basis.window) {
        // With a window of 7 and a day count of 9, the next record is 10 days old. Equal values
        // fall through to the span check below, and add nothing when the span fits the window.
        line += QStringLiteral("; the next is %1 old").arg(counted(basis.day_count + 1, "day"));
    } else if (span_days(series) > basis.window) {
        // A record's age is rounded down to whole days, so the oldest it counts started on the
        // calendar day before the window's N days, or earlier still.
        line += QStringLiteral(", so %1 can touch %2")
                    .arg(counted(basis.window, "day"), counted(span_days(series), "calendar day"));
    }
    return line;
}

QString day_count_line(const QueryBasis& basis)
{
    const QString says = QStringLiteral("The heading says ") + counted(basis.day_count, "day");
    if (basis.no_records)
        return says + QStringLiteral(", the days asked for, as the account has no records");
    // The record whose age gives the count: the one that ended the scan, or the oldest when none did.
    const std::int64_t age = basis.day_count + 1;
    // The same comparison as in window_line: a count below the window means the scan ran out of
    // records before meeting one that was too old.
    const QString record = basis.day_count < basis.window ? QStringLiteral("the oldest record")
                                                          : QStringLiteral("the first record too old to count");
    // Records dated ahead make the age zero or negative: a day count of -1 gives age 0, and -3
    // gives -2, worded as "dated 2 days ahead".
    QString how_old;
    if (age > 0)
        how_old = counted(age, "day") + QStringLiteral(" old");
    else if (age == 0)
        how_old = QStringLiteral("less than a day old");
    else
        how_old = QStringLiteral("dated ") + counted(-age, "day") + QStringLiteral(" ahead");
    return says + QStringLiteral(" because ") + record + QStringLiteral(" is ") + how_old +
        QStringLiteral(", and the heading counts one day less");
}

QString average_line(const DailyEgress& series)
{
    if (series.empty())
        return {};
    const std::int64_t span = span_days(series);
    // The span cannot be 0 here, as an empty series has returned. Days without records inside the
    // period count in the divisor: 10 bytes on two days that span 4 give 2.5, rounded to 3.
    const auto average = std::uint64_t(std::llround(double(series.total) / double(span)));
    return QStringLiteral("Average %1 a day over %2").arg(size_text(average), counted(span, "calendar day"));
}

QString fetched_line(const QDateTime& fetched, const QDateTime& now)
{
    const QDateTime local = fetched.toLocalTime();
    const QString time = local.time().toString(QStringLiteral("HH:mm"));
    const std::int64_t minutes = fetched.secsTo(now) / 60;
    // A fetch time later than `now`, as after the clock is set back, gives negative minutes and
    // also ends here, so no negative age is shown.
    if (minutes < 60)
        return QStringLiteral("Fetched at ") + time;
    const QDate date = local.date();
    QString when = QStringLiteral("at ") + time;
    // The date is added when the local calendar day has changed, however short the age: fetched at
    // 23:30 and read at 00:40, it is needed after 70 minutes.
    if (date != now.toLocalTime().date())
        when = day_text(sys_days{year{date.year()} / int(date.month()) / int(date.day())}) + QLatin1Char(' ') + when;
    // Both divisions round down, and hours last until two full days: 2,879 minutes read "47
    // hours", 2,880 read "2 days".
    const QString age = minutes < 48 * 60 ? counted(minutes / 60, "hour") : counted(minutes / (24 * 60), "day");
    return QStringLiteral("Fetched %1, %2 ago").arg(when, age);
}

QString copy_text(const QString& size, const QString& day_count, const QueryBasis& basis, const DailyEgress& series,
                  const QDateTime& fetched)
{
    QString text;
    // One arg() call fills all three places in a single pass, so a percent sign inside a value is
    // not taken for a placeholder.
    text +=
        QStringLiteral("Egress Volume for last %1 day(s): %2 (%3)\n").arg(day_count, size, exact_bytes(series.total));
    text += QStringLiteral("Period: %1\n").arg(period_line(series));
    text += window_line(basis, series) + QLatin1Char('\n');
    text += day_count_line(basis) + QLatin1Char('\n');
    if (!series.empty())
        text += average_line(series) + QLatin1Char('\n');
    text += QStringLiteral("Units: powers of 1024 (1 KBs = 1,024 bytes)\n");
    if (fetched.isValid())
        text += QStringLiteral("Fetched: %1, %2 local time\n")
                    .arg(fetched.toLocalTime().date().toString(Qt::ISODate),
                         fetched.toLocalTime().time().toString(QStringLiteral("HH:mm")));
    if (series.has_future())
        text += QStringLiteral("Includes records dated in the future\n");
    // The table below asks for the first and last day, which an empty series does not have.
    if (series.empty())
        return text;

    // Two limits choose between three tables. A short span lists each calendar day; a long span
    // with few recorded days lists those alone, so two records 20 years apart cost two lines; a
    // long span with more than max_listed_span recorded days is grouped into bars.
    const bool every_day = span_days(series) <= max_listed_span;
    const bool grouped = !every_day && series.days.size() > std::size_t(max_listed_span);
    // Past that many days with records, the lines are grouped as the chart groups its bars.
    const ChartBars bars = grouped ? chart_bars(series, int(max_listed_span)) : ChartBars{};
    if (grouped)
        text +=
            QStringLiteral("Days grouped by %1, each line dated by its first day: %2 have records\n")
                .arg(span_name(bars.span) + (bars.span == BarSpan::Week ? QStringLiteral(" (from Monday)") : QString()),
                     counted(std::int64_t(series.days.size()), "day"));
    else if (!every_day)
        text += QStringLiteral("Days without records are left out: the period spans %1\n")
                    .arg(counted(span_days(series), "calendar day"));
    text += QStringLiteral("\ndate\tbytes\n");
    // Bytes are written without digit groups, unlike in the lines above, so that the column pastes
    // as plain numbers.
    const auto line = [&text](sys_days day, std::uint64_t bytes) {
        text += iso_date(day) + QLatin1Char('\t') + QString::number(bytes) + QLatin1Char('\n');
    };
    if (grouped) {
        for (const ChartBar& bar : bars.bars)
            line(bar.first, bar.bytes);
        return text;
    }
    if (!every_day) {
        for (const DayEgress& day : series.days)
            line(day.day, day.bytes);
        return text;
    }
    // Walks the calendar and the records side by side. This needs the records in ascending order
    // with one entry a day: `next` moves on only at a match, so an entry out of order would hold
    // it back and leave the later days at 0.
    auto next = series.days.begin();
    for (sys_days day = series.first_day(); day <= series.last_day(); day += days{1}) {
        std::uint64_t bytes = 0;
        if (next != series.days.end() && next->day == day)
            bytes = (next++)->bytes;
        line(day, bytes);
    }
    return text;
}

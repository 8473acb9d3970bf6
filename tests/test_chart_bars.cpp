// How the chart groups days into bars: a bar a day, week, month or year, every day in exactly one.
#include "ui/chart_bars.h"

#include <QTest>

#include <chrono>
#include <cstdint>
#include <numeric>

using namespace std::chrono;

Q_DECLARE_METATYPE(sys_days)
Q_DECLARE_METATYPE(BarSpan)

namespace {

// `count` days of egress ending on `last`, every `every`-th day with records, the day's number
// of bytes being its distance from `last` plus one.
DailyEgress series_of(sys_days last, int count, int every = 1)
{
    DailyEgress series;
    for (int i = count - 1; i >= 0; --i) {
        if (i % every != 0 && i != count - 1)
            continue;
        series.days.push_back({last - days{i}, std::uint64_t(i + 1), false});
        series.total += std::uint64_t(i + 1);
    }
    return series;
}

} // namespace

class TestChartBars : public QObject {
    Q_OBJECT

private slots:
    void chart_bars_data();
    void chart_bars();
    void a_far_off_day_keeps_the_bars_few();
};

void TestChartBars::chart_bars_data()
{
    QTest::addColumn<int>("count"); // days from the first counted to the last
    QTest::addColumn<int>("every"); // every how many days a record falls
    QTest::addColumn<BarSpan>("span");
    QTest::addColumn<int>("bars");
    QTest::addColumn<sys_days>("first_bar_end");

    // The last day counted is Wednesday 16 Dec 2026.
    QTest::newRow("one day") << 1 << 1 << BarSpan::Day << 1 << sys_days{2026y / December / 16};
    QTest::newRow("a week, gaps at zero") << 7 << 3 << BarSpan::Day << 7 << sys_days{2026y / December / 10};
    QTest::newRow("120 days, a bar each") << 120 << 1 << BarSpan::Day << 120 << sys_days{2026y / August / 19};
    // 121 days from Tuesday 18 Aug: that week is cut to 18-23 Aug.
    QTest::newRow("121 days by week") << 121 << 1 << BarSpan::Week << 18 << sys_days{2026y / August / 23};
    QTest::newRow("a year by week") << 365 << 2 << BarSpan::Week << 53 << sys_days{2025y / December / 21};
    QTest::newRow("3,000 days by month") << 3000 << 1 << BarSpan::Month << 100 << sys_days{2018y / September / 30};
    QTest::newRow("40 years by year") << 40 * 366 << 5 << BarSpan::Year << 41 << sys_days{1986y / December / 31};
    QTest::newRow("200 years by decade") << 200 * 366 << 30 << BarSpan::Decade << 21 << sys_days{1829y / December / 31};
}

void TestChartBars::chart_bars()
{
    QFETCH(int, count);
    QFETCH(int, every);
    QFETCH(BarSpan, span);
    QFETCH(int, bars);
    QFETCH(sys_days, first_bar_end);

    const sys_days last = sys_days{2026y / December / 16};
    DailyEgress series = series_of(last, count, every);
    series.days.back().future = true;
    const ChartBars chart = ::chart_bars(series);

    QCOMPARE(chart.span, span);
    QCOMPARE(int(chart.bars.size()), bars);
    QCOMPARE(chart.bars.front().first, series.first_day());
    QCOMPARE(chart.bars.front().last, first_bar_end);
    QCOMPARE(chart.bars.back().last, last);
    QVERIFY(chart.bars.back().future);
    QCOMPARE(chart.bars.back().future_bytes, series.days.back().bytes); // only that day's share
    const std::uint64_t sum = std::accumulate(chart.bars.begin(), chart.bars.end(), std::uint64_t(0),
                                              [](std::uint64_t s, const ChartBar& b) { return s + b.bytes; });
    QCOMPARE(sum, series.total);
    for (std::size_t i = 1; i < chart.bars.size(); ++i)
        QCOMPARE(chart.bars[i].first, chart.bars[i - 1].last + days{1}); // no day left out or counted twice
    if (span == BarSpan::Day && every > 1)
        QCOMPARE(chart.bars[1].bytes, std::uint64_t(0));
}

void TestChartBars::a_far_off_day_keeps_the_bars_few()
{
    // A record of 31 Dec 9999 beside today's: bars of a century, the two days in the first and last.
    DailyEgress series;
    series.days = {{sys_days{2026y / December / 15}, 5, false}, {sys_days{9999y / December / 31}, 1, true}};
    series.total = 6;
    const ChartBars chart = ::chart_bars(series);
    QCOMPARE(chart.span, BarSpan::Century);
    QCOMPARE(chart.bars.size(), std::size_t(80));
    QCOMPARE(chart.bars.front().bytes, std::uint64_t(5));
    QCOMPARE(chart.bars.front().last, sys_days{2099y / December / 31});
    QCOMPARE(chart.bars.back().bytes, std::uint64_t(1));
    QVERIFY(chart.bars.back().future);
    QVERIFY(is_whole_span(chart.span, chart.bars[1])); // 2100-2199
    QCOMPARE(chart.bars[1].first, sys_days{2100y / January / 1});

    // Days before year 0 fall in their own millennium.
    series.days = {{sys_days{year{-32000} / January / 1}, 1, false}, {sys_days{2026y / December / 15}, 5, false}};
    const ChartBars widest = ::chart_bars(series);
    QCOMPARE(widest.span, BarSpan::Millennium);
    QCOMPARE(widest.bars.front().first, series.first_day());
    QCOMPARE(widest.bars.size(), std::size_t(35)); // -32000 to 2999
}

QTEST_APPLESS_MAIN(TestChartBars)
#include "test_chart_bars.moc"

// How the result screen writes bytes, dates and the copied text, and the login screen its progress.
#include "text/number_text.h"
#include "ui/date_text.h"
#include "ui/egress_text.h"
#include "ui/progress_text.h"

#include <QTest>

#include <chrono>
#include <cstdint>
#include <limits>

using billing::FetchProgress;

using namespace std::chrono;

// Checks text helpers by feeding them fixed inputs and comparing the whole string they return. Qt
// Test runs the private slots in declaration order; a slot ending in _data fills a table, and its
// namesake then runs once per row, while the copy_text tests build their input themselves. Rows
// travel through QVariant, so a custom column type has to be declared as a metatype before a table
// uses it. The current time and the dates are passed in or written out, so expected texts don't
// depend on the day of the run.
Q_DECLARE_METATYPE(std::uint64_t)
Q_DECLARE_METATYPE(sys_days)
Q_DECLARE_METATYPE(FetchProgress)

class TestEgressText : public QObject {
    Q_OBJECT

private slots:
    void grouped_digits_data();
    void grouped_digits();
    void period_text_data();
    void period_text();
    void window_and_day_count_lines_data();
    void window_and_day_count_lines();
    void fetched_line_data();
    void fetched_line();
    void copy_text_lists_every_day();
    void copy_text_of_nothing_counted();
    void copy_text_of_a_far_off_record();
    void copy_text_groups_many_days();
    void progress_line_data();
    void progress_line();
    void time_left_data();
    void time_left();
};

void TestEgressText::grouped_digits_data()
{
    // The column's name and type must match the QFETCH in the test exactly, or the row can't be
    // read.
    QTest::addColumn<std::uint64_t>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << std::uint64_t(0) << "0";
    QTest::newRow("three digits") << std::uint64_t(999) << "999";
    QTest::newRow("four digits") << std::uint64_t(1000) << "1,000";
    QTest::newRow("five digits") << std::uint64_t(12345) << "12,345";
    QTest::newRow("seven digits") << std::uint64_t(1234567) << "1,234,567";
    QTest::newRow("tens of tebibytes") << std::uint64_t(41'936'482'312'704) << "41,936,482,312,704";
    // 2^64 - 1 has twenty digits. A route through a signed 64-bit integer or a double would change
    // them, so this row pins unsigned integer formatting.
    QTest::newRow("largest") << std::numeric_limits<std::uint64_t>::max() << "18,446,744,073,709,551,615";
}

void TestEgressText::grouped_digits()
{
    QFETCH(std::uint64_t, value);
    QFETCH(QString, text);
    // The leading :: is needed: inside the class, the slot of the same name hides the free
    // function under test.
    QCOMPARE(::grouped_digits(value), text);
    // The same rows also cover the version with a unit, so both share one expected grouping. Zero
    // takes the plural, "0 bytes".
    QCOMPARE(exact_bytes(value), text + (value == 1 ? " byte" : " bytes"));
}

void TestEgressText::period_text_data()
{
    QTest::addColumn<sys_days>("first");
    QTest::addColumn<sys_days>("last");
    QTest::addColumn<QString>("text");
    QTest::newRow("one day") << sys_days{2026y / December / 14} << sys_days{2026y / December / 14} << "14 Dec 2026";
    // What both ends share is written once. Within a month the dash joins bare day numbers without
    // spaces; across months it has a space on either side, and the year is repeated only when it
    // differs.
    QTest::newRow("one month") << sys_days{2026y / March / 5} << sys_days{2026y / March / 9} << "5\u20139 Mar 2026";
    QTest::newRow("two months") << sys_days{2026y / November / 15} << sys_days{2026y / December / 14}
                                << "15 Nov \u2013 14 Dec 2026";
    QTest::newRow("two years") << sys_days{2025y / December / 28} << sys_days{2026y / January / 3}
                               << "28 Dec 2025 \u2013 3 Jan 2026";
    // The year is written without padding, "1" and not "0001".
    QTest::newRow("year 1") << sys_days{1y / January / 1} << sys_days{1y / January / 2} << "1\u20132 Jan 1";
}

void TestEgressText::period_text()
{
    QFETCH(sys_days, first);
    QFETCH(sys_days, last);
    QFETCH(QString, text);
    QCOMPARE(::period_text(first, last), text);
}

namespace {

// A series with `bytes` on each day of `days_with_records`.
DailyEgress series_of(std::initializer_list<sys_days> days_with_records, std::uint64_t bytes = 1024)
{
    // Keeps total equal to the sum of the days' bytes, as a hand-built series must. Days are
    // stored in the order given, so callers list them oldest first. The third field stays false,
    // even for a day a test treats as lying ahead.
    DailyEgress series;
    for (sys_days day : days_with_records) {
        series.days.push_back({day, bytes, false});
        series.total += bytes;
    }
    return series;
}

} // namespace

Q_DECLARE_METATYPE(DailyEgress)
Q_DECLARE_METATYPE(QueryBasis)

void TestEgressText::window_and_day_count_lines_data()
{
    // In these rows the basis holds the days asked for, the heading's count, and whether the
    // account has no records at all. The deciding record's age is the heading's count plus one:
    // {30, 8} gives 9 days, within the 30 asked for, so it is the oldest record; {7, 7} gives 8
    // days, past the 7, so that record ended the scan.
    QTest::addColumn<QueryBasis>("basis");
    QTest::addColumn<DailyEgress>("series");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("day_count");

    constexpr sys_days today = sys_days{2026y / December / 15};
    // The heading's count, and the age of the first record too old to count.
    const auto stopped = [](const char* count, const char* age) {
        // The two-argument arg() fills both places in one pass. The age passed in must be one more
        // than the count, as in "7 days" and "8 days".
        return QStringLiteral(
                   "The heading says %1 because the first record too old to count is %2 old, and the heading counts "
                   "one day less")
            .arg(QLatin1String(count), QLatin1String(age));
    };
    // A record a day at midnight: the one of 7 days ago is 7 days old at 10:00, the one of 8 days
    // ago stops the scan.
    QTest::newRow("7 days touch 8 calendar days")
        << QueryBasis{7, 7, false} << series_of({today - days{7}, today - days{3}, today})
        << "8\u201315 Dec 2026, UTC: 8 calendar days"
        << "Records up to 7 whole days old count, so 7 days can touch 8 calendar days" << stopped("7 days", "8 days");
    // The period runs from the first record to the last, not over the window asked for. Three
    // calendar days fit within 7, so the clause about touching one day more is absent.
    QTest::newRow("records inside the window's days")
        << QueryBasis{7, 7, false} << series_of({today - days{2}, today}) << "13\u201315 Dec 2026, UTC: 3 calendar days"
        << "Records up to 7 whole days old count" << stopped("7 days", "8 days");
    QTest::newRow("one day") << QueryBasis{1, 1, false} << series_of({today}) << "15 Dec 2026, UTC: 1 calendar day"
                             << "Records up to 1 whole day old count" << stopped("1 day", "2 days");
    // Asked for 30 days, the records go back 10: the last, 9 days old, gives the heading's count.
    QTest::newRow("account younger than the window")
        << QueryBasis{30, 8, false} << series_of({today - days{9}, today})
        << "6\u201315 Dec 2026, UTC: 10 calendar days"
        << "Records up to 30 whole days old count; they go back only to 6 Dec 2026"
        << "The heading says 8 days because the oldest record is 9 days old, and the heading counts one day less";
    // The series is empty but the account isn't, so the window line gives the age of the next
    // record instead: 39 + 1 = 40 days.
    QTest::newRow("the next record far older")
        << QueryBasis{5, 39, false} << DailyEgress{} << "No usage records in this window"
        << "Records up to 5 whole days old count; the next is 40 days old" << stopped("39 days", "40 days");
    QTest::newRow("no records at all") << QueryBasis{30, 30, true} << DailyEgress{} << "No usage records in this window"
                                       << "The account has no usage records"
                                       << "The heading says 30 days, the days asked for, as the account has no records";
    // Every record starts tomorrow: the oldest is -1 day old, and the heading -2.
    QTest::newRow("records dated ahead")
        << QueryBasis{30, -2, false} << series_of({today + days{1}}) << "16 Dec 2026, UTC: 1 calendar day"
        << "Records up to 30 whole days old count; they go back only to 16 Dec 2026"
        << "The heading says -2 days because the oldest record is dated 1 day ahead, and the heading counts one day "
           "less";
    // Counts get thousands separators in all three lines. The period includes both end days, so
    // records 3,000 days apart span 3,001 calendar days.
    QTest::newRow("thousands of days")
        << QueryBasis{3000, 3000, false} << series_of({today - days{3000}, today})
        << "28 Sep 2018 \u2013 15 Dec 2026, UTC: 3,001 calendar days"
        << "Records up to 3,000 whole days old count, so 3,000 days can touch 3,001 calendar days"
        << stopped("3,000 days", "3,001 days");
}

void TestEgressText::window_and_day_count_lines()
{
    QFETCH(QueryBasis, basis);
    QFETCH(DailyEgress, series);
    QFETCH(QString, period);
    QFETCH(QString, window);
    QFETCH(QString, day_count);
    // The period comes from the series alone, the day count from the basis alone, and the window
    // line needs both. None of them is given today's date.
    QCOMPARE(period_line(series), period);
    QCOMPARE(window_line(basis, series), window);
    QCOMPARE(day_count_line(basis), day_count);
}

void TestEgressText::fetched_line_data()
{
    QTest::addColumn<int>("minutes_before");
    QTest::addColumn<QString>("line");
    QTest::newRow("just now") << 0 << "Fetched at 13:00";
    // The age appears from a full hour on: 59 minutes shows the clock time alone, 60 adds "1 hour
    // ago".
    QTest::newRow("59 minutes") << 59 << "Fetched at 12:01";
    QTest::newRow("an hour, the same day") << 60 << "Fetched at 12:00, 1 hour ago";
    // 20 hours before 13:00 falls on the previous day, so the date is written too. At 48 hours the
    // age is counted in days.
    QTest::newRow("the day before") << 20 * 60 << "Fetched 14 Dec 2026 at 17:00, 20 hours ago";
    QTest::newRow("two days") << 48 * 60 << "Fetched 13 Dec 2026 at 13:00, 2 days ago";
}

void TestEgressText::fetched_line()
{
    QFETCH(int, minutes_before);
    QFETCH(QString, line);
    // Local time on both sides, as the screen shows it.
    const QDateTime now(QDate(2026, 12, 15), QTime(13, 0));
    QCOMPARE(::fetched_line(now.addSecs(-60 * minutes_before), now), line);
}

void TestEgressText::copy_text_lists_every_day()
{
    DailyEgress series;
    // 2024 is a leap year, so 27 February to 2 March is five days, of which two have no record and
    // must appear as zero lines. The true on the last entry brings in the line about records dated
    // in the future.
    series.days = {{sys_days{2024y / February / 27}, 1536, false},
                   {sys_days{2024y / March / 1}, 1'000'000, false},
                   {sys_days{2024y / March / 2}, 7, true}};
    // 1,536 + 1,000,000 + 7. Divided by 1,024 this is the heading's 978.07 KBs, and spread over 5
    // calendar days it is the average of 195.61 KBs. The table below the summary keeps bare
    // digits, without separators.
    series.total = 1'001'543;
    const QDateTime fetched(QDate(2024, 3, 2), QTime(9, 5));
    // The "Period" line counts the dated lines beneath it; the heading's count is explained beside.
    QCOMPARE(copy_text("978.07 KBs", "4", QueryBasis{4, 4, false}, series, fetched),
             QStringLiteral(
                 "Egress Volume for last 4 day(s): 978.07 KBs (1,001,543 bytes)\n"
                 "Period: 27 Feb \u2013 2 Mar 2024, UTC: 5 calendar days\n"
                 "Records up to 4 whole days old count, so 4 days can touch 5 calendar days\n"
                 "The heading says 4 days because the first record too old to count is 5 days old, and the heading "
                 "counts one day less\n"
                 "Average 195.61 KBs a day over 5 calendar days\n"
                 "Units: powers of 1024 (1 KBs = 1,024 bytes)\n"
                 "Fetched: 2024-03-02, 09:05 local time\n"
                 "Includes records dated in the future\n"
                 "\n"
                 "date\tbytes\n"
                 "2024-02-27\t1536\n"
                 "2024-02-28\t0\n"
                 "2024-02-29\t0\n"
                 "2024-03-01\t1000000\n"
                 "2024-03-02\t7\n"));
}

void TestEgressText::copy_text_of_nothing_counted()
{
    // With no days counted, the average and the table are left out, and a null fetch time drops
    // the "Fetched" line.
    QCOMPARE(copy_text("0 Bs", "30", QueryBasis{30, 30, true}, DailyEgress{}, QDateTime()),
             QStringLiteral("Egress Volume for last 30 day(s): 0 Bs (0 bytes)\n"
                            "Period: No usage records in this window\n"
                            "The account has no usage records\n"
                            "The heading says 30 days, the days asked for, as the account has no records\n"
                            "Units: powers of 1024 (1 KBs = 1,024 bytes)\n"));
}

void TestEgressText::copy_text_of_a_far_off_record()
{
    // A record of 31 Dec 9999 beside today's: each costs its own line, whatever lies between.
    DailyEgress series = series_of({sys_days{2026y / December / 15}}, 5);
    // Appended by hand because series_of can't set the third field; the total then has to be
    // raised by hand as well.
    series.days.push_back({sys_days{9999y / December / 31}, 1, true});
    series.total += 1;
    const QString text = copy_text("6 Bs", "-2914341", QueryBasis{30, -2914341, false}, series, QDateTime());
    // Listing the gap day by day would take millions of lines, so a small size limit is enough to
    // catch it. The text is printed on failure.
    QVERIFY2(text.size() < 1000, qPrintable(text));
    QVERIFY(text.contains("Days without records are left out: the period spans 2,912,095 calendar days\n"));
    QVERIFY(text.endsWith("date\tbytes\n2026-12-15\t5\n9999-12-31\t1\n"));

    // The last period still listed day by day.
    series = series_of({sys_days{2020y / January / 1}, sys_days{2020y / January / 1} + days{max_listed_span - 1}});
    const QString longest = copy_text("2.0 KBs", "1", QueryBasis{1, 1, false}, series, QDateTime());
    // One tab per listed day plus the one in the "date\tbytes" header. Both ends count, which is
    // why the second record lies max_listed_span - 1 days after the first.
    QCOMPARE(longest.count(QLatin1Char('\t')), max_listed_span + 1);
    QVERIFY(!longest.contains("left out"));
}

void TestEgressText::copy_text_groups_many_days()
{
    // A record on each of 30,000 days, more weeks than a chart has bars at most: grouped by month,
    // each line the first day of its month counted and what its days add up to.
    DailyEgress series;
    const sys_days first = sys_days{2000y / January / 15};
    for (int i = 0; i < 30'000; ++i) {
        // Day i carries i bytes, so a day put in the wrong month changes that month's sum.
        series.days.push_back({first + days{i}, std::uint64_t(i), false});
        series.total += std::uint64_t(i);
    }
    const QString text = copy_text("1 Bs", "1", QueryBasis{40000, 29999, false}, series, QDateTime());
    QVERIFY(text.contains("Days grouped by month, each line dated by its first day: 30,000 days have records\n"));
    // Takes what follows the header and drops the empty piece after the final line break, so the
    // list holds data lines alone.
    const QStringList lines = text.section(QStringLiteral("date\tbytes\n"), 1).split('\n', Qt::SkipEmptyParts);
    // 82 full years of months plus January to March 2082: 82 * 12 + 3 = 987. A mismatch ends the
    // test here, before the lines below index into the list.
    QCOMPARE(lines.size(), 987);                                // January 2000 to March 2082
    QCOMPARE(lines.front(), QStringLiteral("2000-01-15\t136")); // 0 + 1 + ... + 16
    QVERIFY(lines[1].startsWith("2000-02-01\t"));
    std::uint64_t sum = 0;
    for (const QString& line : lines)
        sum += line.section('\t', 1).toULongLong();
    // Grouping must neither lose nor double a day. toULongLong gives 0 for text with separators,
    // so this also holds the table to bare digits.
    QCOMPARE(sum, series.total);
}

void TestEgressText::progress_line_data()
{
    using Stage = FetchProgress::Stage;
    QTest::addColumn<FetchProgress>("progress");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("percent"); // -1: the bar cannot tell how far

    // A default-built FetchProgress stands for the connecting stage.
    QTest::newRow("connecting") << FetchProgress{} << QStringLiteral("Connecting to the billing service…") << -1;
    QTest::newRow("waiting") << FetchProgress{Stage::Waiting, 0, 0, 0}
                             << QStringLiteral("Waiting for the billing service to answer…") << -1;
    // Bytes are complete here, 5 of 5, yet the percentage stays -1: outside the receiving stage
    // the amounts don't count.
    QTest::newRow("checking") << FetchProgress{Stage::Checking, 5, 5, 0} << QStringLiteral("Checking the answer…")
                              << -1;
    // 173.3 MB at 1 MB/s, a quarter in.
    QTest::newRow("known length, rate known") << FetchProgress{Stage::Receiving, 50'571'264, 181'731'246, 1'000'000}
                                              << QStringLiteral("48.23 MBs of 173.31 MBs · about 2 min left") << 27;
    // A rate of 0 means not yet known, so the time left is omitted while the percentage is still
    // given.
    QTest::newRow("known length, no rate yet")
        << FetchProgress{Stage::Receiving, 0, 181'731'246, 0} << QStringLiteral("0 Bs of 173.31 MBs") << 0;
    QTest::newRow("all in") << FetchProgress{Stage::Receiving, 2048, 2048, 1000}
                            << QStringLiteral("2.0 KBs of 2.0 KBs · a few seconds left") << 100;
    // Without a total there is no time left to work out, so the rate itself is shown.
    QTest::newRow("no length") << FetchProgress{Stage::Receiving, 13'107'200, 0, 2'097'152}
                               << QStringLiteral("12.5 MBs so far · 2.0 MBs a second") << -1;
    QTest::newRow("no length, no rate yet")
        << FetchProgress{Stage::Receiving, 100, 0, 0} << QStringLiteral("100 Bs so far") << -1;
    // A service that sends more than it announced: no share of the whole can be told.
    QTest::newRow("more than announced") << FetchProgress{Stage::Receiving, 3000, 2048, 0}
                                         << QStringLiteral("2.93 KBs so far") << -1;
}

void TestEgressText::progress_line()
{
    QFETCH(FetchProgress, progress);
    QFETCH(QString, line);
    QFETCH(int, percent);
    // Text and bar are checked from the same progress value, so they can't drift apart: where the
    // line names no total, the percentage is -1.
    QCOMPARE(progress_text(progress), line);
    QCOMPARE(progress_percent(progress), percent);
}

void TestEgressText::time_left_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << QStringLiteral("a few seconds");
    QTest::newRow("9.9") << 9.9 << QStringLiteral("a few seconds");
    // From 10 s on, seconds are given in tens, so 36 reads as 40.
    QTest::newRow("10") << 10.0 << QStringLiteral("about 10 s");
    QTest::newRow("36") << 36.0 << QStringLiteral("about 40 s");
    QTest::newRow("57") << 57.0 << QStringLiteral("about 60 s");
    // The switch to minutes comes before a full minute: 57 still reads "about 60 s", 58 already
    // "about 1 min".
    QTest::newRow("58") << 58.0 << QStringLiteral("about 1 min");
    QTest::newRow("178") << 178.0 << QStringLiteral("about 3 min");
    QTest::newRow("59 min") << 59.0 * 60 << QStringLiteral("about 59 min");
    QTest::newRow("1 h") << 3600.0 << QStringLiteral("about 1 h");
    QTest::newRow("1 h 20 min") << 4800.0 << QStringLiteral("about 1 h 20 min");
    QTest::newRow("3 days") << 3 * 86400.0 << QStringLiteral("about 3 days");
    // Infinity and NaN are what floating-point division by a zero rate gives, the latter when
    // nothing is left either. Both must yield an empty string, not a number.
    QTest::newRow("no rate") << std::numeric_limits<double>::infinity() << QString();
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QString();
}

void TestEgressText::time_left()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(time_left_text(seconds), text);
}

QTEST_APPLESS_MAIN(TestEgressText)
#include "test_egress_text.moc"

/*
 * Checks the totals, day counts and daily series that Compute draws from a usage list, and the
 * messages it fails with. Most rows state a TestList, which make() turns into UsageRecords either
 * record by record or by parsing JSON text, and the test then queries it against fixed_now rather
 * than the real clock. The three queries, get_egress, get_daily_egress and get_egress_window, are
 * held against each other as well as against the expected figures, since they must agree on the
 * same window. Larger lists are compared with a plain pass or a map kept beside them. The replaced
 * operator new and delete count heap bytes for the one test that measures memory.
 */
#include "address_sanitizer.h"
#include "answer/usage_list.h"
#include "compute/compute.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using billing::UsageList;

using namespace std::chrono;

// Heap bytes in use, and the most in use since the last reset: what a computation costs in memory.
namespace {
// Both have constant initializers, so they hold zero before any static object's constructor can
// allocate through the operators below.
std::atomic<std::size_t> heap_in_use{0}, heap_peak{0};
}

// AddressSanitizer brings an allocator of its own, which these would stand in the way of.
#ifndef EGRESS_ASAN
void* operator new(std::size_t size)
{
    // The size is kept in front of the memory handed out. The gap is a whole max_align_t rather
    // than a size_t, so the returned address stays as well aligned as the one malloc gave.
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block)
        throw std::bad_alloc();
    *block = size;
    // The sum after this addition, taken in one atomic step; reading heap_in_use again could pick
    // up another thread's change.
    const std::size_t now = heap_in_use += size;
    // Raises the peak and never lowers it. When the exchange fails, it reloads `peak` with the
    // current value, so the loop tries again or ends because another thread has already stored a
    // higher one.
    for (std::size_t peak = heap_peak; now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
    }
    // The library's array forms of new call this one, so arrays are counted too.
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* p) noexcept
{
    // Deleting null is allowed and must do nothing; there is no stored size in front of it to
    // read.
    if (!p)
        return;
    // Through an integer: GCC 12 at -O3 takes `p` for the object the library asked for and warns
    // of a read before its start, which is where this allocator keeps the size.
    auto* block = reinterpret_cast<std::size_t*>(reinterpret_cast<std::uintptr_t>(p) - sizeof(std::max_align_t));
    heap_in_use -= *block;
    std::free(block);
}

// The compiler may call this form when it knows the size. The stored size is used all the same, so
// both forms take off exactly what new added.
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

#endif

// A usage list as a test states it: records and the element after them, or an answer's JSON text
// read end to end.
struct TestList {
    std::vector<UsageRecord> records;
    // Stands right after the records, so with two records before it a message calls it record 3.
    std::optional<StopElement> stop;
    std::string json; // when not empty, the list is this text parsed, and the rest is unused

    UsageRecords make() const
    {
        if (!json.empty())
            return UsageList::parse(json);
        UsageRecords list;
        for (const UsageRecord& r : records)
            list.push_back(r);
        // Set only after all records are in, because it marks where the readable part of the list
        // ends.
        if (stop)
            list.set_stop(*stop);
        return list;
    }
};

// Qt Test keeps the columns of a row as meta types, so each type used in addColumn and QFETCH that
// Qt doesn't know itself must be declared here.
Q_DECLARE_METATYPE(std::uint64_t)
Q_DECLARE_METATYPE(DailyEgress)
Q_DECLARE_METATYPE(TestList)

// Shown when a comparison of two series fails.
char* toString(const DailyEgress& series)
{
    std::string text = "total " + std::to_string(series.total) + ":";
    for (const DayEgress& day : series.days) {
        const year_month_day ymd{day.day};
        // Room for the longest item of a four-digit year: 12 characters up to the equals sign, 20
        // digits for the largest 64-bit number and 8 for "(future)" make 40, plus the closing
        // null.
        char item[64];
        std::snprintf(item, sizeof item, " %04d-%02u-%02u=%llu%s", int(ymd.year()), unsigned(ymd.month()),
                      unsigned(ymd.day()), static_cast<unsigned long long>(day.bytes), day.future ? "(future)" : "");
        text += item;
    }
    // Qt Test frees the text with delete[], so it has to come from qstrdup and not point into the
    // local string.
    return qstrdup(text.c_str());
}

namespace {

// Every window test is measured against this instant: 2024-03-15 10:00:00 UTC.
const system_clock::time_point fixed_now = sys_days{2024y / March / 15} + 10h;

// "StartTime" text of an instant.
std::string utc_text(sys_seconds t)
{
    // floor rounds towards the past, before 1970 too, so the time of day left over is never
    // negative.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return text;
}

// "StartTime" text of the midnight `days_ago` days before fixed_now, moved by `offset`.
std::string start_time(int days_ago, seconds offset = 0s)
{
    // start_time(1, 2h) gives "2024-03-14T02:00:00Z".
    return utc_text(sys_days{2024y / March / 15} - days{days_ago} + offset);
}

// `bytes` goes into the JSON unquoted and as it stands, so a row can pass -1.5, null, a quoted
// string or a whole object as the value.
std::string record(const std::string& start, const std::string& bytes)
{
    return R"({"BucketName":"b","StartTime":")" + start + R"(","DownloadBytes":)" + bytes + "}";
}

// The record that starts at the midnight `days_ago` days before fixed_now, moved by `offset`.
UsageRecord at(int days_ago, std::uint64_t bytes, seconds offset = 0s)
{
    // Ages count back from 10:00, not from midnight: at(1, n) is 34 hours old and so 1 day, at(1,
    // n, -13h) is 47 hours old and still 1 day, and at(0, n, 11h) starts an hour after fixed_now.
    return {sys_days{2024y / March / 15} - days{days_ago} + offset, bytes};
}

TestList records(std::initializer_list<UsageRecord> list, std::optional<StopElement> stop = {})
{
    return {list, std::move(stop), {}};
}

// The answer's text, read end to end.
TestList answer(std::string json)
{
    return {{}, {}, std::move(json)};
}

// One record a day at midnight, the newest `newest` days ago, `count` records, each of `bytes`.
TestList daily(int newest, int count, std::uint64_t bytes = 1)
{
    // Newest first, the order in which a scan can stop at the first record that is too old:
    // daily(1, 3) holds the midnights of 14, 13 and 12 March.
    TestList list;
    for (int i = 0; i < count; ++i)
        list.records.push_back(at(newest + i, bytes));
    return list;
}

// The element after the records, as the reader finds it: a record with faults or a stop.
StopElement stop_element(MemberFault start_fault, MemberFault bytes_fault, std::string start_quote = {},
                         std::string bytes_quote = {}, sys_seconds start = {}, bool is_object = true)
{
    // Only the slots of the two members are filled. `start` matters where StartTime has no fault:
    // it decides whether the element lies inside the window, and so whether its bytes are judged
    // at all.
    StopElement stop{.is_object = is_object};
    stop.read.start = start;
    stop.faults[member_index("StartTime")] = start_fault;
    stop.faults[member_index("DownloadBytes")] = bytes_fault;
    stop.quotes[member_index("StartTime")] = std::move(start_quote);
    stop.quotes[member_index("DownloadBytes")] = std::move(bytes_quote);
    return stop;
}

// The day `days_ago` days before fixed_now's, with its bytes; future when it holds a record that
// starts after fixed_now.
DayEgress day_of(int days_ago, std::uint64_t bytes, bool future = false)
{
    return {sys_days{2024y / March / 15} - days{days_ago}, bytes, future};
}

DailyEgress series_of(std::initializer_list<DayEgress> days)
{
    // The total is summed here from the days given, so a row can't state the two in disagreement.
    // The days are taken in the order written, which must be oldest first to match a result.
    DailyEgress series{days, 0};
    for (const DayEgress& d : days)
        series.total += d.bytes;
    return series;
}

TestList list_of(std::initializer_list<std::string> records)
{
    std::string body = "[";
    // A body longer than the opening bracket already has an element, so a comma goes first. The
    // elements are joined as raw text, which lets a row put in "[]" or "7" where a record belongs.
    for (const auto& r : records)
        body += (body.size() > 1 ? "," : "") + r;
    return answer(body + "]");
}

} // namespace

// Each slot with a partner ending in _data runs once per row of it; the others run once and build
// their own lists.
class TestCompute : public QObject {
    Q_OBJECT

private slots:
    void size_table_has_seven_units();
    void calculate_size_data();
    void calculate_size();
    void window_data();
    void window();
    void uses_the_clock();
    void by_day_data();
    void by_day();
    void by_day_over_window_lengths_data();
    void by_day_over_window_lengths();
    void by_day_memory_follows_the_days();
    void by_day_over_more_days_than_a_first_pass_keeps();
    void blocks_count_as_their_records_data();
    void blocks_count_as_their_records();
    void faults_data();
    void faults();
};

void TestCompute::size_table_has_seven_units()
{
    const Compute compute;
    QCOMPARE(compute.size_table.front(), std::string_view("Bs"));
    // The largest 64-bit number is just under 16 times 2^60, so no unit above this one is ever
    // needed.
    QCOMPARE(compute.size_table.back(), std::string_view("EBs"));
}

void TestCompute::calculate_size_data()
{
    QTest::addColumn<std::uint64_t>("size");
    QTest::addColumn<QString>("text");

    // MiB is 2^20, so its cube is 2^60, which still fits in 64 bits.
    constexpr std::uint64_t KiB = 1024, MiB = KiB * KiB, EiB = MiB * MiB * MiB;
    QTest::newRow("zero") << std::uint64_t(0) << "0 Bs";
    QTest::newRow("512 bytes") << std::uint64_t(512) << "512 Bs";
    QTest::newRow("just below a unit") << std::uint64_t(1023) << "1023 Bs";
    QTest::newRow("one unit") << KiB << "1.0 KBs";
    QTest::newRow("one and a half") << KiB * 3 / 2 << "1.5 KBs";
    QTest::newRow("two decimals") << KiB * 5 / 4 << "1.25 KBs";
    // 9/8 is 1.125 and 11/8 is 1.375, both exact in binary and so true ties at two decimals: the
    // first goes down to the even 1.12, the second up to the even 1.38.
    QTest::newRow("tie to even, down") << KiB * 9 / 8 << "1.12 KBs";
    QTest::newRow("tie to even, up") << KiB * 11 / 8 << "1.38 KBs";
    QTest::newRow("one mebibyte") << MiB << "1.0 MBs";
    // 1,048,575 bytes are below one MiB, so the unit is KBs; 1023.999 then rounds to 1024.0, and
    // the unit isn't chosen a second time.
    QTest::newRow("unit chosen before rounding") << MiB - 1 << "1024.0 KBs";
    QTest::newRow("gibibytes") << std::uint64_t(5'000'000'000) << "4.66 GBs";
    QTest::newRow("one exbibyte") << EiB << "1.0 EBs";
    // 2^64 - 1 is a hair under 16 times 2^60 and rounds up to it.
    QTest::newRow("largest total") << std::numeric_limits<std::uint64_t>::max() << "16.0 EBs";
}

void TestCompute::calculate_size()
{
    QFETCH(std::uint64_t, size);
    QFETCH(QString, text);
    const Compute compute;
    QCOMPARE(QString::fromStdString(Compute::calculate_size(size, compute.size_table)), text);
}

void TestCompute::window_data()
{
    QTest::addColumn<TestList>("list");
    QTest::addColumn<qint64>("days");
    QTest::addColumn<QString>("size");
    QTest::addColumn<qint64>("day_count");

    // The worked example: daily records at midnight, the newest yesterday's, 10:00 now.
    QTest::newRow("a week back") << daily(1, 30, 1024) << qint64(7) << "7.0 KBs" << qint64(7);
    // The day count is the age of the last record looked at, less one. No record stops this scan,
    // so it ends on the one 3 days old and gives 2, though 7 days were asked for.
    QTest::newRow("only three days held") << daily(1, 3, 1024) << qint64(7) << "3.0 KBs" << qint64(2);
    // Ages 0 and 1 both lie within a window of one day, hence 2 bytes; the record aged 2 stops the
    // scan and gives 2 - 1 = 1.
    QTest::newRow("today's record is 0 days old") << daily(0, 30, 1) << qint64(1) << "2 Bs" << qint64(1);
    QTest::newRow("one day") << daily(1, 30, 1) << qint64(1) << "1 Bs" << qint64(1);
    QTest::newRow("1 day 23 hours is 1 day old")
        << records({at(1, 5, -13h), at(3, 7)}) << qint64(1) << "5 Bs" << qint64(2);
    // An hour ahead is an age of -1 day, as ages round down, and any window of zero or more days
    // includes it. The record aged 9 then stops the scan.
    QTest::newRow("a record an hour ahead is counted")
        << records({at(0, 3, 11h), at(9, 7)}) << qint64(2) << "3 Bs" << qint64(8);
    // The last age seen is -1, so the count is -1 - 1 = -2; it isn't held at zero.
    QTest::newRow("only future records") << records({at(0, 3, 11h)}) << qint64(2) << "3 Bs" << qint64(-2);
    // The scan ends at the first record that is too old and doesn't look for younger ones behind
    // it: the 1000 bytes aged 3 days are left out, and 10 - 1 = 9 is the count.
    QTest::newRow("the record that stops the scan sets the count")
        << records({at(1, 1), at(2, 1), at(10, 100), at(3, 1000)}) << qint64(5) << "2 Bs" << qint64(9);
    QTest::newRow("a fault past the stop goes unnoticed")
        << records({at(1, 1), at(40, 1)}, stop_element(MemberFault::not_the_form, MemberFault::missing, "\"bad\""))
        << qint64(30) << "1 Bs" << qint64(39);
    // The element's StartTime is readable and 40 days old, so it ends the window of 30 before its
    // DownloadBytes is judged. It still sets the count: 40 - 1 = 39.
    QTest::newRow("a stop element's bytes are not read")
        << records({at(1, 4)}, stop_element(MemberFault::none, MemberFault::not_whole, {}, "-1.5", at(40, 0).start))
        << qint64(30) << "4 Bs" << qint64(39);
    QTest::newRow("a stop element on its own")
        << records({}, stop_element(MemberFault::none, MemberFault::too_large, {}, "1e99", at(40, 0).start))
        << qint64(30) << "0 Bs" << qint64(39);
    // With no record to take an age from, the count is the number of days asked for, with nothing
    // taken off.
    QTest::newRow("empty list covers the window asked for") << records({}) << qint64(30) << "0 Bs" << qint64(30);
    QTest::newRow("largest days value") << daily(1, 3, 1) << std::numeric_limits<qint64>::max() << "3 Bs" << qint64(2);
    // Every age is above this limit, so the first record, aged 1, stops the scan: no bytes, and 1
    // - 1 = 0 days.
    QTest::newRow("smallest days value") << daily(1, 3, 1) << std::numeric_limits<qint64>::min() << "0 Bs" << qint64(0);
    QTest::newRow("no days: only today's records")
        << records({at(0, 2, 1h), at(0, 3), at(1, 5)}) << qint64(0) << "5 Bs" << qint64(0);
    QTest::newRow("largest byte count") << records({at(1, std::numeric_limits<std::uint64_t>::max())}) << qint64(1)
                                        << "16.0 EBs" << qint64(0);
    // The record of 9999 lies ahead and is counted; the one of year 1 is 738,959 days old, stops
    // the scan and sets the count one lower.
    QTest::newRow("year 1 and year 9999")
        << records({{sys_days{9999y / December / 31} + 86399s, 1}, {sys_days{1y / January / 1}, 1}}) << qint64(5)
        << "1 Bs" << qint64(738958);

    // The answer's text read end to end.
    QTest::newRow("text: a week back") << answer([] {
        std::string body = "[";
        for (int i = 1; i <= 30; ++i)
            body += (i > 1 ? "," : "") + record(start_time(i), "1024");
        return body + "]";
    }()) << qint64(7) << "7.0 KBs" << qint64(7);
    // The record aged 40 days ends the window, so neither the bad StartTime nor the bare 7 behind
    // it may cause a failure.
    QTest::newRow("text: a fault past the stop goes unnoticed")
        << list_of({record(start_time(1), "1"), record(start_time(40), "1"), R"({"StartTime":"bad"})", "7"})
        << qint64(30) << "1 Bs" << qint64(39);
    QTest::newRow("text: a stop record's bytes are not read")
        << list_of({record(start_time(1), "4"), record(start_time(40), "-1.5")}) << qint64(30) << "4 Bs" << qint64(39);
    QTest::newRow("text: empty list") << answer("[]") << qint64(30) << "0 Bs" << qint64(30);
    // In a raw string the backslashes reach the JSON parser, which has to resolve them both in the
    // member's name and in its value before either is matched.
    QTest::newRow("text: escaped member name and text")
        << answer(R"([{"Start\u0054ime":"2024-03-14T00:00:00\u005a","DownloadBytes":9}])") << qint64(3) << "9 Bs"
        << qint64(0);
}

void TestCompute::window()
{
    QFETCH(TestList, list);
    QFETCH(qint64, days);
    QFETCH(QString, size);
    QFETCH(qint64, day_count);

    const Compute compute;
    // Built once and queried twice below, so the second query also shows that the first left the
    // list as it was.
    const UsageRecords records = list.make();
    const auto [text, count] = compute.get_egress(records, days, fixed_now);
    QCOMPARE(QString::fromStdString(text), size);
    QCOMPARE(count, day_count);
    // The one-pass query gives the same.
    const EgressWindow window = compute.get_egress_window(records, days, fixed_now);
    QCOMPARE(QString::fromStdString(window.size), size);
    QCOMPARE(window.day_count, day_count);
}

void TestCompute::uses_the_clock()
{
    // A record that starts now is 0 days old whatever today is.
    const std::string text = utc_text(floor<seconds>(system_clock::now()));
    const Compute compute;
    // Without an instant, the query reads the clock itself. The record's age is 0 days, which
    // makes the count 0 - 1 = -1.
    const auto [size, count] = compute.get_egress(UsageList::parse("[" + record(text, "2048") + "]"), 1);
    QCOMPARE(size, std::string("2.0 KBs"));
    QCOMPARE(count, qint64(-1));
}

void TestCompute::by_day_data()
{
    QTest::addColumn<TestList>("list");
    QTest::addColumn<qint64>("days");
    QTest::addColumn<DailyEgress>("series");

    QTest::newRow("the worked example: a week back")
        << daily(1, 30, 1024) << qint64(7)
        << series_of({day_of(7, 1024), day_of(6, 1024), day_of(5, 1024), day_of(4, 1024), day_of(3, 1024),
                      day_of(2, 1024), day_of(1, 1024)});
    QTest::newRow("the worked example: only three days held")
        << daily(1, 3, 1024) << qint64(7) << series_of({day_of(3, 1024), day_of(2, 1024), day_of(1, 1024)});
    // A day without records has no entry at all, not an entry of zero bytes; code that draws the
    // series has to fill such gaps itself.
    QTest::newRow("a gap day is left out")
        << records({at(1, 5), at(3, 7)}) << qint64(5) << series_of({day_of(3, 7), day_of(1, 5)});
    QTest::newRow("records of a day in any order add up")
        << records({at(1, 1, 2h), at(2, 2), at(1, 4)}) << qint64(3) << series_of({day_of(2, 2), day_of(1, 5)});
    // No record is older than 10 days, so the whole list is counted: day 5 gets 2 + 16 = 18, day 1
    // gets 4 + 64 = 68, and the result is sorted by day whatever the order of the list.
    QTest::newRow("days out of order, each once")
        << records({at(3, 1), at(5, 2), at(1, 4), at(4, 8), at(5, 16), at(2, 32), at(1, 64), at(6, 128)}) << qint64(10)
        << series_of({day_of(6, 128), day_of(5, 18), day_of(4, 8), day_of(3, 1), day_of(2, 32), day_of(1, 68)});
    // Only the record at 11:00 is ahead of 10:00, but one such record marks the whole day, whose 7
    // bytes include the 4 from 09:00.
    QTest::newRow("a record an hour ahead marks today")
        << records({at(0, 3, 11h), at(0, 4, 9h), at(9, 7)}) << qint64(2) << series_of({day_of(0, 7, true)});
    QTest::newRow("a record of tomorrow")
        << records({at(-1, 8), at(1, 1)}) << qint64(2) << series_of({day_of(1, 1), day_of(-1, 8, true)});
    QTest::newRow("nothing from the record that stops the scan on")
        << records({at(1, 1), at(2, 1), at(10, 100), at(3, 1000)}) << qint64(5)
        << series_of({day_of(2, 1), day_of(1, 1)});
    // A day is listed because it has a record, even one of zero bytes, unlike the gap day above.
    QTest::newRow("a day of empty records is a day counted")
        << records({at(1, 0)}) << qint64(3) << series_of({day_of(1, 0)});
    QTest::newRow("an empty list") << records({}) << qint64(30) << DailyEgress{};
    QTest::newRow("nothing in the window") << records({at(40, 9)}) << qint64(5) << DailyEgress{};
    // The year 1 record only stops the scan, so one day is left, marked as future.
    QTest::newRow("year 1 and year 9999")
        << records({{sys_days{9999y / December / 31} + 86399s, 1}, {sys_days{1y / January / 1}, 1}}) << qint64(5)
        << DailyEgress{{{sys_days{9999y / December / 31}, 1, true}}, 1};
    QTest::newRow("text: records of a day in any order add up")
        << list_of({record(start_time(1, 2h), "1"), record(start_time(2), "2"), record(start_time(1), "4")})
        << qint64(3) << series_of({day_of(2, 2), day_of(1, 5)});
}

void TestCompute::by_day()
{
    QFETCH(TestList, list);
    QFETCH(qint64, days);
    QFETCH(DailyEgress, series);

    const Compute compute;
    const UsageRecords records = list.make();
    const DailyEgress result = compute.get_daily_egress(records, days, fixed_now);
    QCOMPARE(result, series);
    // The days add up to what get_egress shows for the same window.
    QCOMPARE(Compute::calculate_size(result.total, compute.size_table),
             compute.get_egress(records, days, fixed_now).first);
    QCOMPARE(compute.get_egress_window(records, days, fixed_now).series, series);
}

void TestCompute::by_day_over_window_lengths_data()
{
    QTest::addColumn<qint64>("days");
    // The lengths 3199 and 3200 lie at the end of the list built in the test, where the window
    // first takes in every record; 100,000 goes far past it.
    for (qint64 days : {1, 2, 7, 30, 120, 121, 365, 3000, 3199, 3200, 100000})
        QTest::addRow("%lld days", static_cast<long long>(days)) << days;
}

void TestCompute::by_day_over_window_lengths()
{
    QFETCH(qint64, days);

    // 3,200 days of records, the newest yesterday's, each day's bytes its age in days.
    static const UsageRecords list = [] {
        UsageRecords l;
        for (int age = 1; age <= 3200; ++age)
            l.push_back(at(age, std::uint64_t(age)));
        return l;
    }();
    const Compute compute;
    const DailyEgress series = compute.get_daily_egress(list, days, fixed_now);

    // The list has one record for each age from 1 to 3,200, so a longer window finds no more days
    // than that.
    const qint64 counted = std::min<qint64>(days, 3200);
    QCOMPARE(qint64(series.days.size()), counted);
    QCOMPARE(series.first_day(), sys_days{2024y / March / 15} - std::chrono::days{counted});
    QCOMPARE(series.last_day(), sys_days{2024y / March / 14});
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < series.days.size(); ++i) {
        if (i > 0)
            QCOMPARE(series.days[i].day, series.days[i - 1].day + std::chrono::days{1});
        // The oldest day comes first and carries its age as bytes: for 7 days the series reads 7,
        // 6, 5, 4, 3, 2, 1 and adds up to 7 * 8 / 2 = 28.
        QCOMPARE(series.days[i].bytes, std::uint64_t(counted) - i);
        sum += series.days[i].bytes;
    }
    QCOMPARE(series.total, sum);
    QCOMPARE(series.total, std::uint64_t(counted * (counted + 1) / 2));
    QCOMPARE(Compute::calculate_size(series.total, compute.size_table),
             compute.get_egress(list, days, fixed_now).first);
}

void TestCompute::by_day_memory_follows_the_days()
{
#ifdef EGRESS_ASAN
    // The counting operators aren't compiled in such a build, so both counters would stay at zero
    // and the limit below would hold without measuring anything.
    QSKIP("AddressSanitizer's allocator stands in place of the counting one this test needs");
#endif
    // Half a million records of one list that jump between two days at every record: the series
    // of the window costs memory for two days, not for the records.
    UsageRecords list;
    for (int i = 0; i < 500'000; ++i)
        list.push_back(at(1 + i % 2, 1, seconds{i % 3600}));
    const Compute compute;
    // Building the list has already pushed the peak up. It is set back to what is in use now, so
    // that the query's own use can show above it.
    heap_peak = heap_in_use.load();
    const std::size_t before = heap_in_use;
    const EgressWindow window = compute.get_egress_window(list, 30, fixed_now);
    // The highest point during the query, so memory it took and gave back again counts as well,
    // not just what the result holds.
    const std::size_t added = heap_peak - before;
    QCOMPARE(window.series, series_of({day_of(2, 250'000), day_of(1, 250'000)}));
    // Even a single byte kept for each record would come to 500,000, far above this limit.
    QVERIFY2(added < 4096, qPrintable(QString::number(added)));
}

void TestCompute::by_day_over_more_days_than_a_first_pass_keeps()
{
    // A record a day for 100,000 days (more than a first pass keeps, so the days are counted and
    // read again), two more on days already kept and one on a day newer than all of them, out of
    // order: every day once, oldest first, with what its records add up to.
    UsageRecords list;
    // The map sorts by day, so walking through it gives the order the series must have.
    std::map<sys_days, std::uint64_t> expected;
    // Every record goes through here, so the list and the expected sums can't drift apart.
    const auto add = [&](UsageRecord r) {
        list.push_back(r);
        expected[floor<days>(r.start)] += r.download_bytes;
    };
    for (int age = 1; age <= 100'000; ++age)
        add(at(age, std::uint64_t(age % 7)));
    // These two fall on days already filled: 50 % 7 = 1 makes 1,001 bytes, and 99,999 % 7 = 4
    // makes 2,004. The next one opens a day of its own, so 100,001 days are expected.
    add(at(50, 1000));
    add(at(99'999, 2000));
    add(at(-3, 3000));
    const Compute compute;
    const DailyEgress series = compute.get_daily_egress(list, 200'000, fixed_now);
    QCOMPARE(series.days.size(), expected.size());
    std::size_t i = 0;
    for (const auto& [day, bytes] : expected) {
        QCOMPARE(series.days[i].day, day);
        QCOMPARE(series.days[i].bytes, bytes);
        // Comparing days is enough here because no record starts on 15 March itself, the one day
        // that could hold records on both sides of fixed_now.
        QCOMPARE(series.days[i].future, day > sys_days{2024y / March / 15});
        ++i;
    }
    QCOMPARE(Compute::calculate_size(series.total, compute.size_table),
             compute.get_egress(list, 200'000, fixed_now).first);
}

void TestCompute::blocks_count_as_their_records_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("sealed"); // made complete, as a read answer is
    QTest::newRow("1,000 buckets a day, newest first") << 0 << 30'000 << false;
    QTest::newRow("one record a day") << 1 << 30'000 << false;
    QTest::newRow("days out of order") << 2 << 30'000 << false;
    QTest::newRow("future records among the rest") << 3 << 30'000 << false;
    QTest::newRow("bytes past 64 bits in one block") << 4 << 30'000 << false;
    // Enough records out of day order for their day sums to be kept along the list, and at its
    // end once it is complete.
    for (const bool sealed : {false, true}) {
        // Each such list runs twice, once left open and once sealed, as the sums at its end depend
        // on that.
        QTest::addRow("two days in turn%s", sealed ? ", complete" : "") << 5 << 300'000 << sealed;
        QTest::addRow("days at random%s", sealed ? ", complete" : "") << 6 << 300'000 << sealed;
        QTest::addRow("days at random, then older ones%s", sealed ? ", complete" : "") << 7 << 600'000 << sealed;
        QTest::addRow("future days at random%s", sealed ? ", complete" : "") << 8 << 300'000 << sealed;
    }
    QTest::newRow("days at random, bytes past 64 bits") << 9 << 300'000 << true;
}

void TestCompute::blocks_count_as_their_records()
{
    // Lists of many blocks, queried over windows that end inside a block, on a block's edge and
    // past the list: the same figures as a plain pass over every record.
    QFETCH(int, shape);
    QFETCH(int, count);
    QFETCH(bool, sealed);
    UsageRecords list;
    std::vector<UsageRecord> plain;
    std::uint64_t random = 1;
    // A fixed start value gives the same numbers on every run, so a failure can be repeated. The
    // multiplication wraps at 64 bits, which unsigned numbers define, and the shift keeps the
    // upper 31 bits, so a result fits an int.
    const auto next = [&random] { return (random = random * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
    for (int i = 0; i < count; ++i) {
        UsageRecord r;
        switch (shape) {
        case 5:
            r = at(1 + i % 2, 1 + std::uint64_t(i % 7));
            break;
        case 6:
            r = at(1 + int(next() % 400), next() % 1000, seconds{i % 86400});
            break;
        case 7:
            // The first 300,000 records fall on ages 1 to 400 at random; from there on each record
            // is a day older than the one before, starting at 300,400.
            r = i < count / 2 ? at(1 + int(next() % 400), 3) : at(400 + i, 1);
            break;
        case 8:
            // Every record lies 1 to 100,000 days ahead, so none of the windows below is ended by
            // a record that is too old.
            r = at(-1 - int(next() % 100'000), 1 + next() % 5);
            break;
        case 9:
            // Two records of 2^63 bytes pass 64 bits together. Ages stay within 400 days, so
            // windows of 4,095 days and more read on to them and must fail.
            r = at(1 + int(next() % 400), i == 200'000 || i == 200'001 ? std::uint64_t(1) << 63 : 1);
            break;
        case 0:
            // The start moves through the day in steps of 37 seconds. Records after 10:00 are a
            // day younger than earlier ones of the same date, so a window can end in the middle of
            // a date.
            r = at(1 + i / 1000, std::uint64_t(i % 977), seconds{(i * 37) % 86400});
            break;
        case 1:
            r = at(1 + i, std::uint64_t(i));
            break;
        case 2:
            // 7919 % 40 is 39, so the ages run 1, 40, 39, 38 and so on. A window of 1 to 29 days
            // counts the first record and stops at the second.
            r = at(1 + (i * 7919) % 40, 1, seconds{i % 50});
            break;
        case 3:
            // Record 17 of every 5,000 lies three days ahead, amid records that grow older by a
            // day every 1,000.
            r = at(i % 5000 == 17 ? -3 : 1 + i / 1000, 5, i % 3000 == 1 ? 3h : 0s);
            break;
        default:
            // The two large records are 21 days old. Windows of up to 20 days stop just before
            // them and give figures; those of 29 and more take in both and must fail.
            r = at(1 + i / 1000, i == 20'000 || i == 20'001 ? std::uint64_t(1) << 63 : 1);
            break;
        }
        list.push_back(r);
        plain.push_back(r);
    }
    if (sealed)
        list.seal();
    // Makes sure that the shapes from 5 on really produce day sums; without any, these rows would
    // pass without testing how the sums are used.
    QVERIFY(shape < 5 || !list.day_sums().empty());
    const Compute compute;
    const sys_seconds now = floor<seconds>(fixed_now);
    for (const std::int64_t days :
         {std::int64_t(0), std::int64_t(1), std::int64_t(4), std::int64_t(5), std::int64_t(19), std::int64_t(20),
          std::int64_t(29), std::int64_t(4095), std::int64_t(4096), std::int64_t(29'999), std::int64_t(40'000),
          std::numeric_limits<std::int64_t>::max()}) {
        // The plain pass, by the rules stated in the simplest way.
        std::optional<std::string> plain_fault;
        std::map<sys_days, DayEgress> by_day;
        // 128 bits can't wrap here, so passing the 64-bit limit shows as a plain comparison.
        unsigned __int128 total = 0;
        std::int64_t last_age = days;
        for (const UsageRecord& r : plain) {
            // Dividing as double and rounding down gives an hour ahead the age -1; whole-number
            // division would cut it to 0.
            last_age = std::int64_t(std::floor(double((now - r.start).count()) / 86400.0));
            // The record that is too old adds nothing, but its age has already been stored and
            // decides the day count.
            if (last_age > days)
                break;
            total += r.download_bytes;
            if (total > std::numeric_limits<std::uint64_t>::max()) {
                plain_fault = "The egress total is too large to count";
                // Leaving at the first overflow matches a scan that fails there, before it could
                // reach a record that ends the window.
                break;
            }
            DayEgress& d = by_day[floor<std::chrono::days>(r.start)];
            d.day = floor<std::chrono::days>(r.start);
            d.bytes += r.download_bytes;
            d.future = d.future || r.start > now;
        }
        try {
            const EgressWindow window = compute.get_egress_window(list, days, fixed_now);
            // Reached only when the query returned, which is wrong if the plain pass found the
            // total too large.
            QVERIFY2(!plain_fault, qPrintable(QString::number(days)));
            QCOMPARE(window.series.total, std::uint64_t(total));
            QCOMPARE(window.day_count, last_age - 1);
            std::vector<DayEgress> days_of;
            for (const auto& [day, egress] : by_day)
                days_of.push_back(egress);
            QCOMPARE(window.series.days, days_of);
            QCOMPARE(window.size, compute.get_egress(list, days, fixed_now).first);
        } catch (const std::runtime_error& e) {
            // A failure is right only where the plain pass has one too, with the same beginning of
            // the message.
            QVERIFY2(plain_fault && std::string(e.what()).starts_with(*plain_fault), e.what());
        }
    }
}

void TestCompute::faults_data()
{
    QTest::addColumn<TestList>("list");
    // Only the start of the message is stated and compared, so a row can leave out the quoted
    // value or what follows it.
    QTest::addColumn<QString>("description");

    using F = MemberFault;
    const UsageRecord now = at(1, 1);
    // One day old and so within the 30 days asked for; an older start would end the window before
    // the bytes are judged.
    const sys_seconds recent = at(1, 0).start;
    QTest::newRow("not an array") << answer(R"({"StartTime":"x"})")
                                  << "The usage list is not an array of usage records.";
    QTest::newRow("record not an object") << records({now}, stop_element(F::missing, F::missing, {}, {}, {}, false))
                                          << "Record 2 of the usage list is not a JSON object";
    QTest::newRow("no StartTime") << records({}, stop_element(F::missing, F::none))
                                  << "Record 1 of the usage list has no \"StartTime\"";
    QTest::newRow("no DownloadBytes") << records({now}, stop_element(F::none, F::missing, {}, {}, recent))
                                      << "Record 2 of the usage list has no \"DownloadBytes\"";
    // A missing DownloadBytes is reported even for a record of 2020, far outside the window,
    // whereas a value of the wrong kind in such a record goes unnoticed.
    QTest::newRow("no DownloadBytes in the stop record")
        << records({}, stop_element(F::none, F::missing, {}, {}, sys_days{2020y / January / 1}))
        << "Record 1 of the usage list has no \"DownloadBytes\"";
    // Both members are at fault, and the message names StartTime alone.
    QTest::newRow("StartTime's fault before DownloadBytes'")
        << records({}, stop_element(F::not_the_form, F::not_whole, "\"x\"", "-1"))
        << "Record 1 of the usage list has a \"StartTime\" that is not of the form YYYY-MM-DDTHH:MM:SSZ: \"x\"";
    QTest::newRow("not a real date") << records({now, now},
                                                stop_element(F::not_a_date, F::none, "\"2023-02-29T00:00:00Z\""))
                                     << "Record 3 of the usage list has a \"StartTime\" that is not a real date and "
                                        "time: \"2023-02-29T00:00:00Z\".";
    QTest::newRow("bytes not whole") << records({}, stop_element(F::none, F::not_whole, {}, "1.5", recent))
                                     << "Record 1 of the usage list has a \"DownloadBytes\" that is not a whole number "
                                        "of bytes: 1.5.";
    // This is 2^64, one more than the largest number 64 bits hold.
    QTest::newRow("bytes too large") << records({},
                                                stop_element(F::none, F::too_large, {}, "18446744073709551616", recent))
                                     << "Record 1 of the usage list has a \"DownloadBytes\" too large to count: "
                                        "18446744073709551616.";
    QTest::newRow("total beyond 64 bits") << records({at(1, 9223372036854775808u), at(1, 9223372036854775808u)})
                                          << "The egress total is too large to count";
    // Twice 2^63 passes the limit at record 2, so that failure comes before the fault of record 3
    // is reached.
    QTest::newRow("total beyond 64 bits before a fault")
        << records({at(1, 9223372036854775808u), at(1, 9223372036854775808u)}, stop_element(F::missing, F::missing))
        << "The egress total is too large to count";

    // The answer's text read end to end: each fault, and the text a message quotes.
    const std::string day = start_time(1);
    QTest::newRow("text: record not an object")
        << list_of({record(day, "1"), "[]"}) << "Record 2 of the usage list is not a JSON object";
    QTest::newRow("text: no StartTime") << list_of({R"({"DownloadBytes":1})"})
                                        << "Record 1 of the usage list has no \"StartTime\"";
    QTest::newRow("text: no DownloadBytes") << list_of({record(day, "1"), R"({"StartTime":")" + day + R"("})"})
                                            << "Record 2 of the usage list has no \"DownloadBytes\"";
    const QString form = "Record 1 of the usage list has a \"StartTime\" that is not of the form YYYY-MM-DDTHH:MM:SSZ";
    QTest::newRow("text: fractional seconds")
        << list_of({record("2024-03-14T00:00:00.5Z", "1")}) << form + ": \"2024-03-14T00:00:00.5Z\".";
    QTest::newRow("text: offset") << list_of({record("2024-03-14T00:00:00+00:00", "1")}) << form;
    QTest::newRow("text: after the Z") << list_of({record("2024-03-14T00:00:00Zx", "1")}) << form;
    QTest::newRow("text: no Z") << list_of({record("2024-03-14T00:00:00", "1")}) << form;
    QTest::newRow("text: blank for T") << list_of({record("2024-03-14 00:00:00Z", "1")}) << form;
    QTest::newRow("text: one-digit month") << list_of({record("2024-3-14T00:00:00Z", "1")}) << form;
    QTest::newRow("text: sign in a field") << list_of({record("2024-03-+4T00:00:00Z", "1")}) << form;
    QTest::newRow("text: other script digits")
        << list_of({record("\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-03-14T00:00:00Z", "1")}) << form;
    QTest::newRow("text: a number") << list_of({R"({"StartTime":20240314,"DownloadBytes":1})"}) << form + ": 20240314.";
    QTest::newRow("text: an object, quoted whole")
        << list_of({R"({"StartTime":{"y":2024,"m":3},"DownloadBytes":1})"}) << form + ": {\"y\":2024,\"m\":3}.";
    // The quote keeps the first 40 characters, up to the "and" of the second text, and the
    // ellipsis takes the place of the rest. In the next row the opening quotation mark counts
    // among the 40.
    QTest::newRow("text: a long array, quoted cut short")
        << list_of({R"({"StartTime":[2024, 3, 14, 0, 0, 0, "and so on", "and so on"],"DownloadBytes":1})"})
        << form + ": [2024, 3, 14, 0, 0, 0, \"and so on\", \"and….";
    QTest::newRow("text: a long string, quoted cut short")
        << list_of({record("2024-03-14T00:00:00Z and then some more words", "1")})
        << form + ": \"2024-03-14T00:00:00Z and then some more….";
    const QString date = "Record 1 of the usage list has a \"StartTime\" that is not a real date and time";
    // These five have the right form, so they get past that check and fail on their values: no
    // such day, no month 13, no hour 24, no second 60.
    QTest::newRow("text: February 30") << list_of({record("2024-02-30T00:00:00Z", "1")}) << date;
    QTest::newRow("text: February 29 of 2023") << list_of({record("2023-02-29T00:00:00Z", "1")}) << date;
    QTest::newRow("text: month 13") << list_of({record("2024-13-01T00:00:00Z", "1")}) << date;
    QTest::newRow("text: hour 24") << list_of({record("2024-03-14T24:00:00Z", "1")}) << date;
    QTest::newRow("text: leap second") << list_of({record("2024-03-14T23:59:60Z", "1")}) << date;
    const QString bytes = "Record 1 of the usage list has a \"DownloadBytes\" that is not a whole number of bytes";
    QTest::newRow("text: negative bytes") << list_of({record(day, "-5")}) << bytes + ": -5.";
    QTest::newRow("text: fractional bytes") << list_of({record(day, "1.5")}) << bytes;
    // 1e3 is worth 1,000, a whole number, but the exponent alone is enough to refuse it.
    QTest::newRow("text: exponent") << list_of({record(day, "1e3")}) << bytes;
    QTest::newRow("text: bytes as text") << list_of({record(day, "\"12\"")}) << bytes + ": \"12\".";
    QTest::newRow("text: bytes null") << list_of({record(day, "null")}) << bytes;
    QTest::newRow("text: bytes an object") << list_of({record(day, R"({"n":1})")}) << bytes + ": {\"n\":1}.";
    QTest::newRow("text: bytes beyond 64 bits")
        << list_of({record(day, "18446744073709551616")})
        << "Record 1 of the usage list has a \"DownloadBytes\" too large to count";
    QTest::newRow("text: total beyond 64 bits")
        << list_of({record(day, "9223372036854775808"), record(day, "9223372036854775808")})
        << "The egress total is too large to count";
}

void TestCompute::faults()
{
    QFETCH(TestList, list);
    QFETCH(QString, description);

    const Compute compute;
    // Outside the try blocks on purpose: reading a faulty answer must not throw, as the failure is
    // due only when a query reaches the fault.
    const UsageRecords parsed = list.make();
    try {
        compute.get_egress(parsed, 30, fixed_now);
        // QFAIL returns from the test and throws nothing, so the handler below can't catch it by
        // mistake.
        QFAIL("no failure");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(description), e.what());
    }
    // The days of a window fail as its total does, and so does the one-pass query.
    try {
        compute.get_daily_egress(parsed, 30, fixed_now);
        QFAIL("no failure by day");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(description), e.what());
    }
    try {
        compute.get_egress_window(parsed, 30, fixed_now);
        QFAIL("no failure of the one-pass query");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(description), e.what());
    }
}

// No application object is created, as nothing here waits for events.
QTEST_APPLESS_MAIN(TestCompute)
#include "test_compute.moc"

// Parsing, memory and window-scan figures of the usage list, side by side with Qt's JSON parser.
#include "answer/answer_reader.h"
#include "answer/usage_list.h"
#include "compute/compute.h"
#include "sample_usage.h"

#include <QByteArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

using billing::AnswerReader;
using billing::UsageList;

using namespace std::chrono;

namespace {

const sys_days newest_day = sys_days{2026y / December / 14};

// One record per bucket and day, newest day first. Made at run time: the 10,000-bucket year is
// 1.78 GB.
const std::string& body(int buckets, int days)
{
    static std::map<std::pair<int, int>, std::string> bodies;
    auto& b = bodies[{buckets, days}];
    if (b.empty())
        b = SampleUsage{.buckets = buckets, .days = days, .newest_day = newest_day}.json();
    return b;
}

// Record counts of 1,000 buckets: over 1 day, 100 days and 365 days.
const std::string& body(int records)
{
    return body(1000, records / 1000);
}

long resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

long peak_resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6)) * 1024;
    return 0;
}

void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_UsageListParse(benchmark::State& state)
{
    const std::string& json = body(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = std::string(json);
        state.ResumeTiming();
        benchmark::DoNotOptimize(UsageList::parse(std::move(copy)));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(json.size()));
}

// The answer as the billing client reads it: pieces of state.range(1) KiB written into the
// reader's room, each parsed before the next.
void BM_AnswerReaderPieces(benchmark::State& state)
{
    const std::string& json = body(int(state.range(0)));
    const std::size_t piece = std::size_t(state.range(1)) << 10;
    for (auto _ : state) {
        AnswerReader reader;
        for (std::size_t at = 0; at < json.size(); at += piece) {
            const std::size_t n = std::min(piece, json.size() - at);
            std::memcpy(reader.room(n), json.data() + at, n);
            reader.received(n);
        }
        benchmark::DoNotOptimize(reader.finish());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(json.size()));
}

void BM_QJsonDocumentFromJson(benchmark::State& state)
{
    const QByteArray json = QByteArray::fromStdString(body(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(json));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * json.size());
}

// Resident memory of one parse in a fresh process (a process that has parsed before reuses freed
// heap and hides growth): prints the bytes held after the parse, its peak, and the body's size.
int memory_probe(bool qt, int buckets)
{
    const std::string& json = body(buckets, 365);
    const long before = resident_bytes();
    reset_peak();
    long held = 0;
    std::size_t list_bytes = 0;
    if (qt) {
        auto bytes = std::make_unique<QByteArray>(QByteArray::fromStdString(json));
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
        bytes.reset(); // the document does not need its source afterwards
        held = resident_bytes() - before;
        benchmark::DoNotOptimize(doc);
    } else {
        const UsageList list = UsageList::parse(std::string(json));
        held = resident_bytes() - before;
        list_bytes = list.bytes_held();
        benchmark::DoNotOptimize(list);
    }
    std::printf("%ld %ld %zu %zu\n", held, peak_resident_bytes() - before, json.size(), list_bytes);
    return 0;
}

// Resident memory a parse of a year of state.range(1) buckets adds against the body's size (the list keeps
// its records alone, and Qt's document does not need its source), the heap bytes the list itself
// holds, and the peak while parsing. The rest of what a parse adds is the thread's parser, kept warm.
void BM_ResidentMemory(benchmark::State& state)
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        state.SkipWithError("cannot find this program");
        return;
    }
    std::string command = self;
    command.append(" --memory-probe=").append(state.range(0) ? "qt" : "usage-list");
    command.append(" --buckets=").append(std::to_string(state.range(1)));
    for (auto _ : state) {
        long held = 0, peak = 0;
        std::size_t body_size = 0, list_bytes = 0;
        FILE* probe = popen(command.c_str(), "r");
        if (!probe || std::fscanf(probe, "%ld %ld %zu %zu", &held, &peak, &body_size, &list_bytes) != 4) {
            state.SkipWithError("memory probe failed");
            if (probe)
                pclose(probe);
            return;
        }
        pclose(probe);
        state.counters["held/body"] = double(held) / double(body_size);
        if (list_bytes)
            state.counters["list/body"] = double(list_bytes) / double(body_size);
        state.counters["peak/body"] = double(peak) / double(body_size);
        state.counters["body_MB"] = double(body_size) / 1e6;
    }
}

// A scan of a year of state.range(1) buckets over the window state.range(0), as `scan` makes it.
template <typename Scan>
void scan_large_list(benchmark::State& state, Scan scan)
{
    static std::map<int, UsageList> lists;
    const int buckets = int(state.range(1));
    auto found = lists.find(buckets);
    if (found == lists.end())
        found = lists.emplace(buckets, UsageList::parse(std::string(body(buckets, 365)))).first;
    const UsageList& list = found->second;
    const Compute compute;
    const auto now = newest_day + 10h;
    for (auto _ : state)
        benchmark::DoNotOptimize(scan(compute, list, state.range(0), now));
    state.counters["records"] = double(list.size());
}

// What the login screen runs for one query: the total, its day count and the daily series.
void BM_Query(benchmark::State& state)
{
    scan_large_list(state, [](const Compute& c, const UsageList& l, auto days, auto now) {
        return c.get_egress_window(l, days, now);
    });
}

void BM_GetEgress(benchmark::State& state)
{
    scan_large_list(
        state, [](const Compute& c, const UsageList& l, auto days, auto now) { return c.get_egress(l, days, now); });
}

// The same window by day, which the result screen's chart needs beside the total.
void BM_GetDailyEgress(benchmark::State& state)
{
    scan_large_list(state, [](const Compute& c, const UsageList& l, auto days, auto now) {
        return c.get_daily_egress(l, days, now);
    });
}

// The query over 3.65 M records, each on a day of its own (9999-12-31 back to year 7), every one
// inside the window: the series holds as many days.
void BM_QueryARecordADay(benchmark::State& state)
{
    static const UsageRecords list = [] {
        UsageRecords l;
        const sys_days newest = sys_days{9999y / December / 31};
        for (int i = 0; i < 3'650'000; ++i)
            l.push_back({newest - days{i}, std::uint64_t(1000 + i % 977)});
        return l;
    }();
    const Compute compute;
    for (auto _ : state)
        benchmark::DoNotOptimize(compute.get_egress_window(list, 4'000'000, newest_day + 10h));
}

// 20 M records out of day order, read as an answer is (complete, with their day sums), and the
// query a 3,650-day window makes over them. Shapes: 0 two days in turn; 1 days at random over ten
// years; 2 days at random over 2 M future days; 3 as 2 for the first half, then records too old
// for the window (it stops halfway).
const UsageRecords& out_of_order_list(int shape)
{
    static std::map<int, UsageRecords> lists;
    auto found = lists.find(shape);
    if (found != lists.end())
        return found->second;
    UsageRecords l;
    std::uint64_t random = 1;
    const auto next = [&random] { return (random = random * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
    constexpr std::size_t count = 20'000'000;
    for (std::size_t i = 0; i < count; ++i) {
        const days back{shape == 0                         ? std::int64_t(i % 2)
                            : shape == 1                   ? std::int64_t(next() % 3650)
                            : shape == 3 && i >= count / 2 ? std::int64_t(5000)
                                                           : -std::int64_t(next() % 2'000'000)};
        l.push_back({newest_day - back, 1 + i % 1000});
    }
    l.seal();
    return lists.emplace(shape, std::move(l)).first->second;
}

void BM_QueryOutOfDayOrder(benchmark::State& state)
{
    const UsageRecords& list = out_of_order_list(int(state.range(0)));
    const Compute compute;
    for (auto _ : state)
        benchmark::DoNotOptimize(compute.get_egress_window(list, 3650, newest_day + 10h));
}

// What letting go of a list of 70 M records costs the thread that does it (the window's), the
// list made on another thread, as an answer's check makes it.
void BM_FreeBigList(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<UsageRecords>();
        std::thread([&] {
            for (std::size_t i = 0; i < 70'000'000; ++i)
                list->push_back({newest_day - days{std::int64_t(i / 20'000)}, 1});
        }).join();
        state.ResumeTiming();
        list.reset();
    }
}

} // namespace

BENCHMARK(BM_QueryOutOfDayOrder)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreeBigList)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryARecordADay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsageListParse)->Arg(1000)->Arg(100000)->Arg(365000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnswerReaderPieces)
    ->ArgNames({"records", "piece_KiB"})
    ->ArgsProduct({{1000, 100000, 365000}, {16, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_QJsonDocumentFromJson)->Arg(1000)->Arg(100000)->Arg(365000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResidentMemory)
    ->ArgNames({"qt", "buckets"})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Args({0, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GetEgress)
    ->ArgNames({"days", "buckets"})
    ->Args({31, 1000})
    ->Args({365, 1000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetDailyEgress)
    ->ArgNames({"days", "buckets"})
    ->Args({31, 1000})
    ->Args({365, 1000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query)
    ->ArgNames({"days", "buckets"})
    ->ArgsProduct({{31, 365}, {1000, 10000}})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::optional<bool> probe_qt;
    int probe_buckets = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--memory-probe=qt" || arg == "--memory-probe=usage-list")
            probe_qt = arg.ends_with("qt");
        else if (arg.starts_with("--buckets="))
            probe_buckets = std::atoi(argv[i] + 10);
    }
    if (probe_qt)
        return memory_probe(*probe_qt, probe_buckets);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

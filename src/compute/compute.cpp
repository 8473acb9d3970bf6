#include "compute/compute.h"

#include "text/failure_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr std::int64_t seconds_per_day = 86400;

// The failure a fault of a member is.
constexpr std::pair<MemberFault, Failure> member_failures[] = {
    {MemberFault::missing, Failure::RecordLacksMember},     {MemberFault::not_the_form, Failure::RecordTimeNotTheForm},
    {MemberFault::not_a_date, Failure::RecordTimeNotADate}, {MemberFault::not_whole, Failure::RecordCountNotWhole},
    {MemberFault::too_large, Failure::RecordCountTooLarge},
};

Failure failure_of(MemberFault fault)
{
    for (const auto& [member_fault, failure] : member_failures)
        if (member_fault == fault)
            return failure;
    return Failure::Other;
}

// Fails at the first member, in the list's order, of the element that ends the records (at
// `index` of the list) whose fault `counts(fault, judged)`.
template <typename Counts>
void fail_at_first(const StopElement& stop, std::size_t index, Counts&& counts)
{
    for_each_member([&](const auto& member, auto i) {
        const MemberFault fault = stop.faults[i];
        if (fault == MemberFault::none || !counts(fault, member.judged))
            return;
        throw FailureError({.failure = failure_of(fault),
                            .detail = QString::fromStdString(stop.quotes[i]),
                            .number = index + 1,
                            .name = QString::fromLatin1(member.name.data(), qsizetype(member.name.size()))});
    });
}

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t age_in_days(std::chrono::sys_seconds start, std::chrono::sys_seconds now)
{
    return floor_div((now - start).count(), seconds_per_day);
}

[[noreturn]] void total_too_large()
{
    throw FailureError({.failure = Failure::TotalTooLarge});
}

// Adds a counted record's bytes to a window's total; a total past 64 bits cannot be counted.
void add_to_total(std::uint64_t& total, std::uint64_t bytes)
{
    if (bytes > std::numeric_limits<std::uint64_t>::max() - total)
        total_too_large();
    total += bytes;
}

// Kept days a day newer than the oldest is looked for among, before it goes to a sheet instead.
constexpr std::size_t searched_days = 256;

// Days a window's first pass keeps, 1 MiB of them; more, and it only counts them, for a second
// pass that takes their memory at once.
constexpr std::size_t first_pass_days = std::size_t(1) << 16;

// The egress of a window by day, as the scan counts it. Records come newest first, so a day's
// records come together and the days in order: each run of one day is added to the last day kept
// when it is that day, and kept after it when it is older. Anything else (a run of a newer day, in
// a list whose records jump between days, or the day sums of such a list) goes to a sheet of days
// that costs no search; the two are merged at the end. Memory follows the days, not the records.
class DayCounter {
public:
    // Past `most_kept` days it only counts the days it would keep, so that a second counter can
    // take their memory at once.
    explicit DayCounter(std::chrono::sys_seconds now, std::size_t most_kept = std::size_t(-1))
        : now_(now), most_kept_(most_kept)
    {
    }

    // Whether it went past its most, and how many days it would keep (once days() was called).
    bool counting() const noexcept { return counting_; }
    std::size_t kept() const noexcept { return counted_; }
    void reserve(std::size_t days)
    {
        days_.reserve(days);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        // Memory is slow to touch the first time in pages of 4 KiB: a series of millions of days
        // asks for huge pages (where the system has none, it gets the small ones).
        constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
        const auto begin = (reinterpret_cast<std::uintptr_t>(days_.data()) + huge - 1) & ~(huge - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(days_.data() + days_.capacity()) & ~(huge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    }

    // A run of records of one day whose latest starts at `newest`.
    void add_run(const BlockSummary::DayRun& run)
    {
        if (run.day != run_.day || !in_run_)
            start_run(run.day);
        add_to(run_, run.bytes, run.newest);
    }

    void add(std::chrono::sys_seconds start, std::uint64_t bytes)
    {
        if (start < run_from_ || start >= run_to_ || !in_run_)
            start_run(std::chrono::floor<std::chrono::days>(start));
        add_to(run_, bytes, start);
    }

    // Records of a block out of day order, once the days kept are many: straight to the sheet,
    // without runs or a search.
    bool takes_blocks_unordered() const noexcept
    {
        return days_.size() > searched_days;
    }
    void add_unordered(std::span<const UsageRecord> records)
    {
        end_run();
        if (counting_)
            return;
        for (const UsageRecord& record : records)
            sheet_.add(std::chrono::floor<std::chrono::days>(record.start), record.download_bytes, record.start);
    }

    // The day sums of records that come in no day order, oldest first; kept, not copied, until
    // days() (one such list a scan).
    void add_sums(const std::vector<DaySum>& sums)
    {
        sums_ = &sums;
    }

    // The days, oldest first, each once.
    std::vector<DayEgress> days()
    {
        end_run();
        if (sheet_.empty() && (!sums_ || counting_)) {
            std::reverse(days_.begin(), days_.end());
            return std::move(days_);
        }
        if (days_.empty() && sheet_.empty()) {
            std::vector<DayEgress> out;
            out.reserve(sums_->size());
            for (const DaySum& sum : *sums_)
                out.push_back({sum.day, sum.bytes, sum.newest > now_});
            return out;
        }
        // Three lists oldest first, merged, each day once.
        const std::vector<DaySum> aside = sheet_.sums();
        const std::vector<DaySum> none;
        const std::vector<DaySum>& sums = sums_ ? *sums_ : none;
        std::vector<DayEgress> out;
        out.reserve(days_.size() + aside.size() + sums.size());
        auto kept = days_.rbegin();
        auto a = aside.begin();
        auto s = sums.begin();
        while (kept != days_.rend() || a != aside.end() || s != sums.end()) {
            std::chrono::sys_days day = std::chrono::sys_days::max();
            if (kept != days_.rend())
                day = kept->day;
            if (a != aside.end())
                day = std::min(day, a->day);
            if (s != sums.end())
                day = std::min(day, s->day);
            DayEgress egress{day, 0, false};
            if (kept != days_.rend() && kept->day == day) {
                egress.bytes += kept->bytes;
                egress.future = kept->future;
                ++kept;
            }
            for (auto* from : {&a, &s}) {
                const auto end = from == &a ? aside.end() : sums.end();
                if (*from != end && (*from)->day == day) {
                    egress.bytes += (*from)->bytes;
                    egress.future = egress.future || (*from)->newest > now_;
                    ++*from;
                }
            }
            out.push_back(egress);
        }
        return out;
    }

private:
    // The run being added to: its day's bytes and latest start.
    struct Run {
        std::chrono::sys_days day{};
        std::uint64_t bytes = 0; // no overflow: the window's total, checked first, holds at least this much
        std::chrono::sys_seconds newest{};
    };

    static void add_to(Run& run, std::uint64_t bytes, std::chrono::sys_seconds start)
    {
        run.bytes += bytes;
        run.newest = std::max(run.newest, start);
    }

    void start_run(std::chrono::sys_days day)
    {
        end_run();
        run_ = {day, 0, std::chrono::sys_seconds::min()};
        run_from_ = day;
        run_to_ = day + std::chrono::days{1};
        in_run_ = true;
    }

    // The run's day is kept after the others when it is older than all of them, and goes to the
    // sheet otherwise.
    void end_run()
    {
        if (!in_run_)
            return;
        in_run_ = false;
        const bool older = counted_ == 0 || run_.day < oldest_kept_;
        if (older) {
            ++counted_;
            oldest_kept_ = run_.day;
        }
        if (!counting_ && days_.size() == most_kept_) {
            counting_ = true;
            days_ = {};
            sheet_ = DaySheet();
        }
        if (counting_)
            return;
        if (older) {
            days_.push_back({run_.day, run_.bytes, run_.newest > now_});
            return;
        }
        // Kept days are newest first: among a few, a newer day is looked for (a list that jumps
        // between two days then needs no sheet); among many, the sheet takes it without a search.
        if (days_.size() <= searched_days) {
            const auto at = std::lower_bound(days_.begin(), days_.end(), run_.day,
                                             [](const DayEgress& d, std::chrono::sys_days x) { return d.day > x; });
            if (at != days_.end() && at->day == run_.day) {
                at->bytes += run_.bytes;
                at->future = at->future || run_.newest > now_;
                return;
            }
        }
        sheet_.add(run_.day, run_.bytes, run_.newest);
    }

    std::chrono::sys_seconds now_;
    std::size_t most_kept_;
    bool counting_ = false;
    std::size_t counted_ = 0;             // days kept (or that would be)
    std::chrono::sys_days oldest_kept_{}; // the last of them
    std::vector<DayEgress> days_;         // newest first
    DaySheet sheet_;                      // days newer than the oldest kept, not kept themselves
    const std::vector<DaySum>* sums_ = nullptr;
    Run run_{};
    std::chrono::sys_seconds run_from_{}, run_to_{};
    bool in_run_ = false;
};

// The scan over a window of `days`, the one place its rules live for every figure over a window:
// records in list order, each one's age in whole days against `now`, a block wholly inside taken
// from its summary; one at most `days` old counts into `total` (and `by_day`), the first older
// stops the scan. A faulty element throws, naming its position. Returns the age in days of the last
// record examined, or `days` when the list is empty.
std::int64_t scan_window(const UsageRecords& list, std::int64_t days, std::chrono::sys_seconds now,
                         std::uint64_t& total, DayCounter* by_day)
{
    if (!list.is_array())
        throw FailureError({.failure = Failure::ListNotArray});

    // A record stops the scan when its age in days passes `days`, that is when it started at or
    // before `oldest_stop`. Ages of real times lie within a few million days, so a window longer
    // than that is the same as one of a billion days, and the bound cannot overflow.
    constexpr std::int64_t far = 1'000'000'000;
    const std::int64_t window = std::clamp(days, -far, far);
    const std::chrono::sys_seconds oldest_stop = now - std::chrono::seconds{(window + 1) * seconds_per_day};

    // The blocks out of day order among the first `summed` are counted by day from their day sums,
    // the last kept before the first block the scan does not take whole.
    std::size_t summed = 0;
    if (by_day && !list.day_sums().empty()) {
        std::size_t whole = 0;
        while (whole < list.block_count() && list.summary(whole).oldest > oldest_stop)
            ++whole;
        const auto& points = list.day_sums();
        const auto after = std::upper_bound(points.begin(), points.end(), whole,
                                            [](std::size_t blocks, const DaySumsAt& at) { return blocks < at.blocks; });
        if (after != points.begin()) {
            summed = std::prev(after)->blocks;
            by_day->add_sums(std::prev(after)->sums);
        }
    }

    std::int64_t last_age = days;
    std::size_t index = 0;
    for (std::size_t k = 0; k < list.block_count(); ++k) {
        const std::span<const UsageRecord> block = list.block(k);
        const BlockSummary& summary = list.summary(k);
        if (summary.oldest > oldest_stop) {
            // No record of the block stops the scan: it counts whole, as its summary says.
            if (summary.bytes_overflow)
                total_too_large();
            add_to_total(total, summary.bytes);
            if (by_day && summary.runs > 0)
                for (std::size_t r = 0; r < summary.runs; ++r)
                    by_day->add_run(summary.run[r]);
            else if (by_day && summary.out_of_day_order && by_day->takes_blocks_unordered() && k >= summed)
                by_day->add_unordered(block);
            else if (by_day && (!summary.out_of_day_order || k >= summed))
                for (const UsageRecord& record : block)
                    by_day->add(record.start, record.download_bytes);
            index += block.size();
            continue;
        }
        for (const UsageRecord& record : block) {
            if (record.start <= oldest_stop)
                return age_in_days(record.start, now);
            add_to_total(total, record.download_bytes);
            if (by_day)
                by_day->add(record.start, record.download_bytes);
        }
        index += block.size();
    }
    if (index > 0)
        last_age = age_in_days(list[index - 1].start, now);

    const std::optional<StopElement>& stop = list.stop();
    if (!stop)
        return last_age;
    if (!stop->is_object)
        throw FailureError({.failure = Failure::RecordNotObject, .number = index + 1});
    // A member missing, then a fault of one the scan needs to place the record, in the list's order;
    // the others' only once the record lies inside the window.
    fail_at_first(*stop, index, [](MemberFault fault, Judged) { return fault == MemberFault::missing; });
    fail_at_first(*stop, index, [](MemberFault, Judged judged) { return judged == Judged::always; });
    last_age = age_in_days(stop->read.start, now);
    if (last_age > days)
        return last_age;
    fail_at_first(*stop, index, [](MemberFault, Judged judged) { return judged == Judged::when_counted; });
    // A well-formed element is a record, never the stop element; if one is given, it counts.
    add_to_total(total, stop->read.download_bytes);
    if (by_day)
        by_day->add(stop->read.start, stop->read.download_bytes);
    return last_age;
}

// The day count a window's figures are said for, from what scan_window returned for it. With no
// records there is no age to take it from: the window asked for is what the 0 bytes cover.
std::int64_t day_count_of(const UsageRecords& list, std::int64_t days, std::int64_t last_age)
{
    return list.empty() ? days : last_age - 1;
}

} // namespace

Compute::Compute() : size_table(size_units) {}

std::string Compute::calculate_size(std::uint64_t size, const SizeTable& size_table)
{
    return format_size(size, size_table);
}

std::pair<std::string, std::int64_t> Compute::get_egress(const UsageRecords& json_data, std::int64_t days) const
{
    return get_egress(json_data, days, std::chrono::system_clock::now());
}

std::pair<std::string, std::int64_t> Compute::get_egress(const UsageRecords& json_data, std::int64_t days,
                                                         std::chrono::system_clock::time_point now) const
{
    // Start times are whole seconds, so flooring now to the second leaves every age in days unchanged.
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    std::uint64_t total = 0;
    const std::int64_t last_age = scan_window(json_data, days, now_seconds, total, nullptr);
    return {calculate_size(total, size_table), day_count_of(json_data, days, last_age)};
}

DailyEgress Compute::get_daily_egress(const UsageRecords& json_data, std::int64_t days,
                                      std::chrono::system_clock::time_point now) const
{
    return get_egress_window(json_data, days, now).series;
}

EgressWindow Compute::get_egress_window(const UsageRecords& json_data, std::int64_t days,
                                        std::chrono::system_clock::time_point now) const
{
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    EgressWindow window;
    DayCounter by_day(now_seconds, first_pass_days);
    std::int64_t last_age = scan_window(json_data, days, now_seconds, window.series.total, &by_day);
    window.series.days = by_day.days();
    if (by_day.counting()) {
        // A window of more days than that (a list of a record a day, say): the first pass counted
        // them, and their memory is taken at once for a second, since growing it would copy them
        // again and again, and fault fresh memory in for each copy.
        const std::size_t kept = by_day.kept();
        by_day = DayCounter(now_seconds);
        by_day.reserve(kept);
        window.series.total = 0;
        last_age = scan_window(json_data, days, now_seconds, window.series.total, &by_day);
        window.series.days = by_day.days();
    }
    window.day_count = day_count_of(json_data, days, last_age);
    window.size = calculate_size(window.series.total, size_table);
    return window;
}

#include "usage/usage_records.h"

#include <new>
#include <thread>
#include <utility>

UsageRecords::UsageRecords(std::initializer_list<UsageRecord> records, std::optional<StopElement> stop)
    : stop_(std::move(stop))
{
    for (const UsageRecord& record : records)
        push_back(record);
}

// push_back calls this when there is no block yet or the last is full. The summary already counts
// `first`, so push_back only has to store it.
void UsageRecords::add_block(const UsageRecord& first)
{
    BlockSummary summary;
    summary.oldest = summary.last = first.start;
    summary.bytes = first.download_bytes;
    summary.runs = 1;
    summary.run[0] = {std::chrono::floor<std::chrono::days>(first.start), first.download_bytes, first.start};
    summaries_.push_back(summary);
    try {
        blocks_.push_back(std::make_unique_for_overwrite<UsageRecord[]>(block_records));
    } catch (...) {
        // Summary k describes block k, so both vectors must keep the same length.
        summaries_.pop_back(); // the list stays as it was
        throw;
    }
}

namespace {

// A list of at least this many blocks (1 M records, 16 MiB) is freed on a thread of its own;
// a smaller one takes well under a millisecond to free.
constexpr std::size_t freed_apart_from = 256;

} // namespace

UsageRecords::~UsageRecords()
{
    if (blocks_.size() < freed_apart_from)
        return;
    // No thread to be had: it is freed here, as any other.
    try {
        std::thread([blocks = std::move(blocks_)]() mutable { blocks.clear(); }).detach();
    } catch (...) {
    }
}

UsageRecords& UsageRecords::operator=(UsageRecords&& other) noexcept
{
    UsageRecords taken(std::move(other));
    swap(taken);
    return *this;
}

void UsageRecords::swap(UsageRecords& other) noexcept
{
    using std::swap;
    swap(blocks_, other.blocks_);
    swap(summaries_, other.summaries_);
    swap(day_sums_, other.day_sums_);
    swap(summing_, other.summing_);
    swap(oldest_day_, other.oldest_day_);
    swap(size_, other.size_);
    swap(stop_, other.stop_);
    swap(is_array_, other.is_array_);
}

void UsageRecords::seal() noexcept
{
    // A window that takes the whole list takes the sums of all of it.
    if (!blocks_.empty())
        sum_block(blocks_.size() - 1, true);
    summing_.sheet = DaySheet();
}

void UsageRecords::block_done() noexcept
{
    sum_block(blocks_.size() - 2, false);
}

void UsageRecords::sum_block(std::size_t k, bool last) noexcept
{
    // A window's scan takes whole the blocks before the first that holds a record too old for it,
    // one that holds an older record than any before it: the sums so far are kept before such a
    // block, when records out of day order came since the last point.
    const bool new_oldest = k == 0 || summaries_[k].oldest < summing_.oldest_before;
    summing_.oldest_before = k == 0 ? summaries_[k].oldest : std::min(summing_.oldest_before, summaries_[k].oldest);
    // A block in day order costs a query little, and one of few days is read by its runs.
    const bool summed = summaries_[k].out_of_day_order && summaries_[k].runs == 0;
    if (summing_.given_up || (!summed && !(new_oldest && summing_.since > 0)))
        return;
    try {
        if (new_oldest && summing_.since > 0)
            keep_sums(k);
        if (summed) {
            for (const UsageRecord& record : block(k))
                summing_.sheet.add(std::chrono::floor<std::chrono::days>(record.start), record.download_bytes,
                                   record.start);
            summing_.since += block(k).size();
            // Along a stretch out of day order, and at the list's end.
            if (summing_.since >= summing_.every || last)
                keep_sums(k + 1);
        }
    } catch (const std::bad_alloc&) {
        // The sums only save time: without them, every record is read.
        summing_.given_up = true;
        summing_.sheet = DaySheet();
        day_sums_.clear();
        summing_.bytes = 0;
    }
}

void UsageRecords::keep_sums(std::size_t blocks)
{
    summing_.since = 0;
    day_sums_.push_back({blocks, summing_.sheet.sums()});
    summing_.bytes += day_sums_.back().sums.capacity() * sizeof(DaySum);
    // Past a quarter of the records' memory, every other point goes (the last stays), and the next
    // come twice as far apart.
    while (day_sums_.size() > 1 && summing_.bytes > bytes_for(size_) / 4) {
        std::vector<DaySumsAt> kept;
        for (std::size_t i = day_sums_.size() % 2 == 0 ? 1 : 0; i < day_sums_.size(); i += 2)
            kept.push_back(std::move(day_sums_[i]));
        day_sums_ = std::move(kept);
        summing_.bytes = 0;
        for (const DaySumsAt& at : day_sums_)
            summing_.bytes += at.sums.capacity() * sizeof(DaySum);
        summing_.every *= 2;
    }
}

/*
 * Shortens values quoted in messages, and starts the blocks that hold a usage list's records.
 */
#include "usage/usage_records.h"

std::string quote_of(std::string_view raw)
{
    constexpr std::size_t limit = 40;
    if (raw.size() <= limit)
        return std::string(raw);
    return std::string(raw.substr(0, limit)) + "…";
}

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

#pragma once

// A usage list as the computation reads it: its records as values, and the one element past them
// that any scan can reach. No scan gets past the first element that is not a well-formed usage
// record (it fails there or stops there), so that element and the records before it are all that
// any window ever sees of a list.

#include "usage/day_sums.h"
#include "usage/record_members.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The first element of the list that is not a well-formed record, with what a scan reads of it:
// each member's value or fault, and a faulty value's text as a message quotes it.
struct StopElement {
    bool is_object = false; // when false, it has no members
    // Each member's value, where it was read without a fault or its absence gives one, and its fault.
    UsageRecord read = values_when_absent();
    std::array<MemberFault, record_member_count> faults = faults_when_absent();
    std::array<std::string, record_member_count> quotes{}; // of a member that is there, and faulty

    MemberFault fault(std::string_view member) const { return faults.at(member_index(member)); }
    const std::string& quote(std::string_view member) const { return quotes.at(member_index(member)); }
    bool operator==(const StopElement&) const = default;
};

// What a block of records adds up to, kept as the records arrive, so that a query over a window
// passes the blocks that lie wholly inside it without reading their records.
struct BlockSummary {
    // A run of records of one UTC day, in list order.
    struct DayRun {
        std::chrono::sys_days day;
        std::uint64_t bytes = 0;
        std::chrono::sys_seconds newest; // the latest start among its records
    };
    static constexpr std::size_t max_runs = 4;

    std::chrono::sys_seconds oldest; // the earliest start among the block's records
    std::chrono::sys_seconds last;   // the start of its last record
    std::uint64_t bytes = 0;
    bool bytes_overflow = false; // the block's bytes pass 64 bits
    // Some record of the block is of a later day than a record before it in the list.
    bool out_of_day_order = false;
    // The block's records as runs of one day each; when they take more than max_runs runs (the
    // days of a list out of order, or a list of few buckets), runs is 0 and only the records say.
    std::uint8_t runs = 0;
    DayRun run[max_runs];
};

// The records of the blocks out of day order that have more days than runs kept in their summary,
// among the list's first `blocks` blocks, summed by day, oldest first: a window that takes those
// blocks whole takes these sums instead of reading their records one by one.
struct DaySumsAt {
    std::size_t blocks = 0;
    std::vector<DaySum> sums;
};

// The records of a usage list, in list order (newest first, as the service sends them), then the
// element that ends them, if any. Records are kept in blocks of a fixed size: a list grows a
// record at a time while its answer arrives, and a growing array would copy what it holds and keep
// up to twice the room it needs.
class UsageRecords {
public:
    static constexpr std::size_t block_records = 4096; // 64 KiB a block
    // Records out of day order read one by one, at most, between two points where their day sums
    // are kept (a few milliseconds of a window's scan), as long as the sums take less than a
    // quarter of what the records take; past that, the points are kept further apart.
    static constexpr std::size_t sums_every_records = std::size_t(1) << 18;

    UsageRecords() = default;
    // A list made by hand: these records, then `stop`.
    UsageRecords(std::initializer_list<UsageRecord> records, std::optional<StopElement> stop = {});
    UsageRecords(UsageRecords&&) noexcept = default;
    // What the list held before goes as the destructor lets it.
    UsageRecords& operator=(UsageRecords&& other) noexcept;
    // A list of many records is freed on a thread of its own, so that whoever lets go of it (the
    // window, when a new list comes or the window closes) does not wait while it is.
    ~UsageRecords();

    // Whether the answer was a JSON array; only an array holds records.
    bool is_array() const noexcept { return is_array_; }
    // No element at all: no record and nothing after them.
    bool empty() const noexcept { return size_ == 0 && !stop_; }
    std::size_t record_count() const noexcept { return size_; }
    // Elements a scan can reach: the records, and the element that ends them.
    std::size_t size() const noexcept { return size_ + (stop_ ? 1 : 0); }
    // The records in order, a block at a time: block(0) … block(block_count() - 1).
    std::size_t block_count() const noexcept { return blocks_.size(); }
    std::span<const UsageRecord> block(std::size_t k) const noexcept
    {
        const std::size_t first = k * block_records;
        return {blocks_[k].get(), std::min(block_records, size_ - first)};
    }
    const BlockSummary& summary(std::size_t k) const noexcept { return summaries_[k]; }
    // The points where the day sums of the blocks out of day order are kept, in list order.
    const std::vector<DaySumsAt>& day_sums() const noexcept { return day_sums_; }
    UsageRecord operator[](std::size_t i) const noexcept { return blocks_[i / block_records][i % block_records]; }
    const std::optional<StopElement>& stop() const noexcept { return stop_; }

    // Bytes of memory the records and their day sums take.
    std::size_t bytes_held() const noexcept { return bytes_for(size_) + summing_.bytes + summing_.sheet.bytes_held(); }
    // What the records of a list of `records` records would take.
    static std::size_t bytes_for(std::size_t records) noexcept
    {
        const std::size_t blocks = (records + block_records - 1) / block_records;
        return blocks * (block_records * sizeof(UsageRecord) + sizeof(void*) + sizeof(BlockSummary));
    }

    // Building, in list order. Throws std::bad_alloc.
    void push_back(const UsageRecord& record)
    {
        if (size_ % block_records == 0) {
            add_block(record);
            if (size_ > 0)
                block_done();
        } else {
            summarize(summaries_.back(), record);
        }
        const auto day = std::chrono::floor<std::chrono::days>(record.start);
        if (size_ > 0 && day > oldest_day_)
            summaries_.back().out_of_day_order = true;
        else
            oldest_day_ = day;
        blocks_.back()[size_ % block_records] = record;
        ++size_;
    }
    void set_stop(StopElement element) { stop_ = std::move(element); }
    // The list is complete: what was kept only to build it goes.
    void seal() noexcept;
    void set_is_array(bool is_array) noexcept { is_array_ = is_array; }

    void swap(UsageRecords& other) noexcept;

private:
    void add_block(const UsageRecord& first);
    // The block before the last is whole: if it is out of day order, it is added to the day sums.
    void block_done() noexcept;
    // Block k, whole, is added to the day sums if it is out of day order (`last`: the list ends
    // with it), and the sums are kept where a window's scan can use them.
    void sum_block(std::size_t k, bool last) noexcept;
    // The sums of the blocks out of day order among the first `blocks` are kept. Throws
    // std::bad_alloc.
    void keep_sums(std::size_t blocks);
    static void summarize(BlockSummary& block, const UsageRecord& record) noexcept
    {
        block.oldest = std::min(block.oldest, record.start);
        block.last = record.start;
        block.bytes_overflow = block.bytes_overflow || record.download_bytes > ~std::uint64_t(0) - block.bytes;
        block.bytes += record.download_bytes;
        if (block.runs == 0)
            return;
        BlockSummary::DayRun& run = block.run[block.runs - 1];
        const auto day = std::chrono::floor<std::chrono::days>(record.start);
        if (day == run.day) {
            run.bytes += record.download_bytes; // wraps only where bytes_overflow is set
            run.newest = std::max(run.newest, record.start);
        } else if (block.runs < BlockSummary::max_runs) {
            block.run[block.runs++] = {day, record.download_bytes, record.start};
        } else {
            block.runs = 0;
        }
    }

    // How the day sums are made as the records arrive.
    struct Summing {
        DaySheet sheet;        // the blocks out of day order so far
        std::size_t bytes = 0; // what the kept sums take
        std::size_t every = sums_every_records;
        std::size_t since = 0;                    // records of such blocks since the last point
        bool given_up = false;                    // memory ran out for them: the records are read instead
        std::chrono::sys_seconds oldest_before{}; // the oldest start of the blocks looked at
    };

    std::vector<std::unique_ptr<UsageRecord[]>> blocks_;
    std::vector<BlockSummary> summaries_;
    std::vector<DaySumsAt> day_sums_;
    Summing summing_;
    std::chrono::sys_days oldest_day_{}; // of the records so far
    std::size_t size_ = 0;
    std::optional<StopElement> stop_;
    bool is_array_ = true;
};

#pragma once

// Bytes summed by UTC day from records that come in no day order, with the latest start among
// each day's records: a sum costs no search, and the memory follows the days used (a page of
// 1,024 days at a time), not the records.

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct DaySum {
    std::chrono::sys_days day;
    std::uint64_t bytes = 0; // wraps past 64 bits; a window's total, checked first, says when it did
    std::chrono::sys_seconds newest;

    bool operator==(const DaySum&) const = default;
};

class DaySheet {
public:
    DaySheet();
    DaySheet(DaySheet&&) noexcept;
    DaySheet& operator=(DaySheet&&) noexcept;
    ~DaySheet();

    // Throws std::bad_alloc, leaving the sheet as it was.
    void add(std::chrono::sys_days day, std::uint64_t bytes, std::chrono::sys_seconds start);

    bool empty() const noexcept { return used_ == 0; }
    std::size_t bytes_held() const noexcept;

    // Each day used, oldest first.
    template <typename Visit>
    void for_each(Visit&& visit) const
    {
        auto outside = outside_.begin();
        // Days before the years of four digits come first, those after them last.
        for (; outside != outside_.end() && outside->first < first_day; ++outside)
            visit(outside->second);
        for (std::size_t p = 0; p < pages_.size(); ++p) {
            if (!pages_[p])
                continue;
            const Page& page = *pages_[p];
            for (std::size_t i = 0; i < page_days; ++i)
                if (page.used[i])
                    visit(DaySum{first_day + std::chrono::days(std::int64_t(p * page_days + i)), page.bytes[i],
                                 std::chrono::sys_seconds(std::chrono::seconds(page.newest[i]))});
        }
        for (; outside != outside_.end(); ++outside)
            visit(outside->second);
    }
    std::vector<DaySum> sums() const;

private:
    static constexpr std::size_t page_days = 1024;
    // Every day a "StartTime" can name: the years 0000 to 9999.
    static constexpr std::chrono::sys_days first_day{std::chrono::year{0} / 1 / 1};
    static constexpr std::chrono::sys_days end_day{std::chrono::year{10000} / 1 / 1};

    struct Page {
        std::array<std::uint64_t, page_days> bytes{};
        std::array<std::int64_t, page_days> newest{}; // seconds since the epoch
        std::bitset<page_days> used;
    };

    std::vector<std::unique_ptr<Page>> pages_;
    std::map<std::chrono::sys_days, DaySum> outside_; // days no "StartTime" names: lists made by hand
    std::size_t used_ = 0;
    std::size_t page_count_ = 0;
};

/*
 * Bytes are added up per day in two places: days inside the paged range are found by division in
 * pages made at first use, other days in an ordered map. Both count a new day in used_, which
 * sizes the result of sums().
 */
#include "usage/day_sums.h"

#include <algorithm>

DaySheet::DaySheet() = default;
DaySheet::DaySheet(DaySheet&&) noexcept = default;
DaySheet& DaySheet::operator=(DaySheet&&) noexcept = default;
DaySheet::~DaySheet() = default;

void DaySheet::add(std::chrono::sys_days day, std::uint64_t bytes, std::chrono::sys_seconds start)
{
    if (day < first_day || day >= end_day) {
        auto [at, added] = outside_.try_emplace(day, DaySum{day, 0, start});
        at->second.bytes += bytes;
        at->second.newest = std::max(at->second.newest, start);
        used_ += added ? 1 : 0;
        return;
    }
    const auto offset = std::size_t((day - first_day).count());
    const std::size_t p = offset / page_days;
    const std::size_t i = offset % page_days;
    // The table gets its full length at once: 3,652,425 days in pages of 1,024 make 3,567
    // pointers, null until a day of theirs is used.
    if (pages_.size() <= p) {
        constexpr std::size_t all_pages = std::size_t((end_day - first_day).count() + page_days - 1) / page_days;
        pages_.resize(all_pages);
    }
    if (!pages_[p]) {
        pages_[p] = std::make_unique<Page>();
        ++page_count_;
    }
    Page& page = *pages_[p];
    const std::int64_t seconds = start.time_since_epoch().count();
    // The bit is needed because a zero in newest is a real time, the epoch: a first start before
    // 1970 is negative and would lose to it.
    if (!page.used[i]) {
        page.used[i] = true;
        page.newest[i] = seconds;
        ++used_;
    } else {
        page.newest[i] = std::max(page.newest[i], seconds);
    }
    page.bytes[i] += bytes;
}

std::size_t DaySheet::bytes_held() const noexcept
{
    return pages_.capacity() * sizeof(void*) + page_count_ * sizeof(Page) + outside_.size() * (sizeof(DaySum) + 48);
}

std::vector<DaySum> DaySheet::sums() const
{
    std::vector<DaySum> out;
    out.reserve(used_);
    for_each([&](const DaySum& sum) { out.push_back(sum); });
    return out;
}

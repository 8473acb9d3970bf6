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

void UsageRecords::add_block()
{
    blocks_.push_back(std::make_unique_for_overwrite<UsageRecord[]>(block_records));
}

#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Usage lists shaped like a billing service's answer: one record per bucket and day, newest day
// first, each record about 480 bytes with 17 members. Deterministic for a given seed.
struct SampleUsage {
    int buckets = 1000;
    int days = 365;
    // Midnight (UTC) of the newest day's records.
    std::chrono::sys_days newest_day;
    std::uint64_t seed = 1;
    // Each record's "DownloadBytes" is drawn from [0, max_download_bytes].
    std::uint64_t max_download_bytes = 50ull << 30;
    // "DownloadBytes" as the last of the 17 members rather than the tenth: a member lookup then
    // passes every other member first.
    bool download_bytes_last = false;

    std::string json() const;
    // The sum of "DownloadBytes" over the newest `day_count` days, to check a computed total.
    std::uint64_t download_total(int day_count) const;
};

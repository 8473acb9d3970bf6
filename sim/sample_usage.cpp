/*
 * Builds a usage list as JSON text and, separately, the sum of its download figures. Nothing is
 * stored between the two: each number is recomputed from the seed, day index, bucket index and a
 * field number, so the sum can be had without building or parsing the text. The two agree only
 * while both draw the download figure with the same field number and bound.
 */
#include "sample_usage.h"

#include <cstdio>
#include <cstring>

namespace {

// splitmix64: small, fast and good enough to make sample numbers.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The result lies in [0, bound], both ends included. Day, bucket and field are packed into one
// word before mixing: day 1, bucket 2, field 3 gives 0x100000203. Fields must stay below 256 and
// buckets below 2^24, or different records would share draws.
std::uint64_t draw(std::uint64_t seed, int day, int bucket, int field, std::uint64_t bound)
{
    const std::uint64_t r =
        mix(seed ^ mix((std::uint64_t(day) << 32) ^ (std::uint64_t(bucket) << 8) ^ std::uint64_t(field)));
    // For UINT64_MAX, bound + 1 would wrap to 0 and the modulo would divide by zero.
    return bound == UINT64_MAX ? r : r % (bound + 1);
}

std::string date_text(std::chrono::sys_days day)
{
    const std::chrono::year_month_day ymd{day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT00:00:00Z", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return text;
}

} // namespace

std::string SampleUsage::json() const
{
    std::string out;
    // An estimate, slightly above the usual record size, to avoid regrowing a large string: 1000
    // buckets over 365 days reserve 178,850,002 bytes, brackets included.
    out.reserve(std::size_t(buckets) * std::size_t(days) * 490 + 2);
    out += '[';
    char record[1024];
    for (int d = 0; d < days; ++d) {
        const std::string start = date_text(newest_day - std::chrono::days{d});
        // The end is the midnight after the start, so for d = 0 it is newest_day plus one.
        const std::string end = date_text(newest_day - std::chrono::days{d - 1});
        for (int b = 0; b < buckets; ++b) {
            const std::uint64_t download = draw(seed, d, b, 0, max_download_bytes);
            char download_member[48];
            std::snprintf(download_member, sizeof download_member, R"("DownloadBytes":%llu,)",
                          static_cast<unsigned long long>(download));
            // One format serves both member orders: the unused slot gets an empty string or a
            // precision of 0. In last place, "DownloadBytes":5, has 18 characters and prints 17,
            // dropping its comma. Costs join two draws, so 12 and 7 read 12.07.
            const int n = std::snprintf(
                record, sizeof record,
                R"(%s{"AccountId":"acct-%016llx","BucketId":"%016llx%016llx","BucketName":"bucket-%04d-media-assets",)"
                R"("StorageClass":"STANDARD","StartTime":"%s","EndTime":"%s","StoredBytes":%llu,)"
                R"("StoredObjects":%llu,"UploadBytes":%llu,%s"ReadRequests":%llu,)"
                R"("WriteRequests":%llu,"ListRequests":%llu,"DeleteRequests":%llu,"TransferCost":%llu.%02llu,)"
                R"("StorageCost":%llu.%02llu,"Currency":"USD"%s%.*s})",
                (d || b) ? "," : "", static_cast<unsigned long long>(mix(seed)),
                static_cast<unsigned long long>(mix(seed ^ b)), static_cast<unsigned long long>(mix(b)), b,
                start.c_str(), end.c_str(), static_cast<unsigned long long>(draw(seed, d, b, 1, 1ull << 44)),
                static_cast<unsigned long long>(draw(seed, d, b, 2, 10'000'000)),
                static_cast<unsigned long long>(draw(seed, d, b, 3, 1ull << 36)),
                download_bytes_last ? "" : download_member,
                static_cast<unsigned long long>(draw(seed, d, b, 4, 5'000'000)),
                static_cast<unsigned long long>(draw(seed, d, b, 5, 1'000'000)),
                static_cast<unsigned long long>(draw(seed, d, b, 6, 100'000)),
                static_cast<unsigned long long>(draw(seed, d, b, 7, 100'000)),
                static_cast<unsigned long long>(draw(seed, d, b, 8, 5000)),
                static_cast<unsigned long long>(draw(seed, d, b, 9, 99)),
                static_cast<unsigned long long>(draw(seed, d, b, 10, 5000)),
                static_cast<unsigned long long>(draw(seed, d, b, 11, 99)), download_bytes_last ? "," : "",
                // the member without its trailing comma
                download_bytes_last ? int(std::strlen(download_member)) - 1 : 0, download_member);
            // n is the length the full text needs, so a record must stay under 1024 bytes for this
            // append to be valid.
            out.append(record, std::size_t(n));
        }
    }
    out += ']';
    return out;
}

std::uint64_t SampleUsage::download_total(int day_count) const
{
    std::uint64_t total = 0;
    // A day_count beyond the list is capped at its days; zero or less gives 0.
    for (int d = 0; d < day_count && d < days; ++d)
        for (int b = 0; b < buckets; ++b)
            total += draw(seed, d, b, 0, max_download_bytes);
    return total;
}

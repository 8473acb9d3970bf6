// The sample accounts of the demo and the command-line service, their usage lists generated.

#include "billing_sim.h"

#include "sample_usage.h"

#include <chrono>
#include <cstdint>

namespace billing_sim {

namespace {

// Each account's records differ, and stay the same from one run to the next.
std::uint64_t seed_of(const std::string& text)
{
    // A 64-bit FNV-1a hash: each byte is XORed in, then the result is multiplied, wrapping modulo
    // 2^64. It depends on the bytes alone, unlike std::hash, whose values may differ between runs.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : text)
        hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

} // namespace

const std::vector<SampleAccount>& sample_accounts()
{
    // Records are buckets times days: the last account has 150 * 400 = 60,000, about 28.8 MB at
    // 480 bytes each, so some 14 seconds at 2,000,000 bytes a second.
    static const std::vector<SampleAccount> accounts{
        {"DEMO-ACCESS-KEY-1", "demo-secret-1", "50 buckets over 400 days, an answer of about 9 MB", 50, 400},
        {"DEMO-ACCESS-KEY-2", "demo-secret-2", "3 buckets over 10 days", 3, 10},
        {"DEMO-ACCESS-KEY-3", "demo-secret-3", "a new account with no records yet", 0, 0},
        {"DEMO-ACCESS-KEY-4", "demo-secret-4", "4 buckets over 3,200 days, the newest dated tomorrow", 4, 3200, 1},
        {"DEMO-ACCESS-KEY-5", "demo-secret-5", "150 buckets over 400 days, an answer of about 28 MB sent at 2 MB/s",
         150, 400, 0, 2'000'000},
    };
    return accounts;
}

void add_sample_accounts(BillingService& service)
{
    for (const auto& account : sample_accounts())
        service.add_account(account.access_key, account.secret_key, sample_usage_json(account),
                            account.bytes_per_second);
}

std::string sample_usage_json(const SampleAccount& account)
{
    SampleUsage usage;
    usage.buckets = account.buckets;
    usage.days = account.days;
    // Flooring gives midnight UTC: at 17:30 on a Tuesday an offset of 1 yields Wednesday 00:00.
    // The newest day therefore moves with the clock, even though the seed stays fixed.
    usage.newest_day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
        std::chrono::days{account.newest_day_offset};
    usage.seed = seed_of(account.access_key);
    return usage.json();
}

} // namespace billing_sim

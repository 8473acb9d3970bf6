// End to end on a large account: the local billing service serves a 365,000-record usage list
// over TLS on 127.0.0.1, and the billing client fetches and parses it; then the first result
// (a 31-day window) is computed. Prints the times of each round and the process's peak resident
// memory added by one fetch, against the body's size.
//
//   bench_e2e [rounds]
#include "billing/billing_client.h"
#include "billing_sim.h"
#include "compute/compute.h"
#include "local_service_options.h"
#include "sample_usage.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono;

namespace {

long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);

    const SampleUsage usage{.buckets = 1000, .days = 365, .newest_day = floor<days>(system_clock::now())};
    std::string json = usage.json();
    const double body_mb = double(json.size()) / 1e6;
    billing_sim::BillingService service;
    service.add_account("AK", "SK", std::move(json));
    service.start();

    const BillingClientOptions options = local_service_options();
    const Compute compute;

    std::printf("body: %.1f MB, %d records\n", body_mb, usage.buckets * usage.days);
    std::printf("%-6s %14s %18s %14s %16s\n", "round", "fetch+parse", "first result", "total", "peak added/body");
    std::vector<double> totals;
    for (int round = 1; round <= rounds; ++round) {
        std::ofstream("/proc/self/clear_refs") << "5"; // reset the peak
        const long rss_before_kb = status_kb("VmRSS:");
        BillingClient client(QString::fromStdString(service.base_url()), options);
        std::optional<FetchResult> result;
        QElapsedTimer timer;
        timer.start();
        client.fetch_billing_data("AK", "SK", [&](FetchResult r) { result = std::move(r); });
        while (!result)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double fetched_ms = double(timer.nsecsElapsed()) / 1e6;
        const auto* list = std::get_if<UsageList>(&*result);
        if (!list) {
            std::fprintf(stderr, "the fetch failed\n");
            return 1;
        }
        const auto [size, day_count] = compute.get_egress(*list, 31);
        const double total_ms = double(timer.nsecsElapsed()) / 1e6;
        const double peak_added = double(status_kb("VmHWM:") - rss_before_kb) * 1024.0 / 1e6 / body_mb;
        std::printf("%-6d %11.1f ms %15.1f ms %11.1f ms %16.2f   (%s over %lld days)\n", round, fetched_ms,
                    total_ms - fetched_ms, total_ms, peak_added, size.c_str(), static_cast<long long>(day_count));
        totals.push_back(total_ms);
    }
    std::sort(totals.begin(), totals.end());
    std::printf("median total: %.1f ms\n", totals[totals.size() / 2]);
    return 0;
}

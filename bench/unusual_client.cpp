// One fetch through the program's billing client with its default options, as a fresh process, for
// answers of unusual shape (bench_e2e --unusual starts it): what it came to, the process's memory,
// and, when asked, a cancel part-way and how soon the process can end after it, or the query and
// the Copy text over the list as the result screen makes them.
//
//   unusual_client <base url> <CA file> <cancel> <query days>
//
// <cancel>: 0 for none; otherwise the client is cancelled once that many bytes are in (or the
// client says it is checking what came, whichever is first), and the process ends 2 s later, its
// memory sampled 100 ms and 2 s after the cancel. <query days>: 0 for none. Prints "key value"
// lines; times are of the steady clock, in nanoseconds.
#include "billing/billing_client.h"
#include "compute/compute.h"
#include "e2e_processes.h"
#include "ui/egress_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using e2e::now_ns;
using e2e::status_kb;

void print(const char* key, long long value)
{
    std::printf("%s %lld\n", key, value);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <base url> <CA file> <cancel after bytes, 0: none> <query days, 0: none>\n",
                     argv[0]);
        return 2;
    }
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    billing::BillingClientOptions options;
    QFile ca(QString::fromLocal8Bit(argv[2]));
    if (ca.open(QIODevice::ReadOnly))
        options.ca_certificates_pem = ca.readAll();
    options.use_system_proxy = false;
    billing::BillingClient client(QString::fromLocal8Bit(argv[1]), options);
    const std::uint64_t cancel_after = std::strtoull(argv[3], nullptr, 10);
    const std::int64_t query_days = std::strtoll(argv[4], nullptr, 10);

    print("rss_before_kb", status_kb("VmRSS:"));
    print("started", now_ns());
    std::optional<billing::FetchResult> result;
    bool cancelled = false;
    client.fetch_billing_data(
        "AK", "SK", [&](billing::FetchResult r) { result = std::move(r); },
        [&](const billing::FetchProgress& p) {
            if (cancelled || cancel_after == 0 ||
                (p.received < cancel_after && p.stage != billing::FetchProgress::Stage::Checking))
                return;
            cancelled = true;
            print("cancel_at_bytes", static_cast<long long>(p.received));
            print("cancel_hwm_kb", status_kb("VmHWM:"));
            print("cancel", now_ns());
            client.cancel();
            print("cancel_returned", now_ns());
        });
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    print("fetched", now_ns());
    if (const auto* failed = std::get_if<billing::Failed>(&*result))
        std::printf("outcome failed: %s\n", qPrintable(failed->description.left(160)));
    else if (std::holds_alternative<billing::Cancelled>(*result))
        std::printf("outcome cancelled\n");
    else if (const auto* list = std::get_if<billing::UsageList>(&*result))
        std::printf("outcome %zu records\n", list->record_count());
    print("peak_kb", status_kb("VmHWM:"));

    if (cancelled) {
        // What the process holds while nothing runs but what the cancel left.
        QTimer::singleShot(100, [] { print("hwm_100ms_kb", status_kb("VmHWM:")); });
        QTimer::singleShot(2000, [&] {
            print("hwm_2s_kb", status_kb("VmHWM:"));
            print("quit", now_ns());
            app.quit();
        });
        app.exec();
        return 0;
    }

    const auto* list = std::get_if<billing::UsageList>(&*result);
    if (list && query_days > 0) {
        const Compute compute;
        const auto now = std::chrono::system_clock::now();
        std::int64_t start = now_ns();
        const EgressWindow window = compute.get_egress_window(*list, query_days, now);
        print("query_us", (now_ns() - start) / 1000);
        print("series_days", static_cast<long long>(window.series.days.size()));
        start = now_ns();
        const QString text = copy_text(QString::fromStdString(window.size), QString::number(window.day_count),
                                       QueryBasis{query_days, window.day_count, list->empty()}, window.series,
                                       QDateTime::currentDateTimeUtc());
        print("copy_us", (now_ns() - start) / 1000);
        print("copy_chars", text.size());
        print("peak_kb", status_kb("VmHWM:"));
    }
    print("quit", now_ns());
    return 0;
}

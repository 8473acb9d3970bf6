/*
 * Runs the billing client in child processes against a name lookup and a proxy script that hang,
 * and measures how each fetch ends, how long destroying the client takes, the longest gap between
 * events and how long the process lives on after its last line. stuck() is the parent: it starts
 * the service, writes its CA to a temporary file, starts the children with run() and prints what
 * they report. Each child enters through stuck_child() and prints "key value" lines that the
 * parent looks up by key, so the keys on both sides must match.
 */
#include "e2e_stuck.h"

#include "billing/billing_client.h"
#include "billing_sim.h"
#include "e2e_processes.h"
#include "network_faults.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using billing::BillingClient;
using billing::BillingClientOptions;
using billing::Failed;
using billing::FetchResult;
using billing::Rejected;

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Used both for the lookup that is made to hang and for the URL fetched; the two have to name the
// same host, or the fetch would not meet the slow lookup.
const char* const slow_host = "billing.slow-lookup.test";

// The program's options, but for the service's CA: the system's proxy settings are asked.
BillingClientOptions default_options(const char* ca_file)
{
    QFile file(QString::fromLocal8Bit(ca_file));
    BillingClientOptions options;
    // If the file cannot be opened, the options go out without the service's CA and no error is
    // raised here.
    if (file.open(QIODevice::ReadOnly))
        options.ca_certificates_pem = file.readAll();
    return options;
}

// The longest the thread went without handling an event, from a timer that fires every millisecond.
class StallWatch {
public:
    // Needs a QCoreApplication already made, since the timer runs on this thread's event loop;
    // both children create the watch right after theirs.
    StallWatch()
    {
        ticks_.setTimerType(Qt::PreciseTimer);
        // Each tick measures the gap since the one before: ticks at 10 ms and then at 250 ms give
        // a longest gap of at least 240 ms, whatever shorter ones follow.
        QObject::connect(&ticks_, &QTimer::timeout, [this] {
            const std::int64_t t = now_ns();
            longest_ns_ = std::max(longest_ns_, t - last_ns_);
            last_ns_ = t;
        });
        ticks_.start(1);
    }
    // Counts the gap still open as well, so a stall shows even if no tick has come since.
    // child_stuck_proxy relies on this: it reads the figure straight after the destroy, with no
    // events run in between.
    double longest_ms() const { return double(std::max(longest_ns_, now_ns() - last_ns_)) / 1e6; }

private:
    QTimer ticks_;
    std::int64_t last_ns_ = now_ns();
    std::int64_t longest_ns_ = 0;
};

// With a time of 0 the loop is not entered, so the 0 ms case closes the client before any event of
// its fetch is handled here.
void run_events_for(std::chrono::milliseconds time)
{
    const std::int64_t until = now_ns() + std::chrono::nanoseconds(time).count();
    while (now_ns() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// One fetch to its end: the milliseconds it took and how it ended.
std::pair<double, std::string> fetch_once(BillingClient& client)
{
    std::optional<FetchResult> result;
    const std::int64_t start = now_ns();
    client.fetch_billing_data("AK", "SK", [&](FetchResult r) { result = std::move(r); });
    // There is no time limit here: the loop ends when the client calls back. The callback writes
    // to a local of this function, so returning sooner would leave it with a dangling reference.
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = double(now_ns() - start) / 1e6;
    if (const auto* failed = std::get_if<Failed>(&*result))
        return {ms, failed->description.toStdString()};
    if (const auto* rejected = std::get_if<Rejected>(&*result))
        return {ms, "rejected with status " + std::to_string(rejected->status)};
    return {ms, "a usage list"};
}

// Closes (destroys the client, as closing the window does) `close_ms` into a fetch whose name
// lookup hangs 10 s, then lets the process end with the lookup still hanging.
int child_stuck_lookup(char** argv)
{
    // Never let go of: the lookup still hangs when the process ends, as the system's would.
    new billing_sim::SlowLookup(slow_host, 10s);
    // Qt keeps a reference to this count, so it is declared before the application and outlives
    // it.
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    StallWatch stalls;
    auto client = std::make_unique<BillingClient>(
        QStringLiteral("https://%1:%2").arg(QLatin1String(slow_host), QString::fromLatin1(argv[0])),
        default_options(argv[1]));
    client->fetch_billing_data("AK", "SK", [](FetchResult) { std::printf("called back\n"); });
    run_events_for(std::chrono::milliseconds(std::atoi(argv[2])));
    const std::int64_t close_ns = now_ns();
    client.reset();
    const double destroy_ms = double(now_ns() - close_ns) / 1e6;
    // Events run on after the close, so that a stall caused by anything the client left behind
    // would show too.
    run_events_for(300ms);
    std::printf("close %lld\ndestroy_ms %.2f\nlongest_stall_ms %.1f\nended %lld\n", static_cast<long long>(close_ns),
                destroy_ms, stalls.longest_ms(), static_cast<long long>(now_ns()));
    std::fflush(stdout);
    return 0;
}

// Fetches with https_proxy naming a proxy script on a host that never answers, and a header
// deadline of 2 s: the first fetch, one that needs no proxy, a second through the system's
// settings, and a close 100 ms into a third.
int child_stuck_proxy(char** argv)
{
    const std::string script = std::string("pac+http://127.0.0.1:") + argv[2] + "/proxy.pac";
    // Both variables are set before the application and the first client exist, so that they are
    // in place when the system's settings are asked. The final 1 replaces a value inherited from
    // the parent.
    setenv("https_proxy", script.c_str(), 1);
    setenv("no_proxy", "", 1);
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    StallWatch stalls;
    BillingClientOptions options = default_options(argv[1]);
    options.header_timeout = 2s;
    const QString base = QString::fromLocal8Bit(argv[0]);
    {
        BillingClient client(base, options);
        const auto [ms, outcome] = fetch_once(client);
        std::printf("first_ms %.0f\nfirst %s\n", ms, outcome.c_str());
    }
    {
        // Same service, CA and deadline as the first fetch, but the system's settings are not
        // asked, which gives a time to compare the other two with.
        BillingClientOptions direct = options;
        direct.use_system_proxy = false;
        BillingClient client(base, direct);
        const auto [ms, outcome] = fetch_once(client);
        std::printf("direct_ms %.0f\ndirect %s\n", ms, outcome.c_str());
    }
    {
        BillingClient client(base, options);
        const auto [ms, outcome] = fetch_once(client);
        std::printf("second_ms %.0f\nsecond %s\n", ms, outcome.c_str());
    }
    auto client = std::make_unique<BillingClient>(base, options);
    client->fetch_billing_data("AK", "SK", [](FetchResult) {});
    run_events_for(100ms);
    const std::int64_t close_ns = now_ns();
    client.reset();
    std::printf("destroy_ms %.2f\nlongest_stall_ms %.1f\nclose %lld\nended %lld\n", double(now_ns() - close_ns) / 1e6,
                stalls.longest_ms(), static_cast<long long>(close_ns), static_cast<long long>(now_ns()));
    std::fflush(stdout);
    return 0;
}

} // namespace

// The caller must have made sure that argv[2] exists. The six arguments are the program,
// "--child", the mode and the mode's own three, which the child function then sees from argv[0]. A
// known mode with another count also gets 2.
int stuck_child(int argc, char** argv)
{
    const std::string mode = argv[2];
    if (mode == "stuck-lookup" && argc == 6)
        return child_stuck_lookup(argv + 3);
    if (mode == "stuck-proxy" && argc == 6)
        return child_stuck_proxy(argv + 3);
    return 2;
}

int stuck()
{
    billing_sim::BillingService service;
    service.add_account("AK", "SK", "[]");
    service.start();
    const fs::path ca = fs::temp_directory_path() / ("bench-e2e-ca-" + std::to_string(getpid()) + ".pem");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a child opens it.
    std::ofstream(ca) << billing_sim::BillingService::ca_pem();
    int status = 0;

    std::printf("A name lookup that hangs 10 s, the client destroyed (as closing the window does) into the fetch:\n");
    std::printf("%-10s %12s %16s %26s\n", "closed at", "destroy", "longest stall", "exit after main's return");
    for (const int ms : {0, 100, 200, 300}) {
        const ChildResult r = run(
            {self_path(), "--child", "stuck-lookup", std::to_string(service.port()), ca.string(), std::to_string(ms)});
        // A failed child costs its own row and makes the result 1; the remaining close times are
        // still measured.
        if (!r.ok) {
            std::printf("%-10d failed\n", ms);
            status = 1;
            continue;
        }
        // With the child's "ended" at 5,000,000,000 and its end seen at 5,012,000,000, the last
        // column shows 12.0 ms. Both times must come from one clock that the processes share.
        std::printf("%7d ms %9.2f ms %13.1f ms %23.1f ms\n", ms, said_number(r, "destroy_ms"),
                    said_number(r, "longest_stall_ms"), double(r.ended_ns - std::stoll(r.said.at("ended"))) / 1e6);
        std::fflush(stdout);
    }

    std::printf("\nhttps_proxy=pac+http://… on a host that accepts and never answers, a 2 s header deadline:\n");
    auto script_host = std::make_unique<billing_sim::SilentHost>();
    // Let go of after 5 s, so that a process waiting for the script at its end can end.
    std::int64_t released_ns = 0;
    // If the child's two fetches through the proxy each end at the 2 s deadline, its close comes
    // about 4.1 s in, so the script's host is still silent then and lets go about a second later.
    std::thread release([&] {
        std::this_thread::sleep_for(5s);
        script_host.reset();
        released_ns = now_ns();
    });
    const ChildResult r = run(
        {self_path(), "--child", "stuck-proxy", service.base_url(), ca.string(), std::to_string(script_host->port())});
    // Joined before released_ns is read, which makes the thread's write to it visible here; it
    // also keeps this part at 5 s or more, even if the child fails at once.
    release.join();
    if (!r.ok) {
        std::printf("failed\n");
        status = 1;
    } else {
        std::printf("first fetch: %.0f ms, \"%s\"\n", said_number(r, "first_ms"), r.said.at("first").c_str());
        std::printf("then one that needs no proxy: %.0f ms, %s\n", said_number(r, "direct_ms"),
                    r.said.at("direct").c_str());
        std::printf("then another through the system's settings: %.0f ms, \"%s\"\n", said_number(r, "second_ms"),
                    r.said.at("second").c_str());
        // The last figure is negative if the host let go before the child's last line.
        std::printf("closing 100 ms into a third: destroy %.2f ms; longest stall of the window's thread %.1f ms; the "
                    "process ended %.0f ms after main returned (the script's host let go of it %.0f ms after)\n",
                    said_number(r, "destroy_ms"), said_number(r, "longest_stall_ms"),
                    double(r.ended_ns - std::stoll(r.said.at("ended"))) / 1e6,
                    double(released_ns - std::stoll(r.said.at("ended"))) / 1e6);
    }
    fs::remove(ca);
    return status;
}

} // namespace e2e

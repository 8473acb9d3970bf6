/*
 * Times fetches of a usage list from nginx and prints the tables. The measured work happens in
 * children, either this program with "--child" or curl; their "key value" lines come back in a
 * ChildResult and are turned into milliseconds and into memory as a multiple of the body's size.
 * side_by_side() gathers samples over several rounds and ends with medians, while shapes() and
 * slow() report single fetches. Nginx must have been started by the caller, which must also have
 * added "list" for every run but shapes(), which adds bodies of its own.
 */
#include "e2e_runs.h"

#include "e2e_nginx.h"
#include "e2e_processes.h"
#include "sample_usage.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

using namespace std::chrono;

namespace e2e {

namespace {

// Takes a copy, so sorting leaves the caller's samples in round order. An even count averages the
// middle two: {4, 1, 3, 2} gives 2.5. No samples give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

std::string realistic_list(int buckets)
{
    // floor<days> cuts the clock to the current UTC day, so the newest day is today and the
    // content shifts with the date of the run.
    return SampleUsage{
        .buckets = buckets, .days = 365, .newest_day = floor<days>(system_clock::now()), .download_bytes_last = true}
        .json();
}

int side_by_side(Nginx& nginx, int rounds, double body_mb, const std::string& other_build, bool with_qt)
{
    const std::string self = self_path();
    const std::string url = nginx.url("list");
    struct Way {
        const char* name = nullptr;
        std::vector<std::string> command;
        // One sample a round at most. A way that does not report a figure adds nothing to that
        // vector, so their lengths may differ.
        std::vector<double> total, cpu, after_last_byte, peak_added, held, blocked, cached_31, cached_365, query;
    };
    const auto way = [](const char* name, std::vector<std::string> command) {
        Way w;
        w.name = name;
        w.command = std::move(command);
        return w;
    };
    // curl must stay first: the medians at the end use ways[0] as the baseline. Removing the Qt
    // ways keeps the order, so the index still holds.
    std::vector<Way> ways{
        way("curl -o /dev/null",
            {"curl", "-s", "-o", "/dev/null", "--cacert", nginx.ca(), "-H", "Authorization: AK:SK", url}),
        way("egress meter", {self, "--child", "client", nginx.base("list"), nginx.ca()}),
        way("plain Qt", {self, "--child", "plain-qt", nginx.base("list"), nginx.ca()}),
        way("Qt transfer only", {self, "--child", "qt-bytes", nginx.base("list"), nginx.ca()}),
        way("libcurl only", {self, "--child", "curl-bytes", nginx.base("list"), nginx.ca()}),
        // The same answer without a Content-Length, in chunks: the buffer grows as it fills.
        way("egress meter, chunked", {self, "--child", "client", nginx.base("list-chunked"), nginx.ca()}),
    };
    // The other build has to accept the same arguments and print at least peak_kb and
    // rss_before_kb, since those are read with at(), which throws when a key is missing.
    if (!other_build.empty())
        ways.push_back(way("the other build", {other_build, "--child", "client", nginx.base("list"), nginx.ca()}));
    // Qt's ways hold the whole answer in one QByteArray, which cannot pass 2 GiB.
    if (!with_qt)
        std::erase_if(ways,
                      [](const Way& way) { return std::string_view(way.name).find("Qt") != std::string_view::npos; });
    std::printf("load average before: %s\n", load_average().c_str());
    std::printf("%-6s %-22s %12s %10s %18s %16s %10s %11s %10s %10s   %s\n", "round", "way", "first query", "CPU",
                "last byte->result", "peak added/body", "held/body", "blocked", "cached 31", "cached 365", "answer");
    for (int round = 1; round <= rounds; ++round) {
        // A different order each round, so none always runs right after another.
        for (std::size_t k = 0; k < ways.size(); ++k) {
            // Rotates the list by the round number: with 6 ways, round 1 starts at index 1 and
            // ends at index 0, and round 6 starts at index 0.
            Way& way = ways[(k + std::size_t(round)) % ways.size()];
            const ChildResult r = run(way.command);
            if (!r.ok) {
                std::fprintf(stderr, "%s failed\n", way.name);
                return 1;
            }
            // curl prints none of our keys, so its time runs from spawn to exit and its peak is
            // that of the whole process. The other ways are timed to their "result" line, and the
            // memory they held before the fetch is subtracted.
            const bool is_curl = way.command.front() == "curl";
            const double total = is_curl ? double(r.ended_ns - r.started_ns) / 1e6 : said_ms(r, "result");
            // (A build whose client cannot be timed inside says 0 for its last byte.)
            const bool inside = !is_curl && r.said.count("last_byte") && r.said.at("last_byte") != "0";
            const double after = inside ? said_ms(r, "result") - said_ms(r, "last_byte") : 0;
            const double peak_kb = is_curl
                ? double(r.max_rss_kb)
                : double(std::stol(r.said.at("peak_kb")) - std::stol(r.said.at("rss_before_kb")));
            // The kB of /proc and of rusage are 1024 bytes, while body_mb counts millions. A peak
            // of 204,800 kB is 209.7 MB, which for a body of 178 MB is a ratio of 1.18.
            const double peak_ratio = peak_kb * 1024.0 / 1e6 / body_mb;
            way.total.push_back(total);
            way.cpu.push_back(r.cpu_ms);
            if (inside)
                way.after_last_byte.push_back(after);
            way.peak_added.push_back(peak_ratio);
            const double held_ratio = r.said.count("held_kb")
                ? (said_number(r, "held_kb") - said_number(r, "rss_before_kb")) * 1024.0 / 1e6 / body_mb
                : 0;
            // A missing key comes back as -1, which is still negative after the division (-0.001),
            // so the tests for >= 0 below keep it out of the medians.
            const double blocked = said_number(r, "blocked_us") / 1000,
                         cached_31 = said_number(r, "cached_31_us") / 1000,
                         cached_365 = said_number(r, "cached_365_us") / 1000;
            if (r.said.count("held_kb"))
                way.held.push_back(held_ratio);
            // Both times count from the same spawn, so the difference is what the child spent
            // between having the data and having the result.
            if (inside)
                way.query.push_back(said_ms(r, "result") - said_ms(r, "fetched"));
            if (blocked >= 0)
                way.blocked.push_back(blocked);
            // cached_31 decides for both vectors, so a child that prints one of the two figures
            // must print the other.
            if (cached_31 >= 0) {
                way.cached_31.push_back(cached_31);
                way.cached_365.push_back(cached_365);
            }
            std::printf("%-6d %-22s %9.0f ms %7.0f ms %15.1f ms %16.2f %10.3f %8.1f ms %7.2f ms %7.2f ms   %s\n", round,
                        way.name, total, r.cpu_ms, after, peak_ratio, held_ratio, blocked, cached_31, cached_365,
                        is_curl                      ? ""
                            : r.said.count("answer") ? r.said.at("answer").c_str()
                                                     : "");
            std::fflush(stdout);
        }
    }
    std::printf("load average after: %s\n\nmedians of %d rounds:\n", load_average().c_str(), rounds);
    const double curl = median(ways[0].total);
    const double curl_cpu = median(ways[0].cpu);
    for (const Way& way : ways) {
        // The CPU of a child is that of its whole process: start-up and, for the client, the cached
        // queries after the first.
        std::printf("  %-22s %8.0f ms  (%.2f x curl)  CPU %6.0f ms (%.2f x curl)  last byte->result %6.1f ms  peak "
                    "added %.3f x body",
                    way.name, median(way.total), median(way.total) / curl, median(way.cpu), median(way.cpu) / curl_cpu,
                    median(way.after_last_byte), median(way.peak_added));
        // Ways that never reported held_kb get the short line. Of the rest, one may still have no
        // "blocked" samples, and max_element() on an empty vector gives an end iterator that must
        // not be dereferenced.
        if (!way.held.empty())
            std::printf("  held %.3f x body  first query itself %.2f ms  longest block %.1f ms (max %.1f)  cached "
                        "31 d %.2f ms  365 d %.2f ms",
                        median(way.held), median(way.query), median(way.blocked),
                        way.blocked.empty() ? 0.0 : *std::max_element(way.blocked.begin(), way.blocked.end()),
                        median(way.cached_31), median(way.cached_365));
        std::printf("\n");
    }
    return 0;
}

// Answers of about the same size in other shapes, each read once by a fresh process.
int shapes(Nginx& nginx)
{
    const std::string self = self_path();
    std::printf("%-40s %10s %12s %16s %16s   %s\n", "answer", "body", "first query", "peak added/body", "held/body",
                "result");
    const auto probe = [&](const std::string& name, const std::string& label, double body_mb) {
        const ChildResult r = run({self, "--child", "client", nginx.base(name), nginx.ca()});
        if (!r.ok) {
            std::printf("%-40s %7.0f MB   failed\n", label.c_str(), body_mb);
            return;
        }
        // at() throws when a key is missing, so a client that exits with status 0 must have
        // printed these three and "answer".
        const double before = double(std::stol(r.said.at("rss_before_kb")));
        const double peak = (double(std::stol(r.said.at("peak_kb"))) - before) * 1024.0 / 1e6;
        const double held = (double(std::stol(r.said.at("held_kb"))) - before) * 1024.0 / 1e6;
        std::printf("%-40s %7.0f MB %9.0f ms %16.2f %16.2f   %s\n", label.c_str(), body_mb, said_ms(r, "result"),
                    peak / body_mb, held / body_mb, r.said.at("answer").c_str());
        std::fflush(stdout);
    };
    // 200 MiB, which the table shows as 210 MB because it counts in millions of bytes.
    const std::size_t target = std::size_t(200) << 20;
    const auto repeated = [&](const std::string& element) {
        std::string body = "[";
        body.reserve(target + 16);
        // Stops while there is still room for a last element without a comma. With a target of 10
        // and the element "0", the loop leaves "[0,0,0," and the result is "[0,0,0,0]", 9 bytes.
        while (body.size() + element.size() + 2 < target) {
            body += element;
            body += ',';
        }
        body += element;
        body += ']';
        return body;
    };
    // Zeros with a random number now and then: gzip packs it about 27 to 1, under the 40 to 1
    // past which Qt refuses to unpack.
    const auto mostly_zeros = [&] {
        std::string body = "[0";
        body.reserve(target + 16);
        std::uint64_t x = 88172645463325252ull;
        for (std::size_t i = 1; body.size() + 24 < target; ++i) {
            // A xorshift step. The fixed start makes the body the same in every run, and it must
            // not be 0, because these shifts would then yield 0 for ever.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Elements 8, 16, 24 and so on are random numbers below 1,000,000. One adds at most 7
            // bytes with its comma, well within the 24 the loop keeps free.
            body += i % 8 ? ",0" : "," + std::to_string(x % 1000000);
        }
        body += ']';
        return body;
    };
    struct Shape {
        std::string name, label, body;
        bool gzip = false;
    };
    std::vector<Shape> list;
    list.push_back({"realistic", "records (1,000 buckets x 365 days)", realistic_list()});
    list.push_back({"zeros", "[0,0,...]", repeated("0")});
    list.push_back({"objects", "[{},{},...]", repeated("{}")});
    list.push_back({"nested", "[[0,0,...]]", "[" + repeated("0") + "]"});
    list.push_back({"mostlyzeros", "[0,...,n,0,...] gzip", mostly_zeros(), true});
    // The bodies are all written and packed before the first probe, so that work does not run
    // beside a measurement.
    for (const Shape& s : list) {
        nginx.add(s.name, s.body);
        if (s.gzip)
            nginx.add_gzip(s.name);
    }
    for (const Shape& s : list) {
        std::string label = s.label;
        // Plain size over packed size in whole numbers, rounded down: 209,000,000 over 7,600,000
        // bytes shows as 27:1.
        if (s.gzip)
            label += " (" + std::to_string(s.body.size() / nginx.size(s.name + ".json.gz")) + ":1)";
        // The ratios are taken against the unpacked size for the gzip shape too, since that is
        // what the client has to read.
        probe(s.gzip ? s.name + "-gz" : s.name, label, double(s.body.size()) / 1e6);
    }
    return 0;
}

int serve(Nginx& nginx)
{
    // Prints a complete command line that fetches "list" from this server, ready to be run from
    // another terminal.
    std::printf("%s --child client %s %s\n", self_path().c_str(), nginx.base("list").c_str(), nginx.ca().c_str());
    std::fflush(stdout);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    // The signals must be blocked before sigwait() can collect them; unblocked, their default
    // action would end this process. Returning normally instead lets the owner of the Nginx
    // destroy it, which stops the server.
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    int signal_number = 0;
    sigwait(&quit, &signal_number);
    return 0;
}

int slow(Nginx& nginx, long bytes_per_second, double body_mb)
{
    std::printf("served at %ld bytes a second (nginx limit_rate); load average %s\n", bytes_per_second,
                load_average().c_str());
    std::fflush(stdout);
    const ChildResult r =
        run({self_path(), "--child", "client", nginx.base("list-at-" + std::to_string(bytes_per_second)), nginx.ca()});
    // A failed child may have printed no "result", so the other branch uses the time of its exit
    // instead.
    if (r.ok)
        std::printf("answered in %.1f s: %s (%s progress reports), peak added %.2f x body\n",
                    said_ms(r, "result") / 1000.0, r.said.at("answer").c_str(), r.said.at("reports").c_str(),
                    double(std::stol(r.said.at("peak_kb")) - std::stol(r.said.at("rss_before_kb"))) * 1024.0 / 1e6 /
                        body_mb);
    else
        std::printf("failed after %.1f s\n", double(r.ended_ns - r.started_ns) / 1e9);
    return r.ok ? 0 : 1;
}

int repeat(Nginx& nginx, int rounds, double body_mb)
{
    // With pass_output set, the child prints straight to our standard output and nothing is
    // parsed, so only its exit status is used here.
    const ChildResult r = run({self_path(), "--child", "repeat", nginx.base("list"), nginx.ca(), std::to_string(rounds),
                               std::to_string(body_mb)},
                              true);
    return r.ok ? 0 : 1;
}

} // namespace e2e

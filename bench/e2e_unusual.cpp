/*
 * Builds large JSON answers of odd shapes, hands them to nginx and has a fresh client process
 * fetch each one, so that one run's peak memory does not carry into the next. unusual() keeps a
 * Shape beside each body with its name, label and settings, and once nginx has started it runs the
 * client programs over the shapes in turn. What a child prints comes back as text by key, and
 * print_run() turns it into a table row, with further lines for a cancel or a query.
 */
#include "e2e_unusual.h"

#include "e2e_nginx.h"
#include "e2e_processes.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono;

namespace e2e {

namespace {

constexpr std::size_t mib = std::size_t(1) << 20;

std::string time_text(sys_seconds t)
{
    // floor rounds towards the past, so a date before 1970 still gets a time of day counted up
    // from midnight; the records a day apart go back that far.
    const year_month_day ymd{floor<days>(t)};
    const hh_mm_ss hms{t - floor<days>(t)};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), static_cast<long long>(hms.hours().count()),
                  static_cast<long long>(hms.minutes().count()), static_cast<long long>(hms.seconds().count()));
    return text;
}

// `more` goes in front of the record's own members and must bring its own trailing comma, as
// "\"pad\":\"x\"," does.
std::string record(sys_seconds start, std::uint64_t bytes, const std::string& more = {})
{
    return "{" + more + "\"StartTime\":\"" + time_text(start) + "\",\"DownloadBytes\":" + std::to_string(bytes) + "}";
}

// `count` records of the small form, newest first, a minute apart (or a day apart), the first one
// with `first_member` before its own.
std::string records(std::size_t count, minutes apart, const std::string& first_member = {})
{
    std::string body = "[";
    // A record is 57 characters, with a 20-character time and a four-digit count (1000 to 1976),
    // and its comma makes 58. Two million come to 116 MB, reserved at once so that appending does
    // not reallocate.
    body.reserve(count * 58 + first_member.size() + 2);
    sys_seconds start = floor<days>(system_clock::now()) - days{1};
    // Counted back from the end of 9999, 3,650,000 days reach year 6, so the years stay positive
    // and four digits wide; from yesterday they would run past year 1.
    if (apart >= days{1})
        start = sys_days{9999y / December / 31};
    for (std::size_t i = 0; i < count; ++i, start -= apart)
        body.append(i ? "," : "").append(record(start, 1000 + i % 977, i == 0 ? first_member : std::string()));
    return body + "]";
}

struct Shape {
    std::string name, label;
    std::uint64_t cancel_after = 0; // bytes; 0: no cancel
    std::int64_t query_days = 0;
};

// The kernel's kB are 1024 bytes, so 1,000,000 of them give 1024.0 MB. -1 marks a value the child
// did not print.
double mb_of_kb(const std::string& kb)
{
    return kb.empty() ? -1 : double(std::stol(kb)) * 1024 / 1e6;
}

void print_run(const Shape& s, const char* build, const ChildResult& r)
{
    const auto said = [&](const char* key) {
        const auto found = r.said.find(key);
        return found == r.said.end() ? std::string() : found->second;
    };
    // std::stoll throws on empty text, so a time the child did not print counts as 0.
    const double fetch_s = double(std::stoll(said("fetched").empty() ? "0" : said("fetched")) -
                                  std::stoll(said("started").empty() ? "0" : said("started"))) /
        1e9;
    std::printf("%-44s %-6s %9.1f s  peak %8.1f MB  %s\n", s.label.c_str(), build, fetch_s, mb_of_kb(said("peak_kb")),
                said("outcome").c_str());
    // Once "cancel" is there, the other keys read in this block, "quit" included, must be too, as
    // they are converted with no fallback.
    if (!said("cancel").empty()) {
        const double quit_ms = double(r.ended_ns - std::stoll(said("quit"))) / 1e6;
        // The memory figures are high-water marks, which do not fall when memory is freed: a
        // larger one after the cancel means that the process went on taking memory.
        std::printf("%-44s %-6s   cancel at %.0f MB: returned in %.1f ms; peak then %.1f MB, +100 ms %.1f MB, +2 s "
                    "%.1f MB; process ended %.0f ms after its last line\n",
                    "", build, std::stod(said("cancel_at_bytes")) / 1e6,
                    double(std::stoll(said("cancel_returned")) - std::stoll(said("cancel"))) / 1e6,
                    mb_of_kb(said("cancel_hwm_kb")), mb_of_kb(said("hwm_100ms_kb")), mb_of_kb(said("hwm_2s_kb")),
                    quit_ms);
    }
    if (!said("query_us").empty())
        std::printf("%-44s %-6s   query %.1f ms (%s days in the series), Copy text %.1f ms, %s characters\n", "", build,
                    std::stod(said("query_us")) / 1e3, said("series_days").c_str(), std::stod(said("copy_us")) / 1e3,
                    said("copy_chars").c_str());
    std::fflush(stdout);
}

} // namespace

int unusual(Nginx& nginx, const std::string& client, const std::string& other_client)
{
    std::vector<Shape> shapes;
    // The label's size is rounded to the nearest MiB: the 116,000,001 bytes of two million plain
    // records show as 111.
    const auto add = [&](Shape shape, std::string body) {
        nginx.add(shape.name, body);
        shape.label += " (" + std::to_string((body.size() + mib / 2) / mib) + " MiB)";
        shapes.push_back(shape);
    };
    // Built one at a time and freed before any child starts.
    add({"nocomma", "[ then colons, no comma", 0, 0}, "[" + std::string(256 * mib, ':') + "]");
    // The body is two brackets longer than the limit, so the byte count reaches it with at most
    // two bytes to come.
    add({"nocommacancel", "[ then colons, cancelled once all is in", 512 * mib, 0},
        "[" + std::string(512 * mib, ':') + "]");
    const std::string long_string = "\"pad\":\"" + std::string(512 * mib, 'x') + "\",";
    add({"longstringcancel", "2 records, a long string, cancelled at half", 256 * mib, 0},
        records(2, minutes{1}, long_string));
    add({"longstring", "2 records, a long string", 0, 0}, records(2, minutes{1}, long_string));
    add({"plain", "2 M records", 0, 0}, records(2'000'000, minutes{1}));
    // The records are those of "plain" but for the string, so the two rows can be compared.
    add({"string9", "2 M records, a 9 MiB string in the first", 0, 0},
        records(2'000'000, minutes{1}, "\"pad\":\"" + std::string(9 * mib, 'x') + "\","));
    add({"dayarecord", "3.65 M records, each on a day of its own", 0, 4'000'000}, records(3'650'000, days{1}));
    nginx.start();

    std::printf("%-44s %-6s %11s  %16s  %s\n", "answer", "build", "fetch", "peak resident", "outcome");
    for (const Shape& s : shapes) {
        for (const auto& [build, program] : {std::pair{"this", client}, std::pair{"other", other_client}}) {
            if (program.empty())
                continue;
            // The order is the one unusual_client reads: base URL, CA file, bytes before the
            // cancel, query days.
            const ChildResult r = run({program, nginx.base(s.name), nginx.ca(), std::to_string(s.cancel_after),
                                       std::to_string(s.query_days)});
            print_run(s, build, r);
        }
    }
    return 0;
}

} // namespace e2e

/*
 * Hands the program's client a table of bad answers, one row after another, and prints the time,
 * the peak memory and the outcome that came back. One billing service runs in this process for the
 * whole table. Before a row it is loaded with that row's faults, and then a child started in
 * "outcome" mode makes the fetch, so no client state carries over from one row to the next. The
 * child verifies the service against a CA file written to the temporary directory before the first
 * row and removed after the last.
 */
#include "e2e_hostile.h"

#include "billing_sim.h"
#include "e2e_processes.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using billing_sim::Fault;

namespace {

Fault fault(Fault::Kind kind, int status = 500, std::uint64_t length = 0, std::string body = {})
{
    Fault f;
    f.kind = kind;
    f.status = status;
    // 0 stands for no length asked for, and leaves announced_length as Fault initialises it.
    if (length)
        f.announced_length = length;
    f.body = std::move(body);
    return f;
}

// The list "[]" and `padding` blanks, gzip-compressed `layers` times, under these coding lines.
Fault packed(const std::string& lines, int layers, std::size_t padding)
{
    Fault f = fault(Fault::Kind::Packed, 200, 0, "[]");
    f.coding_lines = lines;
    f.gzip_layers = layers;
    f.gzip_padding = padding;
    return f;
}

} // namespace

int hostile()
{
    billing_sim::BillingService service;
    service.start();
    // The process id in the name keeps two benchmarks running at once from overwriting each
    // other's file.
    const fs::path ca = fs::temp_directory_path() / ("bench-e2e-ca-" + std::to_string(getpid()) + ".pem");
    // The unnamed stream is closed at the end of this statement, so the file is complete before a
    // child reads it.
    std::ofstream(ca) << billing_sim::BillingService::ca_pem();

    Fault same_origin = fault(Fault::Kind::Redirect, 302);
    same_origin.location = "/utilization/bucket/";
    const std::uint64_t gib = std::uint64_t(1) << 30;
    struct Row {
        const char* name;
        std::vector<Fault> faults;
    };
    const std::vector<Row> rows{
        {"endless headers", {fault(Fault::Kind::EndlessHeaders)}},
        {"endless headers after a same-origin redirect", {same_origin, fault(Fault::Kind::EndlessHeaders)}},
        {"403 with a 1 GiB body", {fault(Fault::Kind::HugeStatus, 403, gib)}},
        {"500 with a 1 GiB body", {fault(Fault::Kind::HugeStatus, 500, gib)}},
        {"401 with a 1 GiB body", {fault(Fault::Kind::HugeStatus, 401, gib)}},
        {"endless chunk-size line (digits)", {fault(Fault::Kind::EndlessChunk)}},
        {"endless chunk-size line (extension)", {fault(Fault::Kind::EndlessChunk, 500, 0, ";")}},
        {"gzip, then identity (1 GiB unpacked)",
         {packed("Content-Encoding: gzip\r\nContent-Encoding: identity\r\n", 1, gib)}},
        {"gzip, then an empty coding (1 GiB)", {packed("Content-Encoding: gzip\r\nContent-Encoding:\r\n", 1, gib)}},
        {"gzip as a transfer coding (1 GiB)", {packed("Transfer-Encoding: gzip, chunked\r\n", 1, gib)}},
        {"gzip in gzip, then identity (4 GB)",
         {packed("Content-Encoding: gzip\r\nContent-Encoding: gzip\r\nContent-Encoding: identity\r\n", 2,
                 4'060'000'000)}},
        {"[] and 1,000 MB of trailers", {[] {
             Fault f = fault(Fault::Kind::EndlessTrailers);
             f.trailer_bytes = 1'000'000'000;
             return f;
         }()}},
        {"HTTP/1.1  403 (two blanks)", {fault(Fault::Kind::SpacedStatus, 403)}},
        {"304 Not Modified", {fault(Fault::Kind::Status, 304)}},
    };
    std::printf("%-46s %10s %12s   %s\n", "answer", "time", "peak", "outcome");
    int status = 0;
    for (const Row& row : rows) {
        service.set_faults(row.faults);
        const ChildResult r = run({self_path(), "--child", "outcome", service.base_url(), ca.string()});
        if (!r.ok) {
            std::printf("%-46s failed\n", row.name);
            // A failed child costs its own row; the rest of the table still runs, and the exit
            // status remembers it.
            status = 1;
            continue;
        }
        std::printf("%-46s %7.0f ms %8.1f MiB   %s\n", row.name, said_ms(r, "result"), double(r.max_rss_kb) / 1024.0,
                    r.said.count("outcome") ? r.said.at("outcome").c_str() : "");
        std::fflush(stdout);
    }
    fs::remove(ca);
    return status;
}

} // namespace e2e

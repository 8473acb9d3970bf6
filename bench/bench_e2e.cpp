// End to end on a large account, as a user meets it: a fresh process asks a server in another
// process (nginx from the system, over TLS on 127.0.0.1) for a 365,000-record usage list and
// computes the first result (a 31-day window). Beside it, in the same run and on the same URL:
// curl downloading the body to /dev/null, and the plain Qt way (one GET, readAll() when finished,
// QJsonDocument::fromJson, the same sum over its array), and Qt's transfer alone with nothing done
// to the bytes.
//
//   bench_e2e [rounds] [other]  the three side by side, `rounds` times each (default 5); with the
//                               path of another build's bench_e2e, its client too (before/after)
//   bench_e2e --shapes          peak memory of a first query per answer shape
//   bench_e2e --hostile         hostile answers of the local service: time, peak, the words
//   bench_e2e --stuck           a name lookup that hangs and a proxy script that never answers:
//                               closing, the window's longest stall, the process's end
//   bench_e2e --unusual [other] answers of unusual shape (no comma, long strings, a record a day,
//                               a cancel part-way), each fetched by a fresh unusual_client; with
//                               the path of another build's unusual_client, that one too
//   bench_e2e --serve           only the server, until interrupted, for profiling by hand
//   bench_e2e --repeat [N]      one process fetching the same account N times (default 12),
//                               keeping the latest list: resident memory after each round
//   bench_e2e --slow [B/s]      one query with the server sending at most B bytes a second
//                               (default 1,000,000), its progress every 10 s
//   --buckets N                 with any of the above but --shapes: the account is a year of N
//                               buckets (default 1,000; 10,000 is 1.78 GB), made at run time
//   --no-qt                     without the plain Qt way and Qt's transfer alone, which hold the
//                               answer in one QByteArray and so cannot take more than 2 GiB
//
// The children it starts are itself again (--child ...), so each query runs in a fresh process.
//
// Its parts: e2e_processes (running a child, reading what it said), e2e_nginx (the server),
// e2e_children (the ways to fetch, each a child), e2e_runs (what each mode above runs),
// e2e_hostile (--hostile), e2e_stuck (--stuck) and e2e_unusual (--unusual, with its client
// unusual_client).
#include "e2e_children.h"
#include "e2e_hostile.h"
#include "e2e_nginx.h"
#include "e2e_processes.h"
#include "e2e_runs.h"
#include "e2e_stuck.h"
#include "e2e_unusual.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc >= 5 && std::string_view(argv[1]) == "--child")
        return std::string_view(argv[2]).starts_with("stuck-") ? e2e::stuck_child(argc, argv)
                                                               : e2e::child_main(argc, argv);
    if (argc == 2 && std::string_view(argv[1]) == "--hostile")
        return e2e::hostile();
    if (argc == 2 && std::string_view(argv[1]) == "--stuck")
        return e2e::stuck();

    // --buckets N: the account's size (a year of N buckets, default 1,000); --no-qt: without Qt's
    // two ways, which cannot hold an answer over 2 GiB. Both are taken out before the rest is read.
    int buckets = 1000;
    bool with_qt = true;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--buckets" && i + 1 < argc)
            buckets = std::max(1, std::atoi(argv[++i]));
        else if (std::string_view(argv[i]) == "--no-qt")
            with_qt = false;
        else
            rest.push_back(argv[i]);
    }
    argc = int(rest.size());
    rest.push_back(nullptr);
    argv = rest.data();

    const std::string_view first = argc > 1 ? argv[1] : "";
    fs::path dir = fs::temp_directory_path() / ("bench-e2e-" + std::to_string(getpid()));
    int status = 0;
    try {
        e2e::Nginx nginx(dir);
        if (first == "--shapes") {
            nginx.start();
            status = e2e::shapes(nginx);
        } else if (first == "--unusual") {
            const std::string client = (fs::path(e2e::self_path()).parent_path() / "unusual_client").string();
            status = e2e::unusual(nginx, client, argc > 2 ? argv[2] : "");
        } else {
            std::string body = e2e::realistic_list(buckets);
            const double body_mb = double(body.size()) / 1e6;
            nginx.add("list", body);
            // Freed before any child starts: a child's peak counts what it shared with this process
            // until it ran its own program.
            body = std::string();
            nginx.start();
            std::printf("body: %.1f MB, %d buckets x 365 days = %d records of 17 members, \"DownloadBytes\" last; "
                        "nginx over TLS on 127.0.0.1\n",
                        body_mb, buckets, buckets * 365);
            std::fflush(stdout);
            if (first == "--serve")
                status = e2e::serve(nginx);
            else if (first == "--slow")
                status = e2e::slow(nginx, argc > 2 ? std::max(1L, std::atol(argv[2])) : 1'000'000, body_mb);
            else if (first == "--repeat")
                status = e2e::repeat(nginx, argc > 2 ? std::max(1, std::atoi(argv[2])) : 12, body_mb);
            else
                status = e2e::side_by_side(nginx, argc > 1 ? std::max(1, std::atoi(argv[1])) : 5, body_mb,
                                           argc > 2 ? argv[2] : "", with_qt);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_e2e: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(dir);
    return status;
}

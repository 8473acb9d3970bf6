#pragma once

// The runs of the end-to-end benchmark, each against a started Nginx; each returns the
// program's exit status.

#include <string>

namespace e2e {

class Nginx;

// A year of `buckets` buckets, made at run time: 10,000 buckets are 1.78 GB.
std::string realistic_list(int buckets = 1000);

// Each way side by side, `rounds` times, on the file "list" of `body_mb` MB; with the path of
// another build's bench_e2e, its client too. `with_qt` false leaves out the two ways that hold
// the answer in one QByteArray.
int side_by_side(Nginx& nginx, int rounds, double body_mb, const std::string& other_build, bool with_qt);
// Answers of about 200 MB in other shapes, each read once by a fresh process; adds them itself.
int shapes(Nginx& nginx);
// The server alone until SIGINT or SIGTERM, for profiling by hand.
int serve(Nginx& nginx);
// One query on "list" served at `bytes_per_second`.
int slow(Nginx& nginx, long bytes_per_second, double body_mb);
// One process fetching "list" `rounds` times, keeping the latest list.
int repeat(Nginx& nginx, int rounds, double body_mb);

} // namespace e2e

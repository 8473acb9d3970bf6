#pragma once

// Running a child of the end-to-end benchmark and reading what it said; this process's clock,
// memory and program.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// Nanoseconds of the steady clock, which children share: their times and ours can be subtracted.
std::int64_t now_ns();
// A "kB" field of /proc/self/status ("VmRSS:", "VmHWM:"); 0 when it is not there.
long status_kb(const char* field);
// The path of this program, to start it again as a child.
std::string self_path();

struct ChildResult {
    bool ok = false;
    std::int64_t started_ns = 0;             // just before the spawn
    std::int64_t ended_ns = 0;               // when it exited
    long max_rss_kb = 0;                     // its peak resident memory
    double cpu_ms = 0;                       // the processor time it used, user and system
    std::map<std::string, std::string> said; // "key value" lines it printed
};

// Runs `args` and waits for it; its standard output is read as "key value" lines, or left to go
// where ours goes.
ChildResult run(const std::vector<std::string>& args, bool pass_output = false);

// Milliseconds from the child's spawn to the time it printed under `key`; -1 when it printed none.
double said_ms(const ChildResult& r, const std::string& key);
// The number the child printed under `key`; -1 when it printed none.
double said_number(const ChildResult& r, const std::string& key);

} // namespace e2e

#pragma once

// bench_e2e --stuck: what the system can block on, through the program's own client with its
// default options (the system's proxy settings asked, the system's resolver): closing 0 to 300 ms
// into a fetch whose name lookup hangs, and a proxy script whose server never answers. Each in a
// fresh process; the service and the script's host in this one.

namespace e2e {

int stuck();

// The children of --stuck: "stuck-lookup <port> <CA file> <close ms>" and
// "stuck-proxy <base URL> <CA file> <script host port>". Returns 2 for a mode it does not know.
int stuck_child(int argc, char** argv);

} // namespace e2e

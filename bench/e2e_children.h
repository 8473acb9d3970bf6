#pragma once

// The ways the end-to-end benchmark fetches an account, each run as a child of its own: the
// program's billing client, the plain Qt way, Qt's transfer alone, libcurl's alone, and repeated fetches in one
// process. Each prints what it measured as "key value" lines (see e2e_processes.h).

namespace e2e {

// `argv`: this program, "--child", the mode ("client", "plain-qt", "qt-bytes", "curl-bytes", "outcome" or "repeat"),
// the account's base URL, the CA file, and for "repeat" the rounds and the body's size in MB. Returns the child's exit
// status: 2 for a mode it does not know.
int child_main(int argc, char** argv);

} // namespace e2e

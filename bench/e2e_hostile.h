#pragma once

// Hostile answers from the local billing service, each met by the program's client in a fresh
// process with its default options: how long it took, the peak memory, and the words it ended with.

namespace e2e {

// Returns the program's exit status: 1 when a child could not be run.
int hostile();

} // namespace e2e

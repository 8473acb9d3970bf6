#pragma once

// Faults of the network around the service, as a client on this machine meets them (POSIX only):
// a name lookup that hangs, as with a dead DNS server, and a host that takes connections and
// never says a word, as a proxy script's server can.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace billing_sim {

// While one lives, the lookups of `host` made in this process (through getaddrinfo, as libcurl's
// resolver makes them) wait `delay`, or until release(), then find 127.0.0.1. One at a time.
class SlowLookup {
public:
    SlowLookup(std::string host, std::chrono::milliseconds delay);
    // Releases every lookup still waiting and waits until they have returned.
    ~SlowLookup();
    SlowLookup(const SlowLookup&) = delete;
    SlowLookup& operator=(const SlowLookup&) = delete;

    // Lookups waiting now end now, and later ones do not wait.
    void release();
    // Lookups of the host waiting now, and all that have begun.
    std::size_t waiting() const;
    std::size_t begun() const;
};

// A TCP listener on 127.0.0.1 at a free port that accepts every connection, reads nothing and
// answers nothing, until it goes: then each connection is closed.
class SilentHost {
public:
    SilentHost(); // throws std::runtime_error when it cannot listen
    ~SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    int port() const;
    std::size_t connections() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace billing_sim

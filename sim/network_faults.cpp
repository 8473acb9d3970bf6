/*
 * Defines getaddrinfo for the whole process, so lookups pass through slowed() before the real
 * resolver gets them. SlowLookup objects hold no state themselves: they and the threads doing
 * lookups share one Lookups record, guarded by its mutex and signalled through its condition
 * variable. SilentHost is separate: a thread polls a listening socket and a wake pipe, and the
 * accepted descriptors stay open until the destructor writes to the pipe, joins the thread and
 * closes them.
 */
#include "network_faults.h"

#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace billing_sim {

namespace {

using Clock = std::chrono::steady_clock;

struct Lookups {
    std::mutex mutex;
    std::condition_variable changed;
    bool active = false;
    std::string host;
    std::chrono::milliseconds delay{};
    std::uint64_t releases = 0; // a lookup waits until this changes, or its delay has passed
    std::size_t waiting = 0;
    std::size_t begun = 0;
};

Lookups& lookups()
{
    // Never destroyed: a lookup may still be returning while the process exits.
    static Lookups* const state = new Lookups;
    return *state;
}

using Getaddrinfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

Getaddrinfo real_getaddrinfo()
{
    // RTLD_NEXT finds the definition after this one in the search order; calling getaddrinfo by
    // name would come back here and recurse without end.
    static const auto real = reinterpret_cast<Getaddrinfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real;
}

// Whether `node` is the slowed host; if it is, waits as told. Returns the name to look up.
const char* slowed(const char* node)
{
    Lookups& state = lookups();
    std::unique_lock lock(state.mutex);
    if (!node || !state.active || state.host != node)
        return node;
    ++state.begun;
    ++state.waiting;
    // Copied under the lock, so a release shows as a change: a lookup that copied 4 wakes when the
    // count reaches 5, while one that starts afterwards copies 5 and waits for its own delay.
    const std::uint64_t releases = state.releases;
    state.changed.wait_until(lock, Clock::now() + state.delay, [&] { return state.releases != releases; });
    --state.waiting;
    state.changed.notify_all();
    // A numeric address, so the real getaddrinfo has no name server to ask.
    return "127.0.0.1";
}

} // namespace

SlowLookup::SlowLookup(std::string host, std::chrono::milliseconds delay)
{
    Lookups& state = lookups();
    std::lock_guard lock(state.mutex);
    state.active = true;
    state.host = std::move(host);
    state.delay = delay;
    state.begun = 0;
}

SlowLookup::~SlowLookup()
{
    Lookups& state = lookups();
    std::unique_lock lock(state.mutex);
    state.active = false;
    ++state.releases;
    state.changed.notify_all();
    // Each woken lookup lowers the count and notifies again; without this wait, the next
    // SlowLookup could still count lookups held by this one.
    state.changed.wait(lock, [&] { return state.waiting == 0; });
}

void SlowLookup::release()
{
    Lookups& state = lookups();
    std::lock_guard lock(state.mutex);
    // Lookups already asleep keep the deadline they computed, so the new count has to wake them;
    // later ones see the zero delay and pass at once, though they still count as begun.
    state.delay = std::chrono::milliseconds::zero();
    ++state.releases;
    state.changed.notify_all();
}

std::size_t SlowLookup::waiting() const
{
    Lookups& state = lookups();
    std::lock_guard lock(state.mutex);
    return state.waiting;
}

std::size_t SlowLookup::begun() const
{
    Lookups& state = lookups();
    std::lock_guard lock(state.mutex);
    return state.begun;
}

// ---- SilentHost ---------------------------------------------------------------------------------

struct SilentHost::State {
    int listener = -1;
    int wake[2] = {-1, -1}; // written to end the thread
    int port = 0;
    mutable std::mutex mutex;
    std::vector<int> accepted;
    std::thread thread;

    void run()
    {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            // Checked before accepting, so a pending connection cannot delay the end.
            if (fds[1].revents)
                return;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                std::lock_guard lock(mutex);
                accepted.push_back(fd);
            }
        }
    }
};

SilentHost::SilentHost() : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still zero here, so bind picks a free one and getsockname reads it back.
    if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listener, 16) != 0 || ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe(s.wake) != 0) {
        if (s.listener >= 0)
            ::close(s.listener);
        throw std::runtime_error("billing_sim: the silent host cannot listen");
    }
    s.port = ntohs(address.sin_port);
    s.thread = std::thread([&s] { s.run(); });
}

SilentHost::~SilentHost()
{
    State& s = *state_;
    const char byte = 0;
    if (::write(s.wake[1], &byte, 1) != 1)
        std::terminate();
    // Once joined, the thread no longer adds to the accepted list, so it is read without the
    // mutex.
    s.thread.join();
    for (const int fd : s.accepted)
        ::close(fd);
    ::close(s.listener);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
}

int SilentHost::port() const
{
    return state_->port;
}

std::size_t SilentHost::connections() const
{
    std::lock_guard lock(state_->mutex);
    return state_->accepted.size();
}

} // namespace billing_sim

// Every lookup in the process comes through here; only the slowed host is held.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    return billing_sim::real_getaddrinfo()(billing_sim::slowed(node), service, hints, result);
}

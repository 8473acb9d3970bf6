#pragma once

// Which way a fetch takes, as FetchSettings::proxy asks it: the environment's setting, read as
// the fetch starts, or, where it names none, the system's settings, looked up when the fetch's
// thread asks, on a thread of its own. A lookup that has not answered by the header deadline is
// left behind (a proxy script whose server never answers), and the fetch fails in words that name
// the script; later fetches do not wait for it, and neither does the process when it ends.

#include "billing/proxy_environment.h"
#include "billing/proxy_route.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace billing {

using ProxyLookup = std::function<ProxyRoute(const std::string& url)>;

// The lookup for a fetch to `host` whose header deadline is `deadline` (`header_timeout` after
// its start). Reads `environment` now; the function it returns blocks until the route is known or
// the deadline has passed, never longer. Throws std::bad_alloc when no thread can be had.
ProxyLookup proxy_lookup(std::string_view host, std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds header_timeout,
                         const Environment& environment = process_environment());

// The failure of a fetch whose lookup outlived the header deadline, naming the proxy script the
// environment named (`script`, empty when none was).
FailureFacts proxy_lookup_overdue(std::string_view script, std::chrono::milliseconds header_timeout);

} // namespace billing

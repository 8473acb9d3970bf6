#pragma once

// Which way a fetch takes, as FetchSettings::proxy asks it: the environment's setting, read as
// the fetch starts, or, where it names none, the system's settings, looked up when the fetch asks,
// on the thread the fetch gives up at the header deadline (a proxy script whose server never
// answers). On Linux a lookup that finds the last one still running gets a libproxy factory of its
// own, so that later fetches do not wait for a stuck one; nor does the process when it ends.

#include "billing/fetch_settings.h"
#include "billing/proxy_environment.h"

#include <chrono>
#include <string_view>

namespace billing {

// The lookup for a fetch to `host` whose header deadline is `deadline`. Reads `environment` now;
// the route it returns blocks until the system's settings are read, which may be never.
ProxyLookup proxy_lookup(std::string_view host, std::chrono::steady_clock::time_point deadline,
                         const Environment& environment = process_environment());

} // namespace billing

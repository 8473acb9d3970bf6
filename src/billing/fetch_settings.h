#pragma once

#include "billing/proxy_route.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace billing {

// How a fetch finds its way to the service (proxy_lookup.h makes the program's own).
struct ProxyLookup {
    // The route for `url`. Called on a thread of the fetch's own, which the fetch stops waiting
    // for at the header deadline or a stop (a lookup can hang: a proxy script on a server that
    // never answers), so nothing else is held up by it. Copied onto that thread: it must be safe
    // to call from any thread, and may outlive the fetch. Empty: no proxy.
    std::function<ProxyRoute(const std::string& url)> route = {};
    // The proxy script the lookup runs, when the settings name one: a lookup that outlives the
    // header deadline is told with its address.
    std::string script = {};
};

// Everything one fetch needs, made on the window's thread and then read by the fetch's own.
struct FetchSettings {
    std::string url;           // the usage list's address
    QString host;              // its host, for the messages
    std::string authorization; // the whole header line, "Authorization: <access>:<secret>"
    std::string ca_pem;        // the only CAs trusted; empty: the system's
    // From the start of the fetch until the final answer's head is in, the proxy's lookup included.
    std::chrono::milliseconds header_timeout{};
    std::chrono::milliseconds stall_timeout{};
    std::size_t low_speed_limit = 0;
    std::chrono::milliseconds low_speed_time{};
    std::size_t max_answer_size = 0;
    std::size_t max_records_memory = 0;
    ProxyLookup proxy;
};

} // namespace billing

#pragma once

// The proxy the environment names for an HTTPS request, read as curl reads it, so that a setting
// that works for curl and the command line works here too: https_proxy, then HTTPS_PROXY, then
// all_proxy, then ALL_PROXY (an empty one counts as unset); no_proxy, then NO_PROXY, excludes a
// host.

#include "billing/proxy_route.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace billing {

// A variable of the environment, or nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
Environment process_environment();

struct EnvironmentProxy {
    enum Kind {
        Unset,    // no variable names a proxy: the system's settings decide
        Excluded, // no_proxy names the host: straight to it
        Route,    // `route`: a proxy, or a setting that cannot be used
        Script,   // a proxy script (pac+http://…, pac+file://…), for the system's lookup to run
    };
    Kind kind = Unset;
    ProxyRoute route;
    std::string variable; // the variable that named the proxy or the script
    std::string script;   // the script's address, without "pac+"
};

// What the environment says for a request to `host` (a name, an IPv4 address, or an IPv6
// address with or without brackets).
EnvironmentProxy environment_proxy(const Environment& environment, std::string_view host);

// Whether `no_proxy` (curl's form: "*", or names, domains and addresses separated by commas or
// blanks; a leading or trailing dot ignored, an address with a /bits prefix a network) excludes
// `host`. "*.domain" is taken as ".domain", as most programs take it.
bool excluded_by_no_proxy(std::string_view host, std::string_view no_proxy);

} // namespace billing

#pragma once

// The way a request takes to the billing service: straight there, or through a network proxy that
// tunnels to it (an HTTP proxy's CONNECT, or SOCKS), and the hop a failure on it is told at (libcurl
// is set up for it in transfer_setup.cpp). Only tunnels are taken: through a proxy that forwards
// requests itself, the keys would travel outside TLS.

#include "billing/transfer_failure.h"

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace billing {

struct ProxyRoute {
    // "scheme://host:port", the scheme one of http, https, socks4, socks4a, socks5 and socks5h;
    // empty: straight to the service.
    std::string url;
    // The login given for the proxy; empty: the user's own sign-in where the proxy asks for
    // Negotiate (a Kerberos ticket, or the Windows login through SSPI) or NTLM.
    std::string user;
    std::string password;
    // The settings named a proxy (or a proxy script) that cannot be used: the request is not made
    // at all, since going straight to the service could go around a company's proxy.
    std::optional<FailureFacts> unusable;
};

// The route of settings that cannot be used, `facts` saying why.
ProxyRoute unusable_route(FailureFacts facts);

// `address` as a proxy's address, the way curl reads one: a missing scheme is http://, a missing
// port 1080 (443 for https://), a login in it %-decoded. `setting` names where it came from
// ("https_proxy"), for the words when it cannot be used.
ProxyRoute route_of_proxy_address(std::string_view address, std::string_view setting);

// "host:port" of the route's proxy, for messages; empty when there is none.
std::string proxy_name(const ProxyRoute& route);

// What the transfer on `easy` knew of the proxy when it failed, into `end` (through_proxy, the
// proxy's name and answer, the logins it asked for).
void describe_proxy_hop(CURL* easy, const ProxyRoute& route, TransferEnd& end);

// Which hop the header deadline ran out at: the proxy that never answered CONNECT, the tunnel
// that brought nothing back, or (once TLS with the service was up) the service.
Failure header_deadline_failure(bool through_proxy, long connect_status, bool service_tls_done);
// The same for the transfer on `easy`, with the facts its sentence names.
FailureFacts header_deadline_facts(CURL* easy, const ProxyRoute& route, std::chrono::milliseconds deadline);

} // namespace billing

/*
 * Turns the text of a proxy setting into a route, and later tells from a curl handle how far a
 * transfer got through that proxy. route_of_proxy_address gives either a URL of scheme, host and
 * port with the login kept apart, or a route that carries the facts of why the setting cannot be
 * used. The functions that report on a transfer take an empty route.url to mean that no proxy was
 * used.
 */
#include "billing/proxy_route.h"

#include "billing/ascii_text.h"
#include "billing/curl_handles.h"

#include <new>
#include <utility>

namespace billing {

namespace {

// The proxy kinds libcurl tunnels through, by the schemes curl takes for them ("socks" is SOCKS4
// to curl). Every one of them carries TLS to the service end to end.
std::string tunnel_scheme(const std::string& scheme)
{
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
        scheme == "socks5h")
        return scheme;
    if (scheme == "socks")
        return "socks4";
    return {};
}

} // namespace

// The URL stays empty, as it does for a direct route, so callers must look at `unusable` before
// they take an empty URL to mean "no proxy".
ProxyRoute unusable_route(FailureFacts facts)
{
    ProxyRoute route;
    route.unusable = std::move(facts);
    return route;
}

ProxyRoute route_of_proxy_address(std::string_view address, std::string_view setting)
{
    const std::string_view text = trimmed(address);
    const std::size_t separator = text.find("://");
    const std::string scheme = separator == std::string_view::npos ? "http" : ascii_lowered(text.substr(0, separator));
    const std::string kind = tunnel_scheme(scheme);
    if (kind.empty())
        return unusable_route({.failure = Failure::ProxySettingUnusable, .detail = proxy_setting_text(text, setting)});
    const std::string full = separator == std::string_view::npos ? "http://" + std::string(text) : std::string(text);

    const UrlHandle url(curl_url());
    if (!url)
        throw std::bad_alloc();
    // Without this flag curl_url_set refuses schemes that libcurl does not transfer by itself,
    // such as "socks5".
    if (curl_url_set(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return unusable_route({.failure = Failure::ProxySettingMalformed, .detail = proxy_setting_text(text, setting)});
    const std::string host = url_part(url.get(), CURLUPART_HOST);
    if (host.empty())
        return unusable_route({.failure = Failure::ProxySettingMalformed, .detail = proxy_setting_text(text, setting)});
    std::string port = url_part(url.get(), CURLUPART_PORT);
    if (port.empty())
        port = kind == "https" ? "443" : "1080";

    ProxyRoute route;
    // Built from the parts, so a login or path in the setting does not get into the URL, nor into
    // what proxy_name shows.
    route.url = kind + "://" + host + ':' + port;
    // The login is percent-decoded: "p%40ss" in the setting is the password "p@ss".
    route.user = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
    route.password = url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    if (kind == "https") {
        // Support for TLS to the proxy depends on how libcurl was built, so it is asked at run
        // time.
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info || !(info->features & CURL_VERSION_HTTPS_PROXY))
            return unusable_route(
                {.failure = Failure::ProxyTlsUnsupported, .proxy = QString::fromStdString(proxy_name(route))});
    }
    return route;
}

std::string proxy_name(const ProxyRoute& route)
{
    const std::size_t separator = route.url.find("://");
    return separator == std::string::npos ? route.url : route.url.substr(separator + 3);
}

void describe_proxy_hop(CURL* easy, const ProxyRoute& route, TransferEnd& end)
{
    end.through_proxy = !route.url.empty();
    if (!end.through_proxy)
        return;
    end.proxy = proxy_name(route);
    end.proxy_tls = route.url.starts_with("https://");
    end.proxy_login_given = !route.user.empty();
    // Stays 0 while no answer to CONNECT has come, which leaves tunnel_open false.
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &end.proxy_status);
    end.tunnel_open = end.proxy_status >= 200 && end.proxy_status < 300;
    long offered = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PROXYAUTH_AVAIL, &offered) == CURLE_OK)
        end.proxy_auth_offered = offered;
}

// Blames the furthest hop reached. Once TLS with the service is done, the proxy has played its
// part and the wait is the service's; after a 200 to CONNECT the tunnel stalled; with 0 or 407 the
// proxy itself did.
Failure header_deadline_failure(bool through_proxy, long connect_status, bool service_tls_done)
{
    if (!through_proxy || service_tls_done)
        return Failure::HeaderTimeout;
    return connect_status >= 200 && connect_status < 300 ? Failure::ProxyTunnelStalled : Failure::ProxyStalled;
}

FailureFacts header_deadline_facts(CURL* easy, const ProxyRoute& route, std::chrono::milliseconds deadline)
{
    // With no handle both stay 0, so a proxied route counts as ProxyStalled and a direct one as
    // HeaderTimeout.
    long connect_status = 0;
    curl_off_t tls_done_at = 0;
    if (easy) {
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
        curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls_done_at);
    }
    FailureFacts facts{.failure = header_deadline_failure(!route.url.empty(), connect_status, tls_done_at > 0),
                       .deadline = deadline};
    if (facts.failure != Failure::HeaderTimeout)
        facts.proxy = QString::fromStdString(proxy_name(route));
    return facts;
}

} // namespace billing

#include "billing/proxy_lookup.h"

#include "billing/curl_handles.h"
#include "billing/proxy_system.h"

#include <curl/curl.h>

#include <new>
#include <string>
#include <utility>

namespace billing {

namespace {

// Whether the proxy script at `url` can be fetched by `deadline`. libproxy answers "no proxy" both
// when a script says so and when it could not fetch the script at all, and tells no one which.
bool script_can_be_fetched(const std::string& url, std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero())
        return false;
    const EasyHandle easy(curl_easy_init());
    if (!easy)
        throw std::bad_alloc();
    // Its bytes are not wanted: libproxy has them already.
    const auto discard = +[](char*, std::size_t size, std::size_t count, void*) { return size * count; };
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_NOPROXY, "*"); // a proxy script is fetched straight, as libproxy does
    curl_easy_setopt(easy.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, long(left.count()));
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, discard);
    return curl_easy_perform(easy.get()) == CURLE_OK;
}

} // namespace

ProxyLookup proxy_lookup(std::string_view host, std::chrono::steady_clock::time_point deadline,
                         const Environment& environment)
{
    EnvironmentProxy said = environment_proxy(environment, host);
    if (said.kind == EnvironmentProxy::Excluded)
        return {.route = [](const std::string&) { return ProxyRoute{}; }};
    if (said.kind == EnvironmentProxy::Route)
        return {.route = [route = std::move(said.route)](const std::string&) { return route; }};
    // The script as the environment names it, in the words that tell it cannot be used.
    QString script_setting;
    if (said.kind == EnvironmentProxy::Script) {
        script_setting = proxy_setting_text("pac+" + said.script, said.variable);
#ifdef _WIN32
        // Qt reads proxy scripts from the Windows settings only.
        const bool readable = false;
#else
        // libproxy reads https_proxy and HTTPS_PROXY for an HTTPS address, not all_proxy.
        const bool readable = said.variable == "https_proxy" || said.variable == "HTTPS_PROXY";
#endif
        if (!readable) {
            const FailureFacts facts{.failure = Failure::ProxyScriptInEnvironment, .detail = script_setting};
            return {.route = [facts](const std::string&) { return unusable_route(facts); }};
        }
    }
    std::string script = said.script;
    auto route = [said = std::move(said), setting = std::move(script_setting), deadline](const std::string& url) {
        ProxyRoute route = route_of_system_answers(system_proxy_answers(url));
        // libproxy answers "no proxy", whatever the script says, when nothing can run it or it
        // could not be fetched.
        if (said.kind == EnvironmentProxy::Script && route.url.empty() && !route.unusable) {
            if (!proxy_scripts_runnable())
                return unusable_route({.failure = Failure::ProxyScriptUnrunnable, .detail = setting});
            if (!script_can_be_fetched(said.script, deadline))
                return unusable_route({.failure = Failure::ProxyScriptUnreachable, .detail = setting});
        }
        return route;
    };
    return {.route = std::move(route), .script = std::move(script)};
}

} // namespace billing

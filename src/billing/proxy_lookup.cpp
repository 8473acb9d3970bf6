#include "billing/proxy_lookup.h"

#include "billing/proxy_system.h"

#include <curl/curl.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace billing {

namespace {

// One lookup's answer, shared by the thread that looks and the fetch that waits; whichever ends
// last frees it.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::vector<std::string>> answers;
    std::exception_ptr error;
};

// The system's answers for `url`, or nullopt when they have not come by `deadline`. The lookup
// runs on a thread that nothing joins: one that never ends costs that thread and what it holds.
std::optional<std::vector<std::string>> system_answers_by(const std::string& url,
                                                          std::chrono::steady_clock::time_point deadline)
{
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, url] {
            std::vector<std::string> answers;
            std::exception_ptr error;
            try {
                answers = system_proxy_answers(url);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(pending->mutex);
            pending->answers = std::move(answers);
            pending->error = error;
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be had: the memory for its stack is what runs out.
        throw std::bad_alloc();
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_until(lock, deadline, [&] { return pending->answers.has_value(); }))
        return std::nullopt;
    if (pending->error)
        std::rethrow_exception(pending->error);
    return std::move(pending->answers);
}

// Whether the proxy script at `url` can be fetched by `deadline`. libproxy answers "no proxy" both
// when a script says so and when it could not fetch the script at all, and tells no one which.
bool script_can_be_fetched(const std::string& url, std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero())
        return false;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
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

ProxyRoute refused(FailureFacts facts)
{
    ProxyRoute route;
    route.unusable = std::move(facts);
    return route;
}

} // namespace

FailureFacts proxy_lookup_overdue(std::string_view script, std::chrono::milliseconds header_timeout)
{
    return FailureFacts{.failure = Failure::ProxyLookupTimeout,
                        .detail = QString::fromUtf8(script.data(), qsizetype(script.size())),
                        .deadline = header_timeout};
}

ProxyLookup proxy_lookup(std::string_view host, std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds header_timeout, const Environment& environment)
{
    EnvironmentProxy said = environment_proxy(environment, host);
    if (said.kind == EnvironmentProxy::Excluded)
        return [](const std::string&) { return ProxyRoute{}; };
    if (said.kind == EnvironmentProxy::Route)
        return [route = std::move(said.route)](const std::string&) { return route; };
    if (said.kind == EnvironmentProxy::Script) {
        const std::string setting = "pac+" + said.script;
#ifdef _WIN32
        // Qt reads proxy scripts from the Windows settings only.
        const bool readable = false;
#else
        // libproxy reads https_proxy and HTTPS_PROXY for an HTTPS address, not all_proxy.
        const bool readable = said.variable == "https_proxy" || said.variable == "HTTPS_PROXY";
#endif
        if (!readable) {
            FailureFacts facts{.failure = Failure::ProxyScriptInEnvironment,
                               .detail = proxy_setting_text(setting, said.variable)};
            return [facts](const std::string&) { return refused(facts); };
        }
    }
    return [said = std::move(said), deadline, header_timeout](const std::string& url) {
        const std::optional<std::vector<std::string>> answers = system_answers_by(url, deadline);
        if (!answers)
            return refused(proxy_lookup_overdue(said.script, header_timeout));
        ProxyRoute route = route_of_system_answers(*answers);
        // libproxy answers "no proxy", whatever the script says, when nothing can run it or it
        // could not be fetched.
        if (said.kind == EnvironmentProxy::Script && route.url.empty() && !route.unusable) {
            const QString setting = proxy_setting_text("pac+" + said.script, said.variable);
            if (!proxy_scripts_runnable())
                return refused({.failure = Failure::ProxyScriptUnrunnable, .detail = setting});
            if (!script_can_be_fetched(said.script, deadline))
                return refused({.failure = Failure::ProxyScriptUnreachable, .detail = setting});
        }
        return route;
    };
}

} // namespace billing

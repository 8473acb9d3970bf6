#include "billing/proxy_system.h"

#ifdef _WIN32
#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>
#else
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#endif

#include <optional>
#include <string_view>
#include <utility>

namespace billing {

ProxyRoute route_of_system_answers(const std::vector<std::string>& answers)
{
    std::optional<ProxyRoute> refused;
    for (const std::string& answer : answers) {
        // Straight to the service, where the settings allow it before any proxy this program
        // could not use.
        if (answer.starts_with("direct://"))
            return refused ? *refused : ProxyRoute{};
        // A script's "SOCKS host:port" comes as socks://, which browsers take for SOCKS5 and curl
        // for SOCKS4; and the proxy resolves the service's name, as a browser's does.
        std::string address = answer;
        if (address.starts_with("socks://") || address.starts_with("socks5://"))
            address = "socks5h://" + address.substr(address.find("://") + 3);
        else if (address.starts_with("socks4://"))
            address = "socks4a://" + address.substr(9);
        ProxyRoute route = route_of_proxy_address(address, {});
        if (!route.unusable)
            return route;
        if (!refused)
            refused = std::move(route);
    }
    return refused ? *refused : ProxyRoute{};
}

bool proxy_scripts_runnable_by(const std::function<bool(const char* name)>& exports,
                               const std::vector<std::string>& plugins)
{
    // 0.5: the script's runner is a type of libproxy's backend, which a build may leave out.
    if (exports("px_manager_new"))
        return exports("px_pacrunner_duktape_get_type");
    // 0.4: a runner built in, or a plugin.
    if (exports("mm_info_config_envvar")) {
        for (const char* runner : {"mm_info_pacrunner_duktape", "mm_info_pacrunner_mozjs", "mm_info_pacrunner_webkit",
                                   "mm_info_pacrunner_natus"})
            if (exports(runner))
                return true;
        for (const std::string& plugin : plugins)
            if (plugin.starts_with("pacrunner_"))
                return true;
    }
    return false;
}

#ifdef _WIN32

// Qt reads the Windows settings, runs proxy scripts and WPAD through WinHTTP, and holds every
// lookup behind one lock: one that hangs holds up the next until WinHTTP's own timeouts end it.
std::vector<std::string> system_proxy_answers(const std::string& url)
{
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(QString::fromStdString(url))));
    std::vector<std::string> answers;
    for (const QNetworkProxy& proxy : proxies) {
        QString scheme;
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
            answers.push_back("direct://");
            continue;
        case QNetworkProxy::HttpProxy:
            scheme = QStringLiteral("http");
            break;
        case QNetworkProxy::Socks5Proxy:
            scheme = QStringLiteral("socks5");
            break;
        default:
            scheme = QStringLiteral("unknown");
            break;
        }
        QUrl address;
        address.setScheme(scheme);
        address.setHost(proxy.hostName());
        address.setPort(proxy.port());
        address.setUserName(proxy.user());
        address.setPassword(proxy.password());
        answers.push_back(address.toString(QUrl::FullyEncoded).toStdString());
    }
    return answers;
}

bool proxy_scripts_runnable()
{
    return true;
}

#else

namespace {

// libproxy, loaded when first needed (Qt Network loads it already); 0.4 and 0.5 share these four
// calls. A 0.4 factory keeps a proxy script it fetched (0.5's fetches it again for each lookup),
// so factories are reused; a factory whose lookup never ends is left to it, and the next lookup
// takes a new one. Never freed: a lookup may still be running in it when the process ends.
struct Libproxy {
    using FactoryNew = void* (*)();
    using FactoryFree = void (*)(void*);
    using GetProxies = char** (*)(void*, const char*);
    using FreeProxies = void (*)(char**);

    void* library = nullptr;
    FactoryNew factory_new = nullptr;
    FactoryFree factory_free = nullptr;
    GetProxies get_proxies = nullptr;
    FreeProxies free_proxies = nullptr; // libproxy 0.4.16 and later

    std::mutex mutex;
    std::vector<void*> idle;

    void* take()
    {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                void* factory = idle.back();
                idle.pop_back();
                return factory;
            }
        }
        return factory_new();
    }
    void give_back(void* factory)
    {
        std::lock_guard lock(mutex);
        // One is enough once lookups end: the others were made while one hung.
        if (idle.empty()) {
            idle.push_back(factory);
            return;
        }
        if (factory_free)
            factory_free(factory);
    }
};

Libproxy& libproxy()
{
    static Libproxy* const loaded = [] {
        auto* lp = new Libproxy;
        lp->library = dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lp->library) {
            lp->factory_new = reinterpret_cast<Libproxy::FactoryNew>(dlsym(lp->library, "px_proxy_factory_new"));
            lp->factory_free = reinterpret_cast<Libproxy::FactoryFree>(dlsym(lp->library, "px_proxy_factory_free"));
            lp->get_proxies =
                reinterpret_cast<Libproxy::GetProxies>(dlsym(lp->library, "px_proxy_factory_get_proxies"));
            lp->free_proxies =
                reinterpret_cast<Libproxy::FreeProxies>(dlsym(lp->library, "px_proxy_factory_free_proxies"));
        }
        return lp;
    }();
    return *loaded;
}

} // namespace

std::vector<std::string> system_proxy_answers(const std::string& url)
{
    Libproxy& lp = libproxy();
    // Without libproxy there are no settings to read but the environment's, read already.
    if (!lp.factory_new || !lp.get_proxies)
        return {};
    void* factory = lp.take();
    if (!factory)
        throw std::bad_alloc();
    char** proxies = lp.get_proxies(factory, url.c_str());
    lp.give_back(factory);
    std::vector<std::string> answers;
    for (char** proxy = proxies; proxy && *proxy; ++proxy)
        answers.emplace_back(*proxy);
    if (lp.free_proxies) {
        lp.free_proxies(proxies);
    } else if (proxies) {
        for (char** proxy = proxies; *proxy; ++proxy)
            std::free(*proxy);
        std::free(proxies);
    }
    return answers;
}

bool proxy_scripts_runnable()
{
    Libproxy& lp = libproxy();
    if (!lp.factory_new || !lp.get_proxies)
        return false;
    const auto exports = [&lp](const char* name) { return dlsym(lp.library, name) != nullptr; };
    // libproxy 0.4's plugins: in <its folder>/libproxy/<version>/modules, or where PX_MODULE_PATH
    // says.
    namespace fs = std::filesystem;
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PX_MODULE_PATH"))
        folders.emplace_back(path);
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(lp.factory_new), &where) && where.dli_fname) {
        const fs::path plugins = fs::path(where.dli_fname).parent_path() / "libproxy";
        std::error_code error;
        for (const fs::directory_entry& version : fs::directory_iterator(plugins, error))
            folders.push_back(version.path() / "modules");
    }
    std::vector<std::string> plugins;
    for (const fs::path& folder : folders) {
        std::error_code error;
        for (const fs::directory_entry& module : fs::directory_iterator(folder, error))
            plugins.push_back(module.path().filename().string());
    }
    return proxy_scripts_runnable_by(exports, plugins);
}

#endif

} // namespace billing

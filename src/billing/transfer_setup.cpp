#include "billing/transfer_setup.h"

#include "egress_version.h"

#include <mutex>
#include <string>

namespace billing {

namespace {

// Sets options until one is refused.
class Options {
public:
    explicit Options(CURL* easy) : easy_(easy) {}
    template <typename Value>
    void set(CURLoption option, Value value)
    {
        if (result_ == CURLE_OK)
            result_ = curl_easy_setopt(easy_, option, value);
    }
    CURLcode result() const { return result_; }

private:
    CURL* easy_;
    CURLcode result_ = CURLE_OK;
};

void set_trust(Options& options, const FetchSettings& settings)
{
    options.set(CURLOPT_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Schannel asks the issuers whether a certificate was revoked, as browsers do: one known to be
    // revoked is refused, but where no answer can be had (a company network that cannot reach the
    // issuers, a CA of the tests or the demo that names no one to ask) the query goes ahead.
    options.set(CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    if (settings.ca_pem.empty())
        return;
    // These CAs instead of the system's, not beside them.
    options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
#ifndef _WIN32
    // (Schannel has no folder of CAs, and refuses the option.)
    options.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
#endif
    curl_blob blob{const_cast<char*>(settings.ca_pem.data()), settings.ca_pem.size(), CURL_BLOB_COPY};
    options.set(CURLOPT_CAINFO_BLOB, &blob);
}

// The proxy or none, past libcurl's own reading of the environment, which the route has taken into
// account already; the tunnel, and the login. `ca_pem`, when not empty, is trusted for an https://
// proxy as for the service.
void set_route(Options& options, const ProxyRoute& route, const std::string& ca_pem)
{
    // An empty proxy means none: libcurl would otherwise read the proxy from the environment
    // itself, and the route has read it already, together with the system's settings.
    options.set(CURLOPT_PROXY, route.url.c_str());
    // Nor may the environment's exceptions overrule the route.
    options.set(CURLOPT_NOPROXY, "");
    if (route.url.empty())
        return;
    options.set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    const bool http_proxy = route.url.starts_with("http://") || route.url.starts_with("https://");
    if (!route.user.empty()) {
        options.set(CURLOPT_PROXYUSERNAME, route.user.c_str());
        options.set(CURLOPT_PROXYPASSWORD, route.password.c_str());
        options.set(CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
    } else if (http_proxy) {
        // A proxy that asks who the user is gets the user's own sign-in: the Kerberos ticket (or,
        // on Windows, the Windows login through SSPI), as curl --proxy-negotiate -U : gives it.
        options.set(CURLOPT_PROXYUSERPWD, ":");
        options.set(CURLOPT_PROXYAUTH, long(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
    }
    if (!route.url.starts_with("https://"))
        return;
    if (!ca_pem.empty()) {
        // The tests' and the demo's CAs, for a proxy of theirs as for their service.
        curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
        options.set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
    }
#ifdef _WIN32
    // Revocation as for the service (set_trust).
    options.set(CURLOPT_PROXY_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
}

} // namespace

void init_libcurl()
{
    // Never undone: a fetch's thread may still be inside libcurl when the process ends.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLcode set_up_transfer(CURL* easy, const FetchSettings& settings, curl_slist* headers, const ProxyRoute& route,
                         const TransferCallbacks& callbacks)
{
    Options options(easy);
    options.set(CURLOPT_NOSIGNAL, 1L);
    // A name lookup still under way when the transfer ends is left to finish on its own thread:
    // otherwise ending the transfer waits for the system's resolver, which can take as long as a
    // dead DNS server makes it.
    options.set(CURLOPT_QUICK_EXIT, 1L);
    options.set(CURLOPT_ERRORBUFFER, callbacks.error_text);
    options.set(CURLOPT_PROTOCOLS_STR, "https");
    options.set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    options.set(CURLOPT_HTTPGET, 1L);
    // Redirects are followed by the transfer's loop, which knows which origins may see the keys.
    options.set(CURLOPT_FOLLOWLOCATION, 0L);
    options.set(CURLOPT_HTTPHEADER, headers);
    // The keys go to the service only, never in the proxy's CONNECT.
    options.set(CURLOPT_HEADEROPT, long(CURLHEADER_SEPARATE));
    options.set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    set_trust(options, settings);
    options.set(CURLOPT_HEADERFUNCTION, callbacks.header);
    options.set(CURLOPT_HEADERDATA, callbacks.self);
    options.set(CURLOPT_PREREQFUNCTION, callbacks.sending);
    options.set(CURLOPT_PREREQDATA, callbacks.self);
    options.set(CURLOPT_WRITEFUNCTION, callbacks.body);
    options.set(CURLOPT_WRITEDATA, callbacks.self);
    options.set(CURLOPT_BUFFERSIZE, receive_buffer);
    // On the proxy's CONNECT as on the request: some proxies let only programs they know through.
    options.set(CURLOPT_USERAGENT, (std::string("Egress-Meter/") + egress_version).c_str());
    set_route(options, route, settings.ca_pem);
    return options.result();
}

} // namespace billing

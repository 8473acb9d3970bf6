#pragma once

// Every sentence a failed fetch can end with, and how libcurl's codes map to them: in one place,
// so that each can be checked without a network and no two places word the same failure apart.

#include <QString>

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace billing {

// Why a fetch brought back no usage list. Rejected keys (a status of 400 or above) are no failure
// of this kind: the caller words those itself.
enum class Failure {
    // The build or the request, before anything is sent.
    NoAddress,
    BadAddress,
    UnreadableCertificates,
    ControlCharacters,
    // The client's own limits.
    HeaderTimeout,
    HeadersTooLarge,
    TrailersTooLarge,
    Stall,
    LowSpeed,
    BadLength,
    TooLarge,
    TooManyRecords,
    OutOfMemory,
    Decompression,
    UnaskedCoding,
    // What the service sent.
    BrokenChunks,
    MalformedAnswer,
    ClosedEarly,
    RedirectElsewhere,
    RedirectWithoutTarget,
    RedirectNotFollowed,
    NotModified,
    TooManyRedirects,
    // The connection.
    HostNotFound,
    ConnectionRefused,
    Unreachable,
    SendFailed,
    CertificateExpired,
    CertificateNotYetValid,
    CertificateNotValidNow, // expired or not yet valid, where the TLS library does not say which
    CertificateWrongHost,
    CertificateUntrusted,
    TlsFailed,
    ProxyFailed,
    ProxyLogin,
    // The network proxy, hop by hop: its settings, the way to it, its answer to CONNECT, and the
    // tunnel behind it.
    ProxySettingUnusable,     // `detail`: the setting; a kind of proxy that cannot be used
    ProxySettingMalformed,    // `detail`: the setting; no proxy's address
    ProxyScriptUnrunnable,    // `detail`: the script's address; nothing here runs proxy scripts
    ProxyScriptUnreachable,   // `detail`: the script's address; it could not be fetched
    ProxyScriptInEnvironment, // `detail`: the setting; a proxy script where none is read
    ProxyTlsUnsupported,      // an https:// proxy, and a TLS library that cannot speak TLS to one
    ProxyLookupTimeout,       // `detail`: the proxy script's address, when known
    ProxyNotFound,
    ProxyRefused,
    ProxyUnreachable,
    ProxyStalled,       // no answer to CONNECT within the header deadline
    ProxyTunnelStalled, // CONNECT answered, nothing back through the tunnel within the header deadline
    ProxyCertificateUntrusted,
    ProxyTlsFailed,
    ProxyLoginKerberos,             // it asks for Negotiate, and there is no ticket (no Windows login) it takes
    ProxyLoginPassword,             // it asks for a user name and password, and none were given
    ProxyLoginRefused,              // the login given was not accepted
    ProxyDenied,                    // it refuses to open a tunnel to the service
    ServiceUnreachableThroughProxy, // a 5xx to CONNECT: the service is down, or its name unknown
    CertificateUntrustedThroughProxy,
    // Windows' own verdicts on a certificate that only they give.
    CertificateRevoked,
    CertificateRevocationUnknown,
    Other,
};

// What a sentence may name besides the failure itself; each sentence uses the facts it needs.
struct FailureFacts {
    Failure failure = Failure::Other;
    QString host = {};                     // the billing service's host
    QString detail = {};                   // the library's own words, where they help
    int status = 0;                        // a redirect's status, or the proxy's answer to CONNECT
    std::chrono::milliseconds deadline{0}; // the deadline or span that ran out
    std::uint64_t size = 0;                // the bound passed, or the bytes that had arrived
    std::uint64_t bytes_per_second = 0;    // the speed floor
    QString proxy = {};                    // the network proxy, "host:port"
};

// The sentence a person reads.
QString failure_text(const FailureFacts& facts);

// Debian's libcurl 7.88.1 (CVE-2023-38039) ends an answer whose status line and headers pass this
// many bytes in all, and one whose single header line passes a third of it.
inline constexpr std::size_t transport_header_limit = std::size_t(300) << 10;

// What the transfer knew when libcurl ended it with `code`.
struct TransferEnd {
    CURLcode code = CURLE_OK;
    std::string error_text;  // libcurl's error buffer
    bool headers_in = false; // the final answer's status and headers had all arrived
    bool through_proxy = false;
    long proxy_status = 0;  // the proxy's answer to CONNECT, when there was one
    long verify_result = 0; // the TLS library's verdict on the certificate (OpenSSL's codes)
    bool openssl = false;   // verify_result holds OpenSSL's codes
    long os_error = 0;      // errno (or the socket error on Windows) of a failed connect
    // The network proxy, when through_proxy (see proxy_route.h).
    bool proxy_tls = false;         // spoken to over TLS: an https:// proxy
    bool proxy_login_given = false; // a user name and password were given for it
    long proxy_auth_offered = 0;    // the logins it asked for (CURLAUTH_* bits)
    bool tunnel_open = false;       // it answered CONNECT with 2xx
    std::string proxy;              // its "host:port"
};

// The failure a transfer that libcurl ended with an error stands for, with what its sentence names
// (all but the service's host, and the bounds of the client's own).
FailureFacts failure_facts_of(const TransferEnd& end);
Failure failure_of(const TransferEnd& end);

// What a Windows error code about a certificate stands for (Schannel's SEC_E_*, CryptoAPI's
// CERT_E_*, CRYPT_E_* and TRUST_E_*): the same failures, in the same words, as the program's own
// check of the certificate gives; nullopt for a code that says nothing of the certificate.
std::optional<FailureFacts> windows_certificate_failure(std::uint32_t code);
// A proxy's address as a sentence names it, a password in it hidden: "http://proxy:3128 (in
// https_proxy)"; an empty `setting` is the system's settings.
QString proxy_setting_text(std::string_view address, std::string_view setting);

// The Windows error code libcurl's words give for a Schannel failure ("... (0x80090322) ..."), or
// that the program's own check fell back to ("error 0x800b010a"), if any.
std::optional<std::uint32_t> windows_code_in(std::string_view text);

} // namespace billing

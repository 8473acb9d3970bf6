#pragma once

// What a transfer that libcurl ended with an error stands for: the failure (text/failure_text.h)
// and the facts its sentence names, from libcurl's code, its words and what it knew of the proxy;
// and Windows' verdicts on a certificate, from their codes.

#include "text/failure_text.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace billing {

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

// What a Windows error code about a certificate stands for (Schannel's SEC_E_*, CryptoAPI's
// CERT_E_*, CRYPT_E_* and TRUST_E_*): the same failures, in the same words, as the program's own
// check of the certificate gives; nullopt for a code that says nothing of the certificate.
std::optional<FailureFacts> windows_certificate_failure(std::uint32_t code);

// The Windows error code libcurl's words give for a Schannel failure ("... (0x80090322) ..."), or
// that the program's own check fell back to ("error 0x800b010a"), if any.
std::optional<std::uint32_t> windows_code_in(std::string_view text);

} // namespace billing

#pragma once

// Every sentence a failed fetch can end with, and how libcurl's codes map to them: in one place,
// so that each can be checked without a network and no two places word the same failure apart.

#include <QString>

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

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
    ProxyLookupTimeout,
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
    Other,
};

// What a sentence may name besides the failure itself; each sentence uses the facts it needs.
struct FailureFacts {
    Failure failure = Failure::Other;
    QString host = {};                     // the billing service's host
    QString detail = {};                   // the library's own words, where they help
    int status = 0;                        // a redirect's status
    std::chrono::milliseconds deadline{0}; // the deadline or span that ran out
    std::uint64_t size = 0;                // the bound passed, or the bytes that had arrived
    std::uint64_t bytes_per_second = 0;    // the speed floor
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
};

// The failure a transfer that libcurl ended with an error stands for.
Failure failure_of(const TransferEnd& end);

} // namespace billing

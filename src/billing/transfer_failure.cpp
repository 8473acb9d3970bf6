#include "billing/transfer_failure.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace billing {

namespace {

// OpenSSL's verdicts (X509_V_ERR_*), named here so that the program need not include OpenSSL,
// which the Windows build does not use.
constexpr long x509_not_yet_valid = 9;
constexpr long x509_expired = 10;
constexpr long x509_hostname_mismatch = 62;
constexpr long x509_ip_address_mismatch = 64;

#ifdef _WIN32
constexpr long connection_refused = WSAECONNREFUSED;
#else
constexpr long connection_refused = ECONNREFUSED;
#endif

bool mentions(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// Windows' verdicts by their codes, which libcurl's words for Schannel's refusals give (with the
// name of a SEC_E_* code, or "Unknown error" for the others).
struct WindowsVerdict {
    std::uint32_t code;
    Failure failure;
    Finding found; // what the program's own check says of it, where it says more than the failure
};

// Windows has one verdict for both ends of a certificate's validity period, and only the program's
// own check (windows_trust.cpp) still holds the certificate to tell which end it is.
constexpr WindowsVerdict windows_verdicts[] = {
    {0x80090322, Failure::CertificateWrongHost, Finding::none},              // SEC_E_WRONG_PRINCIPAL
    {0x800B010F, Failure::CertificateWrongHost, Finding::none},              // CERT_E_CN_NO_MATCH
    {0x80090328, Failure::CertificateNotValidNow, Finding::none},            // SEC_E_CERT_EXPIRED
    {0x800B0101, Failure::CertificateNotValidNow, Finding::none},            // CERT_E_EXPIRED
    {0x80090325, Failure::CertificateUntrusted, Finding::unknown_authority}, // SEC_E_UNTRUSTED_ROOT
    {0x80090352, Failure::CertificateUntrusted, Finding::unknown_authority}, // SEC_E_ISSUING_CA_UNTRUSTED
    {0x800B0109, Failure::CertificateUntrusted, Finding::unknown_authority}, // CERT_E_UNTRUSTEDROOT
    {0x800B010A, Failure::CertificateUntrusted, Finding::unknown_authority}, // CERT_E_CHAINING
    {0x800B010D, Failure::CertificateUntrusted, Finding::unknown_authority}, // CERT_E_UNTRUSTEDTESTROOT
    {0x80096004, Failure::CertificateUntrusted, Finding::bad_signature},     // TRUST_E_CERT_SIGNATURE
    {0x80096019, Failure::CertificateUntrusted, Finding::none},              // TRUST_E_BASIC_CONSTRAINTS
    {0x80090327, Failure::CertificateUntrusted, Finding::none},              // SEC_E_CERT_UNKNOWN
    {0x80090349, Failure::CertificateUntrusted, Finding::not_for_servers},   // SEC_E_CERT_WRONG_USAGE
    {0x800B0110, Failure::CertificateUntrusted, Finding::not_for_servers},   // CERT_E_WRONG_USAGE
    {0x800B0106, Failure::CertificateUntrusted, Finding::not_for_servers},   // CERT_E_PURPOSE
    {0x800B0105, Failure::CertificateUntrusted, Finding::none},              // CERT_E_CRITICAL
    {0x800B0102, Failure::CertificateUntrusted, Finding::none},              // CERT_E_VALIDITYPERIODNESTING
    {0x80092010, Failure::CertificateRevoked, Finding::none},                // CRYPT_E_REVOKED
    {0x800B010C, Failure::CertificateRevoked, Finding::none},                // CERT_E_REVOKED
    {0x80092013, Failure::CertificateRevocationUnknown, Finding::none},      // CRYPT_E_REVOCATION_OFFLINE
    {0x80092012, Failure::CertificateRevocationUnknown, Finding::none},      // CRYPT_E_NO_REVOCATION_CHECK
    {0x800B010E, Failure::CertificateRevocationUnknown, Finding::none},      // CERT_E_REVOCATION_FAILURE
};

// libcurl's own check of a chain against CAs it was given names the CERT_TRUST_* bit instead.
struct WindowsTrustBit {
    const char* name;
    Failure failure;
    Finding found;
};
constexpr WindowsTrustBit windows_trust_bits[] = {
    {"CERT_TRUST_IS_REVOKED", Failure::CertificateRevoked, Finding::none},
    {"CERT_TRUST_IS_PARTIAL_CHAIN", Failure::CertificateUntrusted, Finding::unknown_authority},
    {"CERT_TRUST_IS_UNTRUSTED_ROOT", Failure::CertificateUntrusted, Finding::unknown_authority},
    {"CERT_TRUST_IS_NOT_TIME_VALID", Failure::CertificateNotValidNow, Finding::none},
    {"CERT_TRUST_REVOCATION_STATUS_UNKNOWN", Failure::CertificateRevocationUnknown, Finding::none},
};

// A TLS library other than OpenSSL gives no code that libcurl passes on, only words; Schannel's
// name Windows' verdict.
std::optional<FailureFacts> windows_verdict_in(const std::string& text)
{
    if (const std::optional<std::uint32_t> code = windows_code_in(text))
        if (std::optional<FailureFacts> facts = windows_certificate_failure(*code))
            return facts;
    for (const WindowsTrustBit& bit : windows_trust_bits)
        if (mentions(text, bit.name))
            return FailureFacts{.failure = bit.failure, .found = bit.found};
    return std::nullopt;
}

FailureFacts certificate_failure(const TransferEnd& end, FailureFacts facts)
{
    // libcurl checks the names itself, after the TLS library found the chain good, and says so
    // only in words: "… matches target host name …" (7.88), "… target ipv4 address …" (8).
    if (mentions(end.error_text, "host name") || mentions(end.error_text, "hostname") ||
        mentions(end.error_text, "matches target")) {
        facts.failure = Failure::CertificateWrongHost;
        return facts;
    }
    if (!end.openssl) {
        if (std::optional<FailureFacts> verdict = windows_verdict_in(end.error_text)) {
            verdict->proxy = facts.proxy;
            return *verdict;
        }
        facts.failure = Failure::CertificateUntrusted;
        return facts;
    }
    switch (end.verify_result) {
    case x509_expired:
        facts.failure = Failure::CertificateExpired;
        break;
    case x509_not_yet_valid:
        facts.failure = Failure::CertificateNotYetValid;
        break;
    case x509_hostname_mismatch:
    case x509_ip_address_mismatch:
        facts.failure = Failure::CertificateWrongHost;
        break;
    default:
        facts.failure = Failure::CertificateUntrusted;
    }
    return facts;
}

bool tls_code(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PEER_FAILED_VERIFICATION:
        return true;
    default:
        return false;
    }
}

// The proxy's own part of a failed transfer through it, told before the service's: the way to
// the proxy, its answer to CONNECT, and TLS with an https:// proxy; nullopt once the tunnel was
// open and the failure is the service's.
std::optional<Failure> proxy_failure(const TransferEnd& end)
{
    if (end.code == CURLE_COULDNT_RESOLVE_PROXY)
        return Failure::ProxyNotFound;
    if (!end.through_proxy)
        return std::nullopt;
    if (end.code == CURLE_COULDNT_CONNECT)
        return end.os_error == connection_refused ? Failure::ProxyRefused : Failure::ProxyUnreachable;
    if (end.code == CURLE_PROXY)
        return Failure::ProxyFailed; // a SOCKS proxy's refusal, in libcurl's words
    if (end.proxy_status >= 300) {
        if (end.proxy_status == 407) {
            if (end.proxy_login_given)
                return Failure::ProxyLoginRefused;
            if (end.proxy_auth_offered & long(CURLAUTH_NEGOTIATE))
                return Failure::ProxyLoginKerberos;
#ifdef _WIN32
            // SSPI gives NTLM the Windows login too.
            if (end.proxy_auth_offered & long(CURLAUTH_NTLM))
                return Failure::ProxyLoginKerberos;
#endif
            // Elsewhere NTLM, like Basic and Digest, takes a user name and password.
            if (end.proxy_auth_offered & long(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM))
                return Failure::ProxyLoginPassword;
            return Failure::ProxyLogin;
        }
        if (end.proxy_status == 403)
            return Failure::ProxyDenied;
        // What the proxy met on its way to the service: a service that is down, a name it could
        // not find, a connection that timed out.
        if (end.proxy_status >= 500 && end.proxy_status < 600)
            return Failure::ServiceUnreachableThroughProxy;
        return Failure::ProxyFailed;
    }
    if (end.proxy_tls && !end.tunnel_open && tls_code(end.code))
        return end.code == CURLE_PEER_FAILED_VERIFICATION ? Failure::ProxyCertificateUntrusted
                                                          : Failure::ProxyTlsFailed;
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> windows_code_in(std::string_view text)
{
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    for (std::size_t at = text.find("0x"); at != std::string_view::npos; at = text.find("0x", at + 2)) {
        const std::string_view digits = text.substr(at + 2, 8);
        if (digits.size() != 8 || !std::all_of(digits.begin(), digits.end(), hex) ||
            (at + 10 < text.size() && hex(text[at + 10])))
            continue;
        // Errors, not successes or warnings: the top bit set.
        const std::uint32_t code = std::uint32_t(std::stoul(std::string(digits), nullptr, 16));
        if (code & 0x80000000u)
            return code;
    }
    return std::nullopt;
}

std::optional<FailureFacts> windows_certificate_failure(std::uint32_t code)
{
    for (const WindowsVerdict& verdict : windows_verdicts)
        if (verdict.code == code)
            return FailureFacts{.failure = verdict.failure, .found = verdict.found};
    return std::nullopt;
}

FailureFacts failure_facts_of(const TransferEnd& end)
{
    FailureFacts facts{.failure = Failure::Other, .detail = QString::fromStdString(end.error_text)};
    if (end.through_proxy) {
        facts.proxy = QString::fromStdString(end.proxy);
        facts.status = int(end.proxy_status);
    }
    if (const std::optional<Failure> failure = proxy_failure(end)) {
        facts.failure = *failure;
        // Windows' verdict, in the program's words, in place of libcurl's.
        if (facts.failure == Failure::ProxyCertificateUntrusted && !end.openssl)
            if (std::optional<FailureFacts> verdict = windows_verdict_in(end.error_text)) {
                facts.detail.clear();
                facts.found = verdict->found;
            }
        return facts;
    }
    switch (end.code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Later libcurls refuse a status line they cannot read with this code too.
        facts.failure = mentions(end.error_text, "in response") || mentions(end.error_text, "HTTP/0.9")
            ? Failure::MalformedAnswer
            : Failure::BadAddress;
        break;
    case CURLE_URL_MALFORMAT:
        facts.failure = Failure::BadAddress;
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        facts.failure = Failure::HostNotFound;
        break;
    case CURLE_COULDNT_CONNECT:
        facts.failure = end.os_error == connection_refused ? Failure::ConnectionRefused : Failure::Unreachable;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        facts.failure = Failure::Unreachable;
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        // libcurl refuses a length that is negative or no number before the rest of the headers.
        facts.failure = mentions(end.error_text, "Content-Length") ? Failure::BadLength : Failure::MalformedAnswer;
        break;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        facts.failure = Failure::ClosedEarly;
        break;
    case CURLE_RECV_ERROR:
        // The two limits libcurl keeps on what it reads end with this code too; its words tell them
        // from a connection that broke.
        if (mentions(end.error_text, "response headers"))
            facts.failure = end.headers_in ? Failure::TrailersTooLarge : Failure::HeadersTooLarge;
        // "… in chunked-encoding" (7.88), "chunk hex-length longer than 16", "invalid chunk size" (8).
        else if (mentions(end.error_text, "chunk"))
            facts.failure = Failure::BrokenChunks;
        else
            facts.failure = Failure::ClosedEarly;
        break;
    case CURLE_SEND_ERROR:
        facts.failure = Failure::SendFailed;
        break;
    case CURLE_OUT_OF_MEMORY:
        // A header line longer than libcurl keeps ends as if memory had run out.
        facts.failure = end.headers_in ? Failure::OutOfMemory : Failure::HeadersTooLarge;
        break;
    case CURLE_BAD_CONTENT_ENCODING:
        // Later libcurls refuse a transfer coding not asked for themselves, before the head ends.
        facts.failure = mentions(end.error_text, "Transfer-Encoding") ? Failure::UnaskedCoding : Failure::Decompression;
        break;
    case CURLE_FILESIZE_EXCEEDED:
        facts.failure = Failure::TooLarge;
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        facts.failure = Failure::TooManyRedirects;
        break;
    case CURLE_SSL_CACERT_BADFILE:
        facts.failure = Failure::UnreadableCertificates;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        facts = certificate_failure(end, std::move(facts));
        // Through a tunnel, a certificate no one trusts is most often the proxy's own, made to
        // read the connection.
        if (facts.failure == Failure::CertificateUntrusted && end.through_proxy)
            facts.failure = Failure::CertificateUntrustedThroughProxy;
        break;
    default:
        if (!tls_code(end.code))
            break;
        facts.failure = Failure::TlsFailed;
        // Schannel ends a handshake whose certificate it refuses with the code of its verdict.
        if (!end.openssl)
            if (std::optional<FailureFacts> verdict = windows_verdict_in(end.error_text)) {
                verdict->proxy = facts.proxy;
                facts = *verdict;
            }
        break;
    }
    return facts;
}

} // namespace billing

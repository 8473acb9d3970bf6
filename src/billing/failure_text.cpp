#include "billing/failure_text.h"

#include "text/size_text.h"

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

QString seconds_text(std::chrono::milliseconds t)
{
    const double s = double(t.count()) / 1000.0;
    return QString::number(s, 'g', 3) + (s == 1.0 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

// In the units of every other size the user reads.
QString size_text(std::uint64_t bytes)
{
    return QString::fromStdString(format_size(bytes));
}

// " (detail)", or nothing when there is none.
QString in_brackets(const QString& detail)
{
    return detail.isEmpty() ? QString() : QString(QStringLiteral(" (") + detail + QStringLiteral(")"));
}

bool mentions(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// The words the program's own check gives for why a certificate is not trusted.
const QString unknown_authority = QStringLiteral("it is not signed by an authority this computer trusts");
const QString bad_signature = QStringLiteral("its signature is not valid");
const QString not_for_servers = QStringLiteral("it is not meant for a server");

// Windows' verdicts by their codes, which libcurl's words for Schannel's refusals give (with the
// name of a SEC_E_* code, or "Unknown error" for the others).
struct WindowsVerdict {
    std::uint32_t code;
    Failure failure;
    const QString* reason; // the reason the program's own check gives, where it gives one
};

// Windows has one verdict for both ends of a certificate's validity period, and only the program's
// own check (windows_trust.cpp) still holds the certificate to tell which end it is.
constexpr WindowsVerdict windows_verdicts[] = {
    {0x80090322, Failure::CertificateWrongHost, nullptr},            // SEC_E_WRONG_PRINCIPAL
    {0x800B010F, Failure::CertificateWrongHost, nullptr},            // CERT_E_CN_NO_MATCH
    {0x80090328, Failure::CertificateNotValidNow, nullptr},          // SEC_E_CERT_EXPIRED
    {0x800B0101, Failure::CertificateNotValidNow, nullptr},          // CERT_E_EXPIRED
    {0x80090325, Failure::CertificateUntrusted, &unknown_authority}, // SEC_E_UNTRUSTED_ROOT
    {0x80090352, Failure::CertificateUntrusted, &unknown_authority}, // SEC_E_ISSUING_CA_UNTRUSTED
    {0x800B0109, Failure::CertificateUntrusted, &unknown_authority}, // CERT_E_UNTRUSTEDROOT
    {0x800B010A, Failure::CertificateUntrusted, &unknown_authority}, // CERT_E_CHAINING
    {0x800B010D, Failure::CertificateUntrusted, &unknown_authority}, // CERT_E_UNTRUSTEDTESTROOT
    {0x80096004, Failure::CertificateUntrusted, &bad_signature},     // TRUST_E_CERT_SIGNATURE
    {0x80096019, Failure::CertificateUntrusted, nullptr},            // TRUST_E_BASIC_CONSTRAINTS
    {0x80090327, Failure::CertificateUntrusted, nullptr},            // SEC_E_CERT_UNKNOWN
    {0x80090349, Failure::CertificateUntrusted, &not_for_servers},   // SEC_E_CERT_WRONG_USAGE
    {0x800B0110, Failure::CertificateUntrusted, &not_for_servers},   // CERT_E_WRONG_USAGE
    {0x800B0106, Failure::CertificateUntrusted, &not_for_servers},   // CERT_E_PURPOSE
    {0x800B0105, Failure::CertificateUntrusted, nullptr},            // CERT_E_CRITICAL
    {0x800B0102, Failure::CertificateUntrusted, nullptr},            // CERT_E_VALIDITYPERIODNESTING
    {0x80092010, Failure::CertificateRevoked, nullptr},              // CRYPT_E_REVOKED
    {0x800B010C, Failure::CertificateRevoked, nullptr},              // CERT_E_REVOKED
    {0x80092013, Failure::CertificateRevocationUnknown, nullptr},    // CRYPT_E_REVOCATION_OFFLINE
    {0x80092012, Failure::CertificateRevocationUnknown, nullptr},    // CRYPT_E_NO_REVOCATION_CHECK
    {0x800B010E, Failure::CertificateRevocationUnknown, nullptr},    // CERT_E_REVOCATION_FAILURE
};

// libcurl's own check of a chain against CAs it was given names the CERT_TRUST_* bit instead.
struct WindowsTrustBit {
    const char* name;
    Failure failure;
    const QString* reason;
};
constexpr WindowsTrustBit windows_trust_bits[] = {
    {"CERT_TRUST_IS_REVOKED", Failure::CertificateRevoked, nullptr},
    {"CERT_TRUST_IS_PARTIAL_CHAIN", Failure::CertificateUntrusted, &unknown_authority},
    {"CERT_TRUST_IS_UNTRUSTED_ROOT", Failure::CertificateUntrusted, &unknown_authority},
    {"CERT_TRUST_IS_NOT_TIME_VALID", Failure::CertificateNotValidNow, nullptr},
    {"CERT_TRUST_REVOCATION_STATUS_UNKNOWN", Failure::CertificateRevocationUnknown, nullptr},
};

FailureFacts facts_of(Failure failure, const QString* reason)
{
    return FailureFacts{.failure = failure, .detail = reason ? *reason : QString()};
}

// A TLS library other than OpenSSL gives no code that libcurl passes on, only words; Schannel's
// name Windows' verdict.
std::optional<FailureFacts> windows_verdict_in(const std::string& text)
{
    if (const std::optional<std::uint32_t> code = windows_code_in(text))
        if (std::optional<FailureFacts> facts = windows_certificate_failure(*code))
            return facts;
    for (const WindowsTrustBit& bit : windows_trust_bits)
        if (mentions(text, bit.name))
            return facts_of(bit.failure, bit.reason);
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
            return facts_of(verdict.failure, verdict.reason);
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
        if (facts.failure == Failure::ProxyCertificateUntrusted && !end.openssl)
            if (std::optional<FailureFacts> verdict = windows_verdict_in(end.error_text))
                facts.detail = verdict->detail;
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

Failure failure_of(const TransferEnd& end)
{
    return failure_facts_of(end).failure;
}

QString proxy_setting_text(std::string_view address, std::string_view setting)
{
    std::string shown(address.substr(0, 200));
    // A password in the address is no one's business but the proxy's.
    const std::size_t from = shown.find("://") == std::string::npos ? 0 : shown.find("://") + 3;
    // The login ends at the last @ before the path: a password may hold an @ of its own.
    const std::size_t path = shown.find('/', from);
    const std::size_t at = shown.rfind('@', path == std::string::npos ? std::string::npos : path);
    if (at != std::string::npos && at >= from) {
        const std::size_t colon = shown.find(':', from);
        if (colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    const QString where = setting.empty() ? QStringLiteral("the system's settings")
                                          : QString::fromUtf8(setting.data(), qsizetype(setting.size()));
    return QString::fromUtf8(shown) + QStringLiteral(" (in ") + where + u')';
}

QString failure_text(const FailureFacts& f)
{
    switch (f.failure) {
    case Failure::NoAddress:
        return QStringLiteral("This build of Egress Meter has no billing service address. It must be built with "
                              "-DEGRESS_BILLING_URL=https://<billing service host> (see the README).");
    case Failure::BadAddress:
        return QStringLiteral("This build of Egress Meter has an invalid billing service address.");
    case Failure::UnreadableCertificates:
        return QStringLiteral("The certificates this program was given to trust could not be read, so no "
                              "connection is made.");
    case Failure::ControlCharacters:
        return QStringLiteral("The keys contain control characters (such as line breaks), which cannot be sent. "
                              "Check that each key was pasted whole.");
    case Failure::HeaderTimeout:
        return QStringLiteral("The billing service's answer did not begin within %1 (its status and headers were "
                              "not complete), so the request was given up. Check the network connection and try "
                              "again later.")
            .arg(seconds_text(f.deadline));
    case Failure::HeadersTooLarge:
        return QStringLiteral("The billing service's answer began with headers that did not end (more than %1 of "
                              "them), so the request was given up. The service may be having trouble: try again "
                              "later.")
            .arg(size_text(f.size));
    case Failure::TrailersTooLarge:
        return QStringLiteral("The billing service's answer ended with trailing header lines that did not end "
                              "(more than %1 of them), so the request was given up. The service may be having "
                              "trouble: try again later.")
            .arg(size_text(f.size));
    case Failure::Stall:
        return QStringLiteral("The billing service sent nothing for %1 in the middle of its answer, so the request "
                              "was given up. Try again later.")
            .arg(seconds_text(f.deadline));
    case Failure::LowSpeed:
        return QStringLiteral("The billing service's answer came slower than %1 a second for %2, so the request "
                              "was given up. Check the network connection and try again later.")
            .arg(size_text(f.bytes_per_second), seconds_text(f.deadline));
    case Failure::BadLength:
        return QStringLiteral("The billing service's answer gave a length that is not a whole number of bytes, so "
                              "it was not read. The service may be having trouble: try again later.");
    case Failure::TooLarge:
        return QStringLiteral("The billing service's answer is larger than %1, more than any usage list holds, so "
                              "the request was given up. Try again later.")
            .arg(size_text(f.size));
    case Failure::TooManyRecords:
        return QStringLiteral("The billing service's answer holds more usage records than this computer's memory "
                              "can keep: they would take more than %1, so the request was given up.")
            .arg(size_text(f.size));
    case Failure::OutOfMemory:
        return QStringLiteral("Not enough memory for the billing service's answer (%1 had arrived), so the request "
                              "was given up. Close other programs to free memory, then try again.")
            .arg(size_text(f.size));
    case Failure::Decompression:
        return QStringLiteral("The billing service's compressed answer could not be unpacked: it was damaged, or "
                              "it expands more than 40-fold, which is refused as unsafe. Try again later.");
    case Failure::UnaskedCoding:
        return QStringLiteral("The billing service's answer came in a coding Egress Meter did not ask for%1, so it "
                              "was not read. The service may be having trouble: try again later.")
            .arg(in_brackets(f.detail));
    case Failure::BrokenChunks:
        return QStringLiteral("The billing service's answer broke the chunk framing it was sent in%1, so the "
                              "request was given up. The service may be having trouble: try again later.")
            .arg(in_brackets(f.detail));
    case Failure::MalformedAnswer:
        return QStringLiteral("The billing service's answer is not well-formed HTTP%1, so it was not read. The "
                              "service may be having trouble: try again later.")
            .arg(in_brackets(f.detail));
    case Failure::ClosedEarly:
        return QStringLiteral("The billing service closed the connection before its answer was complete. Try "
                              "again.");
    case Failure::RedirectElsewhere:
        return QStringLiteral("The billing service sent the request on to another address. It was not followed, "
                              "so the keys were not sent there.");
    case Failure::RedirectWithoutTarget:
        return QStringLiteral("The billing service redirected the request (status %1) without naming an address "
                              "to go to, so no usage list came back. Try again later.")
            .arg(f.status);
    case Failure::RedirectNotFollowed:
        return QStringLiteral("The billing service answered with a redirect (status %1) that Egress Meter does "
                              "not follow, so no usage list came back. Try again later.")
            .arg(f.status);
    case Failure::NotModified:
        return QStringLiteral("The billing service answered \"not modified\" (status 304) to a request that asked "
                              "for no cached copy, so no usage list came back. Try again later.");
    case Failure::TooManyRedirects:
        return QStringLiteral("The billing service redirected the request too many times. Try again later.");
    case Failure::HostNotFound:
        return QStringLiteral("The billing service's host (%1) could not be found. Check the network connection.")
            .arg(f.host);
    case Failure::ConnectionRefused:
        return QStringLiteral("The billing service (%1) refused the connection. Try again later.").arg(f.host);
    case Failure::Unreachable:
        return QStringLiteral("The billing service (%1) could not be reached%2. Check the network connection and "
                              "try again.")
            .arg(f.host, in_brackets(f.detail));
    case Failure::SendFailed:
        return QStringLiteral("The connection to the billing service broke while the request was sent. Try "
                              "again.");
    case Failure::CertificateExpired:
        return QStringLiteral("The billing service's certificate has expired, so the connection is not safe. The "
                              "keys were not sent.");
    case Failure::CertificateNotYetValid:
        return QStringLiteral("The billing service's certificate is not valid yet. Check this computer's date and "
                              "time. The keys were not sent.");
    case Failure::CertificateNotValidNow:
        return QStringLiteral("The billing service's certificate is not valid at this time: it has expired, or is "
                              "not valid yet. Check this computer's date and time. The keys were not sent.");
    case Failure::CertificateWrongHost:
        return QStringLiteral("The billing service's certificate belongs to another host, so the connection is not "
                              "safe. The keys were not sent.");
    case Failure::CertificateUntrusted:
        return QStringLiteral("The billing service's certificate is not trusted%1, so the connection is not safe. "
                              "The keys were not sent.")
            .arg(in_brackets(f.detail));
    case Failure::TlsFailed:
        return QStringLiteral("A secure connection to the billing service could not be set up%1. The keys were "
                              "not sent.")
            .arg(in_brackets(f.detail));
    case Failure::ProxyFailed:
        return QStringLiteral("The network proxy could not be used%1. Check the system's proxy settings.")
            .arg(in_brackets(f.detail));
    case Failure::ProxyLogin:
        return QStringLiteral("The network proxy asks for a login that Egress Meter could not give. Check the "
                              "system's proxy settings.");
    case Failure::ProxySettingUnusable:
        return QStringLiteral("The proxy settings name %1, a kind of proxy Egress Meter cannot use (it uses http://, "
                              "https://, socks4://, socks4a://, socks5:// and socks5h:// proxies). Nothing was sent, "
                              "so that the request does not go around the proxy: check the proxy settings.")
            .arg(f.detail);
    case Failure::ProxySettingMalformed:
        return QStringLiteral("The proxy settings name %1, which is not the address of a proxy. Nothing was sent, so "
                              "that the request does not go around the proxy: check the proxy settings.")
            .arg(f.detail);
    case Failure::ProxyScriptUnrunnable:
        return QStringLiteral("The proxy settings name a proxy script, %1, and nothing on this computer can run one. "
                              "Nothing was sent, so that the request does not go around the proxy: install the "
                              "proxy library's script support (on Debian and Ubuntu, libproxy1-plugin-webkit), or "
                              "name the proxy itself in the settings.")
            .arg(f.detail);
    case Failure::ProxyScriptUnreachable:
        return QStringLiteral("The proxy settings name a proxy script, %1, that could not be fetched. Nothing was "
                              "sent, so that the request does not go around the proxy: check the network connection "
                              "and the proxy settings, then try again.")
            .arg(f.detail);
    case Failure::ProxyScriptInEnvironment:
#ifdef _WIN32
        return QStringLiteral("The proxy settings name a proxy script, %1, where Egress Meter does not read one: it "
                              "takes proxy scripts from the Windows proxy settings. Nothing was sent, so that the "
                              "request does not go around the proxy: set the script there, or name the proxy itself "
                              "(http://host:port).")
            .arg(f.detail);
#else
        return QStringLiteral("The proxy settings name a proxy script, %1, where Egress Meter does not read one: it "
                              "takes proxy scripts from the desktop's proxy settings and from https_proxy. Nothing was "
                              "sent, so that the request does not go around the proxy: set the script there, or name "
                              "the proxy itself (http://host:port).")
            .arg(f.detail);
#endif
    case Failure::ProxyTlsUnsupported:
        return QStringLiteral("The proxy settings name a proxy that is spoken to over TLS (%1), which this build of "
                              "Egress Meter cannot do. Nothing was sent, so that the request does not go around the "
                              "proxy: name it with http:// if it takes that.")
            .arg(f.proxy);
    case Failure::ProxyLookupTimeout:
        if (f.detail.isEmpty())
            return QStringLiteral("The system's proxy settings could not be read within %1. Nothing was sent, so "
                                  "that the request does not go around the proxy: check the network connection and "
                                  "the proxy settings (a proxy script whose server does not answer can cause this), "
                                  "then try again.")
                .arg(seconds_text(f.deadline));
        return QStringLiteral("The system's proxy settings could not be read within %1: the proxy script at %2 did "
                              "not arrive. Nothing was sent, so that the request does not go around the proxy: check "
                              "the network connection and the proxy settings, then try again.")
            .arg(seconds_text(f.deadline), f.detail);
    case Failure::ProxyNotFound:
        return QStringLiteral("The network proxy (%1) could not be found: its host name is not known. Check the "
                              "network connection and the proxy settings.")
            .arg(f.proxy);
    case Failure::ProxyRefused:
        return QStringLiteral("The network proxy (%1) refused the connection. Check the proxy settings, or try "
                              "again later.")
            .arg(f.proxy);
    case Failure::ProxyUnreachable:
        return QStringLiteral("The network proxy (%1) could not be reached%2. Check the network connection and the "
                              "proxy settings.")
            .arg(f.proxy, in_brackets(f.detail));
    case Failure::ProxyStalled:
        return QStringLiteral("The network proxy (%1) did not answer within %2, so the request was given up. Check "
                              "the proxy settings, or try again later.")
            .arg(f.proxy, seconds_text(f.deadline));
    case Failure::ProxyTunnelStalled:
        return QStringLiteral("The network proxy (%1) opened the way to the billing service, but nothing came back "
                              "through it within %2, so the request was given up. The proxy or the service may be "
                              "having trouble: try again later.")
            .arg(f.proxy, seconds_text(f.deadline));
    case Failure::ProxyCertificateUntrusted:
        return QStringLiteral("The network proxy's certificate (%1) is not trusted%2, so the connection is not safe. "
                              "The keys were not sent: check the proxy settings.")
            .arg(f.proxy, in_brackets(f.detail));
    case Failure::ProxyTlsFailed:
        return QStringLiteral("A secure connection to the network proxy (%1) could not be set up%2. The keys were "
                              "not sent.")
            .arg(f.proxy, in_brackets(f.detail));
    case Failure::ProxyLoginKerberos:
#ifdef _WIN32
        return QStringLiteral("The network proxy (%1) did not accept the Windows sign-in of this computer's user. "
                              "Check the proxy settings, or ask the network's administrators.")
            .arg(f.proxy);
#else
        return QStringLiteral("The network proxy (%1) asks for the company sign-in (Kerberos), and this computer "
                              "holds no ticket it accepts. Sign in to the company's network (kinit) and try again.")
            .arg(f.proxy);
#endif
    case Failure::ProxyLoginPassword:
        return QStringLiteral("The network proxy (%1) asks for a user name and password, which Egress Meter takes "
                              "from the proxy's address in the settings (http://user:password@host:port). Add them "
                              "there and try again.")
            .arg(f.proxy);
    case Failure::ProxyLoginRefused:
        return QStringLiteral("The network proxy (%1) did not accept the login it was given. Check the user name and "
                              "password in the proxy settings.")
            .arg(f.proxy);
    case Failure::ProxyDenied:
        return QStringLiteral("The network proxy (%1) refused to open a connection to the billing service (%2): it "
                              "answered %3. Ask the network's administrators to allow it.")
            .arg(f.proxy, f.host, QString::number(f.status));
    case Failure::ServiceUnreachableThroughProxy:
        return QStringLiteral("The billing service (%1) could not be reached through the network proxy (%2 answered "
                              "%3): the service may be down, or its host name unknown. Check the network connection "
                              "and try again later.")
            .arg(f.host, f.proxy, QString::number(f.status));
    case Failure::CertificateUntrustedThroughProxy:
        return QStringLiteral("The billing service's certificate, as it came through the network proxy (%1), is not "
                              "trusted%2: the proxy may be reading secure connections with a certificate authority "
                              "of its own, which this computer does not trust. The connection is not safe, and the "
                              "keys were not sent.")
            .arg(f.proxy, in_brackets(f.detail));
    case Failure::CertificateRevoked:
        return QStringLiteral("The billing service's certificate has been revoked by its issuer, so the connection "
                              "is not safe. The keys were not sent.");
    case Failure::CertificateRevocationUnknown:
        return QStringLiteral("Whether the billing service's certificate has been revoked could not be checked, so "
                              "the connection is not taken as safe. The keys were not sent: try again later.");
    case Failure::Other:
        break;
    }
    return QStringLiteral("The request to the billing service failed%1.").arg(in_brackets(f.detail));
}

} // namespace billing

#include "billing/failure_text.h"

#include "size_text.h"

#include <cerrno>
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

Failure certificate_failure(const TransferEnd& end)
{
    // libcurl checks the names itself, after the TLS library found the chain good, and says so
    // only in words: "… matches target host name …" (7.88), "… target ipv4 address …" (8).
    if (mentions(end.error_text, "host name") || mentions(end.error_text, "hostname") ||
        mentions(end.error_text, "matches target"))
        return Failure::CertificateWrongHost;
    // Other TLS libraries give no code that libcurl passes on. Schannel's words say when a
    // certificate is outside its validity period, though not at which end.
    if (!end.openssl)
        return mentions(end.error_text, "NOT_TIME_VALID") ? Failure::CertificateNotValidNow
                                                          : Failure::CertificateUntrusted;
    switch (end.verify_result) {
    case x509_expired:
        return Failure::CertificateExpired;
    case x509_not_yet_valid:
        return Failure::CertificateNotYetValid;
    case x509_hostname_mismatch:
    case x509_ip_address_mismatch:
        return Failure::CertificateWrongHost;
    default:
        return Failure::CertificateUntrusted;
    }
}

} // namespace

Failure failure_of(const TransferEnd& end)
{
    const bool proxy_refused = end.through_proxy && end.proxy_status >= 300;
    switch (end.code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Later libcurls refuse a status line they cannot read with this code too.
        return mentions(end.error_text, "in response") || mentions(end.error_text, "HTTP/0.9")
            ? Failure::MalformedAnswer
            : Failure::BadAddress;
    case CURLE_URL_MALFORMAT:
        return Failure::BadAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return Failure::ProxyFailed;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Failure::HostNotFound;
    case CURLE_COULDNT_CONNECT:
        if (end.through_proxy)
            return Failure::ProxyFailed;
        return end.os_error == connection_refused ? Failure::ConnectionRefused : Failure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return Failure::Unreachable;
    case CURLE_WEIRD_SERVER_REPLY:
        // libcurl refuses a length that is negative or no number before the rest of the headers.
        return mentions(end.error_text, "Content-Length") ? Failure::BadLength : Failure::MalformedAnswer;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return Failure::ClosedEarly;
    case CURLE_RECV_ERROR:
        if (proxy_refused)
            return end.proxy_status == 407 ? Failure::ProxyLogin : Failure::ProxyFailed;
        // The two limits libcurl keeps on what it reads end with this code too; its words tell them
        // from a connection that broke.
        if (mentions(end.error_text, "response headers"))
            return end.headers_in ? Failure::TrailersTooLarge : Failure::HeadersTooLarge;
        // "… in chunked-encoding" (7.88), "chunk hex-length longer than 16", "invalid chunk size" (8).
        if (mentions(end.error_text, "chunk"))
            return Failure::BrokenChunks;
        return Failure::ClosedEarly;
    case CURLE_SEND_ERROR:
        return proxy_refused ? Failure::ProxyFailed : Failure::SendFailed;
    case CURLE_OUT_OF_MEMORY:
        // A header line longer than libcurl keeps ends as if memory had run out.
        return end.headers_in ? Failure::OutOfMemory : Failure::HeadersTooLarge;
    case CURLE_BAD_CONTENT_ENCODING:
        // Later libcurls refuse a transfer coding not asked for themselves, before the head ends.
        return mentions(end.error_text, "Transfer-Encoding") ? Failure::UnaskedCoding : Failure::Decompression;
    case CURLE_FILESIZE_EXCEEDED:
        return Failure::TooLarge;
    case CURLE_TOO_MANY_REDIRECTS:
        return Failure::TooManyRedirects;
    case CURLE_SSL_CACERT_BADFILE:
        return Failure::UnreadableCertificates;
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificate_failure(end);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
        return proxy_refused ? Failure::ProxyFailed : Failure::TlsFailed;
    default:
        return Failure::Other;
    }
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
    case Failure::ProxyLookupTimeout:
        return QStringLiteral("The system's proxy settings could not be read in time (within %1), so the request "
                              "was given up and nothing was sent. Check the system's proxy settings: a proxy script "
                              "whose server does not answer can cause this.")
            .arg(seconds_text(f.deadline));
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
    case Failure::Other:
        break;
    }
    return QStringLiteral("The request to the billing service failed%1.").arg(in_brackets(f.detail));
}

} // namespace billing

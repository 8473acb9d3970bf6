#include "billing/windows_trust.h"

#include "billing/curl_handles.h"
#include "billing/transfer_failure.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#define SECURITY_WIN32
#include <windows.h>

#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

namespace billing {

namespace {

FailureFacts facts_of(Failure failure, QString detail = {})
{
    return FailureFacts{.failure = failure, .detail = std::move(detail)};
}

// The host name of the address the connection was made for, as the certificate must name it.
std::wstring host_of(CURL* easy)
{
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url)
        return {};
    const UrlHandle parts(curl_url());
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url, 0) != CURLUE_OK)
        return {};
    std::wstring name = QString::fromStdString(url_part(parts.get(), CURLUPART_HOST)).toStdWString();
    // An IPv6 address comes in brackets, which a certificate does not have.
    if (name.size() > 2 && name.front() == L'[' && name.back() == L']')
        name = name.substr(1, name.size() - 2);
    return name;
}

// Windows' own words for a certificate error the program does not word itself.
QString words_of(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    if (words.endsWith(QLatin1Char('.')))
        words.chop(1);
    return words.isEmpty() ? QStringLiteral("error 0x%1").arg(qulonglong(error), 8, 16, QLatin1Char('0')) : words;
}

// The sentence the program gives for Windows' verdict `error` (the same as for Schannel's, when
// Schannel refuses first), or Windows' own words for one it does not word.
FailureFacts verdict_of(DWORD error)
{
    if (std::optional<FailureFacts> facts = windows_certificate_failure(std::uint32_t(error)))
        return std::move(*facts);
    return facts_of(Failure::CertificateUntrusted, words_of(error));
}

// Windows has one verdict for both ends of a certificate's validity period.
Failure validity_failure(PCCERT_CONTEXT certificate)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return CompareFileTime(&now, &certificate->pCertInfo->NotBefore) < 0 ? Failure::CertificateNotYetValid
                                                                         : Failure::CertificateExpired;
}

} // namespace

std::optional<FailureFacts> untrusted_server_certificate(CURL* easy)
{
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
        session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
        return FailureFacts{.failure = Failure::TlsFailed, .found = Finding::no_schannel_connection};
    auto* context = static_cast<CtxtHandle*>(session->internals);

    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK || !certificate)
        return FailureFacts{.failure = Failure::TlsFailed, .found = Finding::no_certificate_shown};
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> held(certificate,
                                                                                    &CertFreeCertificateContext);

    // The chain to a root of the system's store, for a server's use. Revocation stays Schannel's:
    // on Windows it asked already, and a second round trip to the issuers would gain nothing.
    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chain_para, 0, nullptr,
                                 &chain) ||
        !chain)
        return facts_of(Failure::CertificateUntrusted, words_of(GetLastError()));
    std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> held_chain(
        chain, &CertFreeCertificateChain);

    // The chain's own verdict first: Wine's SSL policy below lets a chain that ends short of any
    // root pass. Revocation that could not be asked about is Schannel's to judge, as above.
    const DWORD errors = chain->TrustStatus.dwErrorStatus &
        ~DWORD(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID)
        return facts_of(validity_failure(certificate));
    if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return verdict_of(DWORD(TRUST_E_CERT_SIGNATURE));
    if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return verdict_of(DWORD(CERT_E_WRONG_USAGE));
    if (errors)
        return verdict_of(DWORD(CERT_E_CHAINING));

    std::wstring host = host_of(easy);
    if (host.empty())
        return FailureFacts{.failure = Failure::TlsFailed, .found = Finding::no_host_name};
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
    ssl_para.cbSize = sizeof ssl_para;
    ssl_para.dwAuthType = AUTHTYPE_SERVER;
    ssl_para.pwszServerName = host.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl_para;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        return facts_of(Failure::CertificateUntrusted, words_of(GetLastError()));

    if (status.dwError == 0)
        return std::nullopt;
    if (LONG(status.dwError) == LONG(CERT_E_EXPIRED))
        return facts_of(validity_failure(certificate));
    return verdict_of(status.dwError);
}

} // namespace billing

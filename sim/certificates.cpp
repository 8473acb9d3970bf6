#include "certificates.h"

#include "identity_pem.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace billing_sim::detail {

void throw_tls_error(const std::string& what)
{
    std::string text = "billing_sim: " + what;
    if (const unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    ERR_clear_error();
    throw std::runtime_error(text);
}

namespace {

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

struct Credentials {
    KeyPtr key;
    X509Ptr cert;
};

struct CertRequest {
    std::string common_name;
    std::string alt_names; // subjectAltName; empty for an authority
    std::chrono::seconds not_before;
    std::chrono::seconds not_after;
};

constexpr std::chrono::seconds days(long n)
{
    return std::chrono::seconds(n * 24 * 60 * 60);
}

// Whether both halves of the certificate's ECDSA signature are 32 bytes long, none shorter.
bool full_length_signature(const X509* cert)
{
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    const unsigned char* der = signature->data;
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(d2i_ECDSA_SIG(nullptr, &der, signature->length),
                                                                 &ECDSA_SIG_free);
    if (!parsed)
        return true;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(parsed.get(), &r, &s);
    return BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
}

// An authority when `request.alt_names` is empty, else a server certificate. Without an issuer the
// certificate signs itself.
Credentials make_credentials(const CertRequest& request, const Credentials* issuer)
{
    const bool authority = request.alt_names.empty();
    Credentials made;
    // P-256 keys take microseconds to make, so every certificate can have its own.
    made.key.reset(EVP_EC_gen("P-256"));
    if (!made.key)
        throw_tls_error("cannot make a key");
    made.cert.reset(X509_new());
    X509* cert = made.cert.get();
    if (!cert || !X509_set_version(cert, X509_VERSION_3))
        throw_tls_error("cannot make a certificate");

    std::unique_ptr<BIGNUM, BnFree> serial(BN_new());
    if (!serial || !BN_rand(serial.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)))
        throw_tls_error("cannot make a serial number");

    if (!X509_gmtime_adj(X509_getm_notBefore(cert), long(request.not_before.count())) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert), long(request.not_after.count())))
        throw_tls_error("cannot set the validity");

    X509_NAME* subject = X509_get_subject_name(cert);
    const auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
    if (!X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, text("Local billing service"), -1, -1, 0) ||
        !X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, text(request.common_name.c_str()), -1, -1, 0) ||
        !X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : subject) ||
        !X509_set_pubkey(cert, made.key.get()))
        throw_tls_error("cannot name the certificate");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer->cert.get() : cert, cert, nullptr, nullptr, 0);
    const auto extend = [&](int nid, const std::string& value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        const bool added = extension && X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
        if (!added)
            throw_tls_error("cannot add extension " + value);
    };
    if (authority) {
        extend(NID_basic_constraints, "critical,CA:TRUE");
        extend(NID_key_usage, "critical,keyCertSign,cRLSign");
        extend(NID_subject_key_identifier, "hash");
    } else {
        extend(NID_basic_constraints, "critical,CA:FALSE");
        extend(NID_key_usage, "critical,digitalSignature");
        extend(NID_ext_key_usage, "serverAuth");
        extend(NID_subject_alt_name, request.alt_names);
        extend(NID_subject_key_identifier, "hash");
        if (issuer)
            extend(NID_authority_key_identifier, "keyid");
    }

    // Signed again, with a new random nonce, until both halves of the signature take their full 32
    // bytes: Wine's certificate checks refuse a signature whose halves are shorter (about one in
    // a hundred), so the tests run under Wine would fail now and then for no fault of the client's.
    for (int attempt = 0;; ++attempt) {
        if (!X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256()))
            throw_tls_error("cannot sign the certificate");
        if (full_length_signature(cert) || attempt == 100)
            break;
    }
    return made;
}

struct Authority {
    Credentials ca;
    Credentials unknown_ca;
    std::array<Credentials, 6> servers; // indexed by Certificate
    std::string ca_pem;

    const Credentials& server(Certificate certificate) const { return servers.at(std::size_t(certificate)); }
};

// The text `write` puts into a memory BIO; `write` returns OpenSSL's 1 for success.
template <typename Write>
std::string pem_written(Write write)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        throw_tls_error("cannot write PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

std::string pem_of(X509* cert)
{
    return pem_written([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

std::string key_pem_of(EVP_PKEY* key)
{
    return pem_written(
        [key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

Authority make_authority()
{
    // 127.0.0.1 is named as a DNS name too: libcurl 7.88's Schannel, when it checks a certificate
    // against a CA it was given (the tests' and the demo's), matches the address only against DNS
    // names, so on Windows the address alone would read as another host.
    const std::string local_names = "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost";
    const std::string other_host = "other-host.invalid";
    Authority a;
    a.ca = make_credentials({"Local billing service test CA", "", -days(30), days(3650)}, nullptr);
    a.unknown_ca = make_credentials({"Untrusted test CA", "", -days(30), days(3650)}, nullptr);
    const auto server = [&](Certificate kind, CertRequest request, const Credentials* issuer) {
        a.servers.at(std::size_t(kind)) = make_credentials(request, issuer);
    };
    server(Certificate::Valid, {"127.0.0.1", local_names, -days(1), days(365)}, &a.ca);
    server(Certificate::Expired, {"127.0.0.1", local_names, -days(7), -days(1)}, &a.ca);
    server(Certificate::NotYetValid, {"127.0.0.1", local_names, days(1), days(365)}, &a.ca);
    // Qt accepts a matching subject CN even when the alternative names do not match, so both name
    // the other host.
    server(Certificate::WrongHost, {other_host, "DNS:" + other_host, -days(1), days(365)}, &a.ca);
    server(Certificate::SelfSigned, {"127.0.0.1", local_names, -days(1), days(365)}, nullptr);
    server(Certificate::UnknownCa, {"127.0.0.1", local_names, -days(1), days(365)}, &a.unknown_ca);
    a.ca_pem = pem_of(a.ca.cert.get());
    return a;
}

const Authority& authority()
{
    static const Authority made = make_authority();
    return made;
}

} // namespace

ServerIdentity server_identity(Certificate certificate)
{
    const Credentials& made = authority().server(certificate);
    return {made.cert.get(), made.key.get()};
}

const std::string& ca_pem()
{
    return authority().ca_pem;
}

} // namespace billing_sim::detail

namespace billing_sim {

IdentityPem identity_pem(Certificate certificate)
{
    const detail::ServerIdentity identity = detail::server_identity(certificate);
    return {detail::pem_of(identity.certificate), detail::key_pem_of(identity.key)};
}

} // namespace billing_sim

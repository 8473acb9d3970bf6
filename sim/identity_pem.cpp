/*
 * Takes the service's identity for the requested certificate, writes the certificate and the key
 * as PEM into a memory BIO each, and copies the text out before the BIOs are freed.
 */
#include "identity_pem.h"

#include "certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <memory>

namespace billing_sim {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::string text_of(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, std::size_t(size));
}

} // namespace

IdentityPem identity_pem(Certificate certificate)
{
    const detail::ServerIdentity identity = detail::server_identity(certificate);
    std::unique_ptr<BIO, BioFree> cert(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, BioFree> key(BIO_new(BIO_s_mem()));
    // The null cipher and password leave the key as unencrypted PEM, so a server can load it
    // without a passphrase.
    if (!cert || !key || PEM_write_bio_X509(cert.get(), identity.certificate) != 1 ||
        PEM_write_bio_PrivateKey(key.get(), identity.key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        detail::throw_tls_error("could not write a certificate as PEM");
    return {text_of(cert.get()), text_of(key.get())};
}

} // namespace billing_sim

#pragma once

// The certificates the local billing service presents, made in memory the first time a process
// needs them: a test CA, a second CA that nothing trusts, and a server certificate of each kind.

#include "billing_sim.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace billing_sim::detail {

// A certificate and its key, alive until the process ends.
struct ServerIdentity {
    X509* certificate;
    EVP_PKEY* key;
};
ServerIdentity server_identity(Certificate certificate);

// PEM of the CA that issues every certificate but SelfSigned and UnknownCa.
const std::string& ca_pem();

// Throws std::runtime_error with `what` and the reason OpenSSL gives, if any.
[[noreturn]] void throw_tls_error(const std::string& what);

} // namespace billing_sim::detail

#pragma once

// The certificates of the local service with their keys as PEM, for a server of a test's own that
// presents them (a network proxy spoken to over TLS, or one that reads the connections it tunnels).

#include "billing_sim.h"

#include <string>

namespace billing_sim {

struct IdentityPem {
    std::string certificate;
    std::string key;
};
IdentityPem identity_pem(Certificate certificate);

} // namespace billing_sim

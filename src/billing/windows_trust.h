#pragma once

// Windows only. libcurl leaves the server's certificate to Schannel when the system's store is
// trusted, and Schannel on Windows checks it during the handshake; Wine's does not, and accepts
// any certificate. So once the connection is up, before the request (and the keys) goes out, the
// certificate is checked once more against the system's store and the host name, the way Schannel
// is meant to: the same verdict on Windows, and the one that was missing under Wine.

#include "text/failure_text.h"

#include <curl/curl.h>

#include <optional>

namespace billing {

// Why the certificate of the connection `easy` just made may not be trusted with the keys; none
// when it may.
std::optional<FailureFacts> untrusted_server_certificate(CURL* easy);

} // namespace billing

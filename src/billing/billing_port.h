#pragma once

// What the screens know of the billing client: its outcomes, its options and the calls they make.
// Nothing here needs Qt Network, so that the program can show its window without loading it; the
// client itself lives in the billing module (billing_module.cpp), loaded at the first request.

#include "billing/usage_list.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <variant>

// The service answered with a status of 400 or above: the keys were not accepted.
struct Rejected {
    int status = 0;
};

// The request did not bring back a usage list: `description` says why, in words a user can act on.
struct Failed {
    QString description;
};

// Exactly one outcome per fetch.
using FetchResult = std::variant<Failed, Rejected, UsageList>;

struct BillingClientOptions {
    // When not empty, PEM certificates of the only CAs trusted instead of the system's: for the
    // tests and the demo's own local service. There is deliberately no way to switch verification
    // off, and PEM that holds no certificate fails every fetch rather than trust the system's.
    QByteArray ca_certificates_pem;
    // The answer's status line and headers must be complete this long after the request starts.
    std::chrono::milliseconds header_timeout{30'000};
    // Once the answer's body has begun, a gap this long with nothing arriving fails it.
    std::chrono::milliseconds stall_timeout{30'000};
    // A request that takes longer than this in all fails, however steadily bytes arrive.
    std::chrono::milliseconds overall_timeout{120'000};
    // The largest answer taken, counted as it is read (after any decompression). A year of
    // 10,000 buckets is about 1.8 GB of usage records, and the text is not kept: this only ends
    // an answer that would never end.
    std::size_t max_answer_size = std::size_t(64) << 30;
    // The most memory the answer's records (16 bytes each), and the text held while they are
    // read, may take; 0 for a quarter of this computer's memory.
    std::size_t max_records_memory = 0;
    // Users behind a company proxy expect the system's settings; a service on this machine
    // needs none.
    bool use_system_proxy = true;
};

// A billing client as the login screen uses it.
class BillingPort {
public:
    using Callback = std::function<void(FetchResult)>;

    virtual ~BillingPort() = default;
    // Starts a fetch with the trimmed keys; `done` runs once, later, on the caller's thread.
    // Returns false, and never calls `done`, while another fetch is still running.
    virtual bool fetch_billing_data(const QString& access_key, const QString& secret_key, Callback done) = 0;
    virtual bool busy() const = 0;
};

// The billing module's entry points, found by name. The module is built from the same sources as
// the program; the version guards against a module left behind by another installation, whose
// classes might not match.
inline constexpr int egress_billing_abi = 1;
extern "C" {
using EgressBillingAbiFn = int (*)();
// A client owned by the caller; `base_url` empty makes every fetch fail with how to build with one.
using EgressBillingMakeClientFn = BillingPort* (*)(const QString* base_url, const BillingClientOptions* options);
// The TLS library in use and Qt's backend for it, as the About box shows them.
using EgressBillingTlsLibraryFn = void (*)(QString* out);
}

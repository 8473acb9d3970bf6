#pragma once

// What the screens know of the billing client: its outcomes, its options and the calls they make.
// Nothing here needs Qt Network, so that the program can show its window without loading it; the
// client itself lives in the billing module (billing_module.cpp), loaded at the first request.

#include "billing/usage_list.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <variant>

// The service answered with a status of 400 or above: the keys were not accepted.
struct Rejected {
    int status = 0;
};

// The request did not bring back a usage list: `description` says why, in words a user can act on.
struct Failed {
    QString description;
};

// The fetch was cancelled by its caller: nothing to show.
struct Cancelled {};

// Exactly one outcome per fetch.
using FetchResult = std::variant<Failed, Rejected, UsageList, Cancelled>;

// How far a fetch has got, for a display a person follows.
struct FetchProgress {
    enum class Stage {
        Connecting, // the connection and its TLS handshake
        Waiting,    // the request is sent; the answer has not begun
        Receiving,  // the answer's body is arriving
        Checking,   // every byte is in; what is left of the check runs
    };
    Stage stage = Stage::Connecting;
    // Bytes of the answer so far, as read (after any decompression).
    std::uint64_t received = 0;
    // The announced length of those bytes; 0 when it is not known (no length, or compressed).
    std::uint64_t total = 0;
    // The recent rate; 0 until a rate can be told.
    double bytes_per_second = 0;
};

struct BillingClientOptions {
    // When not empty, PEM certificates of the only CAs trusted instead of the system's: for the
    // tests and the demo's own local service. There is deliberately no way to switch verification
    // off, and PEM that holds no certificate fails every fetch rather than trust the system's.
    QByteArray ca_certificates_pem;
    // The answer's status line and headers must be complete this long after the request starts.
    std::chrono::milliseconds header_timeout{30'000};
    // What the status line and headers may cost in memory while they arrive: Qt keeps every byte
    // of them, and tells nothing, until the last has come, so the process's own memory is watched
    // meanwhile, and growth past this fails the request at once. 0 switches the watch off.
    std::size_t max_header_memory = std::size_t(32) << 20;
    // Once the answer's body has begun, a gap this long with nothing arriving fails it.
    std::chrono::milliseconds stall_timeout{30'000};
    // A floor on speed once the body has begun, as curl's --speed-limit and --speed-time: fewer
    // than `low_speed_limit` bytes a second on average over `low_speed_time` fails the request.
    // There is no limit on the total time: a download that keeps coming at a working speed runs
    // to its end (178 MB takes 3 minutes at 1 MB/s), and the user can cancel it.
    std::size_t low_speed_limit = 1024;
    std::chrono::milliseconds low_speed_time{60'000};
    // The largest answer taken, counted as it is read (after any decompression). A year of
    // 10,000 buckets is about 1.7 GB of usage records; the usage list itself can hold at most
    // 4 GiB.
    std::size_t max_answer_size = std::size_t(2) << 30;
    // Users behind a company proxy expect the system's settings; a service on this machine
    // needs none.
    bool use_system_proxy = true;
};

// A billing client as the login screen uses it.
class BillingPort {
public:
    using Callback = std::function<void(FetchResult)>;
    using Progress = std::function<void(const FetchProgress&)>;

    virtual ~BillingPort() = default;
    // Starts a fetch with the trimmed keys; `done` runs once, later, on the caller's thread, and
    // `progress` (when given) at most ten times a second before it, and never after. Returns
    // false, and calls neither, while another fetch is still running.
    virtual bool fetch_billing_data(const QString& access_key, const QString& secret_key, Callback done,
                                    Progress progress) = 0;
    bool fetch_billing_data(const QString& access_key, const QString& secret_key, Callback done)
    {
        return fetch_billing_data(access_key, secret_key, std::move(done), {});
    }
    virtual bool busy() const = 0;
    // Ends the fetch under way at once, its connection closed: its `done` gets Cancelled before
    // this returns, and a new fetch may start straight away. Does nothing when none is running.
    virtual void cancel() = 0;
};

// The billing module's entry points, found by name. The module is built from the same sources as
// the program; the version guards against a module left behind by another installation, whose
// classes might not match.
inline constexpr int egress_billing_abi = 2;
extern "C" {
using EgressBillingAbiFn = int (*)();
// A client owned by the caller; `base_url` empty makes every fetch fail with how to build with one.
using EgressBillingMakeClientFn = BillingPort* (*)(const QString* base_url, const BillingClientOptions* options);
// The TLS library in use and Qt's backend for it, as the About box shows them.
using EgressBillingTlsLibraryFn = void (*)(QString* out);
}

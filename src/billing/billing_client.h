#pragma once

#include "answer/answer_reader.h"
#include "answer/usage_list.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>

enum class Failure;

namespace billing {

class FetchJob;
struct ClientMailbox;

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
    // The final answer's status line and headers must be complete this long after the request
    // starts, the system's proxy settings read, the name looked up and however many redirects
    // came first. What they may take in memory is bounded by libcurl itself (see
    // billing::transport_header_limit).
    std::chrono::milliseconds header_timeout{30'000};
    // Once the answer's body has begun, a gap this long with no byte of it arriving fails it.
    std::chrono::milliseconds stall_timeout{30'000};
    // A floor on speed once the body has begun, as curl's --speed-limit and --speed-time: fewer
    // than `low_speed_limit` bytes a second on average over `low_speed_time` fails the request.
    // There is no limit on the total time: a download that keeps coming at a working speed runs
    // to its end (178 MB takes 3 minutes at 1 MB/s), and the user can cancel it.
    std::size_t low_speed_limit = 1024;
    std::chrono::milliseconds low_speed_time{60'000};
    // The largest answer taken, counted as it is read (after any decompression). A year of
    // 10,000 buckets is about 1.8 GB of usage records, and the text is not kept: this only ends
    // an answer that would never end.
    std::size_t max_answer_size = std::size_t(64) << 30;
    // The most memory the answer's records (16 bytes each), and the text held while they are
    // read, may take; 0 for a quarter of this computer's memory.
    std::size_t max_records_memory = 0;
    // Users behind a company proxy expect the proxy the environment names, as curl reads it, or
    // else the system's settings (see proxy_lookup.h); a service on this machine needs none.
    bool use_system_proxy = true;
};

// What a complete answer makes: the usage list, or why there is none. An answer that is JSON but
// no array is no usage list, so it is never kept in place of one.
FetchResult usage_list_from_answer(std::string body);
// The same for an answer read as it arrived. Ends early, with a failure, once `stop` is set.
FetchResult usage_list_from_answer(AnswerReader&& reader, const std::atomic<bool>* stop = nullptr);
// The same for an answer whose reading threw `error`, `size` bytes of it read: the one mapping of
// what a check throws to what the user reads.
FetchResult failure_of_answer(std::exception_ptr error, std::size_t size);

// The HTTPS library and its TLS library with their versions, for a person reporting a problem.
QString transport_description();

// Asks the billing service for an account's usage list: one HTTPS GET of
// <base>/utilization/bucket/ with the keys in the "Authorization" header. Asynchronous: the
// window keeps running while the request and the parse of the answer go on.
class BillingClient : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(FetchResult)>;
    using Progress = std::function<void(const FetchProgress&)>;

    // An empty `base_url` makes every fetch fail with a description of how to build with one.
    explicit BillingClient(QString base_url, BillingClientOptions options = {}, QObject* parent = nullptr);
    ~BillingClient() override;

    // Starts a fetch with the trimmed keys; `done` runs once, later, on this object's thread, and
    // `progress` (when given) about ten times a second before it, and never after. Returns false,
    // and calls neither, while another fetch is still running.
    bool fetch_billing_data(const QString& access_key, const QString& secret_key, Callback done,
                            Progress progress = {});
    bool busy() const { return static_cast<bool>(done_); }
    // Ends the fetch under way at once: its `done` gets Cancelled before this returns, and a new
    // fetch may start straight away. Its connection closes on the fetch's own threads, which are
    // never waited for. Does nothing when none is running.
    void cancel();

private:
    // What the fetch's threads told, taken on this object's thread.
    Q_INVOKABLE void take_events();
    void report(const FetchProgress& progress);
    // Fails the fetch on the next turn of the event loop; true, for fetch_billing_data to return.
    bool fail_later(Failure failure);
    void finish(FetchResult result);

    std::string request_url_; // empty when the build has none
    QString host_;
    bool url_ok_ = false;
    BillingClientOptions options_;
    bool ca_certificates_ok_ = false; // options_.ca_certificates_pem holds a certificate
    // The fetch under way; once stopped, let go of, and it ends and frees itself.
    std::shared_ptr<FetchJob> job_;
    std::uint64_t fetch_ = 0; // which fetch job_ is, so that word from an older one is ignored
    // Where the fetches' threads leave what they tell; closed when this object goes.
    std::shared_ptr<ClientMailbox> mailbox_;
    // Ten times a second while a request runs: the progress report.
    QTimer tick_;
    Progress report_progress_;
    Callback done_;
};

} // namespace billing

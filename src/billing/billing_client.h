#pragma once

#include "billing/answer_reader.h"
#include "billing/usage_list.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QNetworkReply;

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

// What a complete answer makes: the usage list, or why there is none. An answer that is JSON but
// no array is no usage list, so it is never kept in place of one.
FetchResult usage_list_from_answer(std::string body);
// The same for an answer read as it arrived. Ends early, with a failure, once `stop` is set.
FetchResult usage_list_from_answer(AnswerReader&& reader, const std::atomic<bool>* stop = nullptr);

// A Content-Length value as a count of bytes: one whole number, digits only, that fits in 64 bits.
std::optional<std::uint64_t> content_length_of(const QByteArray& value);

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
    // Ends the fetch under way at once, its connection closed: its `done` gets Cancelled before
    // this returns, and a new fetch may start straight away. Does nothing when none is running.
    void cancel();

private:
    // Why the client ended a request itself, if it did.
    enum class GiveUp {
        No,
        HeaderTimeout,
        HeadersTooLarge,
        Stall,
        LowSpeed,
        TooLarge,
        BadLength,
        Refused // the answer's reader refused what arrived: refused_ says why
    };

    // Bytes of the body read by a moment of the request (milliseconds since it started).
    struct Sample {
        qint64 at;
        std::uint64_t received;
    };

    void on_headers();
    void on_ready_read();
    void on_progress();
    void on_tick();
    bool headers_too_large();
    bool too_slow(qint64 now);
    double recent_rate(qint64 now) const;
    void report(FetchProgress::Stage stage);
    void read_available(QNetworkReply* reply);
    void on_finished();
    void parse_answer(const QString& unfollowed_redirect);
    void give_up(GiveUp why);
    void drop_request();
    void finish(FetchResult result);
    QString describe_failure(const QNetworkReply& reply) const;
    QString describe_give_up() const;

    QUrl request_url_;
    BillingClientOptions options_;
    QList<QSslCertificate> ca_certificates_; // from options_.ca_certificates_pem
    // A child of the client, so that a benchmark can find its replies and time them.
    QNetworkAccessManager manager_;
    // Until the headers are in, the header deadline; after that, restarted by every chunk.
    QTimer progress_timer_;
    // Ten times a second while a request runs: the progress report, the speed floor and the
    // memory the headers take.
    QTimer tick_;
    QElapsedTimer clock_; // since the request started
    Progress report_progress_;
    FetchProgress::Stage stage_ = FetchProgress::Stage::Connecting;
    std::uint64_t announced_ = 0;             // the body's announced length, when its bytes are the ones read
    std::deque<Sample> samples_;              // a sample a tick, as far back as the speed floor looks
    std::optional<std::size_t> memory_floor_; // the least the process held since the request began
    QPointer<QNetworkReply> reply_;
    QList<QSslError> ssl_errors_;
    std::unique_ptr<AnswerReader> answer_;
    std::size_t received_ = 0; // bytes of the answer read so far
    bool headers_in_ = false;
    GiveUp gave_up_ = GiveUp::No;
    Callback done_;
    QString refused_;
};

#pragma once

#include "billing/answer_reader.h"
#include "billing/billing_port.h"
#include "billing/usage_list.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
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
class BillingClient : public QObject, public BillingPort {
    Q_OBJECT

public:
    // An empty `base_url` makes every fetch fail with a description of how to build with one.
    explicit BillingClient(QString base_url, BillingClientOptions options = {}, QObject* parent = nullptr);
    ~BillingClient() override;

    using BillingPort::fetch_billing_data;
    // Starts a fetch with the trimmed keys; `done` runs once, later, on this object's thread, and
    // `progress` about ten times a second until then. Returns false, and calls neither, while
    // another fetch is still running.
    bool fetch_billing_data(const QString& access_key, const QString& secret_key, Callback done,
                            Progress progress) override;
    bool busy() const override { return static_cast<bool>(done_); }
    void cancel() override;

private:
    // Why the client ended a request itself, if it did.
    enum class GiveUp { No, HeaderTimeout, HeadersTooLarge, Stall, LowSpeed, TooLarge, BadLength, OutOfMemory };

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
    std::uint64_t announced_ = 0; // the body's announced length, when its bytes are the ones read
    std::deque<Sample> samples_;  // a sample a tick, as far back as the speed floor looks
    std::optional<std::size_t> memory_floor_; // the least the process held since the request began
    QPointer<QNetworkReply> reply_;
    QList<QSslError> ssl_errors_;
    std::unique_ptr<AnswerReader> answer_;
    std::size_t received_ = 0; // bytes of the answer read so far
    bool headers_in_ = false;
    GiveUp gave_up_ = GiveUp::No;
    Callback done_;
    QFutureWatcher<FetchResult>* parsing_ = nullptr;
    // Set to end a parse running on a worker thread: the window is closing, or time is up.
    std::shared_ptr<std::atomic<bool>> stop_parse_;
};

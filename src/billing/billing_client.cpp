#include "billing/billing_client.h"

#include "billing/allocator.h"
#include "billing/process_memory.h"
#include "size_text.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

namespace {

// What Qt's network thread may read ahead of this one. Unbounded, a fast link on a quiet machine
// filled it faster than the check read it, and the answer's room then grew to take all of it at
// once: a first query's peak memory swung from 0.09 to 0.83 times the answer.
constexpr qint64 read_ahead = qint64(4) << 20;

// Progress reports, the speed floor and the header memory are looked at this often.
constexpr std::chrono::milliseconds tick_interval{100};
// The rate a report gives is the average over about this long.
constexpr qint64 rate_window_ms = 4'000;

QUrl request_url_for(QString base)
{
    if (base.isEmpty())
        return {};
    while (base.endsWith('/'))
        base.chop(1);
    return QUrl(base + QStringLiteral("/utilization/bucket/"), QUrl::StrictMode);
}

QString seconds_text(std::chrono::milliseconds t)
{
    const double s = double(t.count()) / 1000.0;
    return QString::number(s, 'g', 3) + (s == 1.0 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

// In the units of every other size the user reads.
QString size_text(std::size_t bytes)
{
    return QString::fromStdString(format_size(bytes));
}

QString out_of_memory_text(std::size_t bytes)
{
    return QStringLiteral("Not enough memory for the billing service's answer (%1 had arrived), so the request was "
                          "given up. Close other programs to free memory, then try again.")
        .arg(size_text(bytes));
}

QString too_many_records_text(std::size_t bound)
{
    return QStringLiteral("The billing service's answer holds more usage records than this computer's memory can "
                          "keep: they would take more than %1, so the request was given up.")
        .arg(size_text(bound));
}

QString redirect_without_target_text(int status)
{
    return QStringLiteral("The billing service redirected the request (status %1) without naming an address to go "
                          "to, so no usage list came back. Try again later.")
        .arg(status);
}

// Control characters in a key would change the request's framing, not just the header's value.
bool has_control_characters(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

QString describe_ssl_errors(const QList<QSslError>& errors)
{
    for (const QSslError& e : errors) {
        switch (e.error()) {
        case QSslError::CertificateExpired:
            return QStringLiteral("The billing service's certificate has expired, so the connection is not safe. "
                                  "The keys were not sent.");
        case QSslError::CertificateNotYetValid:
            return QStringLiteral("The billing service's certificate is not valid yet. Check this computer's "
                                  "date and time. The keys were not sent.");
        case QSslError::HostNameMismatch:
            return QStringLiteral("The billing service's certificate belongs to another host, so the connection "
                                  "is not safe. The keys were not sent.");
        default:
            break;
        }
    }
    QString detail = errors.isEmpty() ? QString() : errors.first().errorString();
    return QStringLiteral("The billing service's certificate is not trusted%1, so the connection is not safe. "
                          "The keys were not sent.")
        .arg(detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QStringLiteral(")"));
}

// What an answer its reader refused ends as, from the exception the reader threw (called in the
// catch block): the one mapping for a fault found while the answer arrives and one found at its end.
Failed answer_failure(std::size_t size, std::size_t max_held)
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return Failed{out_of_memory_text(size)};
    } catch (const AnswerTooLarge&) {
        return Failed{too_many_records_text(max_held)};
    } catch (const std::exception& e) {
        return Failed{QString::fromUtf8(e.what())};
    }
}

template <typename Parse>
FetchResult usage_list_or_failure(std::size_t size, std::size_t max_held, Parse&& parse)
{
    try {
        UsageList list = parse();
        if (!list.is_array())
            return Failed{QStringLiteral("The billing service's answer is not a usage list (expected a JSON array). "
                                         "The service may be having trouble: try again later.")};
        return list;
    } catch (const std::exception&) {
        return answer_failure(size, max_held);
    }
}

// The bound on an answer's records: what the options say, or a quarter of this computer's memory.
std::size_t records_memory_bound(const BillingClientOptions& options)
{
    if (options.max_records_memory)
        return options.max_records_memory;
    const std::size_t memory = billing::physical_memory();
    return memory ? memory / 4 : std::size_t(4) << 30;
}

} // namespace

std::optional<std::uint64_t> content_length_of(const QByteArray& value)
{
    const QByteArray digits = value.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}

FetchResult usage_list_from_answer(std::string body)
{
    const std::size_t size = body.size();
    return usage_list_or_failure(size, 0, [&] { return UsageList::parse(std::move(body)); });
}

FetchResult usage_list_from_answer(AnswerReader&& reader, const std::atomic<bool>* stop)
{
    return usage_list_or_failure(reader.size(), reader.max_held(), [&] { return reader.finish(stop); });
}

BillingClient::BillingClient(QString base_url, BillingClientOptions options, QObject* parent)
    : QObject(parent), request_url_(request_url_for(std::move(base_url))), options_(std::move(options)),
      ca_certificates_(QSslCertificate::fromData(options_.ca_certificates_pem, QSsl::Pem)), manager_(this)
{
    if (options_.use_system_proxy)
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    else
        manager_.setProxy(QNetworkProxy::NoProxy);
    // Coarse timers may fire early, and then "sent nothing for" would not be true.
    progress_timer_.setTimerType(Qt::PreciseTimer);
    progress_timer_.setSingleShot(true);
    connect(&progress_timer_, &QTimer::timeout, this,
            [this] { give_up(headers_in_ ? GiveUp::Stall : GiveUp::HeaderTimeout); });
    tick_.setInterval(tick_interval);
    connect(&tick_, &QTimer::timeout, this, &BillingClient::on_tick);
}

BillingClient::~BillingClient()
{
    // The window may close mid-request: drop the answer, run no callback, and end a parse that is
    // running so that the process can end.
    done_ = nullptr;
    report_progress_ = nullptr;
    drop_request();
}

void BillingClient::cancel()
{
    if (!busy())
        return;
    drop_request();
    finish(Cancelled{});
}

// Ends whatever of the request is still going, without a word to the caller: the connection is
// closed at once.
void BillingClient::drop_request()
{
    progress_timer_.stop();
    tick_.stop();
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_.clear();
        reply->disconnect(this);
        reply->abort();
        // Not deleted here: a cancel may come from a report made inside one of its signals.
        reply->deleteLater();
    }
}

bool BillingClient::fetch_billing_data(const QString& access_key, const QString& secret_key, Callback done,
                                       Progress progress)
{
    if (busy())
        return false;
    done_ = std::move(done);
    report_progress_ = std::move(progress);
    answer_ = std::make_unique<AnswerReader>(records_memory_bound(options_));
    received_ = 0;
    ssl_errors_.clear();
    headers_in_ = false;
    gave_up_ = GiveUp::No;
    stage_ = FetchProgress::Stage::Connecting;
    announced_ = 0;
    samples_.clear();

    const auto fail_later = [this](QString description) {
        QTimer::singleShot(0, this, [this, description] { finish(Failed{description}); });
        return true;
    };
    if (request_url_.isEmpty())
        return fail_later(
            QStringLiteral("This build of Egress Meter has no billing service address. It must be built with "
                           "-DEGRESS_BILLING_URL=https://<billing service host> (see the README)."));
    if (!request_url_.isValid() || request_url_.scheme() != QLatin1String("https"))
        return fail_later(QStringLiteral("This build of Egress Meter has an invalid billing service address."));
    if (!options_.ca_certificates_pem.isEmpty() && ca_certificates_.isEmpty())
        return fail_later(QStringLiteral("The certificates this program was given to trust could not be read, so "
                                         "no connection is made."));
    const QString access = access_key.trimmed();
    const QString secret = secret_key.trimmed();
    if (has_control_characters(access) || has_control_characters(secret))
        return fail_later(QStringLiteral("The keys contain control characters (such as line breaks), which "
                                         "cannot be sent. Check that each key was pasted whole."));

    QNetworkRequest request(request_url_);
    request.setRawHeader("Authorization", (access + u':' + secret).toUtf8());
    // Redirects are followed only within the same origin: any other host would receive the keys.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // One small GET gains nothing from HTTP/2, and this Qt's HTTP/2 code has known flaws.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt's own transfer timeout would also run while the headers come in, and could not say which
    // of the two stalled: progress_timer_ stands in for it.
    request.setTransferTimeout(0);
    if (!ca_certificates_.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(ca_certificates_);
        request.setSslConfiguration(ssl);
    }

    reply_ = manager_.get(request);
    reply_->setReadBufferSize(read_ahead);
    connect(reply_, &QNetworkReply::requestSent, this, [this] {
        if (!headers_in_)
            report(FetchProgress::Stage::Waiting);
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, &BillingClient::on_headers);
    connect(reply_, &QNetworkReply::readyRead, this, &BillingClient::on_ready_read);
    connect(reply_, &QNetworkReply::downloadProgress, this, &BillingClient::on_progress);
    connect(reply_, &QNetworkReply::finished, this, &BillingClient::on_finished);
    connect(reply_, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) { ssl_errors_ = errors; });
    progress_timer_.start(options_.header_timeout);
    clock_.start();
    memory_floor_ = billing::private_memory();
    tick_.start();
    return true;
}

void BillingClient::on_headers()
{
    if (!reply_ || headers_in_)
        return;
    headers_in_ = true;
    progress_timer_.start(options_.stall_timeout);
    samples_.push_back({clock_.elapsed(), received_});
    // Qt drops the length of an answer it unpacks (it counts the packed bytes); one it leaves is
    // the length of the bytes read.
    if (reply_->hasRawHeader("Content-Length")) {
        // Qt takes "-1" for a length of -1 and a word for no length at all: either way the answer
        // is not what it claims to be.
        const std::optional<std::uint64_t> announced = content_length_of(reply_->rawHeader("Content-Length"));
        if (!announced)
            return give_up(GiveUp::BadLength);
        if (*announced > options_.max_answer_size)
            return give_up(GiveUp::TooLarge);
        announced_ = *announced;
    }
    report(FetchProgress::Stage::Receiving);
}

void BillingClient::on_tick()
{
    if (!reply_)
        return;
    const qint64 now = clock_.elapsed();
    if (!headers_in_) {
        if (headers_too_large())
            return give_up(GiveUp::HeadersTooLarge);
    } else {
        samples_.push_back({now, received_});
        if (too_slow(now))
            return give_up(GiveUp::LowSpeed);
    }
    if (reply_)
        report(stage_);
}

// While the status line and headers arrive, Qt keeps all of them and says nothing: what grows in
// the process meanwhile is taken for them.
bool BillingClient::headers_too_large()
{
    const std::optional<std::size_t> now = billing::private_memory();
    if (!now || !memory_floor_ || options_.max_header_memory == 0)
        return false;
    memory_floor_ = std::min(*memory_floor_, *now);
    if (*now - *memory_floor_ <= options_.max_header_memory)
        return false;
    // The headers may have ended a moment ago, and body bytes be waiting behind them for this
    // thread: let the reply take what its network thread has posted to it before judging.
    QCoreApplication::sendPostedEvents(reply_, QEvent::MetaCall);
    return reply_ && !headers_in_;
}

// Fewer than low_speed_limit bytes a second over the last low_speed_time: the samples are kept
// from the newest one that is at least that old.
bool BillingClient::too_slow(qint64 now)
{
    const qint64 span = qint64(options_.low_speed_time.count());
    const qint64 keep = std::max(span, rate_window_ms);
    while (samples_.size() > 2 && now - samples_[1].at >= keep)
        samples_.pop_front();
    if (options_.low_speed_limit == 0 || span <= 0)
        return false;
    auto oldest = samples_.begin();
    while (std::next(oldest) != samples_.end() && now - std::next(oldest)->at >= span)
        ++oldest;
    const qint64 elapsed = now - oldest->at;
    if (elapsed < span)
        return false;
    return double(received_ - oldest->received) < double(options_.low_speed_limit) * double(elapsed) / 1000.0;
}

double BillingClient::recent_rate(qint64 now) const
{
    const Sample* from = nullptr;
    for (auto it = samples_.rbegin(); it != samples_.rend() && now - it->at <= rate_window_ms; ++it)
        from = &*it;
    // Less than half a second of bytes tells little of the rate.
    if (!from || now - from->at < 500)
        return 0;
    return double(received_ - from->received) * 1000.0 / double(now - from->at);
}

void BillingClient::report(FetchProgress::Stage stage)
{
    stage_ = stage;
    if (!report_progress_)
        return;
    FetchProgress progress;
    progress.stage = stage;
    progress.received = received_;
    progress.total = announced_;
    progress.bytes_per_second = stage == FetchProgress::Stage::Receiving ? recent_rate(clock_.elapsed()) : 0;
    // The caller may cancel from here, which ends this request and its callbacks.
    const Progress call = report_progress_;
    call(progress);
}

void BillingClient::on_progress()
{
    if (headers_in_ && progress_timer_.isActive())
        progress_timer_.start(options_.stall_timeout);
}

void BillingClient::on_ready_read()
{
    if (!reply_)
        return;
    on_headers();
    // The headers may have ended the request, or the caller cancelled it from their report.
    if (!reply_)
        return;
    on_progress();
    read_available(reply_);
}

void BillingClient::read_available(QNetworkReply* reply)
{
    if (gave_up_ != GiveUp::No)
        return;
    const qint64 available = reply->bytesAvailable();
    if (available <= 0)
        return;
    if (!answer_ || received_ + std::size_t(available) > options_.max_answer_size)
        return give_up(GiveUp::TooLarge);
    // Read straight into the answer's memory, where it is parsed before more is read.
    try {
        const qint64 got = reply->read(answer_->room(std::size_t(available)), available);
        if (got > 0) {
            received_ += std::size_t(got);
            answer_->received(std::size_t(got));
        }
    } catch (const std::exception&) {
        refused_ = answer_failure(received_, answer_->max_held()).description;
        give_up(GiveUp::Refused);
    }
}

void BillingClient::on_finished()
{
    progress_timer_.stop();
    tick_.stop();
    QNetworkReply* reply = reply_;
    reply_.clear();
    if (!reply)
        return;
    reply->deleteLater();
    read_available(reply);

    // A status of 400 or above means the keys were refused, however the rest of the answer went.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400)
        return finish(Rejected{status});
    if (gave_up_ != GiveUp::No)
        return finish(Failed{describe_give_up()});
    // A body cut short still reads as status 200, so the transfer's own error comes first.
    if (reply->error() != QNetworkReply::NoError)
        return finish(Failed{describe_failure(*reply)});

    // A redirect that comes back as the answer was not followed; if its body is no usage list,
    // that is what the user needs to hear, not what the parser found in it.
    QString unfollowed_redirect;
    if (status >= 300 && status < 400)
        unfollowed_redirect = reply->hasRawHeader("Location")
            ? QStringLiteral("The billing service answered with a redirect (status %1) that Egress Meter does not "
                             "follow, so no usage list came back. Try again later.")
                  .arg(status)
            : redirect_without_target_text(status);

    parse_answer(unfollowed_redirect);
}

void BillingClient::parse_answer(const QString& unfollowed_redirect)
{
    const auto done = [this, unfollowed_redirect](FetchResult result) {
        if (gave_up_ != GiveUp::No)
            result = Failed{describe_give_up()};
        else if (!unfollowed_redirect.isEmpty() && std::holds_alternative<Failed>(result))
            result = Failed{unfollowed_redirect};
        finish(std::move(result));
    };
    // The answer was parsed as it arrived: all that is left is to end the parse.
    std::unique_ptr<AnswerReader> answer = std::move(answer_);
    done(usage_list_from_answer(std::move(*answer)));
}

void BillingClient::give_up(GiveUp why)
{
    if (gave_up_ == GiveUp::No)
        gave_up_ = why;
    progress_timer_.stop();
    tick_.stop();
    // Ends the reply at once: on_finished runs before this returns.
    if (reply_)
        reply_->abort();
}

void BillingClient::finish(FetchResult result)
{
    Callback done = std::exchange(done_, nullptr);
    report_progress_ = nullptr;
    progress_timer_.stop();
    tick_.stop();
    answer_.reset();
    // Once the reply and the caller's old list are gone too, what the transfer left in the
    // allocator goes back to the system.
    QTimer::singleShot(0, this, [] { billing::release_free_memory(); });
    if (done)
        done(std::move(result));
}

QString BillingClient::describe_give_up() const
{
    switch (gave_up_) {
    case GiveUp::HeaderTimeout:
        return QStringLiteral("The billing service's answer did not begin within %1 (its status and headers were "
                              "not complete), so the request was given up. Check the network connection and try "
                              "again later.")
            .arg(seconds_text(options_.header_timeout));
    case GiveUp::HeadersTooLarge:
        return QStringLiteral("The billing service's answer began with headers that did not end (more than %1 of "
                              "them), so the request was given up. The service may be having trouble: try again "
                              "later.")
            .arg(size_text(options_.max_header_memory));
    case GiveUp::Stall:
        return QStringLiteral("The billing service sent nothing for %1 in the middle of its answer, so the request "
                              "was given up. Try again later.")
            .arg(seconds_text(options_.stall_timeout));
    case GiveUp::LowSpeed:
        return QStringLiteral("The billing service's answer came slower than %1 a second for %2, so the request "
                              "was given up. Check the network connection and try again later.")
            .arg(size_text(options_.low_speed_limit), seconds_text(options_.low_speed_time));
    case GiveUp::BadLength:
        return QStringLiteral("The billing service's answer gave a length that is not a whole number of bytes, so "
                              "it was not read. The service may be having trouble: try again later.");
    case GiveUp::TooLarge:
        return QStringLiteral("The billing service's answer is larger than %1, more than any usage list holds, so "
                              "the request was given up. Try again later.")
            .arg(size_text(options_.max_answer_size));
    case GiveUp::Refused:
        return refused_;
    case GiveUp::No:
        break;
    }
    return {};
}

QString BillingClient::describe_failure(const QNetworkReply& reply) const
{
    const QString host = request_url_.host();
    switch (reply.error()) {
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("The billing service's host (%1) could not be found. Check the network connection.")
            .arg(host);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("The billing service (%1) refused the connection. Try again later.").arg(host);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The billing service closed the connection before its answer was complete. "
                              "Try again.");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("The connection to the billing service timed out. Check the network connection and "
                              "try again.");
    case QNetworkReply::SslHandshakeFailedError:
        return ssl_errors_.isEmpty()
            ? QStringLiteral("A secure connection to the billing service could not be set up (%1). The keys "
                             "were not sent.")
                  .arg(reply.errorString())
            : describe_ssl_errors(ssl_errors_);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("The network is not available. Check the connection and try again.");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("The billing service sent the request on to another address. It was not "
                              "followed, so the keys were not sent there.");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("The billing service redirected the request too many times. Try again later.");
    case QNetworkReply::ProtocolUnknownError: {
        // Qt's words for a redirect whose Location is missing or unusable.
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            return redirect_without_target_text(status);
        break;
    }
    case QNetworkReply::UnknownContentError:
        // Qt gives "Decompression failed: " and nothing more, for a damaged stream and for one that
        // expands past its safety ratio alike.
        if (reply.errorString().startsWith(QLatin1String("Decompression failed")))
            return QStringLiteral("The billing service's compressed answer could not be unpacked: it was damaged, "
                                  "or it expands more than 40-fold, which is refused as unsafe. Try again later.");
        break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("The network proxy could not be used (%1). Check the system's proxy settings.")
            .arg(reply.errorString());
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("The network proxy asks for a login, which Egress Meter cannot give. Check the "
                              "system's proxy settings.");
    default:
        break;
    }
    return QStringLiteral("The request to the billing service failed: %1").arg(reply.errorString());
}

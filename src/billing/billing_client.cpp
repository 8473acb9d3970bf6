#include "billing/billing_client.h"

#include "billing/allocator.h"
#include "billing/fetch_job.h"
#include "billing/proxy_lookup.h"
#include "billing/transfer_setup.h"
#include "text/failure_text.h"

#include <QMetaObject>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace billing {

// What the fetches' threads tell the client, left for its own thread to take. A plain mutex and
// not Qt's queue carries it, so that what crosses threads is visible to the tools that check it;
// Qt only wakes the client, once for any number of waiting events.
struct ClientMailbox {
    std::mutex mutex;
    BillingClient* client = nullptr; // null once the client is gone: nothing more is left
    std::deque<std::pair<std::uint64_t, FetchEvent>> events;
    bool woken = false;

    void leave(std::uint64_t fetch, FetchEvent event)
    {
        std::lock_guard lock(mutex);
        if (!client)
            return; // the event goes here, on the fetch's thread, with whatever it holds
        events.emplace_back(fetch, std::move(event));
        if (!std::exchange(woken, true))
            QMetaObject::invokeMethod(client, "take_events", Qt::QueuedConnection);
    }
};

namespace {

// Progress reports are made this often, besides one at each change of stage.
constexpr std::chrono::milliseconds tick_interval{100};

std::string request_url_for(QString base)
{
    if (base.isEmpty())
        return {};
    while (base.endsWith('/'))
        base.chop(1);
    return QString(base + QStringLiteral("/utilization/bucket/")).toStdString();
}

// Control characters in a key would change the request's framing, not just the header's value.
bool has_control_characters(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// At least one PEM certificate block whose body is base64: what the TLS library is handed is at
// least meant as certificates, and a file of something else is caught before any connection.
bool holds_a_certificate(const QByteArray& pem)
{
    static const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    static const QByteArray end = "-----END CERTIFICATE-----";
    for (qsizetype at = pem.indexOf(begin); at >= 0; at = pem.indexOf(begin, at + 1)) {
        const qsizetype body = at + begin.size();
        const qsizetype stop = pem.indexOf(end, body);
        if (stop < 0)
            return false;
        QByteArray text = pem.mid(body, stop - body);
        text.replace('\r', "").replace('\n', "").replace(' ', "");
        if (!text.isEmpty() &&
            QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors).decodingStatus ==
                QByteArray::Base64DecodingStatus::Ok)
            return true;
    }
    return false;
}

// The bound on an answer's records: what the options say, or a quarter of this computer's memory.
std::size_t records_memory_bound(const BillingClientOptions& options)
{
    if (options.max_records_memory)
        return options.max_records_memory;
    const std::size_t memory = physical_memory();
    return memory ? memory / 4 : std::size_t(4) << 30;
}

} // namespace

FetchResult failure_of_answer(std::exception_ptr error, std::size_t size)
{
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::bad_alloc&) {
        return Failed{failure_text({.failure = Failure::OutOfMemory, .size = size})};
    } catch (const FailureError& e) {
        return Failed{e.text()};
    } catch (const std::exception& e) {
        return Failed{failure_text({.failure = Failure::Other, .detail = QString::fromUtf8(e.what())})};
    } catch (...) {
        return Failed{failure_text({.failure = Failure::Other})};
    }
}

namespace {

template <typename Parse>
FetchResult usage_list_or_failure(std::size_t size, Parse&& parse)
{
    try {
        UsageList list = parse();
        if (!list.is_array())
            return Failed{failure_text({.failure = Failure::NotAList})};
        return list;
    } catch (...) {
        return failure_of_answer(std::current_exception(), size);
    }
}

} // namespace

FetchResult usage_list_from_answer(std::string body)
{
    const std::size_t size = body.size();
    return usage_list_or_failure(size, [&] { return UsageList::parse(std::move(body)); });
}

FetchResult usage_list_from_answer(AnswerReader&& reader, const std::atomic<bool>* stop)
{
    return usage_list_or_failure(reader.size(), [&] { return reader.finish(stop); });
}

QString transport_description()
{
    init_libcurl();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info)
        return QStringLiteral("libcurl (version unknown)");
    return QStringLiteral("libcurl %1 with %2")
        .arg(QString::fromLatin1(info->version),
             info->ssl_version ? QString::fromLatin1(info->ssl_version) : QStringLiteral("no TLS library"));
}

BillingClient::BillingClient(QString base_url, BillingClientOptions options, QObject* parent)
    : QObject(parent), request_url_(request_url_for(std::move(base_url))), options_(std::move(options)),
      ca_certificates_ok_(holds_a_certificate(options_.ca_certificates_pem)),
      mailbox_(std::make_shared<ClientMailbox>())
{
    mailbox_->client = this;
    init_libcurl();
    const QUrl url(QString::fromStdString(request_url_), QUrl::StrictMode);
    url_ok_ = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
        url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
    host_ = url.host();
    tick_.setInterval(tick_interval);
    connect(&tick_, &QTimer::timeout, this, [this] {
        if (job_)
            report(job_->progress());
    });
}

BillingClient::~BillingClient()
{
    // The window may close mid-request: no callback runs, and the fetch is stopped and let go of.
    // Its threads end on their own, the moment they can, without this thread waiting for them.
    std::deque<std::pair<std::uint64_t, FetchEvent>> untaken;
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->client = nullptr;
        untaken.swap(mailbox_->events);
    }
    if (job_)
        job_->stop();
}

void BillingClient::cancel()
{
    if (!busy())
        return;
    finish(Cancelled{});
}

bool BillingClient::fail_later(Failure failure)
{
    QTimer::singleShot(0, this, [this, failure, fetch = fetch_] {
        if (busy() && fetch == fetch_)
            finish(Failed{failure_text({.failure = failure, .host = host_})});
    });
    return true;
}

bool BillingClient::fetch_billing_data(const QString& access_key, const QString& secret_key, Callback done,
                                       Progress progress)
{
    if (busy())
        return false;
    done_ = std::move(done);
    report_progress_ = std::move(progress);
    const std::uint64_t fetch = ++fetch_;

    const QString access = access_key.trimmed();
    const QString secret = secret_key.trimmed();
    if (request_url_.empty())
        return fail_later(Failure::NoAddress);
    if (!url_ok_)
        return fail_later(Failure::BadAddress);
    if (!options_.ca_certificates_pem.isEmpty() && !ca_certificates_ok_)
        return fail_later(Failure::UnreadableCertificates);
    if (has_control_characters(access) || has_control_characters(secret))
        return fail_later(Failure::ControlCharacters);

    FetchSettings settings;
    settings.url = request_url_;
    settings.host = host_;
    settings.authorization = QString(QStringLiteral("Authorization: ") + access + u':' + secret).toStdString();
    settings.ca_pem = options_.ca_certificates_pem.toStdString();
    settings.header_timeout = options_.header_timeout;
    settings.stall_timeout = options_.stall_timeout;
    settings.low_speed_limit = options_.low_speed_limit;
    settings.low_speed_time = options_.low_speed_time;
    settings.max_answer_size = options_.max_answer_size;
    settings.max_records_memory = records_memory_bound(options_);
    if (options_.use_system_proxy)
        settings.proxy = proxy_lookup(host_.toStdString(), std::chrono::steady_clock::now() + options_.header_timeout);

    // Word from the job's threads comes back to this thread; a stopped job's is ignored.
    auto changed = [mailbox = mailbox_, fetch](FetchEvent event) { mailbox->leave(fetch, std::move(event)); };
    try {
        job_ = FetchJob::start(std::move(settings), std::move(changed));
    } catch (const std::bad_alloc&) {
        return fail_later(Failure::OutOfMemory);
    } catch (const std::system_error&) {
        // No thread could be had: the memory for its stack is what runs out.
        return fail_later(Failure::OutOfMemory);
    }
    tick_.start();
    return true;
}

void BillingClient::take_events()
{
    Q_ASSERT(QThread::currentThread() == thread());
    std::deque<std::pair<std::uint64_t, FetchEvent>> events;
    {
        std::lock_guard lock(mailbox_->mutex);
        events.swap(mailbox_->events);
        mailbox_->woken = false;
    }
    for (auto& [fetch, event] : events) {
        // A report may cancel, or a caller start another fetch: each event is looked at afresh.
        if (fetch != fetch_ || !busy())
            continue;
        if (const FetchProgress* progress = std::get_if<FetchProgress>(&event))
            report(*progress);
        else
            finish(std::move(std::get<FetchResult>(event)));
    }
}

void BillingClient::report(const FetchProgress& progress)
{
    if (!report_progress_)
        return;
    // The caller may cancel from here, which ends this request and its callbacks.
    const Progress call = report_progress_;
    call(progress);
}

void BillingClient::finish(FetchResult result)
{
    Callback done = std::exchange(done_, nullptr);
    report_progress_ = nullptr;
    tick_.stop();
    if (job_) {
        job_->stop();
        job_.reset();
    }
    // Once the caller has let go of its old list, what the transfer left in the allocator goes back
    // to the system, and the old list's memory with it if it is freed by then: a list of many
    // records is freed on a thread of its own (~UsageRecords), and what that thread frees later may
    // stay with the allocator until the next fetch ends.
    QTimer::singleShot(0, this, [] { release_free_memory(); });
    if (done)
        done(std::move(result));
}

} // namespace billing

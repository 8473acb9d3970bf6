#include "billing/billing_client.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

// simdjson reads at most 4 GiB, and a service that sends more is not sending a usage list.
constexpr std::size_t max_body_size = std::numeric_limits<std::uint32_t>::max() - UsageList::padding;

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

} // namespace

BillingClient::BillingClient(QString base_url, BillingClientOptions options, QObject* parent)
    : QObject(parent), request_url_(request_url_for(std::move(base_url))), options_(std::move(options))
{
    if (options_.use_system_proxy)
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    else
        manager_.setProxy(QNetworkProxy::NoProxy);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        timed_out_ = true;
        if (reply_)
            reply_->abort();
    });
}

BillingClient::~BillingClient()
{
    // The window may close mid-request: drop the answer, run no callback.
    done_ = nullptr;
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        delete reply_;
    }
}

bool BillingClient::fetch_billing_data(const QString& access_key, const QString& secret_key, Callback done)
{
    if (busy())
        return false;
    done_ = std::move(done);
    body_.clear();
    ssl_errors_.clear();
    too_large_ = false;
    timed_out_ = false;

    const auto fail_later = [this](QString description) {
        QTimer::singleShot(0, this, [this, description] { finish(Failed{description}); });
        return true;
    };
    if (request_url_.isEmpty())
        return fail_later(QStringLiteral(
            "This build of Egress Meter has no billing service address. It must be built with "
            "-DEGRESS_BILLING_URL=https://<billing service host> (see the README)."));
    if (!request_url_.isValid() || request_url_.scheme() != QLatin1String("https"))
        return fail_later(QStringLiteral("This build of Egress Meter has an invalid billing service address."));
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
    request.setTransferTimeout(int(options_.stall_timeout.count()));
    if (!options_.ca_certificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(options_.ca_certificates);
        request.setSslConfiguration(ssl);
    }

    reply_ = manager_.get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &BillingClient::on_ready_read);
    connect(reply_, &QNetworkReply::finished, this, &BillingClient::on_finished);
    connect(reply_, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) { ssl_errors_ = errors; });
    deadline_.start(options_.overall_timeout);
    return true;
}

void BillingClient::on_ready_read()
{
    if (reply_)
        read_available(reply_);
}

void BillingClient::read_available(QNetworkReply* reply)
{
    if (too_large_)
        return;
    if (body_.empty()) {
        // Reserving the announced length (and the parser's padding) avoids copying a large body
        // as it grows.
        bool ok = false;
        const qulonglong announced = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&ok);
        if (ok && announced <= max_body_size)
            body_.reserve(std::size_t(announced) + UsageList::padding);
    }
    const qint64 available = reply->bytesAvailable();
    if (available <= 0)
        return;
    if (body_.size() + std::size_t(available) > max_body_size) {
        too_large_ = true;
        reply->abort();
        return;
    }
    const std::size_t old_size = body_.size();
    body_.resize(old_size + std::size_t(available));
    const qint64 got = reply->read(body_.data() + old_size, available);
    body_.resize(old_size + std::size_t(got > 0 ? got : 0));
}

void BillingClient::on_finished()
{
    deadline_.stop();
    QNetworkReply* reply = reply_;
    reply_.clear();
    if (!reply)
        return;
    reply->deleteLater();
    read_available(reply);

    // A status of 400 or above means the keys were refused, however the rest of the answer went.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400)
        return finish(Rejected{status.toInt()});
    if (timed_out_)
        return finish(Failed{QStringLiteral("The billing service took longer than %1 to answer, so the request "
                                            "was given up. Try again later.")
                                 .arg(seconds_text(options_.overall_timeout))});
    if (too_large_)
        return finish(Failed{QStringLiteral("The billing service's answer is larger than 4 GiB, too large to be "
                                            "a usage list. The request was given up.")});
    // A body cut short still reads as status 200, so the transfer's own error comes first.
    if (reply->error() != QNetworkReply::NoError)
        return finish(Failed{describe_failure(*reply)});

    // Parsing a large account takes a noticeable moment: keep it off the window's thread.
    parsing_ = new QFutureWatcher<FetchResult>(this);
    connect(parsing_, &QFutureWatcherBase::finished, this, [this] {
        QFutureWatcher<FetchResult>* watcher = std::exchange(parsing_, nullptr);
        watcher->deleteLater();
        finish(watcher->future().takeResult());
    });
    parsing_->setFuture(QtConcurrent::run([body = std::exchange(body_, {})]() mutable -> FetchResult {
        try {
            return UsageList::parse(std::move(body));
        } catch (const std::exception& e) {
            return Failed{QString::fromUtf8(e.what())};
        }
    }));
}

void BillingClient::finish(FetchResult result)
{
    Callback done = std::exchange(done_, nullptr);
    body_ = std::string();
    if (done)
        done(std::move(result));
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
    case QNetworkReply::OperationCanceledError: // the transfer timeout; the overall one is caught before
    case QNetworkReply::TimeoutError:
        return QStringLiteral("The billing service sent nothing for %1, so the request was given up. "
                              "Try again later.")
            .arg(seconds_text(options_.stall_timeout));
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
        return QStringLiteral("The billing service redirected the request too many times.");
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
        return QStringLiteral("The request to the billing service failed: %1").arg(reply.errorString());
    }
}

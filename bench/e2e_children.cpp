#include "e2e_children.h"

#include "billing/billing_client.h"
#include "compute/compute.h"
#include "e2e_processes.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using billing::BillingClient;
using billing::BillingClientOptions;
using billing::Failed;
using billing::FetchProgress;
using billing::FetchResult;
using billing::Rejected;
using billing::UsageList;

using namespace std::chrono;

namespace e2e {

namespace {

BillingClientOptions options_trusting(const char* ca_file)
{
    QFile file(QString::fromLocal8Bit(ca_file));
    BillingClientOptions options;
    if (file.open(QIODevice::ReadOnly))
        options.ca_certificates_pem = file.readAll();
    options.use_system_proxy = false;
    return options;
}

// The login screen's query: the total, its day count and the daily series, at one instant.
std::string query(const Compute& compute, const UsageList& list, std::int64_t days)
{
    const EgressWindow window = compute.get_egress_window(list, days, system_clock::now());
    return window.size + "/" + std::to_string(window.day_count) + "/" + std::to_string(window.series.days.size()) +
        " days";
}

// The program's way: the billing client and the computation. Prints when the last byte of the
// answer was read and when the result was there, the resident memory before the fetch, the peak
// and what is held after the first query, the result, the longest stretch the thread was away
// from its event loop, and the times of cached queries of 31 and 365 days (median of 7).
int child_client(int argc, char** argv)
{
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    BillingClient client(QString::fromLocal8Bit(argv[0]), options_trusting(argv[1]));
    (void)argc;
    const Compute compute;
    const long rss_before_kb = status_kb("VmRSS:");
    std::int64_t last_byte_ns = 0;
    std::optional<FetchResult> result;
    // The window's thread is blocked for as long as no event is handled: a timer that fires every
    // millisecond shows the longest such stretch.
    std::int64_t last_tick_ns = now_ns(), longest_block_ns = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const std::int64_t t = now_ns();
        longest_block_ns = std::max(longest_block_ns, t - last_tick_ns);
        last_tick_ns = t;
    });
    ticks.start(1);
    // Progress taken as the login screen takes it; on stderr every 10 s, for slow runs.
    long reports = 0;
    const std::int64_t started_ns = now_ns();
    std::int64_t shown_ns = started_ns;
    client.fetch_billing_data(
        "AK", "SK", [&](FetchResult r) { result = std::move(r); },
        [&](const FetchProgress& p) {
            ++reports;
            const std::int64_t now = now_ns();
            // The transfer tells when its last byte is in; this thread hears of it a moment later.
            if (p.stage == FetchProgress::Stage::Checking && !last_byte_ns)
                last_byte_ns = now;
            if (now - shown_ns < 10'000'000'000)
                return;
            shown_ns = now;
            std::fprintf(stderr, "%6.1f s: %.1f of %.1f MB, %.2f MB/s\n", double(now - started_ns) / 1e9,
                         double(p.received) / 1e6, double(p.total) / 1e6, p.bytes_per_second / 1e6);
        });
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::int64_t fetched_ns = now_ns();
    const auto* list = std::get_if<UsageList>(&*result);
    if (!list) {
        const auto* failed = std::get_if<Failed>(&*result);
        std::fprintf(stderr, "the fetch failed: %s\n", failed ? qPrintable(failed->description) : "no list");
        return 1;
    }
    // Answers of other shapes are lists, but not of usage records: the result is then a fault.
    std::string answer;
    try {
        answer = query(compute, *list, 31);
    } catch (const std::exception& e) {
        answer = e.what();
    }
    const std::int64_t result_ns = now_ns();
    // The longest stretch includes the first query, which runs on this thread.
    longest_block_ns = std::max(longest_block_ns, result_ns - last_tick_ns);
    ticks.stop();
    // What the window's event loop does next: the client hands what the transfer left in the
    // allocator back to the system.
    QCoreApplication::processEvents();
    const long held_kb = status_kb("VmRSS:");
    std::printf("last_byte %lld\nfetched %lld\nresult %lld\n", static_cast<long long>(last_byte_ns),
                static_cast<long long>(fetched_ns), static_cast<long long>(result_ns));
    std::printf("rss_before_kb %ld\npeak_kb %ld\nheld_kb %ld\nanswer %s\nblocked_us %lld\nreports %ld\n", rss_before_kb,
                status_kb("VmHWM:"), held_kb, answer.c_str(), static_cast<long long>(longest_block_ns / 1000), reports);
    for (const std::int64_t days : {31, 365}) {
        std::vector<std::int64_t> times;
        for (int i = 0; i < 7; ++i) {
            const std::int64_t start = now_ns();
            try {
                (void)query(compute, *list, days);
            } catch (const std::exception&) {
            }
            times.push_back(now_ns() - start);
        }
        std::sort(times.begin(), times.end());
        std::printf("cached_%lld_us %lld\n", static_cast<long long>(days), static_cast<long long>(times[3] / 1000));
    }
    std::fflush(stdout);
    return 0;
}

// The account's usage list at `base`, from a server whose certificate the CA in the PEM file
// `ca_path` signed.
std::optional<QNetworkRequest> request_trusting(const char* base, const char* ca_path)
{
    QFile ca(QString::fromLocal8Bit(ca_path));
    if (!ca.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
    QNetworkRequest request(QUrl(QString::fromLocal8Bit(base) + "/utilization/bucket/"));
    request.setSslConfiguration(ssl);
    request.setRawHeader("Authorization", "AK:SK");
    return request;
}

// The plain Qt way: one GET, readAll() when it has finished, QJsonDocument, and the same sum.
int child_plain_qt(char** argv)
{
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const std::optional<QNetworkRequest> request = request_trusting(argv[0], argv[1]);
    if (!request)
        return 1;
    const long rss_before_kb = status_kb("VmRSS:");
    QNetworkReply* reply = manager.get(*request);
    QObject::connect(reply, &QNetworkReply::finished, &app, &QCoreApplication::quit);
    app.exec();
    const std::int64_t last_byte_ns = now_ns();
    const QByteArray body = reply->readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const std::int64_t fetched_ns = now_ns();
    // The same window as the program's: records newest first, 31 days back from now.
    const auto now = system_clock::now();
    std::uint64_t total = 0;
    std::int64_t age = 31;
    for (const QJsonValue record : doc.array()) {
        const QJsonObject object = record.toObject();
        const QDateTime start = QDateTime::fromString(object.value("StartTime").toString(), Qt::ISODate);
        age = std::int64_t(floor<days>(now - system_clock::from_time_t(start.toSecsSinceEpoch())).count());
        if (age > 31)
            break;
        total += std::uint64_t(object.value("DownloadBytes").toInteger());
    }
    const std::int64_t result_ns = now_ns();
    std::printf("last_byte %lld\nfetched %lld\nresult %lld\n", static_cast<long long>(last_byte_ns),
                static_cast<long long>(fetched_ns), static_cast<long long>(result_ns));
    std::printf("rss_before_kb %ld\npeak_kb %ld\nanswer %llu/%lld\n", rss_before_kb, status_kb("VmHWM:"),
                static_cast<unsigned long long>(total), static_cast<long long>(age - 1));
    std::fflush(stdout);
    return 0;
}

// What a way that only transfers says: the last byte at `done_ns` is its result too.
int said_bytes_only(std::int64_t done_ns, long rss_before_kb, std::size_t size)
{
    std::printf("last_byte %lld\nfetched %lld\nresult %lld\n", static_cast<long long>(done_ns),
                static_cast<long long>(done_ns), static_cast<long long>(done_ns));
    std::printf("rss_before_kb %ld\npeak_kb %ld\nanswer %zu bytes\n", rss_before_kb, status_kb("VmHWM:"), size);
    std::fflush(stdout);
    return 0;
}

// Qt's transfer alone, as the client does it but with nothing done to the bytes: one GET, each
// chunk read into the same small buffer. The floor for any client built on QNetworkAccessManager.
int child_qt_bytes(char** argv)
{
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    std::optional<QNetworkRequest> request = request_trusting(argv[0], argv[1]);
    if (!request)
        return 1;
    request->setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const long rss_before_kb = status_kb("VmRSS:");
    std::vector<char> memory;
    std::size_t size = 0;
    QNetworkReply* reply = manager.get(*request);
    const auto read = [&] {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return;
        if (memory.size() < std::size_t(available))
            memory.resize(std::size_t(available));
        size += std::size_t(reply->read(memory.data(), available));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, read);
    QObject::connect(reply, &QNetworkReply::finished, &app, &QCoreApplication::quit);
    app.exec();
    read();
    const std::int64_t done_ns = now_ns();
    return said_bytes_only(done_ns, rss_before_kb, size);
}

// libcurl alone, as the client sets it up but with nothing done to the bytes: one GET, each piece
// counted and dropped. The floor for any client built on libcurl.
int child_curl_bytes(char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const long rss_before_kb = status_kb("VmRSS:");
    CURL* easy = curl_easy_init();
    if (!easy)
        return 1;
    const std::string url = std::string(argv[0]) + "/utilization/bucket/";
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: AK:SK");
    std::size_t size = 0;
    const auto count = +[](char*, std::size_t one, std::size_t n, void* total) {
        *static_cast<std::size_t*>(total) += one * n;
        return one * n;
    };
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, argv[1]);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, count);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &size);
    const CURLcode code = curl_easy_perform(easy);
    const std::int64_t done_ns = now_ns();
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        std::fprintf(stderr, "libcurl: %s\n", curl_easy_strerror(code));
        return 1;
    }
    return said_bytes_only(done_ns, rss_before_kb, size);
}

// One fetch with the program's options, whatever its outcome: how it ended, when, and the peak.
int child_outcome(char** argv)
{
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    BillingClient client(QString::fromLocal8Bit(argv[0]), options_trusting(argv[1]));
    const long rss_before_kb = status_kb("VmRSS:");
    std::optional<FetchResult> result;
    client.fetch_billing_data("AK", "SK", [&](FetchResult r) { result = std::move(r); });
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::int64_t result_ns = now_ns();
    QString outcome;
    if (const auto* failed = std::get_if<Failed>(&*result))
        outcome = failed->description;
    else if (const auto* rejected = std::get_if<Rejected>(&*result))
        outcome = QStringLiteral("rejected with status %1").arg(rejected->status);
    else if (std::holds_alternative<UsageList>(*result))
        outcome = QStringLiteral("a usage list");
    std::printf("result %lld\nrss_before_kb %ld\npeak_kb %ld\noutcome %s\n", static_cast<long long>(result_ns),
                rss_before_kb, status_kb("VmHWM:"), qPrintable(outcome));
    std::fflush(stdout);
    return 0;
}

// One process fetching the same account again and again, keeping the latest list as the login
// screen does.
int child_repeat(char** argv, int rounds, double body_mb)
{
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    BillingClient client(QString::fromLocal8Bit(argv[0]), options_trusting(argv[1]));
    const Compute compute;
    std::optional<UsageList> kept;
    const long rss_before_kb = status_kb("VmRSS:");
    std::printf("before the first fetch: %.0f MiB resident\n", double(rss_before_kb) / 1024.0);
    std::printf("%-6s %12s %20s %14s\n", "round", "time", "resident above", "/ body");
    for (int round = 1; round <= rounds; ++round) {
        const std::int64_t start = now_ns();
        std::optional<FetchResult> result;
        client.fetch_billing_data("AK", "SK", [&](FetchResult r) { result = std::move(r); });
        while (!result)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        auto* list = std::get_if<UsageList>(&*result);
        if (!list)
            return 1;
        kept = std::move(*list);
        result.reset();
        (void)compute.get_egress(*kept, 31);
        // What the window's event loop would do between two presses.
        QCoreApplication::processEvents();
        const double above_mb = double(status_kb("VmRSS:") - rss_before_kb) * 1024.0 / 1e6;
        std::printf("%-6d %9.0f ms %16.0f MB %14.2f\n", round, double(now_ns() - start) / 1e6, above_mb,
                    above_mb / body_mb);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int child_main(int argc, char** argv)
{
    const std::string_view mode = argv[2];
    if (mode == "client")
        return child_client(argc - 3, argv + 3);
    if (mode == "plain-qt")
        return child_plain_qt(argv + 3);
    if (mode == "qt-bytes")
        return child_qt_bytes(argv + 3);
    if (mode == "curl-bytes")
        return child_curl_bytes(argv + 3);
    if (mode == "outcome")
        return child_outcome(argv + 3);
    if (mode == "repeat" && argc >= 7)
        return child_repeat(argv + 3, std::atoi(argv[5]), std::atof(argv[6]));
    return 2;
}

} // namespace e2e

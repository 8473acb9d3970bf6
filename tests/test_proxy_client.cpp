// The billing client through network proxies on 127.0.0.1 (fake_proxy.h), with the proxy named
// in the environment as a user names it: the forms curl reads, what each proxy sees of the keys,
// each hop's failure in its own words, a setting that cannot be used refused before anything is
// sent, and a proxy script whose server never answers.
#include "billing/billing_client.h"
#include "billing/fetch_job.h"
#include "billing/proxy_system.h"
#include "billing_sim.h"
#include "egress_version.h"
#include "fake_proxy.h"
#include "local_service_options.h"
#include "test_time.h"

#ifndef _WIN32
#include "network_faults.h"
#endif

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>

using billing::BillingClient;
using billing::BillingClientOptions;
using billing::Failed;
using billing::FetchResult;
using billing::UsageList;

using billing_sim::BillingService;
using billing_sim::Certificate;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeProxy::Options)

namespace {

const QString key_id = QStringLiteral("AKIDPROXY");
const QString key_secret = QStringLiteral("s3cr3t-for-the-service-only");

// What was logged, and every failure a test read: none may hold the secret key.
QStringList log_lines;
QtMessageHandler test_log = nullptr;

void capture_log(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    log_lines << message;
    test_log(type, context, message);
}

// Every variable a proxy may be named in, by curl, libproxy or Qt.
const char* const proxy_variables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy",
                                       "HTTP_PROXY",  "no_proxy",    "NO_PROXY",  "ftp_proxy", "FTP_PROXY"};

void clear_proxy_variables()
{
    for (const char* name : proxy_variables)
        qunsetenv(name);
}

BillingClientOptions options_through_proxy(const Deadlines& deadlines = {})
{
    BillingClientOptions options = with_deadlines(local_service_options(), deadlines);
    options.use_system_proxy = true;
    return options;
}

// One fetch to its end; nullopt when the client refused to start, never answered, or answered
// more than once.
std::optional<FetchResult> fetch(BillingClient& client)
{
    std::optional<FetchResult> result;
    int answers = 0;
    if (!client.fetch_billing_data(key_id, key_secret, [&](FetchResult r) {
            result = std::move(r);
            ++answers;
        }))
        return std::nullopt;
    if (!QTest::qWaitFor([&] { return answers > 0; }, scaled_ms(answer_wait_ms)))
        return std::nullopt;
    QTest::qWait(20); // time for a second answer to show
    if (answers != 1)
        return std::nullopt;
    return result;
}

QString outcome_of(const std::optional<FetchResult>& result)
{
    if (!result)
        return QStringLiteral("<no outcome>");
    if (const auto* failed = std::get_if<Failed>(&*result)) {
        log_lines << failed->description;
        return failed->description;
    }
    if (std::holds_alternative<UsageList>(*result))
        return QStringLiteral("<usage list>");
    return QStringLiteral("<rejected or cancelled>");
}

// A port where nothing listens.
quint16 closed_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// The fake proxy's own TLS (an https:// proxy, or one that reads the tunnel) is Qt's server side,
// and Qt's Schannel backend cannot serve the certificate made in memory under Wine ("Failed to load
// certificate chain!"): those rows are Linux's.
bool fake_cannot_serve_tls(const FakeProxy::Options& proxy)
{
#ifdef _WIN32
    return proxy.tls || proxy.mode == FakeProxy::Mode::Intercept;
#else
    Q_UNUSED(proxy);
    return false;
#endif
}

} // namespace

class TestProxyClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void the_environment_names_the_proxy_as_curl_reads_it_data();
    void the_environment_names_the_proxy_as_curl_reads_it();
    void no_proxy_goes_straight_to_the_service_data();
    void no_proxy_goes_straight_to_the_service();
    void each_hop_fails_in_its_own_words_data();
    void each_hop_fails_in_its_own_words();
    void a_setting_that_cannot_be_used_sends_nothing_data();
    void a_setting_that_cannot_be_used_sends_nothing();
    void a_stuck_proxy_script_holds_up_no_later_fetch_data();
    void a_stuck_proxy_script_holds_up_no_later_fetch();
    void a_proxy_script_is_run_or_refused_data();
    void a_proxy_script_is_run_or_refused();

private:
    std::unique_ptr<BillingService> service_;
};

void TestProxyClient::initTestCase()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("The fake proxy needs Qt's TLS for its https:// and intercepting kinds");
    test_log = qInstallMessageHandler(capture_log);
}

void TestProxyClient::init()
{
    log_lines.clear();
    clear_proxy_variables();
    service_ = std::make_unique<BillingService>();
    service_->add_account(key_id.toStdString(), key_secret.toStdString(),
                          R"([{"StartTime":"2024-01-02T00:00:00Z","DownloadBytes":5}])");
    service_->start();
}

void TestProxyClient::cleanup()
{
    clear_proxy_variables();
    service_.reset();
    for (const QString& line : std::as_const(log_lines))
        QVERIFY2(!line.contains(key_secret), qPrintable(line));
}

void TestProxyClient::the_environment_names_the_proxy_as_curl_reads_it_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("address"); // %1: the proxy's port
    QTest::addColumn<FakeProxy::Options>("proxy");
    QTest::addColumn<int>("connects"); // CONNECTs the proxy sees

    const FakeProxy::Options tunnel;
    QTest::newRow("https_proxy") << "https_proxy"
                                 << "http://127.0.0.1:%1" << tunnel << 1;
    QTest::newRow("HTTPS_PROXY") << "HTTPS_PROXY"
                                 << "http://127.0.0.1:%1" << tunnel << 1;
    QTest::newRow("all_proxy") << "all_proxy"
                               << "http://127.0.0.1:%1" << tunnel << 1;
    QTest::newRow("ALL_PROXY") << "ALL_PROXY"
                               << "http://127.0.0.1:%1" << tunnel << 1;
    QTest::newRow("no scheme") << "https_proxy"
                               << "127.0.0.1:%1" << tunnel << 1;
    QTest::newRow("an https:// proxy, over TLS") << "https_proxy"
                                                 << "https://localhost:%1" << FakeProxy::Options{.tls = true} << 1;
    // libcurl asks first without the login, and gives it when the proxy asks for Basic.
    QTest::newRow("Basic, the login in the address %-encoded")
        << "https_proxy"
        << "http://al%40ice:p%3As%25s@127.0.0.1:%1" << FakeProxy::Options{.user = "al@ice", .password = "p:s%s"} << 2;
}

void TestProxyClient::the_environment_names_the_proxy_as_curl_reads_it()
{
    QFETCH(QString, variable);
    QFETCH(QString, address);
    QFETCH(FakeProxy::Options, proxy);
    QFETCH(int, connects);
    if (fake_cannot_serve_tls(proxy))
        QSKIP("The fake proxy cannot serve TLS with Qt's Schannel backend");
    FakeProxy fake(proxy);
    qputenv(variable.toLatin1().constData(), address.arg(fake.port()).toUtf8());
    BillingClient client(QString::fromStdString(service_->base_url()), options_through_proxy());
    const std::optional<FetchResult> result = fetch(client);

    QVERIFY2(result && std::holds_alternative<UsageList>(*result), qPrintable(outcome_of(result)));
    QCOMPARE(fake.heads.size(), connects);
    const QByteArray agent = QByteArray("User-Agent: Egress-Meter/") + egress_version;
    for (const QByteArray& head : std::as_const(fake.heads)) {
        QVERIFY2(
            head.startsWith(QByteArray("CONNECT 127.0.0.1:" + QByteArray::number(service_->port()) + " HTTP/1.1\r\n")),
            head.constData());
        QVERIFY2(head.contains(agent), head.constData());
    }
    // The keys only inside the tunnel, and to the service only.
    QVERIFY2(!fake.seen.contains(key_secret.toUtf8()), fake.seen.constData());
    QVERIFY(!fake.seen.toLower().contains("\nauthorization"));
    QCOMPARE(service_->requests().at(0).header("Authorization").value_or(""),
             QString(key_id + u':' + key_secret).toStdString());
    QCOMPARE(service_->requests().at(0).header("User-Agent").value_or(""), agent.mid(12).toStdString());
}

void TestProxyClient::no_proxy_goes_straight_to_the_service_data()
{
    QTest::addColumn<QString>("host"); // of the service's address
    QTest::addColumn<QString>("no_proxy");

    QTest::newRow("the address") << "127.0.0.1"
                                 << "127.0.0.1";
    QTest::newRow("a network") << "127.0.0.1"
                               << "10.0.0.0/8,127.0.0.0/8";
    QTest::newRow("everything") << "127.0.0.1"
                                << "*";
    QTest::newRow("the name") << "localhost"
                              << "localhost";
    QTest::newRow("the name with a leading dot") << "localhost"
                                                 << ".localhost";
    QTest::newRow("in a list") << "localhost"
                               << "a.test, b.test,localhost";
}

void TestProxyClient::no_proxy_goes_straight_to_the_service()
{
    QFETCH(QString, host);
    QFETCH(QString, no_proxy);
    FakeProxy fake;
    qputenv("https_proxy", QByteArray("http://127.0.0.1:" + QByteArray::number(fake.port())));
    qputenv("no_proxy", no_proxy.toUtf8());
    BillingClient client(QStringLiteral("https://%1:%2").arg(host).arg(service_->port()), options_through_proxy());
    const std::optional<FetchResult> result = fetch(client);

    QVERIFY2(result && std::holds_alternative<UsageList>(*result), qPrintable(outcome_of(result)));
    QCOMPARE(fake.heads.size(), 0);
    QCOMPARE(service_->request_count(), std::size_t(1));
}

void TestProxyClient::each_hop_fails_in_its_own_words_data()
{
    QTest::addColumn<FakeProxy::Options>("proxy");
    QTest::addColumn<QString>("address"); // the proxy's: %1 its port; empty: the fake's, plain
    QTest::addColumn<QString>("service"); // the service's address: %1 its port; empty: the service's
    QTest::addColumn<bool>("short_deadline");
    QTest::addColumn<QString>("words"); // the start of what the user reads: %1 the proxy's port

    const FakeProxy::Options tunnel;
    const QString proxy_at = QStringLiteral("The network proxy (127.0.0.1:%1) ");
    const QString nowhere = QString::number(closed_port());
    QTest::newRow("the proxy is not there") << tunnel << "http://127.0.0.1:" + nowhere << QString() << false
                                            << "The network proxy (127.0.0.1:" + nowhere + ") refused the connection.";
    QTest::newRow("asks for a login, none given")
        << FakeProxy::Options{.user = "alice", .password = "right"} << QString() << QString() << false
        << proxy_at + "asks for a user name and password";
    QTest::newRow("the wrong login") << FakeProxy::Options{.user = "alice", .password = "right"}
                                     << QStringLiteral("http://alice:wrong@127.0.0.1:%1") << QString() << false
                                     << proxy_at + "did not accept the login it was given.";
    QTest::newRow("refuses the tunnel") << FakeProxy::Options{.mode = FakeProxy::Mode::Status, .status = 403}
                                        << QString() << QString() << false
                                        << proxy_at + "refused to open a connection to the billing service (127.0.0.1)";
    QTest::newRow("the service is down, through the proxy")
        << tunnel << QString() << QStringLiteral("https://127.0.0.1:%1").arg(closed_port()) << false
        << QStringLiteral("The billing service (127.0.0.1) could not be reached through the network proxy "
                          "(127.0.0.1:%1 answered 503)");
    QTest::newRow("the service's name is unknown, through the proxy")
        << tunnel << QString() << QStringLiteral("https://billing.invalid:443") << false
        << QStringLiteral("The billing service (billing.invalid) could not be reached through the network proxy "
                          "(127.0.0.1:%1 answered 503)");
    QTest::newRow("never answers CONNECT") << FakeProxy::Options{.mode = FakeProxy::Mode::Silent} << QString()
                                           << QString() << true << proxy_at + "did not answer within";
    QTest::newRow("opens the tunnel, then nothing")
        << FakeProxy::Options{.mode = FakeProxy::Mode::SilentTunnel} << QString() << QString() << true
        << proxy_at + "opened the way to the billing service, but nothing came back through it within";
    QTest::newRow("an https:// proxy whose certificate no one trusts")
        << FakeProxy::Options{.tls = true, .certificate = Certificate::UnknownCa}
        << QStringLiteral("https://localhost:%1") << QString() << false
        << QStringLiteral("The network proxy's certificate (localhost:%1) is not trusted");
    QTest::newRow("reads the tunnel with a certificate of its own")
        << FakeProxy::Options{.mode = FakeProxy::Mode::Intercept, .certificate = Certificate::UnknownCa} << QString()
        << QString() << false
        << QStringLiteral("The billing service's certificate, as it came through the network proxy (127.0.0.1:%1), "
                          "is not trusted");
}

void TestProxyClient::each_hop_fails_in_its_own_words()
{
    QFETCH(FakeProxy::Options, proxy);
    QFETCH(QString, address);
    QFETCH(QString, service);
    QFETCH(bool, short_deadline);
    QFETCH(QString, words);
    if (fake_cannot_serve_tls(proxy))
        QSKIP("The fake proxy cannot serve TLS with Qt's Schannel backend");
    FakeProxy fake(proxy);
    const QString proxy_address = address.isEmpty() ? QStringLiteral("http://127.0.0.1:%1") : address;
    qputenv("https_proxy",
            (proxy_address.contains(QStringLiteral("%1")) ? proxy_address.arg(fake.port()) : proxy_address).toUtf8());
    const QString base = service.isEmpty() ? QString::fromStdString(service_->base_url()) : service;
    BillingClient client(base, options_through_proxy(short_deadline ? Deadlines{.header = 1s} : Deadlines{}));
    const QString outcome = outcome_of(fetch(client));

    const QString expected = words.contains(QStringLiteral("%1")) ? words.arg(fake.port()) : words;
    QVERIFY2(outcome.startsWith(expected), qPrintable(outcome));
    if (short_deadline)
        QVERIFY2(outcome.contains(seconds_said(scaled(1s))), qPrintable(outcome));
    QVERIFY2(!fake.seen.contains(key_secret.toUtf8()), fake.seen.constData());
    QCOMPARE(service_->request_count(), std::size_t(0));
}

void TestProxyClient::a_setting_that_cannot_be_used_sends_nothing_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("words");

    QTest::newRow("a proxy that forwards requests")
        << "https_proxy"
        << "ftp://127.0.0.1:21"
        << "The proxy settings name ftp://127.0.0.1:21 (in https_proxy), a kind of proxy Egress Meter cannot use";
    QTest::newRow("no address") << "ALL_PROXY"
                                << "http://[127.0.0.1:3128"
                                << "The proxy settings name http://[127.0.0.1:3128 (in ALL_PROXY), which is not the "
                                   "address of a proxy.";
    QTest::newRow("a proxy script where none is read")
        << "all_proxy"
        << "pac+http://127.0.0.1:1/proxy.pac"
        << "The proxy settings name a proxy script, pac+http://127.0.0.1:1/proxy.pac (in all_proxy), where Egress "
           "Meter does not read one";
}

void TestProxyClient::a_setting_that_cannot_be_used_sends_nothing()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, words);
    qputenv(variable.toLatin1().constData(), value.toUtf8());
    BillingClient client(QString::fromStdString(service_->base_url()), options_through_proxy());
    const QString outcome = outcome_of(fetch(client));
    // Windows' environment knows no case in names: ALL_PROXY is all_proxy, as the words name it.
#ifdef _WIN32
    QVERIFY2(outcome.startsWith(words, Qt::CaseInsensitive), qPrintable(outcome));
#else
    QVERIFY2(outcome.startsWith(words), qPrintable(outcome));
#endif
    QVERIFY2(outcome.contains(QStringLiteral("Nothing was sent")), qPrintable(outcome));
    // Not straight to the service either: that could go around a company's proxy.
    QCOMPARE(service_->request_count(), std::size_t(0));
}

void TestProxyClient::a_stuck_proxy_script_holds_up_no_later_fetch_data()
{
    QTest::addColumn<bool>("close_first"); // the client goes while the script is awaited
    QTest::addColumn<bool>("same_client"); // the next fetch is the stuck one's client's, else one with no proxy
    QTest::newRow("the fetch ends in its own words") << false << false;
    QTest::newRow("closing while the script is awaited") << true << false;
    QTest::newRow("its client fetches again") << false << true;
}

void TestProxyClient::a_stuck_proxy_script_holds_up_no_later_fetch()
{
#ifdef _WIN32
    QSKIP("On Windows proxy scripts come from the Windows settings, which a test must not change");
#else
    QFETCH(bool, close_first);
    QFETCH(bool, same_client);
    // Takes the connection and never answers, as a script's server on a dead network does.
    auto script_host = std::make_unique<billing_sim::SilentHost>();
    const QByteArray script = "http://127.0.0.1:" + QByteArray::number(script_host->port()) + "/proxy.pac";
    qputenv("https_proxy", QByteArray("pac+" + script));
    auto client = std::make_unique<BillingClient>(QString::fromStdString(service_->base_url()),
                                                  options_through_proxy({.header = 1s}));
    std::optional<FetchResult> result;
    int answers = 0;
    QVERIFY(client->fetch_billing_data(key_id, key_secret, [&](FetchResult r) {
        result = std::move(r);
        ++answers;
    }));
    if (close_first) {
        QVERIFY(QTest::qWaitFor([&] { return script_host->connections() > 0; }, scaled_ms(10'000)));
        QElapsedTimer took;
        took.start();
        client.reset();
        QVERIFY2(took.elapsed() < scaled_ms(2000), qPrintable(QString::number(took.elapsed())));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, scaled_ms(30'000)));
        const QString stuck = outcome_of(result);
        QVERIFY2(stuck.startsWith(QStringLiteral("The system's proxy settings could not be read within %1: the proxy "
                                                 "script at %2 did not arrive. Nothing was sent")
                                      .arg(seconds_said(scaled(1s)), QString::fromLatin1(script))),
                 qPrintable(stuck));
        QVERIFY(script_host->connections() > 0);
    }
    QCOMPARE(service_->request_count(), std::size_t(0));

    // The first lookup still waits for its script. The next fetch, by the same client reading the
    // system's settings again (now without a script) or by one that uses no proxy, is not held up
    // behind it.
    qunsetenv("https_proxy");
    BillingClient without_proxy(QString::fromStdString(service_->base_url()),
                                with_deadlines(local_service_options(), {}));
    const std::optional<FetchResult> next = fetch(same_client ? *client : without_proxy);
    QVERIFY2(next && std::holds_alternative<UsageList>(*next), qPrintable(outcome_of(next)));
    QCOMPARE(service_->request_count(), std::size_t(1));
    // The script's host closes its connections, and the system's lookup returns, without a second
    // answer to the fetch it held.
    script_host.reset();
    QVERIFY(QTest::qWaitFor([] { return billing::FetchJob::running() == 0; }, scaled_ms(10'000)));
    QCOMPARE(answers, close_first ? 0 : 1);
#endif
}

void TestProxyClient::a_proxy_script_is_run_or_refused_data()
{
    QTest::addColumn<bool>("served");
    QTest::newRow("served") << true;
    QTest::newRow("its server down") << false;
}

void TestProxyClient::a_proxy_script_is_run_or_refused()
{
#ifdef _WIN32
    QSKIP("On Windows proxy scripts come from the Windows settings, which a test must not change");
#endif
    QFETCH(bool, served);
    FakeProxy fake;
    // Serves a script that names the fake proxy.
    QTcpServer script_server;
    QVERIFY(script_server.listen(QHostAddress::LocalHost));
    const QByteArray body =
        "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" + QByteArray::number(fake.port()) + "\"; }\n";
    connect(&script_server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* socket = script_server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
    const QByteArray script =
        "http://127.0.0.1:" + QByteArray::number(served ? script_server.serverPort() : closed_port()) + "/proxy.pac";
    qputenv("https_proxy", QByteArray("pac+" + script));
    BillingClient client(QString::fromStdString(service_->base_url()), options_through_proxy());
    const std::optional<FetchResult> result = fetch(client);

    const QString outcome = outcome_of(result);
    const QString named = QStringLiteral("The proxy settings name a proxy script, pac+%1 (in https_proxy), ")
                              .arg(QString::fromLatin1(script));
    if (!billing::proxy_scripts_runnable()) {
        // Without anything to run it, the script is not taken for "no proxy".
        QVERIFY2(outcome.startsWith(named + "and nothing on this computer can run one."), qPrintable(outcome));
    } else if (!served) {
        // Nor is a script that could not be fetched, as libproxy takes it.
        QVERIFY2(outcome.startsWith(named + "that could not be fetched."), qPrintable(outcome));
    } else {
        QVERIFY2(result && std::holds_alternative<UsageList>(*result), qPrintable(outcome));
        QCOMPARE(fake.heads.size(), 1);
        return;
    }
    QCOMPARE(service_->request_count(), std::size_t(0));
}

QTEST_MAIN(TestProxyClient)
#include "test_proxy_client.moc"

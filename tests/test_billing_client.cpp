// The billing client against the local billing service, through real TLS on 127.0.0.1.
#include "billing/billing_client.h"
#include "billing/curl_handles.h"
#include "billing/fetch_job.h"
#include "billing_sim.h"
#include "fake_proxy.h"
#include "local_service_options.h"
#include "sample_usage.h"
#include "test_time.h"

#ifndef _WIN32
#include "network_faults.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using billing::BillingClient;
using billing::BillingClientOptions;
using billing::Cancelled;
using billing::Failed;
using billing::FetchProgress;
using billing::FetchResult;
using billing::Rejected;
using billing::UsageList;

using billing_sim::BillingService;
using billing_sim::Certificate;
using billing_sim::Fault;
using namespace std::chrono_literals;

// Certificate, Fault and lists of Fault are columns of the data tables below, and Qt's metatype
// system has to know a type before addColumn() and QFETCH can carry it.
Q_DECLARE_METATYPE(Certificate)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(std::vector<Fault>)

namespace {

// Used in every request: it must never reach a description or a log line.
const QString key_secret = QStringLiteral("s3cr3t-never-shown");
const QString key_id = QStringLiteral("AKIDEXAMPLE");

// All that a user or a log could have seen during one test: Qt's messages by way of capture_log(),
// and failure descriptions by way of failure_of(). init() empties it and cleanup() searches it for
// the secret.
QStringList log_lines;

// Keeps each message instead of printing it, whatever its type, so that cleanup() can look through
// all of them.
void capture_log(QtMsgType, const QMessageLogContext&, const QString& message)
{
    log_lines << message;
}

// Makes a fault of the given kind with its other fields at their defaults, then lets `adjust`
// change the ones a test cares about. The lambda has run by the time this returns, so callers may
// capture their locals by reference.
Fault fault(Fault::Kind kind, const std::function<void(Fault&)>& adjust = {})
{
    Fault f;
    f.kind = kind;
    if (adjust)
        adjust(f);
    return f;
}

// The options for the local service. Deadlines are given here unscaled, while the tests look for
// scaled() values in the descriptions: a stall of 300ms is expected to be reported as
// seconds_said(scaled(300ms)).
BillingClientOptions local_options(const Deadlines& deadlines = {})
{
    return with_deadlines(local_service_options(), deadlines);
}

// Runs one fetch to its end; nullopt when the client refused to start or never answered.
std::optional<FetchResult> fetch(BillingClient& client, const QString& access_key, const QString& secret_key)
{
    // The callback writes to these two locals, and the calls are counted apart from the result so
    // that a second answer is noticed and does not merely overwrite the first.
    std::optional<FetchResult> result;
    int calls = 0;
    if (!client.fetch_billing_data(access_key, secret_key, [&](FetchResult r) {
            ++calls;
            result = std::move(r);
        }))
        return std::nullopt;
    // The wait runs the event loop, which the client needs in order to deliver its answer to this
    // thread; a plain sleep would see nothing arrive.
    if (!QTest::qWaitFor([&] { return calls > 0; }, scaled_ms(answer_wait_ms)))
        return std::nullopt;
    QTest::qWait(20); // a second callback would show here
    // More than one answer is reported as none at all, so the caller's check of the result fails.
    if (calls != 1)
        return std::nullopt;
    return result;
}

#ifndef _WIN32
// Threads and open files of this process (Linux), to see that a fetch leaves none behind.
int threads_running()
{
    // Linux keeps one directory per thread under /proc/self/task, so the number of directories,
    // without "." and "..", is the number of threads.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
int files_open()
{
    // The entries are links, and those of sockets and pipes lead to no existing file: QDir lists
    // such links only when asked for System entries. The descriptor opened for the listing itself
    // is in the count each time, so it cancels out when two counts are compared.
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}
#endif

// Takes any outcome, nullopt included, so it can also supply the message of a failed check. For
// anything but a failure it returns a text that none of the expected descriptions match, so a list
// that comes where a failure was due does not pass unnoticed.
QString failure_of(const std::optional<FetchResult>& result)
{
    if (!result || !std::holds_alternative<Failed>(*result))
        return QStringLiteral("<not a failure>");
    // Checked against the key_secret with the log lines after each test.
    log_lines << std::get<Failed>(*result).description;
    return std::get<Failed>(*result).description;
}

} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around each test function, or around
// each row where the function has a _data() partner. Every row therefore starts with a new
// service: no faults set, no requests counted and only the one account.
class TestBillingClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sends_trimmed_keys_to_the_path_data();
    void sends_trimmed_keys_to_the_path();
    void colon_inside_a_key_is_sent_unchanged();
    void status_400_and_above_is_rejected_unparsed_data();
    void status_400_and_above_is_rejected_unparsed();
    void a_status_after_two_blanks_is_read_as_libcurl_reads_it_data();
    void a_status_after_two_blanks_is_read_as_libcurl_reads_it();
    void answer_that_is_not_json_fails_with_the_parsers_words();
    void empty_array_is_an_empty_list();
    void tls_failures_never_send_the_keys_data();
    void tls_failures_never_send_the_keys();
    void system_trust_is_the_default();
    void unreadable_trusted_certificates_trust_nothing();
    void redirect_to_another_origin_is_not_followed();
    void redirects_are_followed_within_the_origin_only_data();
    void redirects_are_followed_within_the_origin_only();
    void hostile_answers_end_in_their_own_words_data();
    void hostile_answers_end_in_their_own_words();
    void system_proxy_gets_only_a_tunnel();
    void stalled_answer_times_out();
    void steady_download_outlasting_every_deadline_succeeds();
    void trickle_meets_the_speed_floor();
    void progress_tells_the_stages_and_the_length_data();
    void progress_tells_the_stages_and_the_length();
    void cancel_ends_the_request_at_once_data();
    void cancel_ends_the_request_at_once();
    void the_service_counts_a_client_gone_before_the_body();
    void cancel_from_inside_a_report_data();
    void cancel_from_inside_a_report();
    void truncated_body_fails();
    void faults_are_described_as_they_happened_data();
    void faults_are_described_as_they_happened();
    void records_past_the_memory_bound_are_refused_data();
    void records_past_the_memory_bound_are_refused();
    void silent_service_meets_the_header_deadline();
    void refused_connection_fails();
    void no_address_fails_with_how_to_build();
    void control_characters_in_keys_are_not_sent();
    void one_fetch_at_a_time();
    void destroying_the_client_mid_request_is_quiet();
    void a_hung_name_lookup_is_never_waited_for_data();
    void a_hung_name_lookup_is_never_waited_for();
    void a_slow_name_lookup_meets_the_header_deadline();

private:
    // Made in init() and dropped in cleanup(). A test may drop it earlier, as
    // refused_connection_fails() does, since resetting an empty pointer does nothing.
    std::unique_ptr<BillingService> service_;
};

void TestBillingClient::initTestCase()
{
    // Installed once and left in place, so messages of every later test are captured as well.
    qInstallMessageHandler(capture_log);
}

void TestBillingClient::init()
{
    log_lines.clear();
    service_ = std::make_unique<BillingService>();
    // The account has a single record, and this is what a record_count() of 1 refers to in the
    // tests below that expect the ordinary answer.
    service_->add_account(key_id.toStdString(), key_secret.toStdString(),
                          R"([{"StartTime":"2024-01-02T00:00:00Z","DownloadBytes":5}])");
    service_->start();
}

void TestBillingClient::cleanup()
{
    // The service goes first, so that whatever is logged while it stops is searched too. A secret
    // found here fails the test that has just run, even if its own checks passed.
    service_.reset();
    for (const QString& line : std::as_const(log_lines))
        QVERIFY2(!line.contains(key_secret), qPrintable(line));
}

// However many slashes end the base address, the path requested has to be /utilization/bucket/
// with a single slash at its start.
void TestBillingClient::sends_trimmed_keys_to_the_path_data()
{
    QTest::addColumn<QString>("base_suffix");
    QTest::newRow("bare base") << QString();
    QTest::newRow("base with slash") << QStringLiteral("/");
    QTest::newRow("base with slashes") << QStringLiteral("//");
}

void TestBillingClient::sends_trimmed_keys_to_the_path()
{
    QFETCH(QString, base_suffix);
    BillingClient client(QString::fromStdString(service_->base_url()) + base_suffix, local_options());
    // Blanks and a tab around the keys, as pasting brings them. The header compared below holds
    // the keys without them, joined by one colon.
    const auto result = fetch(client, QStringLiteral("  ") + key_id + QStringLiteral("\t"),
                              QStringLiteral(" ") + key_secret + QStringLiteral("  "));

    QVERIFY(result && std::holds_alternative<UsageList>(*result));
    QCOMPARE(std::get<UsageList>(*result).record_count(), std::size_t(1));
    const auto requests = service_->requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(requests[0].method), QStringLiteral("GET"));
    QCOMPARE(QString::fromStdString(requests[0].path), QStringLiteral("/utilization/bucket/"));
    QCOMPARE(requests[0].header("Authorization").value_or(""), QString(key_id + u':' + key_secret).toStdString());
}

// A colon is also what joins the two keys, so "ab:cd" and "ef:gh" go out as "ab:cd:ef:gh". They
// must be neither escaped nor refused: the service finds the account by that very text.
void TestBillingClient::colon_inside_a_key_is_sent_unchanged()
{
    service_->add_account("ab:cd", "ef:gh", "[]");
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    const auto result = fetch(client, QStringLiteral("ab:cd"), QStringLiteral("ef:gh"));

    QVERIFY(result && std::holds_alternative<UsageList>(*result));
    QCOMPARE(service_->requests().at(0).header("authorization").value_or(""), std::string("ab:cd:ef:gh"));
}

void TestBillingClient::status_400_and_above_is_rejected_unparsed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("unknown_keys");
    QTest::newRow("unknown keys") << 403 << true;
    QTest::newRow("400") << 400 << false;
    QTest::newRow("401") << 401 << false;
    QTest::newRow("404") << 404 << false;
    QTest::newRow("500") << 500 << false;
    QTest::newRow("503") << 503 << false;
}

void TestBillingClient::status_400_and_above_is_rejected_unparsed()
{
    QFETCH(int, status);
    QFETCH(bool, unknown_keys);
    // The row with unknown keys sets no fault, since the service itself answers 403 to an account
    // it does not have. The other rows use the right keys and force the status, with a body that
    // is no JSON: had it been parsed, the result would be Failed and not Rejected.
    if (!unknown_keys)
        service_->set_fault(fault(Fault::Kind::Status, [&](Fault& f) {
            f.status = status;
            f.body = "<html>not json</html>";
        }));
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    const auto result = fetch(client, unknown_keys ? QStringLiteral("someone") : key_id, key_secret);

    QVERIFY(result && std::holds_alternative<Rejected>(*result));
    QCOMPARE(std::get<Rejected>(*result).status, status);
}

void TestBillingClient::a_status_after_two_blanks_is_read_as_libcurl_reads_it_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("403") << 403;
    QTest::newRow("200") << 200;
}

void TestBillingClient::a_status_after_two_blanks_is_read_as_libcurl_reads_it()
{
    // "HTTP/1.1  403 Forbidden": libcurl 7.88 reads 403, later ones take the line for no HTTP at
    // all. Either way the status is libcurl's, never a misread one (a "40" with its body taken for
    // a list of none).
    QFETCH(int, status);
    // The body is a good list for both statuses. If a 403 were misread as a success, one record
    // would come back and the check for Rejected would catch it.
    const std::string list = R"([{"StartTime":"2024-01-02T00:00:00Z","DownloadBytes":5}])";
    service_->set_fault(fault(Fault::Kind::SpacedStatus, [&](Fault& f) {
        f.status = status;
        f.body = list;
    }));
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    const auto result = fetch(client, key_id, key_secret);
    QVERIFY(result);
    // Three ends are possible and each is checked: libcurl refuses the line, or reads 403 and the
    // answer is rejected, or reads 200 and the one record arrives.
    if (std::holds_alternative<Failed>(*result)) {
        const QString failure = failure_of(result);
        QVERIFY2(failure.startsWith("The billing service's answer is not well-formed HTTP ("), qPrintable(failure));
    } else if (status >= 400) {
        QVERIFY2(std::holds_alternative<Rejected>(*result), qPrintable(failure_of(result)));
        QCOMPARE(std::get<Rejected>(*result).status, status);
    } else {
        QVERIFY2(std::holds_alternative<UsageList>(*result), qPrintable(failure_of(result)));
        QCOMPARE(std::get<UsageList>(*result).record_count(), std::size_t(1));
    }
}

void TestBillingClient::answer_that_is_not_json_fails_with_the_parsers_words()
{
    service_->set_fault(fault(Fault::Kind::NotJson, [](Fault& f) { f.body = "<html>Bad gateway</html>"; }));
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    const QString description = failure_of(fetch(client, key_id, key_secret));
    // Only the start is fixed. What follows the colon is the parser's own account of the text it
    // met.
    QVERIFY2(description.startsWith("The billing service's answer is not valid JSON: "), qPrintable(description));
}

void TestBillingClient::empty_array_is_an_empty_list()
{
    service_->add_account("new", "account", "[]");
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    const auto result = fetch(client, QStringLiteral("new"), QStringLiteral("account"));
    QVERIFY(result && std::holds_alternative<UsageList>(*result));
    // An account without usage is a success. Both properties are checked because an answer that is
    // no array could have no records too, and that one has to end as a failure.
    QVERIFY(std::get<UsageList>(*result).is_array());
    QVERIFY(std::get<UsageList>(*result).empty());
}

// One row for each way a certificate can be wrong, with the words the description must contain.
// Self-signed and unknown CA share theirs: in both, no trusted issuer stands behind the
// certificate.
void TestBillingClient::tls_failures_never_send_the_keys_data()
{
    QTest::addColumn<Certificate>("certificate");
    QTest::addColumn<QString>("description");
#ifdef _WIN32
    // Schannel does not say which end of the validity period a certificate it checks against a
    // given CA is past.
    QTest::newRow("expired") << Certificate::Expired << "certificate is not valid at this time";
    QTest::newRow("not yet valid") << Certificate::NotYetValid << "certificate is not valid at this time";
#else
    QTest::newRow("expired") << Certificate::Expired << "certificate has expired";
    QTest::newRow("not yet valid") << Certificate::NotYetValid << "certificate is not valid yet";
#endif
    QTest::newRow("another host") << Certificate::WrongHost << "certificate belongs to another host";
    QTest::newRow("self-signed") << Certificate::SelfSigned << "certificate is not trusted";
    QTest::newRow("unknown CA") << Certificate::UnknownCa << "certificate is not trusted";
}

void TestBillingClient::tls_failures_never_send_the_keys()
{
    QFETCH(Certificate, certificate);
    QFETCH(QString, description);
    // A service of its own, since the certificate is chosen when the service is made and the one
    // from init() has the default. It knows the very keys that are used, so only the certificate
    // can be what ends the fetch.
    BillingService service(certificate);
    service.add_account(key_id.toStdString(), key_secret.toStdString(), "[]");
    service.start();
    BillingClient client(QString::fromStdString(service.base_url()), local_options());

    const QString failure = failure_of(fetch(client, key_id, key_secret));
    QVERIFY2(failure.contains(description), qPrintable(failure));
    QVERIFY2(failure.contains("The keys were not sent."), qPrintable(failure));
    // The description says that the keys were not sent; the service's own count shows it. The
    // handshake fails before any request is written.
    QCOMPARE(service.request_count(), std::size_t(0));
}

void TestBillingClient::system_trust_is_the_default()
{
    BillingClientOptions options = local_options();
    // With no certificates given, the client goes by the system's trust, which does not include
    // the CA of the local service. The same address that works in the other tests must therefore
    // be refused.
    options.ca_certificates_pem.clear();
    BillingClient client(QString::fromStdString(service_->base_url()), options);

    QVERIFY(failure_of(fetch(client, key_id, key_secret)).contains("certificate is not trusted"));
    QCOMPARE(service_->request_count(), std::size_t(0));
}

void TestBillingClient::unreadable_trusted_certificates_trust_nothing()
{
    // Falling back to the system's trust instead would widen what is trusted without a word.
    BillingClientOptions options = local_options();
    // The PEM frame is intact but its content is no base64, so a certificate is named that cannot
    // be loaded. The client has to stop there and send nothing.
    options.ca_certificates_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    BillingClient client(QString::fromStdString(service_->base_url()), options);

    QVERIFY(failure_of(fetch(client, key_id, key_secret)).contains("could not be read"));
    QCOMPARE(service_->request_count(), std::size_t(0));
}

void TestBillingClient::redirect_to_another_origin_is_not_followed()
{
    // A second service that accepts the same keys. Were the redirect followed, the fetch would
    // succeed, so its failure can only come from the refusal. Both listen on the same host at
    // once, so their origins differ by port alone.
    BillingService elsewhere;
    elsewhere.add_account(key_id.toStdString(), key_secret.toStdString(), "[]");
    elsewhere.start();
    service_->set_fault(
        fault(Fault::Kind::Redirect, [&](Fault& f) { f.location = elsewhere.base_url() + "/utilization/bucket/"; }));
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());

    QVERIFY(failure_of(fetch(client, key_id, key_secret)).contains("another address"));
    // One request at the first service and none at the second: the client read the redirect and
    // went nowhere with it.
    QCOMPARE(service_->request_count(), std::size_t(1));
    QCOMPARE(elsewhere.request_count(), std::size_t(0));
}

void TestBillingClient::redirects_are_followed_within_the_origin_only_data()
{
    QTest::addColumn<QString>("location"); // "<base>" and "<port>" stand for the service's
    QTest::addColumn<bool>("loop");        // every answer redirects
    QTest::addColumn<QString>("failure");  // the start of it; empty: the list comes back

    // The first three targets all lead back to the service's own origin: in full, as a bare path,
    // and by a detour whose ".." resolves to /utilization/bucket/.
    QTest::newRow("same origin") << "<base>/utilization/bucket/" << false << QString();
    QTest::newRow("same origin, relative") << "/utilization/bucket/" << false << QString();
    QTest::newRow("same origin, another path") << "<base>/v2/../utilization/bucket/" << false << QString();
    const QString elsewhere = QStringLiteral("The billing service sent the request on to another address. It was "
                                             "not followed, so the keys were not sent there.");
    // The same service under another name is another origin all the same.
    QTest::newRow("another name") << "https://localhost:<port>/utilization/bucket/" << false << elsewhere;
    // Same host and port, but another scheme is another origin, and following it would put the
    // keys on an unencrypted connection.
    QTest::newRow("plain http") << "http://127.0.0.1:<port>/utilization/bucket/" << false << elsewhere;
    // Scheme, host and port are the service's own here; the name and password in the address are
    // enough to have it refused.
    QTest::newRow("a name and password") << "https://someone:pw@127.0.0.1:<port>/utilization/bucket/" << false
                                         << elsewhere;
    QTest::newRow("a loop") << "/utilization/bucket/" << true
                            << QStringLiteral("The billing service redirected the request too many times.");
}

void TestBillingClient::redirects_are_followed_within_the_origin_only()
{
    QFETCH(QString, location);
    QFETCH(bool, loop);
    QFETCH(QString, failure);
    // The port is known only once the service runs, after the rows are written, so the
    // placeholders are filled in here.
    location.replace("<base>", QString::fromStdString(service_->base_url()));
    location.replace("<port>", QString::number(service_->port()));
    const Fault redirect = fault(Fault::Kind::Redirect, [&](Fault& f) { f.location = location.toStdString(); });
    // The service uses one fault per request and the last for every later one. {redirect, Fault{}}
    // redirects once and then answers normally; {redirect} alone redirects for ever.
    service_->set_faults(loop ? std::vector<Fault>{redirect} : std::vector<Fault>{redirect, Fault{}});
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    const auto result = fetch(client, key_id, key_secret);

    if (failure.isEmpty()) {
        QVERIFY2(result && std::holds_alternative<UsageList>(*result), qPrintable(failure_of(result)));
        QCOMPARE(std::get<UsageList>(*result).record_count(), std::size_t(1));
        // The first request and the one that followed the redirect.
        QCOMPARE(service_->request_count(), std::size_t(2));
    } else {
        const QString description = failure_of(result);
        QVERIFY2(description.startsWith(failure), qPrintable(description));
        // An origin that was refused costs one request. In the loop the number depends on how many
        // redirects the client puts up with, so it is not fixed here.
        if (!loop)
            QCOMPARE(service_->request_count(), std::size_t(1));
    }
    // Every request this service saw carried the keys; none went anywhere else.
    for (const auto& request : service_->requests())
        QCOMPARE(request.header("Authorization").value_or(""), QString(key_id + u':' + key_secret).toStdString());
}

void TestBillingClient::hostile_answers_end_in_their_own_words_data()
{
    // A row sets either `rejected` or `failure`. Deadlines of 0 leave the long ones in place, so
    // that only the deadline a row is about can end its fetch.
    QTest::addColumn<std::vector<Fault>>("faults"); // one a request, the last for every later one
    QTest::addColumn<int>("header_ms");             // the header deadline; 0: the usual long one
    QTest::addColumn<int>("stall_ms");              // the stall deadline; 0: the usual long one
    QTest::addColumn<int>("rejected");              // the status rejected; 0: a failure
    QTest::addColumn<QString>("failure");           // the start of it

    const QString header_limit = QStringLiteral("The billing service's answer began with headers that did not end "
                                                "(more than 300.0 KBs of them), so the request was given up.");
    // Followed by a hostile answer in two rows, to show that the limits on the head hold for the
    // answer after a redirect as they do for the first.
    const Fault same_origin = fault(Fault::Kind::Redirect, [](Fault& f) { f.location = "/utilization/bucket/"; });
    QTest::newRow("endless headers after a redirect")
        << std::vector<Fault>{same_origin, fault(Fault::Kind::EndlessHeaders)} << 0 << 0 << 0 << header_limit;
    // Bytes of headers keep coming, a line every 20 ms: the deadline is on the whole head, not on a gap.
    QTest::newRow("headers that trickle")
        << std::vector<Fault>{fault(Fault::Kind::SlowHeaders, [](Fault& f) { f.drip_interval = 20ms; })} << 500 << 0
        << 0 << QStringLiteral("The billing service's answer did not begin within ") + seconds_said(scaled(500ms));
    // The first answer arrives at once and sends the client on; the second one's head then
    // trickles. The fetch has to end with the same words as it does without the redirect.
    QTest::newRow("trickling headers after a redirect")
        << std::vector<Fault>{same_origin, fault(Fault::Kind::SlowHeaders, [](Fault& f) { f.drip_interval = 20ms; })}
        << 500 << 0 << 0
        << QStringLiteral("The billing service's answer did not begin within ") + seconds_said(scaled(500ms));

    // Refused as soon as the status line is in: the body, 1 GiB, is never read.
    for (const int status : {401, 403, 500})
        QTest::addRow("%d with a 1 GiB body", status)
            << std::vector<Fault>{fault(Fault::Kind::HugeStatus,
                                        [=](Fault& f) {
                                            f.status = status;
                                            // 2^30 bytes, 1 GiB. If the client read the body
                                            // before rejecting, the fetch would not end within the
                                            // wait in fetch().
                                            f.announced_length = std::uint64_t(1) << 30;
                                        })}
            << 0 << 0 << status << QString();

    // One good chunk, then a size line without end: in digits libcurl stops at the 17th; in an
    // extension it holds nothing, and no byte of the body comes.
    QTest::newRow("endless chunk size") << std::vector<Fault>{fault(Fault::Kind::EndlessChunk)} << 0 << 0 << 0
                                        << QStringLiteral(
                                               "The billing service's answer broke the chunk framing it was sent in (");
    // The ";" turns the endless size line into an endless extension. No header deadline is set, so
    // the stall deadline of 500 ms has to end it.
    QTest::newRow("endless chunk extension")
        << std::vector<Fault>{fault(Fault::Kind::EndlessChunk, [](Fault& f) { f.body = ";"; })} << 0 << 500 << 0
        << QStringLiteral("The billing service sent nothing for ") + seconds_said(scaled(500ms));
}

void TestBillingClient::hostile_answers_end_in_their_own_words()
{
    QFETCH(std::vector<Fault>, faults);
    QFETCH(int, header_ms);
    QFETCH(int, stall_ms);
    QFETCH(int, rejected);
    QFETCH(QString, failure);
    service_->set_faults(faults);
    Deadlines deadlines;
    // Only the deadline a row names is replaced; the other keeps the default of Deadlines.
    if (header_ms)
        deadlines.header = std::chrono::milliseconds(header_ms);
    if (stall_ms)
        deadlines.stall = std::chrono::milliseconds(stall_ms);
    BillingClient client(QString::fromStdString(service_->base_url()), local_options(deadlines));
    const auto result = fetch(client, key_id, key_secret);

    if (rejected) {
        QVERIFY2(result && std::holds_alternative<Rejected>(*result), qPrintable(failure_of(result)));
        QCOMPARE(std::get<Rejected>(*result).status, rejected);
    } else {
        const QString description = failure_of(result);
        QVERIFY2(description.startsWith(failure), qPrintable(description));
    }
}

void TestBillingClient::system_proxy_gets_only_a_tunnel()
{
#ifdef _WIN32
    QSKIP("On Windows the system's proxy is the one in the Windows settings, which a test must not change "
          "for the user; the tunnel itself is the same code on every system");
#endif
    // The system's proxy here is the environment's, as on a Linux desktop without settings of its
    // own; a proxy for 127.0.0.1 must not be ruled out by the default exceptions.
    FakeProxy proxy;
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    qputenv("https_proxy", address);
    qputenv("no_proxy", "");
    BillingClientOptions options = local_options();
    options.use_system_proxy = true;
    BillingClient client(QString::fromStdString(service_->base_url()), options);
    const auto result = fetch(client, key_id, key_secret);
    // The environment belongs to the whole process. It is put back before the first check, because
    // a failed QVERIFY leaves the function at once and later tests would then find the proxy still
    // set.
    qunsetenv("https_proxy");
    qunsetenv("no_proxy");

    QVERIFY2(result && std::holds_alternative<UsageList>(*result), qPrintable(failure_of(result)));
    // The proxy was asked once, for a tunnel. What follows the CONNECT is TLS between client and
    // service, so the head recorded here is all the proxy could read.
    QCOMPARE(proxy.heads.size(), 1);
    const QByteArray head = proxy.heads.front();
    QVERIFY2(head.startsWith(QByteArray("CONNECT 127.0.0.1:" + QByteArray::number(service_->port()) + " HTTP/1.1\r\n")),
             head.constData());
    // The keys went inside the tunnel only.
    QVERIFY2(!head.contains(key_secret.toUtf8()) && !head.toLower().contains("authorization"), head.constData());
    QCOMPARE(service_->requests().at(0).header("Authorization").value_or(""),
             QString(key_id + u':' + key_secret).toStdString());
}

void TestBillingClient::stalled_answer_times_out()
{
    service_->set_fault(fault(Fault::Kind::Stall));
    BillingClient client(QString::fromStdString(service_->base_url()), local_options({.stall = 300ms}));
    // Only the stall deadline is short, so the description has to name that span and no other.
    const QString failure = failure_of(fetch(client, key_id, key_secret));
    QVERIFY2(failure.contains("sent nothing for " + seconds_said(scaled(300ms))), qPrintable(failure));
}

void TestBillingClient::steady_download_outlasting_every_deadline_succeeds()
{
    // 600 KB at 200 KB/s: three seconds, longer than the stall and speed rules look back, and
    // five times what the overall deadline of old was set to in this test. (Scaled deadlines
    // take a longer answer.)
    const int days = int(60 * test_time_scale());
    const std::string list = SampleUsage{.buckets = 20, .days = days, .newest_day = {}, .seed = 5}.json();
    // Checks what the test rests on: 500,000 bytes at 200,000 a second take 2.5 seconds, which is
    // longer than the stall deadline of 2 s and the speed rule's span of 1.5 s, and is the least
    // time demanded below.
    QVERIFY(double(list.size()) > 500'000 * test_time_scale());
    service_->set_fault(fault(Fault::Kind::Paced, [&](Fault& f) {
        f.body = list;
        f.bytes_per_second = 200'000;
    }));
    BillingClientOptions options = local_options({.stall = 2s, .low_speed = 1500ms});
    // A tenth of the pace at which the answer is sent, so a steady download stays well above the
    // floor.
    options.low_speed_limit = 20'000;
    BillingClient client(QString::fromStdString(service_->base_url()), options);

    std::vector<FetchProgress> reports;
    std::optional<FetchResult> result;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.fetch_billing_data(
        key_id, key_secret, [&](FetchResult r) { result = std::move(r); },
        [&](const FetchProgress& p) {
            // No report may come once the result is in. A failed check inside the lambda leaves
            // only the lambda, but the test is still marked as failed.
            QVERIFY(!result);
            reports.push_back(p);
        }));
    QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, scaled_ms(60'000)));
    const double seconds = double(clock.elapsed()) / 1000.0;

    QVERIFY2(std::holds_alternative<UsageList>(*result), qPrintable(failure_of(result)));
    QVERIFY(seconds >= 2.5 * test_time_scale());
    QCOMPARE(std::get<UsageList>(*result).size(), std::size_t(20 * days));
    // Reports: in order of stage, the bytes growing to the announced length, no more than the
    // ticks allow.
    QVERIFY(reports.size() >= 10);
    // About ten reports a second are allowed, with five over for the changes of stage and for
    // rounding: 35 for a download of three seconds.
    QVERIFY2(double(reports.size()) <= seconds * 10 + 5, qPrintable(QString::number(reports.size())));
    std::uint64_t received = 0;
    int rates = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // The stages compare in the order in which a fetch passes through them, so a report may
        // repeat a stage but not go back to an earlier one.
        if (i > 0)
            QVERIFY(reports[i].stage >= reports[i - 1].stage);
        if (reports[i].stage != FetchProgress::Stage::Receiving)
            continue;
        QCOMPARE(reports[i].total, std::uint64_t(list.size()));
        // Two reports may carry the same count, but the count must not fall or pass the announced
        // length.
        QVERIFY(reports[i].received >= received && reports[i].received <= list.size());
        received = reports[i].received;
        // A rate of 0 is passed over and not checked. The others may lie between a quarter of the
        // true 200,000 bytes a second and four times that, which leaves room for a busy machine.
        if (reports[i].bytes_per_second > 0) {
            ++rates;
            QVERIFY2(reports[i].bytes_per_second > 50'000 && reports[i].bytes_per_second < 800'000,
                     qPrintable(QString::number(reports[i].bytes_per_second)));
        }
    }
    // The last report need not show the whole answer, since the end is told by the result; more
    // than half is enough to show that the count kept up.
    QVERIFY(received > list.size() / 2);
    QVERIFY(rates > 5);
}

void TestBillingClient::trickle_meets_the_speed_floor()
{
    // 50 bytes a second: never a gap long enough for the stall rule. The list takes minutes at that
    // pace, so that it cannot end before the floor's span however far the time scale stretches it.
    const std::string list = SampleUsage{.buckets = 3, .days = 30, .newest_day = {}, .seed = 7}.json();
    service_->add_account(key_id.toStdString(), key_secret.toStdString(), list);
    // One byte every 20 ms is the 50 bytes a second, far below the limit of 1000 set underneath.
    // The gaps are much too short for a stall, so only the speed rule can end this fetch.
    service_->set_fault(fault(Fault::Kind::Drip, [](Fault& f) {
        f.drip_bytes = 1;
        f.drip_interval = 20ms;
    }));
    BillingClientOptions options = local_options({.low_speed = 1s});
    options.low_speed_limit = 1000;
    BillingClient client(QString::fromStdString(service_->base_url()), options);
    const QString failure = failure_of(fetch(client, key_id, key_secret));
    QVERIFY2(failure.startsWith("The billing service's answer came slower than 1000 Bs a second for " +
                                seconds_said(scaled(1s)) + ", so the request was given up."),
             qPrintable(failure));
}

void TestBillingClient::progress_tells_the_stages_and_the_length_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("length_known");
    const std::string list = SampleUsage{.buckets = 3, .days = 30, .newest_day = {}, .seed = 7}.json();
    // This row alone expects a total. The length announced is that of the bytes the client counts,
    // which neither chunks nor packed bytes provide.
    QTest::newRow("with its length") << fault(Fault::Kind::Paced, [&](Fault& f) {
        f.body = list;
        f.bytes_per_second = 100'000;
    }) << true;
    QTest::newRow("in chunks") << fault(Fault::Kind::Chunked, [&](Fault& f) { f.body = list; }) << false;
    // The length announced is that of the packed bytes, which are not the ones counted.
    QTest::newRow("compressed") << fault(Fault::Kind::Gzip, [&](Fault& f) { f.body = list; }) << false;
}

void TestBillingClient::progress_tells_the_stages_and_the_length()
{
    // The fetched value takes the name of the helper fault() and hides it in this function, which
    // is why the rows build their faults beforehand.
    QFETCH(Fault, fault);
    QFETCH(bool, length_known);
    service_->set_fault(fault);
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    std::vector<FetchProgress> reports;
    std::optional<FetchResult> result;
    QVERIFY(client.fetch_billing_data(
        key_id, key_secret, [&](FetchResult r) { result = std::move(r); },
        [&](const FetchProgress& p) { reports.push_back(p); }));
    QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, scaled_ms(30'000)));
    QVERIFY2(std::holds_alternative<UsageList>(*result), qPrintable(failure_of(result)));

    const auto has = [&](FetchProgress::Stage stage) {
        return std::any_of(reports.begin(), reports.end(), [&](const FetchProgress& p) { return p.stage == stage; });
    };
    QVERIFY(has(FetchProgress::Stage::Waiting));
    QVERIFY(has(FetchProgress::Stage::Receiving));
    for (const FetchProgress& p : reports)
        if (p.stage == FetchProgress::Stage::Receiving)
            QCOMPARE(p.total, length_known ? std::uint64_t(fault.body.size()) : std::uint64_t(0));
}

void TestBillingClient::cancel_ends_the_request_at_once_data()
{
    QTest::addColumn<QString>("stage"); // what the request is doing when cancelled
    QTest::newRow("connecting") << QStringLiteral("connecting");
    QTest::newRow("headers arriving") << QStringLiteral("headers");
    QTest::newRow("body arriving") << QStringLiteral("body");
}

void TestBillingClient::cancel_ends_the_request_at_once()
{
    QFETCH(QString, stage);
    // Takes the connection and says nothing, not even the TLS handshake's first word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QString base = QString::fromStdString(service_->base_url());
    // 2000 records, which at 100,000 bytes a second take several seconds to send. The answer is
    // thus still under way when the cancel comes.
    const std::string list = SampleUsage{.buckets = 20, .days = 100, .newest_day = {}, .seed = 9}.json();
    if (stage == "connecting")
        base = QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort());
    else if (stage == "headers")
        // A header line every 100 ms, without end: only the cancel ends it.
        service_->set_fault(fault(Fault::Kind::SlowHeaders, [](Fault& f) { f.drip_interval = 100ms; }));
    else
        service_->set_fault(fault(Fault::Kind::Paced, [&](Fault& f) {
            f.body = list;
            f.bytes_per_second = 100'000;
        }));
    BillingClientOptions options = local_options();
    BillingClient client(base, options);

    std::vector<FetchResult> results;
    FetchProgress last;
    int reports_after = 0;
    QVERIFY(client.fetch_billing_data(
        key_id, key_secret, [&](FetchResult r) { results.push_back(std::move(r)); },
        [&](const FetchProgress& p) {
            // Counts reports that come after the answer; it has to stay at 0, because a cancelled
            // request has nothing more to say.
            if (!results.empty())
                ++reports_after;
            last = p;
        }));
    // Waits for a sign that the stage has really been reached: a connection at the silent server,
    // the report that the request is waiting, or the first bytes of the body. Cancelling on time
    // alone could hit an earlier stage on a slow machine.
    if (stage == "connecting")
        QVERIFY(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, scaled_ms(10'000)));
    else if (stage == "headers")
        QVERIFY(QTest::qWaitFor([&] { return last.stage == FetchProgress::Stage::Waiting; }, scaled_ms(10'000)));
    else
        QVERIFY(QTest::qWaitFor([&] { return last.received > 0; }, scaled_ms(10'000)));
    // A little longer, so that the cancel falls inside the stage and not on the very moment it
    // begins.
    QTest::qWait(scaled_ms(200));

    client.cancel();
    // Compared straight away, without running the event loop: cancel() delivers the Cancelled
    // result before it returns, and the client is free again by then.
    QCOMPARE(results.size(), std::size_t(1));
    QVERIFY(std::holds_alternative<Cancelled>(results.front()));
    QVERIFY(!client.busy());
    // The count can be relied on for this stage, where an answer was being sent. It may rise only
    // after cancel() has returned, so the check is repeated until it does.
    if (stage == "body")
        // The service saw the connection end before its answer did.
        QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), scaled_ms(10'000));
    // Time for anything still queued to arrive: a second result or a late report would show in the
    // next two checks.
    QTest::qWait(300);
    QCOMPARE(results.size(), std::size_t(1));
    QCOMPARE(reports_after, 0);
    client.cancel(); // nothing running: nothing happens
    QCOMPARE(results.size(), std::size_t(1));

    // The next fetch starts at once and runs as any other.
    service_->set_fault({});
    // The silent server can never give a list. This row therefore shows only that a new fetch is
    // accepted at once and that cancelling it brings one more result, the second.
    if (stage == "connecting") {
        QVERIFY(client.fetch_billing_data(key_id, key_secret, [&](FetchResult r) { results.push_back(std::move(r)); }));
        client.cancel();
        QCOMPARE(results.size(), std::size_t(2));
        return;
    }
    // With the fault cleared, the same client has to bring a list, which shows that the cancel
    // left nothing behind in it.
    const auto next = fetch(client, key_id, key_secret);
    QVERIFY2(next && std::holds_alternative<UsageList>(*next), qPrintable(failure_of(next)));
}

// What the cancel tests read of the service: an answer its client hung up on is counted, whichever
// of the HTTP library and the answer's own pacing sees the hang-up first. A client that hangs up
// straight after its request is seen by the library, before the first piece of the body.
void TestBillingClient::the_service_counts_a_client_gone_before_the_body()
{
    service_->add_account("AK-P", "SK-P", std::string(100'000, ' '), 1'000);
    const std::string ca = BillingService::ca_pem();
    // curl_blob takes a non-const pointer although the data is only read, hence the cast.
    // CURL_BLOB_COPY makes libcurl keep its own copy, so the string need not outlive the call that
    // sets it.
    curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
    billing::EasyHandle easy(curl_easy_init());
    QVERIFY(easy);
    // The TLS connection alone; the request goes over it by hand.
    curl_easy_setopt(easy.get(), CURLOPT_URL, service_->base_url().c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO_BLOB, &blob);
    // Makes curl_easy_perform() stop once the connection and its TLS handshake are done. The
    // connection stays open for curl_easy_send(), and no request goes out by itself.
    curl_easy_setopt(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
    QCOMPARE(curl_easy_perform(easy.get()), CURLE_OK);
    // A view, so that remove_prefix() can step over what has been sent; what it still holds is
    // what is left to send.
    std::string_view request =
        "GET /utilization/bucket/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: AK-P:SK-P\r\n\r\n";
    QElapsedTimer sending;
    sending.start();
    while (!request.empty() && sending.elapsed() < scaled_ms(10'000)) {
        // Starts at 0 in each round, so that a send which takes nothing removes nothing from the
        // request.
        std::size_t sent = 0;
        const CURLcode code = curl_easy_send(easy.get(), request.data(), request.size(), &sent);
        // CURLE_AGAIN is no error: the socket does not block and has no room just now. The loop
        // waits a millisecond and tries again, for ten scaled seconds at most.
        QVERIFY(code == CURLE_OK || code == CURLE_AGAIN);
        request.remove_prefix(sent);
        if (code == CURLE_AGAIN)
            QTest::qWait(1);
    }
    // The loop also ends when its time is up; an empty view tells that the whole request went out.
    QVERIFY(request.empty());
    // Hangs up without having read a byte of the answer, which is the case the test is about.
    easy.reset();

    QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), scaled_ms(10'000));
    // The request did reach the service whole, so the answer cut short is the answer to it and not
    // a failed connection.
    QCOMPARE(service_->request_count(), std::size_t(1));
}

// The moments at which the client may be told to stop from within its own report. "headers in" and
// "mid-body" have the same stage and differ in whether a byte of the body has been counted.
void TestBillingClient::cancel_from_inside_a_report_data()
{
    QTest::addColumn<int>("stage"); // FetchProgress::Stage
    QTest::addColumn<bool>("some_bytes_in");
    QTest::newRow("request sent") << int(FetchProgress::Stage::Waiting) << false;
    QTest::newRow("headers in") << int(FetchProgress::Stage::Receiving) << false;
    QTest::newRow("mid-body") << int(FetchProgress::Stage::Receiving) << true;
}

void TestBillingClient::cancel_from_inside_a_report()
{
    QFETCH(int, stage);
    QFETCH(bool, some_bytes_in);
    const std::string list = SampleUsage{.buckets = 20, .days = 100, .newest_day = {}, .seed = 9}.json();
    service_->set_fault(fault(Fault::Kind::Paced, [&](Fault& f) {
        f.body = list;
        f.bytes_per_second = 200'000;
    }));
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    std::vector<FetchResult> results;
    QVERIFY(client.fetch_billing_data(
        key_id, key_secret, [&](FetchResult r) { results.push_back(std::move(r)); },
        [&](const FetchProgress& p) {
            // Acts on the first report that fits the row. cancel() adds its result at once, so the
            // check for no results keeps a later report from cancelling again.
            if (int(p.stage) == stage && (p.received > 0) == some_bytes_in && results.empty())
                client.cancel();
        }));
    QVERIFY(QTest::qWaitFor([&] { return !results.empty(); }, scaled_ms(10'000)));
    // A request that went on after being cancelled from inside its own callback would bring a
    // second result, or leave the client busy, within this time.
    QTest::qWait(scaled_ms(300));
    QCOMPARE(results.size(), std::size_t(1));
    QVERIFY(std::holds_alternative<Cancelled>(results.front()));
    QVERIFY(!client.busy());
}

void TestBillingClient::truncated_body_fails()
{
    service_->set_fault(fault(Fault::Kind::CloseMidBody));
    // The connection ends inside the body, so the client must not take what came so far for a
    // complete answer.
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    const QString failure = failure_of(fetch(client, key_id, key_secret));
    QVERIFY2(failure.contains("closed the connection before its answer was complete"), qPrintable(failure));
}

void TestBillingClient::faults_are_described_as_they_happened_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<qulonglong>("max_answer_size"); // 0: the default
    QTest::addColumn<QString>("description");        // the start of it; empty: a usage list comes back
    QTest::addColumn<int>("records");

    // Sets a status and no location, which makes a redirect without a Location header.
    const auto redirect = [](int status) { return fault(Fault::Kind::Redirect, [=](Fault& f) { f.status = status; }); };
    const QString no_target = QStringLiteral("The billing service redirected the request (status %1) without "
                                             "naming an address to go to, so no usage list came back.");
    QTest::newRow("300 without Location") << redirect(300) << 0ull << no_target.arg(300) << 0;
    QTest::newRow("302 without Location") << redirect(302) << 0ull << no_target.arg(302) << 0;

    const QString not_a_list = QStringLiteral("The billing service's answer is not a usage list (expected a JSON "
                                              "array). The service may be having trouble: try again later.");
    QTest::newRow("maintenance notice") << fault(Fault::Kind::NotArray) << 0ull << not_a_list << 0;
    // Each of these is valid JSON, with blanks around it in one case, but none is an array. They
    // must be told apart from a text that is no JSON, which has a message of its own.
    for (const char* body : {"{}", "\"maintenance\"", "null", "42", "  true  "})
        QTest::addRow("not an array: %s", body)
            << fault(Fault::Kind::NotArray, [=](Fault& f) { f.body = body; }) << 0ull << not_a_list << 0;

    // No JSON from its second byte on, and more of it without end: the answer is refused as soon
    // as that is known, not once it has all come.
    QTest::newRow("no JSON, without end")
        << fault(Fault::Kind::LyingLength, [](Fault& f) { f.body = std::string(4096, ':'); }) << 0ull
        << QStringLiteral("The billing service's answer is not valid JSON: ':' cannot begin a value at byte 1.") << 0;

    // Refused by libcurl's bound on headers, long before the header deadline.
    QTest::newRow("endless headers")
        << fault(Fault::Kind::EndlessHeaders) << 0ull
        << QStringLiteral("The billing service's answer began with headers that did not end (more than 300.0 KBs of "
                          "them), so the request was given up.")
        << 0;

    // A five-byte answer whose length is given in ways that are not a count of bytes.
    const auto with_length = [](const std::string& length_lines) {
        // For a Raw fault the body is the entire answer, status line and headers included. "[   ]"
        // is five bytes long, an empty list that fits a length of 5 exactly.
        return fault(Fault::Kind::Raw, [=](Fault& f) {
            f.body = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + length_lines + "\r\n[   ]";
        });
    };
    const QString bad_length = QStringLiteral("The billing service's answer gave a length that is not a whole number "
                                              "of bytes, so it was not read.");
    // The last one is 2^64, one more than 64 bits hold; wrapped round it would be 0.
    for (const char* length : {"-1", "abc", "+5", "5.0", "0x5", "5 5", "18446744073709551616"})
        QTest::addRow("Content-Length: %s", length)
            << with_length("Content-Length: " + std::string(length) + "\r\n") << 0ull << bad_length << 0;
    QTest::newRow("two Content-Lengths") << with_length("Content-Length: 5\r\nContent-Length: 6\r\n") << 0ull
                                         << bad_length << 0;
    QTest::newRow("Content-Length: 5") << with_length("Content-Length: 5\r\n") << 0ull << QString() << 0;
    // Leading zeros do not change the count: 005 is 5, and the empty list comes back.
    QTest::newRow("Content-Length: 005") << with_length("Content-Length: 005\r\n") << 0ull << QString() << 0;

    // Qt refuses a gzip answer that unpacks to more than 40 times its size once 10 MiB are out.
    QTest::newRow("gzip past 40:1")
        << fault(Fault::Kind::Gzip,
                 [](Fault& f) {
                     f.body = "[]";
                     // 12 MiB of padding is past the 10 MiB from which the ratio counts, and it
                     // packs far better than 40 to 1.
                     f.gzip_padding = 12 << 20;
                 })
        << 0ull
        << QStringLiteral("The billing service's compressed answer could not be unpacked: it was damaged, or it "
                          "expands more than 40-fold, which is refused as unsafe.")
        << 0;
    // 20 buckets over 300 days make the 6000 records that the rows using this list expect.
    const SampleUsage usage{.buckets = 20, .days = 300, .newest_day = {}, .seed = 3};
    QTest::newRow("gzip under 40:1") << fault(Fault::Kind::Gzip, [&](Fault& f) {
        f.body = usage.json();
        // Together with the records, which pack less well than padding, the ratio stays under 40.
        // The test checks this before it fetches.
        f.gzip_padding = 9 << 20;
    }) << 0ull << QString() << 6000;
    // No length to set room aside by: the answer's memory grows as the chunks come.
    QTest::newRow("in chunks, no length")
        << fault(Fault::Kind::Chunked, [&](Fault& f) { f.body = usage.json(); }) << 0ull << QString() << 6000;

    // However the head names the codings, what is unpacked is counted against what came.
    const QString unsafe = QStringLiteral("The billing service's compressed answer could not be unpacked: it was "
                                          "damaged, or it expands more than 40-fold, which is refused as unsafe.");
    const auto packed = [](const std::string& lines, int layers, const std::string& body = "[]") {
        return fault(Fault::Kind::Packed, [=](Fault& f) {
            f.coding_lines = lines;
            f.gzip_layers = layers;
            f.body = body;
            // 64 MiB of padding goes with the empty list alone. Real records come without any, so
            // those rows turn on how the codings are named and not on how far the answer expands.
            f.gzip_padding = body == "[]" ? 64 << 20 : 0;
        });
    };
    QTest::newRow("gzip, then identity") << packed("Content-Encoding: gzip\r\nContent-Encoding: identity\r\n", 1)
                                         << 0ull << unsafe << 0;
    QTest::newRow("gzip, then an empty coding")
        << packed("Content-Encoding: gzip\r\nContent-Encoding:\r\n", 1) << 0ull << unsafe << 0;
    QTest::newRow("gzip in gzip, then identity")
        << packed("Content-Encoding: gzip\r\nContent-Encoding: gzip\r\nContent-Encoding: identity\r\n", 2) << 0ull
        << unsafe << 0;
    // A coding not asked for is refused before libcurl unpacks a byte of it.
    const QString unasked = QStringLiteral("The billing service's answer came in a coding Egress Meter did not ask "
                                           "for (");
    QTest::newRow("gzip as a transfer coding")
        << packed("Transfer-Encoding: gzip, chunked\r\n", 1) << 0ull << unasked << 0;
    // The packed content is a good list this time. It is refused all the same, so it is the coding
    // that decides and not what it unpacks to.
    QTest::newRow("records as a transfer coding")
        << packed("Transfer-Encoding: gzip, chunked\r\n", 1, usage.json()) << 0ull << unasked << 0;
    QTest::newRow("records in a coding not asked for")
        << packed("Content-Encoding: gzip\r\nContent-Encoding: br\r\n", 1, usage.json()) << 0ull << unasked << 0;
    // The counterpart to the refusals above: identity after gzip is no ground for refusing, and
    // all 6000 records come through.
    QTest::newRow("records in gzip, said twice")
        << packed("Content-Encoding: gzip\r\nContent-Encoding: identity\r\n", 1, usage.json()) << 0ull << QString()
        << 6000;

    // Trailers are bounded as the head is: libcurl keeps them all.
    QTest::newRow("trailers without end")
        << fault(Fault::Kind::EndlessTrailers) << 0ull
        << QStringLiteral("The billing service's answer ended with trailing header lines that did not end (more than "
                          "256.0 KBs of them), so the request was given up.")
        << 0;
    QTest::newRow("a few trailers") << fault(Fault::Kind::EndlessTrailers, [&](Fault& f) {
        f.body = usage.json();
        // Trailers as such are allowed: with the amount set to 1, where the row above has no end,
        // the list arrives whole.
        f.trailer_bytes = 1;
    }) << 0ull << QString() << 6000;

    // The status as libcurl reads it, blanks and all.
    QTest::newRow("304") << fault(Fault::Kind::Status, [](Fault& f) { f.status = 304; }) << 0ull
                         << QStringLiteral("The billing service answered \"not modified\" (status 304)") << 0;

    // The cap counts the bytes as they are read, unpacked.
    const QString over_a_mib = QStringLiteral("The billing service's answer is larger than 1.0 MBs, more than any "
                                              "usage list holds, so the request was given up.");
    QTest::newRow("past the cap") << fault(Fault::Kind::Status,
                                           [](Fault& f) {
                                               f.status = 200;
                                               // Blanks inside the brackets keep this valid JSON,
                                               // an empty list of 2 MiB. Only its size, against a
                                               // cap of 1 MiB (1 << 20), can be the reason for the
                                               // refusal.
                                               f.body = "[" + std::string(2 << 20, ' ') + "]";
                                           })
                                  << (1ull << 20) << over_a_mib << 0;
    QTest::newRow("past the cap once unpacked") << fault(Fault::Kind::Gzip, [](Fault& f) {
        f.body = "[]";
        // Packed, this is far below the cap; unpacked, it is 2 MiB. That is still short of the 10
        // MiB from which the ratio rule applies, so the cap has to be what ends it.
        f.gzip_padding = 2 << 20;
    }) << (1ull << 20) << over_a_mib << 0;
    QTest::newRow("announced past the cap")
        << fault(Fault::Kind::LyingLength, [](Fault& f) { f.announced_length = 3 << 20; }) << (1ull << 20) << over_a_mib
        << 0;
    // The text is not kept: only an answer that would never end meets the default cap.
    QTest::newRow("announced past the default cap")
        << fault(Fault::Kind::LyingLength, [](Fault& f) { f.announced_length = (std::uint64_t(64) << 30) + 1; }) << 0ull
        << QStringLiteral("The billing service's answer is larger than 64.0 GBs, more than any usage list holds") << 0;
}

void TestBillingClient::faults_are_described_as_they_happened()
{
    QFETCH(Fault, fault);
    QFETCH(qulonglong, max_answer_size);
    QFETCH(QString, description);
    QFETCH(int, records);
    if (fault.kind == Fault::Kind::Gzip) {
        // Checks the row before it is used: unpacked size, padding included, over packed size. A
        // row that should pass must lie between 20 and 40, close enough to the limit to mean
        // something, and one that should be refused must lie above 40.
        const double ratio = double(fault.body.size() + fault.gzip_padding) /
            double(billing_sim::gzip(fault.body, fault.gzip_padding).size());
        QVERIFY2(description.isEmpty() ? ratio > 20 && ratio < 40 : ratio > 40, qPrintable(QString::number(ratio)));
    }
    service_->set_fault(fault);
    BillingClientOptions options = local_options();
    // 0 leaves the client's own cap in force, which the row past the default cap depends on.
    if (max_answer_size)
        options.max_answer_size = max_answer_size;
    BillingClient client(QString::fromStdString(service_->base_url()), options);
    const auto result = fetch(client, key_id, key_secret);

    if (description.isEmpty()) {
        QVERIFY2(result && std::holds_alternative<UsageList>(*result), qPrintable(failure_of(result)));
        // An empty description stands for success, and then the count has to be exact, so that a
        // list cut short does not pass.
        QCOMPARE(std::get<UsageList>(*result).record_count(), std::size_t(records));
    } else {
        const QString failure = failure_of(result);
        QVERIFY2(failure.startsWith(description), qPrintable(failure));
    }
}

void TestBillingClient::records_past_the_memory_bound_are_refused_data()
{
    QTest::addColumn<qulonglong>("bound");
    QTest::addColumn<QString>("description"); // the start of it; empty: a usage list comes back

    // 200,000 records of 55 bytes: 11 MB of text, about 3.1 MiB of records.
    QTest::newRow("within the bound") << qulonglong(16 << 20) << QString();
    // 2 MiB is less than the 3.1 MiB the records need, while the 16 MiB of the row above is about
    // five times as much. The text is the same in both, so only the bound differs.
    QTest::newRow("past the bound")
        << qulonglong(2 << 20)
        << QStringLiteral("The billing service's answer holds more usage records than this computer's memory can "
                          "keep: they would take more than 2.0 MBs, so the request was given up.");
}

void TestBillingClient::records_past_the_memory_bound_are_refused()
{
    QFETCH(qulonglong, bound);
    QFETCH(QString, description);
    std::string body = "[";
    // The comma goes before every record but the first, since JSON allows none after the last one;
    // the closing bracket is added when the account is made.
    for (int i = 0; i < 200'000; ++i)
        body += std::string(i ? "," : "") + R"({"StartTime":"2024-01-01T00:00:00Z","DownloadBytes":1})";
    service_->add_account("many", "records", body + "]");
    BillingClientOptions options = local_options();
    // Bounds the memory of the records kept, not the length of the text: 11 MB of text has to pass
    // under 16 MiB and fail under 2 MiB for what its records take.
    options.max_records_memory = bound;
    BillingClient client(QString::fromStdString(service_->base_url()), options);
    const auto result = fetch(client, QStringLiteral("many"), QStringLiteral("records"));
    if (description.isEmpty()) {
        QVERIFY2(result && std::holds_alternative<UsageList>(*result), qPrintable(failure_of(result)));
        QCOMPARE(std::get<UsageList>(*result).record_count(), std::size_t(200'000));
    } else {
        const QString failure = failure_of(result);
        QVERIFY2(failure.startsWith(description), qPrintable(failure));
    }
}

void TestBillingClient::silent_service_meets_the_header_deadline()
{
    // Takes the connection and says nothing, not even the TLS handshake's first word.
    QTcpServer silent;
    // The system accepts connections for a listening socket, so the client gets as far as the TLS
    // handshake and waits there. The header deadline has to cover that wait as well.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    BillingClient client(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()),
                         local_options({.header = 300ms}));
    const QString failure = failure_of(fetch(client, key_id, key_secret));
    QVERIFY2(failure.startsWith("The billing service's answer did not begin within " + seconds_said(scaled(300ms))),
             qPrintable(failure));
}

void TestBillingClient::refused_connection_fails()
{
    // The address is copied out first, because it cannot be asked for once the service is gone.
    const std::string base = service_->base_url();
    service_.reset(); // nothing listens there any more
    BillingClient client(QString::fromStdString(base), local_options());
    const QString failure = failure_of(fetch(client, key_id, key_secret));
    QVERIFY2(failure.contains("refused the connection"), qPrintable(failure));
}

void TestBillingClient::no_address_fails_with_how_to_build()
{
    // An empty address still goes through the ordinary fetch: it is accepted and ends in a Failed
    // result, so the user gets to read what to do about it.
    BillingClient client(QString(), local_options());
    const QString failure = failure_of(fetch(client, key_id, key_secret));
    QVERIFY2(failure.contains("no billing service address") && failure.contains("-DEGRESS_BILLING_URL=https://"),
             qPrintable(failure));
}

void TestBillingClient::control_characters_in_keys_are_not_sent()
{
    BillingClient client(QString::fromStdString(service_->base_url()), local_options());
    // The line break stands inside the secret with text after it, so trimming does not take it
    // away. Sent as it is, it would end the Authorization header and begin another one.
    QVERIFY(failure_of(fetch(client, key_id, key_secret + QStringLiteral("\r\nX-Injected: 1")))
                .contains("control characters"));
    QCOMPARE(service_->request_count(), std::size_t(0));
}

void TestBillingClient::one_fetch_at_a_time()
{
    // The stall holds the first fetch open long enough for a second to be tried, and the deadline
    // of 300 ms then ends it without help.
    service_->set_fault(fault(Fault::Kind::Stall));
    BillingClient client(QString::fromStdString(service_->base_url()), local_options({.stall = 300ms}));
    int calls = 0;
    QVERIFY(client.fetch_billing_data(key_id, key_secret, [&](FetchResult) { ++calls; }));
    QVERIFY(client.busy());
    // A refused fetch returns false and never calls back. Its callback would add 100, so a final
    // count of exactly 1 shows that only the first one answered.
    QVERIFY(!client.fetch_billing_data(key_id, key_secret, [&](FetchResult) { calls += 100; }));
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, scaled_ms(10'000));
    QVERIFY(!client.busy());
}

void TestBillingClient::destroying_the_client_mid_request_is_quiet()
{
    service_->set_fault(fault(Fault::Kind::Stall));
    // Declared outside the block, so that a callback arriving after the client has gone would
    // still have somewhere to count.
    int calls = 0;
    {
        BillingClient client(QString::fromStdString(service_->base_url()), local_options());
        QVERIFY(client.fetch_billing_data(key_id, key_secret, [&](FetchResult) { ++calls; }));
        // Waits until the service has the request; otherwise the client might be destroyed before
        // it had sent anything.
        QTRY_COMPARE_WITH_TIMEOUT(service_->request_count(), std::size_t(1), scaled_ms(10'000));
    }
    // A result already on its way to the event loop would be delivered now. Destroying the client,
    // unlike cancel(), has to bring no result at all.
    QTest::qWait(100);
    QCOMPARE(calls, 0);
}

void TestBillingClient::a_hung_name_lookup_is_never_waited_for_data()
{
    QTest::addColumn<bool>("destroy"); // the client goes, as when the window closes; else Cancel
    QTest::addColumn<int>("after_ms"); // into the fetch
    // 0 ms stops the fetch right after its start, perhaps before the lookup has begun; 100 and 300
    // ms are counted from the moment the lookup is known to be waiting.
    for (const int ms : {0, 100, 300}) {
        QTest::addRow("closing %d ms in", ms) << true << ms;
        QTest::addRow("cancel %d ms in", ms) << false << ms;
    }
}

void TestBillingClient::a_hung_name_lookup_is_never_waited_for()
{
#ifdef _WIN32
    QSKIP("The name lookup is held by taking over getaddrinfo, which only a POSIX system lets a test do");
#else
    QFETCH(bool, destroy);
    QFETCH(int, after_ms);
    // Far longer than any wait below: a client that waited for it could not pass.
    billing_sim::SlowLookup lookup("billing.slow-lookup.test", scaled(120s));
    {
        // The service's threads start with its first answer.
        BillingClient warm_up(QString::fromStdString(service_->base_url()), local_options());
        // Without this, the threads and files the service opens for its first answer would be
        // missing from the counts below and would later look like something the fetch had left
        // behind.
        QVERIFY(fetch(warm_up, key_id, key_secret));
    }
    // The warm-up's own job has to be gone before the counts are taken, or they would be too high
    // and could hide a leak.
    QVERIFY(QTest::qWaitFor([] { return billing::FetchJob::running() == 0; }, scaled_ms(10'000)));
    const int threads = threads_running();
    const int files = files_open();

    // Held by pointer so that a row can destroy the client at a chosen moment and the test can go
    // on afterwards.
    auto client = std::make_unique<BillingClient>(
        QStringLiteral("https://billing.slow-lookup.test:%1").arg(service_->port()), local_options());
    std::vector<FetchResult> results;
    QVERIFY(client->fetch_billing_data(key_id, key_secret, [&](FetchResult r) { results.push_back(std::move(r)); }));
    if (after_ms > 0) {
        QVERIFY(QTest::qWaitFor([&] { return lookup.waiting() > 0; }, scaled_ms(10'000)));
        QTest::qWait(after_ms);
    }
    QElapsedTimer clock;
    clock.start();
    if (destroy)
        client.reset();
    else
        client->cancel();
    // Two scaled seconds against a lookup held for 120: neither cancel() nor the destructor may
    // wait for the lookup to return.
    QVERIFY2(clock.elapsed() < scaled_ms(2000), qPrintable(QString::number(clock.elapsed())));
    if (!destroy) {
        QCOMPARE(results.size(), std::size_t(1));
        QVERIFY(std::holds_alternative<Cancelled>(results.front()));
        QVERIFY(!client->busy());
    }
    QTest::qWait(50);
    // Destroying is silent, while a cancel brings exactly one result. The short wait before this
    // lets anything queued show itself.
    QCOMPARE(results.size(), std::size_t(destroy ? 0 : 1));
    // The fetch's own threads end at once; only the system's lookup goes on, on a thread of
    // libcurl's resolver that waits for nothing.
    QVERIFY(QTest::qWaitFor([] { return billing::FetchJob::running() == 0; }, scaled_ms(10'000)));
    // The lookup is still held although the fetch's jobs are gone. After 0 ms it may not have
    // begun at all, so nothing is asked of it then.
    if (after_ms > 0)
        QCOMPARE(lookup.waiting(), std::size_t(1));

    // Once the system lets the lookup go, the fetch frees itself: no thread or file is left.
    client.reset();
    // Ends the held lookup early, so the test need not wait out the 120 seconds to see it finish.
    lookup.release();
    QVERIFY(
        QTest::qWaitFor([&] { return lookup.waiting() == 0 && billing::FetchJob::running() == 0; }, scaled_ms(10'000)));
    // Threads and files may take a moment to disappear after the job has counted itself out, so
    // both are compared again until they match the counts from before the fetch.
    QTRY_COMPARE_WITH_TIMEOUT(threads_running(), threads, scaled_ms(10'000));
    QTRY_COMPARE_WITH_TIMEOUT(files_open(), files, scaled_ms(10'000));
    // The one request is the warm-up's. The fetch under test never got past its lookup, so it sent
    // nothing.
    QCOMPARE(service_->request_count(), std::size_t(1));
#endif
}

void TestBillingClient::a_slow_name_lookup_meets_the_header_deadline()
{
#ifdef _WIN32
    QSKIP("The name lookup is held by taking over getaddrinfo, which only a POSIX system lets a test do");
#else
    // The lookup outlasts the header deadline by far, 120 s against 500 ms, so the fetch can end
    // in time only if the deadline also counts while the name is being looked up.
    billing_sim::SlowLookup lookup("billing.slow-lookup.test", scaled(120s));
    BillingClient client(QStringLiteral("https://billing.slow-lookup.test:%1").arg(service_->port()),
                         local_options({.header = 500ms}));
    const QString failure = failure_of(fetch(client, key_id, key_secret));
    QVERIFY2(failure.startsWith("The billing service's answer did not begin within " + seconds_said(scaled(500ms))),
             qPrintable(failure));
    // The lookup was really started, and once only; this rules out a fetch that timed out without
    // ever asking for the name.
    QCOMPARE(lookup.begun(), std::size_t(1));
#endif
}

// The client needs an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestBillingClient)
#include "test_billing_client.moc"

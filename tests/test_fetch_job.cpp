// A fetch's threads on their own, against the local billing service: what a job tells and when,
// what a proxy lookup that never returns does to it, and that a job let go of ends by itself.
#include "billing/fetch_job.h"
#include "billing_sim.h"
#include "sample_usage.h"
#include "test_time.h"

#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using billing::Failed;
using billing::FetchEvent;
using billing::FetchJob;
using billing::FetchProgress;
using billing::FetchResult;
using billing::ProxyRoute;
using billing_sim::BillingService;
using billing_sim::Fault;
using namespace std::chrono_literals;

namespace {

// What a job told, in order, from its threads.
struct Told {
    std::mutex mutex;
    std::vector<FetchEvent> events;

    // The callback keeps a bare pointer to this Told, so Told must outlive every call the job
    // makes to it. The calls come from the job's threads, hence the lock.
    FetchJob::Changed changed()
    {
        return [this](FetchEvent event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        };
    }
    // Counts results only, not progress. It takes the lock itself, so calling it with the mutex
    // held would deadlock.
    std::size_t outcomes()
    {
        std::lock_guard lock(mutex);
        return std::size_t(std::count_if(events.begin(), events.end(),
                                         [](const FetchEvent& e) { return std::holds_alternative<FetchResult>(e); }));
    }
};

// A proxy lookup that does not return until it is let go.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool opened = false;
    int calls = 0;

    void open()
    {
        std::lock_guard lock(mutex);
        opened = true;
        opened_cv.notify_all();
    }
    ProxyRoute wait()
    {
        std::unique_lock lock(mutex);
        // Counted before the wait, so a count of 1 means that a lookup has come in, not that it
        // has returned.
        ++calls;
        // Waiting releases the mutex, so open() and called() still get through while the lookup
        // hangs. The condition is tested first, so a gate already open lets the caller straight
        // on.
        opened_cv.wait(lock, [this] { return opened; });
        return {};
    }
    int called()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestFetchJob : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tells_stages_then_one_outcome_data();
    void tells_stages_then_one_outcome();
    void stopping_ends_the_job_without_a_word_data();
    void stopping_ends_the_job_without_a_word();
    void a_proxy_lookup_that_never_returns_data();
    void a_proxy_lookup_that_never_returns();

private:
    billing::FetchSettings settings(std::chrono::milliseconds header = 10s) const;

    std::unique_ptr<BillingService> service_;
    std::string list_ = SampleUsage{.buckets = 20, .days = 100, .newest_day = {}, .seed = 9}.json();
};

void TestFetchJob::init()
{
    service_ = std::make_unique<BillingService>();
    // The key and secret here must match the authorization line in settings(), or the plain rows
    // would not get their list.
    service_->add_account("key", "secret", list_);
    service_->start();
}

void TestFetchJob::cleanup()
{
    // Every job of the test has ended by now, whatever was left of it.
    QVERIFY(QTest::qWaitFor([] { return FetchJob::running() == 0; }, scaled_ms(10'000)));
    // A job may still be talking to the service, so it is taken down only after the wait above.
    service_.reset();
}

billing::FetchSettings TestFetchJob::settings(std::chrono::milliseconds header) const
{
    billing::FetchSettings s;
    s.url = service_->base_url() + "/utilization/bucket/";
    s.host = QStringLiteral("127.0.0.1");
    s.authorization = "Authorization: key:secret";
    s.ca_pem = BillingService::ca_pem();
    s.header_timeout = scaled(header);
    s.stall_timeout = scaled(10s);
    s.low_speed_time = scaled(60s);
    s.max_answer_size = std::size_t(1) << 30;
    s.max_records_memory = std::size_t(1) << 30;
    return s;
}

void TestFetchJob::tells_stages_then_one_outcome_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("with_proxy_lookup"); // one that finds no proxy, at once
    QTest::addColumn<int>("outcome");            // the FetchResult alternative
    QTest::newRow("a list") << Fault{} << false << 2;
    QTest::newRow("a list, after a proxy lookup") << Fault{} << true << 2;
    // Refused keys are a kind of result of their own, alternative 1, while the connection closed
    // mid-body below counts as a failure, alternative 0.
    Fault refused;
    refused.kind = Fault::Kind::Status;
    refused.status = 403;
    QTest::newRow("refused keys") << refused << false << 1;
    Fault closed;
    closed.kind = Fault::Kind::CloseMidBody;
    QTest::newRow("a failure") << closed << false << 0;
}

void TestFetchJob::tells_stages_then_one_outcome()
{
    QFETCH(Fault, fault);
    QFETCH(bool, with_proxy_lookup);
    QFETCH(int, outcome);
    service_->set_fault(fault);
    billing::FetchSettings s = settings();
    if (with_proxy_lookup)
        s.proxy.route = [](const std::string&) { return ProxyRoute{}; };
    Told told;
    // The shared pointer that start() returns dies at the end of this statement, so from here on
    // the test does not keep the job alive.
    std::weak_ptr<FetchJob> job = FetchJob::start(std::move(s), told.changed());
    // Let go of at once: the job runs to its end all the same, and frees itself.
    QVERIFY(QTest::qWaitFor([&] { return told.outcomes() == 1; }, scaled_ms(30'000)));
    QVERIFY(QTest::qWaitFor([&] { return job.expired() && FetchJob::running() == 0; }, scaled_ms(10'000)));

    std::lock_guard lock(told.mutex);
    QVERIFY(std::holds_alternative<FetchResult>(told.events.back()));
    QCOMPARE(int(std::get<FetchResult>(told.events.back()).index()), outcome);
    // Starting at -1 lets the first stage be 0. Each stage must be greater than the one before, so
    // none repeats or goes back, though one may be skipped.
    int stage = -1;
    // Leaves out the last event, which is the outcome. Adding to i avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < told.events.size(); ++i) {
        const auto* progress = std::get_if<FetchProgress>(&told.events[i]);
        QVERIFY(progress);
        QVERIFY(int(progress->stage) > stage);
        stage = int(progress->stage);
    }
}

void TestFetchJob::stopping_ends_the_job_without_a_word_data()
{
    QTest::addColumn<int>("stage"); // FetchProgress::Stage reached before the stop; -1: at once
    QTest::newRow("at once") << -1;
    QTest::newRow("request sent") << int(FetchProgress::Stage::Waiting);
    QTest::newRow("mid-body") << int(FetchProgress::Stage::Receiving);
}

void TestFetchJob::stopping_ends_the_job_without_a_word()
{
    QFETCH(int, stage);
    // The answer is slowed to 100,000 bytes a second so that the stop can land while it is still
    // arriving.
    Fault paced;
    paced.kind = Fault::Kind::Paced;
    paced.bytes_per_second = 100'000;
    service_->set_fault(paced);
    Told told;
    std::shared_ptr<FetchJob> job = FetchJob::start(settings(), told.changed());
    // At least this stage, not exactly: the job may pass one between two polls.
    if (stage >= 0)
        QVERIFY(QTest::qWaitFor([&] { return int(job->progress().stage) >= stage; }, scaled_ms(10'000)));
    job->stop();
    // Made before the last shared pointer here is dropped, as it is what later shows that the job
    // is gone.
    std::weak_ptr<FetchJob> gone = job;
    job.reset();
    QVERIFY(QTest::qWaitFor([&] { return gone.expired() && FetchJob::running() == 0; }, scaled_ms(10'000)));
    // Asked after the job has ended, so no late result can slip past. Progress may well have been
    // told.
    QCOMPARE(told.outcomes(), std::size_t(0));
}

void TestFetchJob::a_proxy_lookup_that_never_returns_data()
{
    QTest::addColumn<bool>("stop"); // the job is stopped while it waits; else it meets the deadline
    QTest::newRow("meets the header deadline") << false;
    QTest::newRow("stopped while it waits") << true;
}

void TestFetchJob::a_proxy_lookup_that_never_returns()
{
    QFETCH(bool, stop);
    // Shared with the route function, so the gate lives as long as either the test or the lookup
    // needs it.
    auto gate = std::make_shared<Gate>();
    // The header deadline covers the proxy lookup too. At 500 ms it falls well before the 10 s and
    // 60 s limits that settings() gives the rest.
    billing::FetchSettings s = settings(500ms);
    s.proxy = {.route = [gate](const std::string&) { return gate->wait(); }, .script = "http://proxy.test/proxy.pac"};
    Told told;
    std::shared_ptr<FetchJob> job = FetchJob::start(std::move(s), told.changed());
    // The lookup must have begun before the stop, or the stop would meet a job that is not yet
    // waiting on it.
    QVERIFY(QTest::qWaitFor([&] { return gate->called() == 1; }, scaled_ms(10'000)));
    if (stop) {
        job->stop();
        job.reset();
    } else {
        job.reset();
        QVERIFY(QTest::qWaitFor([&] { return told.outcomes() == 1; }, scaled_ms(10'000)));
        // This lock ends with the block, which matters because outcomes() below takes the same
        // mutex.
        std::lock_guard lock(told.mutex);
        const auto* failed = std::get_if<Failed>(&std::get<FetchResult>(told.events.back()));
        QVERIFY(failed);
        // The time in the sentence is built from the same scaled value as the deadline, so the two
        // agree when the times are stretched.
        QVERIFY2(
            failed->description.startsWith(QStringLiteral("The system's proxy settings could not be read within ") +
                                           seconds_said(scaled(500ms)) +
                                           QStringLiteral(": the proxy script at http://proxy.test/proxy.pac did "
                                                          "not arrive. Nothing was sent")),
            qPrintable(failed->description));
    }
    // The job ends while the lookup still hangs; nothing was sent straight to the service instead.
    QVERIFY(QTest::qWaitFor([] { return FetchJob::running() == 0; }, scaled_ms(10'000)));
    QCOMPARE(told.outcomes(), std::size_t(stop ? 0 : 1));
    // A fetch that went round the hanging lookup would be counted here. The service is new for
    // each row, so the count starts from zero.
    QCOMPARE(service_->request_count(), std::size_t(0));
    // Opened last, so that everything above is checked while the lookup hangs. Only now can wait()
    // return.
    gate->open();
}

QTEST_GUILESS_MAIN(TestFetchJob)
#include "test_fetch_job.moc"

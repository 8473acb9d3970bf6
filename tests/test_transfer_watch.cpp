// The transfer's deadlines, speed floor and rate, fed moments and byte counts as a transfer would.
#include "billing/transfer_watch.h"

#include <QTest>

#include <optional>
#include <vector>

using billing::TransferWatch;
using std::chrono::milliseconds;

namespace {

// One thing the transfer tells the watch, `at` ms after the start.
struct Step {
    // A look hands its byte count to verdict(), while a body hands on its moment alone; the count
    // in a Body step does not reach the watch.
    enum What { Head, Body, Look } what;
    int at;
    std::uint64_t received = 0; // for Body and Look: the body's bytes so far
};
using Steps = std::vector<Step>;

// The body arriving `bytes` at a time every `every` ms from `from` to `to`, looked at every 100 ms.
Steps arriving(int from, int to, int every, std::uint64_t bytes, std::uint64_t already = 0)
{
    // Time moves on by 100 ms, so `every` must be a multiple of 100 above zero. arriving(100, 400,
    // 100, 1000) gives four bodies, and the look at 400 carries 4000.
    Steps steps;
    std::uint64_t received = already;
    for (int t = from; t <= to; t += 100) {
        if ((t - from) % every == 0) {
            received += bytes;
            // The body goes in before the look of the same moment, so that look already counts its
            // bytes.
            steps.push_back({Step::Body, t, received});
        }
        steps.push_back({Step::Look, t, received});
    }
    return steps;
}

Steps operator+(Steps a, const Steps& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template at global
// scope; addColumn() and QFETCH need the type declared this way.
Q_DECLARE_METATYPE(Steps)

class TestTransferWatch : public QObject {
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void rate_data();
    void rate();
    void waits_no_longer_than_the_next_deadline();
};

void TestTransferWatch::rules_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("ends_at"); // the moment of the look that ends it; -1: none does
    QTest::addColumn<int>("failure");

    // Limits of every row: the head within 1 s, no gap of 2 s, at least 1000 bytes a second over 3 s.
    const Steps head = {{Step::Head, 0}};
    QTest::newRow("head just in time") << Steps{{Step::Look, 999}, {Step::Head, 999}, {Step::Look, 1500}} << -1 << 0;
    // A look at exactly 1000 ms ends it, so the limit itself is already too late. The head at 1001
    // is not fed, because rules() returns at the verdict.
    QTest::newRow("head late") << Steps{{Step::Look, 500}, {Step::Look, 1000}, {Step::Head, 1001}} << 1000
                               << int(Failure::HeaderTimeout);
    // The gap runs from the last body: 100 + 2000 = 2100, and the look 1 ms earlier must pass.
    QTest::newRow("a gap in the body") << head +
            Steps{{Step::Body, 100, 5000}, {Step::Look, 2099, 5000}, {Step::Look, 2100, 5000}}
                                       << 2100 << int(Failure::Stall);
    // With no body yet, the gap is counted from the head at 0.
    QTest::newRow("nothing after the head")
        << head + Steps{{Step::Look, 1999}, {Step::Look, 2000}} << 2000 << int(Failure::Stall);
    QTest::newRow("steady above the floor") << head + arriving(100, 10'000, 500, 600) << -1 << 0;
    // This is 500 bytes a second. The floor is judged once its 3 s have passed, hence 3000 and not
    // an earlier look.
    QTest::newRow("a trickle under the floor")
        << head + arriving(100, 10'000, 100, 50) << 3000 << int(Failure::LowSpeed);
    // The burst brings 30 x 10'000 = 300'000 bytes, the count the trickle starts from. Between
    // 3000 and 6000 only 1500 more arrive, where the floor asks for 3000; at 5900 the last 3 s
    // still reach back into the burst.
    QTest::newRow("fast, then a trickle")
        << head + arriving(100, 3000, 100, 10'000) + arriving(3100, 12'000, 100, 50, 300'000) << 6000
        << int(Failure::LowSpeed);
}

void TestTransferWatch::rules()
{
    QFETCH(Steps, steps);
    QFETCH(int, ends_at);
    QFETCH(int, failure);
    // A made-up moment that the steps are offsets from, so the test need not sleep.
    const auto start = TransferWatch::Clock::time_point{} + std::chrono::hours(1);
    TransferWatch watch({.header_timeout = milliseconds(1000),
                         .stall_timeout = milliseconds(2000),
                         .low_speed_limit = 1000,
                         .low_speed_time = milliseconds(3000)},
                        start);
    for (const Step& step : steps) {
        const auto now = start + milliseconds(step.at);
        if (step.what == Step::Head) {
            watch.head_in(now);
        } else if (step.what == Step::Body) {
            watch.body(now);
        } else if (const std::optional<FailureFacts> ended = watch.verdict(now, step.received)) {
            QCOMPARE(step.at, ends_at);
            QCOMPARE(int(ended->failure), failure);
            return;
        }
    }
    // Reached when no look gave a verdict, which is right only for a row that expects -1.
    QCOMPARE(-1, ends_at);
}

void TestTransferWatch::rate_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    const Steps head = {{Step::Head, 0}};
    QTest::newRow("too soon to tell") << head + arriving(100, 400, 100, 1000) << 0.0 << 0.0;
    QTest::newRow("10 kB a second") << head + arriving(100, 3000, 100, 1000) << 9'500.0 << 10'500.0;
    // The average over the last four seconds, not since the start.
    QTest::newRow("slower of late") << head + arriving(100, 5000, 100, 10'000) +
            arriving(5100, 15'000, 100, 100, 500'000)
                                    << 950.0 << 1050.0;
}

void TestTransferWatch::rate()
{
    QFETCH(Steps, steps);
    QFETCH(double, low);
    QFETCH(double, high);
    const auto start = TransferWatch::Clock::time_point{} + std::chrono::hours(1);
    // The stall limit lies well past the 15 s of the longest row, so it cannot end a run before
    // rate() is read.
    TransferWatch watch({.header_timeout = milliseconds(1000), .stall_timeout = milliseconds(60'000)}, start);
    for (const Step& step : steps) {
        const auto now = start + milliseconds(step.at);
        if (step.what == Step::Head)
            watch.head_in(now);
        else if (step.what == Step::Body)
            watch.body(now);
        else
            QVERIFY(!watch.verdict(now, step.received));
    }
    QVERIFY2(watch.rate() >= low && watch.rate() <= high, qPrintable(QString::number(watch.rate())));
}

void TestTransferWatch::waits_no_longer_than_the_next_deadline()
{
    const auto start = TransferWatch::Clock::time_point{} + std::chrono::hours(1);
    // The expected waits suit a tick between 60 and 250 ms; a tick outside that range would change
    // which of the two limits a wait meets first.
    TransferWatch watch({.header_timeout = milliseconds(250), .stall_timeout = milliseconds(120)}, start);
    QCOMPARE(watch.wait(start), TransferWatch::tick);
    QCOMPARE(watch.wait(start + milliseconds(200)), milliseconds(50));
    QCOMPARE(watch.wait(start + milliseconds(300)), milliseconds(1)); // past it: look at once
    watch.head_in(start + milliseconds(240));
    // The head starts the stall limit at its own moment: 240 + 120 = 360, which is 60 ms away.
    QCOMPARE(watch.wait(start + milliseconds(300)), milliseconds(60));
}

QTEST_GUILESS_MAIN(TestTransferWatch)
#include "test_transfer_watch.moc"

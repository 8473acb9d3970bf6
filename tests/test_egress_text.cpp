// How the result screen writes bytes, dates and the copied text, and the login screen its progress.
#include "ui/egress_text.h"
#include "ui/progress_text.h"

#include <QTest>

#include <chrono>
#include <cstdint>
#include <limits>

using namespace std::chrono;

Q_DECLARE_METATYPE(std::uint64_t)
Q_DECLARE_METATYPE(sys_days)
Q_DECLARE_METATYPE(FetchProgress)

class TestEgressText : public QObject {
    Q_OBJECT

private slots:
    void grouped_digits_data();
    void grouped_digits();
    void period_text_data();
    void period_text();
    void copy_text_lists_every_day();
    void copy_text_of_nothing_counted();
    void progress_line_data();
    void progress_line();
    void time_left_data();
    void time_left();
};

void TestEgressText::grouped_digits_data()
{
    QTest::addColumn<std::uint64_t>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << std::uint64_t(0) << "0";
    QTest::newRow("three digits") << std::uint64_t(999) << "999";
    QTest::newRow("four digits") << std::uint64_t(1000) << "1,000";
    QTest::newRow("five digits") << std::uint64_t(12345) << "12,345";
    QTest::newRow("seven digits") << std::uint64_t(1234567) << "1,234,567";
    QTest::newRow("tens of tebibytes") << std::uint64_t(41'936'482'312'704) << "41,936,482,312,704";
    QTest::newRow("largest") << std::numeric_limits<std::uint64_t>::max() << "18,446,744,073,709,551,615";
}

void TestEgressText::grouped_digits()
{
    QFETCH(std::uint64_t, value);
    QFETCH(QString, text);
    QCOMPARE(::grouped_digits(value), text);
    QCOMPARE(exact_bytes(value), text + (value == 1 ? " byte" : " bytes"));
}

void TestEgressText::period_text_data()
{
    QTest::addColumn<sys_days>("first");
    QTest::addColumn<sys_days>("last");
    QTest::addColumn<QString>("text");
    QTest::newRow("one day") << sys_days{2026y / December / 14} << sys_days{2026y / December / 14} << "14 Dec 2026";
    QTest::newRow("one month") << sys_days{2026y / March / 5} << sys_days{2026y / March / 9} << "5\u20139 Mar 2026";
    QTest::newRow("two months") << sys_days{2026y / November / 15} << sys_days{2026y / December / 14}
                                << "15 Nov \u2013 14 Dec 2026";
    QTest::newRow("two years") << sys_days{2025y / December / 28} << sys_days{2026y / January / 3}
                               << "28 Dec 2025 \u2013 3 Jan 2026";
    QTest::newRow("year 1") << sys_days{1y / January / 1} << sys_days{1y / January / 2} << "1\u20132 Jan 1";
}

void TestEgressText::period_text()
{
    QFETCH(sys_days, first);
    QFETCH(sys_days, last);
    QFETCH(QString, text);
    QCOMPARE(::period_text(first, last), text);
}

void TestEgressText::copy_text_lists_every_day()
{
    DailyEgress series;
    series.days = {{sys_days{2024y / February / 27}, 1536, false},
                   {sys_days{2024y / March / 1}, 1'000'000, false},
                   {sys_days{2024y / March / 2}, 7, true}};
    series.total = 1'001'543;
    QCOMPARE(copy_text("978.07 KBs", "4", series),
             QStringLiteral("Egress: 978.07 KBs (1,001,543 bytes)\n"
                            "Period: 27 Feb \u2013 2 Mar 2024, UTC\n"
                            "Days: 4\n"
                            "Units: powers of 1024 (1 KBs = 1,024 bytes)\n"
                            "Includes records dated in the future\n"
                            "\n"
                            "date\tbytes\n"
                            "2024-02-27\t1536\n"
                            "2024-02-28\t0\n"
                            "2024-02-29\t0\n"
                            "2024-03-01\t1000000\n"
                            "2024-03-02\t7\n"));
}

void TestEgressText::copy_text_of_nothing_counted()
{
    QCOMPARE(copy_text("0 Bs", "30", DailyEgress{}),
             QStringLiteral("Egress: 0 Bs (0 bytes)\n"
                            "Period: No usage records in this window\n"
                            "Days: 30\n"
                            "Units: powers of 1024 (1 KBs = 1,024 bytes)\n"));
}

void TestEgressText::progress_line_data()
{
    using Stage = FetchProgress::Stage;
    QTest::addColumn<FetchProgress>("progress");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("percent"); // -1: the bar cannot tell how far

    QTest::newRow("connecting") << FetchProgress{} << QStringLiteral("Connecting to the billing service…") << -1;
    QTest::newRow("waiting") << FetchProgress{Stage::Waiting, 0, 0, 0}
                             << QStringLiteral("Waiting for the billing service to answer…") << -1;
    QTest::newRow("checking") << FetchProgress{Stage::Checking, 5, 5, 0} << QStringLiteral("Checking the answer…")
                              << -1;
    // 173.3 MB at 1 MB/s, a quarter in.
    QTest::newRow("known length, rate known") << FetchProgress{Stage::Receiving, 50'571'264, 181'731'246, 1'000'000}
                                              << QStringLiteral("48.23 MBs of 173.31 MBs · about 2 min left") << 27;
    QTest::newRow("known length, no rate yet")
        << FetchProgress{Stage::Receiving, 0, 181'731'246, 0} << QStringLiteral("0 Bs of 173.31 MBs") << 0;
    QTest::newRow("all in") << FetchProgress{Stage::Receiving, 2048, 2048, 1000}
                            << QStringLiteral("2.0 KBs of 2.0 KBs · a few seconds left") << 100;
    QTest::newRow("no length") << FetchProgress{Stage::Receiving, 13'107'200, 0, 2'097'152}
                               << QStringLiteral("12.5 MBs so far · 2.0 MBs a second") << -1;
    QTest::newRow("no length, no rate yet")
        << FetchProgress{Stage::Receiving, 100, 0, 0} << QStringLiteral("100 Bs so far") << -1;
    // A service that sends more than it announced: no share of the whole can be told.
    QTest::newRow("more than announced") << FetchProgress{Stage::Receiving, 3000, 2048, 0}
                                         << QStringLiteral("2.93 KBs so far") << -1;
}

void TestEgressText::progress_line()
{
    QFETCH(FetchProgress, progress);
    QFETCH(QString, line);
    QFETCH(int, percent);
    QCOMPARE(progress_text(progress), line);
    QCOMPARE(progress_percent(progress), percent);
}

void TestEgressText::time_left_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << QStringLiteral("a few seconds");
    QTest::newRow("9.9") << 9.9 << QStringLiteral("a few seconds");
    QTest::newRow("10") << 10.0 << QStringLiteral("about 10 s");
    QTest::newRow("36") << 36.0 << QStringLiteral("about 40 s");
    QTest::newRow("57") << 57.0 << QStringLiteral("about 60 s");
    QTest::newRow("58") << 58.0 << QStringLiteral("about 1 min");
    QTest::newRow("178") << 178.0 << QStringLiteral("about 3 min");
    QTest::newRow("59 min") << 59.0 * 60 << QStringLiteral("about 59 min");
    QTest::newRow("1 h") << 3600.0 << QStringLiteral("about 1 h");
    QTest::newRow("1 h 20 min") << 4800.0 << QStringLiteral("about 1 h 20 min");
    QTest::newRow("3 days") << 3 * 86400.0 << QStringLiteral("about 3 days");
    QTest::newRow("no rate") << std::numeric_limits<double>::infinity() << QString();
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QString();
}

void TestEgressText::time_left()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(time_left_text(seconds), text);
}

QTEST_APPLESS_MAIN(TestEgressText)
#include "test_egress_text.moc"

// The result screen: the total and its days, the chart, and what Copy puts on the clipboard.
#include "gui_fixture.h"

#include "text/size_text.h"
#include "ui/date_text.h"
#include "ui/egress_text.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QPushButton>
#include <QToolButton>

#include <cstdio>
#include <numeric>
#include <string>

using namespace std::chrono;

namespace {

// "StartTime" text of midnight UTC, `offset` days from today.
std::string midnight(int offset)
{
    // The offset is added to a count of days before it is split into year, month and day, so month
    // and year ends need no care: -1 on 1 March gives the last day of February.
    const year_month_day ymd{floor<days>(system_clock::now()) + days{offset}};
    char text[32];
    // A four-digit year makes 20 characters and the terminator, which fits in the 32.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT00:00:00Z", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return text;
}

std::string usage_record(int offset, std::uint64_t bytes)
{
    // The byte count is written as a bare JSON number, not as a string. Callers join the records
    // with commas and add the brackets of the list themselves.
    return R"({"BucketName":"b","StartTime":")" + midnight(offset) + R"(","DownloadBytes":)" + std::to_string(bytes) +
        "}";
}

std::uint64_t sum_of_bars(const DailyChart& chart)
{
    const auto& bars = chart.bars().bars;
    // The start value sets the type of the sum: a plain 0 would make accumulate() add in int and
    // lose large totals. A chart without bars gives 0.
    return std::accumulate(bars.begin(), bars.end(), std::uint64_t(0),
                           [](std::uint64_t sum, const ChartBar& bar) { return sum + bar.bytes; });
}

} // namespace

class TestResultScreen : public GuiFixture {
    Q_OBJECT

public:
    using GuiFixture::GuiFixture;

private slots:
    void full_query_shows_the_result();
    void chart_adds_up_to_the_total_data();
    void chart_adds_up_to_the_total();
    void copy_puts_the_summary_and_days_on_the_clipboard();
    void the_total_has_the_focus_and_speaks();
    void keyboard_moves_the_highlight();
    void nothing_counted_data();
    void nothing_counted();
    void a_far_off_record_costs_one_line();
    void refresh_replaces_the_list_only_when_the_fetch_succeeds();
    void a_long_refresh_shows_progress_and_can_be_cancelled_data();
    void a_long_refresh_shows_progress_and_can_be_cancelled();
    void log_out_during_a_refresh_ends_it();
};

void TestResultScreen::full_query_shows_the_result()
{
    fill(" AK-A ", "SK-A", "30");
    press();

    QCOMPARE(sm->current(), QStringLiteral("main"));
    const auto [size, heading] = expected_result(usage_a_, 30);
    QCOMPARE(result_screen()->egress->text(), heading);
    QCOMPARE(result_screen()->egress_value->text(), size);
    // The heading's text ends with a blank; what a screen reader says of it does not.
    QVERIFY(heading.endsWith(" day(s) "));
    QCOMPARE(result_screen()->egress->accessibleName(), heading.trimmed());
    QCOMPARE(login()->days->text(), QString());
    QCOMPARE(login()->access->text(), QStringLiteral(" AK-A "));
    QCOMPARE(service_->request_count(), std::size_t(1));
}

void TestResultScreen::chart_adds_up_to_the_total_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("window"); // the line that explains the period beside the heading
    // A limit in whole days reaches one more calendar day than its number, since today counts as
    // day 0: 7 days touch today and the 7 dates before it, 8 in all. The day count and its plural
    // ending each appear twice in the sentence, and one argument fills both places.
    const auto touches = [](int days) {
        const QString plural = days == 1 ? QString() : QStringLiteral("s");
        return QStringLiteral("Records up to %1 whole day%2 old count, so %1 day%2 can touch %3 calendar days")
            .arg(QString::number(days), plural, QString::number(days + 1));
    };
    // Account A's records go back 60 days, to the 59-day-old one.
    const QString oldest = day_text(floor<std::chrono::days>(system_clock::now()) - std::chrono::days{59});
    QTest::newRow("1 day") << 1 << touches(1);
    QTest::newRow("7 days") << 7 << touches(7);
    QTest::newRow("30 days") << 30 << touches(30);
    // Counting records up to 60 days old would take 61 dates, one more than the list holds, so the
    // line names the oldest date instead of the number of days touched.
    QTest::newRow("the whole list and one day more")
        << 60 << "Records up to 60 whole days old count; they go back only to " + oldest;
    QTest::newRow("past the end of the list")
        << 500 << "Records up to 500 whole days old count; they go back only to " + oldest;
}

void TestResultScreen::chart_adds_up_to_the_total()
{
    QFETCH(int, days);
    QFETCH(QString, window);
    fill("AK-A", "SK-A", QString::number(days));
    press();

    // Account A holds 60 days of records, the newest today's: days 0 to `days` old are counted.
    const int counted = std::min(days + 1, usage_a_.days);
    const std::uint64_t total = usage_a_.download_total(counted);
    QCOMPARE(sum_of_bars(*chart()), total);
    QCOMPARE(int(chart()->bars().bars.size()), counted);
    QCOMPARE(result_text("egress_bytes"), exact_bytes(total));
    QCOMPARE(result_screen()->egress_value->text(), size_text(total));
    const sys_days today = floor<std::chrono::days>(system_clock::now());
    const QString period = period_text(today - std::chrono::days{counted - 1}, today) +
        QStringLiteral(", UTC: %1 calendar days").arg(counted);
    QCOMPARE(result_text("egress_period").replace(QChar(0x00A0), ' '), period);
    QCOMPARE(result_text("egress_window"), window);
    // The average divides by the same calendar days, and a screen reader hears the same words.
    QVERIFY2(result_text("chart_detail").endsWith(QStringLiteral(" a day over %1 calendar days").arg(counted)),
             qPrintable(result_text("chart_detail")));
    // A screen reader hears the lines that explain the total on the exact figure after it.
    const QString spoken_period = QString(period).replace(" \u2013 ", " to ").replace(QChar(0x2013), " to ");
    const QString details = result_screen()->findChild<QLabel*>("egress_bytes")->accessibleName();
    QVERIFY2(details.startsWith(exact_bytes(total) + ". " + spoken_period + ". " + window + ". The heading says "),
             qPrintable(details));
    QVERIFY(result_screen()->egress->accessibleDescription().startsWith("The heading says "));
}

void TestResultScreen::copy_puts_the_summary_and_days_on_the_clipboard()
{
    // Tomorrow's record is dated in the future and counted; the one of 9 days ago stops a 5-day
    // window; two days have no records.
    service_->add_account("AK-F", "SK-F",
                          "[" + usage_record(1, 7) + "," + usage_record(-1, 1000) + "," + usage_record(-1, 24) + "," +
                              usage_record(-3, 5000) + "," + usage_record(-9, 99) + "]");
    fill("AK-F", "SK-F", "5");
    press();
    QCOMPARE(result_screen()->egress->text(), QStringLiteral("Egress Volume for last 8 day(s) "));
    QCOMPARE(result_screen()->egress_value->text(), QStringLiteral("5.89 KBs"));

    const auto date = [](int offset) { return QString::fromStdString(midnight(offset).substr(0, 10)); };
    const sys_days today = floor<std::chrono::days>(system_clock::now());
    const QDateTime fetched = login()->fetched_at.toLocalTime();
    // The heading's 8 days and the 5 calendar days listed each say where they come from.
    const QString expected = "Egress Volume for last 8 day(s): 5.89 KBs (6,031 bytes)\n"
                             "Period: " +
        period_text(today - std::chrono::days{3}, today + std::chrono::days{1}) +
        ", UTC: 5 calendar days\n"
        "Records up to 5 whole days old count; the next is 9 days old\n"
        "The heading says 8 days because the first record too old to count is 9 days old, and the heading counts one day "
        "less\n"
        "Average 1.18 KBs a day over 5 calendar days\n"
        "Units: powers of 1024 (1 KBs = 1,024 bytes)\n"
        "Fetched: " +
        fetched.date().toString(Qt::ISODate) + ", " + fetched.toString("HH:mm") +
        " local time\n"
        "Includes records dated in the future\n"
        "\n"
        "date\tbytes\n" +
        date(-3) + "\t5000\n" + date(-2) + "\t0\n" + date(-1) + "\t1024\n" + date(0) + "\t0\n" + date(1) + "\t7\n";
    QCOMPARE(chart()->bars().bars.size(), std::size_t(5));
    QVERIFY(chart()->bars().bars.back().future);

    auto* copied = result_screen()->findChild<QLabel*>("copied");
    auto* button = result_screen()->findChild<QPushButton*>("copy_button");
    QVERIFY(!copied->isVisible());
    QApplication::clipboard()->clear();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QVERIFY(copied->isVisible());
    QCOMPARE(copied->text(), QStringLiteral("Copied"));
    // A screen reader speaks a notification as it is shown, wherever the focus is.
    QCOMPARE(QAccessible::queryAccessibleInterface(copied)->role(), QAccessible::Notification);

    // Ctrl+C anywhere on the screen, and Return on the focused button, copy too; Return does not log out.
    QVERIFY(activate(sm));
    QApplication::clipboard()->clear();
    QTest::keyClick(result_screen()->findChild<QPushButton*>("logout_button"), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QApplication::clipboard()->clear();
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QCOMPARE(sm->current(), QStringLiteral("main"));
}

void TestResultScreen::the_total_has_the_focus_and_speaks()
{
    fill("AK-A", "SK-A", "30");
    press();
    QVERIFY(activate(sm));
    QLabel* total = result_screen()->egress_value;
    QTRY_COMPARE(QApplication::focusWidget(), total);

    // What a screen reader speaks as the focus lands: the heading and the total; then, on the
    // exact figure, the details.
    const auto [size, heading] = expected_result(usage_a_, 30);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(total);
    QVERIFY(reader->state().focused);
    QCOMPARE(reader->text(QAccessible::Name), heading.trimmed() + ": " + size);
    QTest::keyClick(total, Qt::Key_Tab);
    auto* bytes = result_screen()->findChild<QLabel*>("egress_bytes");
    QCOMPARE(QApplication::focusWidget(), bytes);
    const QString details = QAccessible::queryAccessibleInterface(bytes)->text(QAccessible::Name);
    QVERIFY2(details.startsWith(exact_bytes(usage_a_.download_total(31)) + ". " +
                                spoken(result_text("egress_period").replace(QChar(0x00A0), ' ')) + ". "),
             qPrintable(details));
    QVERIFY(!details.contains(QChar(0x2013)));
    QVERIFY2(details.endsWith(result_screen()->egress->toolTip()), qPrintable(details));

    // Keypad Enter, a screen reader's Where Am I, leaves the screen as it is; Return there leads
    // back to the form, as anywhere on the screen but on a button.
    QTest::keyClick(bytes, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QTest::keyClick(bytes, Qt::Key_Return);
    QCOMPARE(sm->current(), QStringLiteral("login"));
}

void TestResultScreen::keyboard_moves_the_highlight()
{
    fill("AK-A", "SK-A", "30");
    press();
    QVERIFY(activate(sm));
    QTRY_COMPARE(QApplication::focusWidget(), result_screen()->egress_value.data());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), chart());

    // Nothing highlighted yet: the line under the chart and the description give the gist. A
    // screen reader meets a list of the bars.
    auto* line = result_screen()->findChild<QLabel*>("chart_detail");
    QVERIFY(line->text().startsWith("Largest day "));
    const QString name = chart()->accessibleName();
    QVERIFY(name.startsWith("Bar chart of egress per day, "));
    QVERIFY(name.endsWith(", UTC"));
    QVERIFY(chart()->accessibleDescription().contains("Largest day "));
    QVERIFY(chart()->accessibleDescription().contains("Average "));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(chart());
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 31);
    QVERIFY(!list->focusChild());

    // The oldest of the 31 days counted, then its neighbour, then back; End goes to today.
    const sys_days today = floor<std::chrono::days>(system_clock::now());
    const std::uint64_t oldest = usage_a_.download_total(31) - usage_a_.download_total(30);
    const struct {
        Qt::Key key;
        int index;
    } steps[] = {{Qt::Key_Right, 0}, {Qt::Key_Right, 1}, {Qt::Key_Left, 0}, {Qt::Key_Left, 0}, {Qt::Key_End, 30}};
    for (const auto& step : steps) {
        QTest::keyClick(chart(), step.key);
        QCOMPARE(chart()->highlighted(), step.index);
        QCOMPARE(line->text(), chart()->bar_text(step.index));
        QVERIFY(line->text().startsWith(day_text(today - std::chrono::days{30 - step.index}) + ": "));
        // The highlighted bar is the screen reader's focus, in a few words and where it stands.
        QAccessibleInterface* bar = list->focusChild();
        QVERIFY(bar);
        QCOMPARE(list->indexOfChild(bar), step.index);
        QCOMPARE(bar->role(), QAccessible::ListItem);
        QVERIFY(bar->state().focused && bar->state().selected);
        const ChartBar& counted = chart()->bars().bars[std::size_t(step.index)];
        QCOMPARE(bar->text(QAccessible::Name),
                 day_text(counted.first) + ": " + size_text(counted.bytes) +
                     QStringLiteral(", bar %1 of 31").arg(step.index + 1));
        QVERIFY(list->child(step.index == 0 ? 1 : 0)->state().focused == false);
        QCOMPARE(chart()->accessibleName(), name);
    }
    QTest::keyClick(chart(), Qt::Key_Home);
    QCOMPARE(line->text(),
             day_text(today - std::chrono::days{30}) + ": " + size_text(oldest) + " (" + exact_bytes(oldest) + ")");
}

void TestResultScreen::nothing_counted_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("day_count");
    QTest::addColumn<QString>("days_copied"); // the end of the copied text, after the summary
    // With no records at all, the heading keeps the 5 days that were asked for.
    QTest::newRow("an empty list") << "[]"
                                   << "5"
                                   << " local time\n";
    // The only record is 40 days old and too old to count, so the heading says 40 less one, 39,
    // although 5 days were asked for.
    QTest::newRow("nothing in the window") << QString::fromStdString("[" + usage_record(-40, 123) + "]") << "39"
                                           << " local time\n";
    // A day whose records say 0 bytes was counted: it is listed, but there is nothing to chart.
    QTest::newRow("only empty records") << QString::fromStdString("[" + usage_record(-1, 0) + "]") << "0"
                                        << "date\tbytes\n" + QString::fromStdString(midnight(-1).substr(0, 10)) +
            "\t0\n";
}

void TestResultScreen::nothing_counted()
{
    QFETCH(QString, list);
    QFETCH(QString, day_count);
    QFETCH(QString, days_copied);
    service_->add_account("AK-E", "SK-E", list.toStdString());
    fill("AK-E", "SK-E", "5");
    press();

    QCOMPARE(result_screen()->egress->text(), "Egress Volume for last " + day_count + " day(s) ");
    QCOMPARE(result_screen()->egress_value->text(), QStringLiteral("0 Bs"));
    QCOMPARE(result_text("egress_bytes"), QStringLiteral("0 bytes"));
    QCOMPARE(chart()->accessibleName(), QStringLiteral("No egress in this period"));
    // An empty chart has no bar to highlight, so it is also left out of the Tab order.
    QCOMPARE(chart()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(result_text("chart_detail"), QString());
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("copy_button"), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.startsWith("Egress Volume for last " + day_count + " day(s): 0 Bs (0 bytes)\n"),
             qPrintable(copied));
    // In the first two rows the text must stop after the line with the fetch time, so a table
    // heading with no days under it would fail here.
    QVERIFY2(copied.endsWith(days_copied), qPrintable(copied));
}

void TestResultScreen::a_far_off_record_costs_one_line()
{
    // 111 bytes: a record dated 31 Dec 9999 before today's. Both are counted.
    service_->add_account("AK-Z", "SK-Z",
                          R"([{"StartTime":"9999-12-31T00:00:00Z","DownloadBytes":1},{"StartTime":")" + midnight(0) +
                              R"(","DownloadBytes":5}])");
    fill("AK-Z", "SK-Z", "30");
    press();
    QCOMPARE(result_screen()->egress_value->text(), QStringLiteral("6 Bs"));
    // A bar for each day up to the year 9999 would mean millions of them, so the number of bars
    // has to stay bounded however long the period is.
    QVERIFY(chart()->bars().bars.size() <= 120);
    // Keeping the number of bars down must not lose bytes: the 5 of today and the 1 of the far
    // date are both still in the chart.
    QCOMPARE(sum_of_bars(*chart()), std::uint64_t(6));

    QApplication::clipboard()->clear();
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("copy_button"), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.size() < 2000, qPrintable(copied));
    QVERIFY2(copied.contains("Days without records are left out: the period spans "), qPrintable(copied));
    // The days are listed by date, oldest first, although the service sent the far one first.
    QVERIFY2(
        copied.endsWith("date\tbytes\n" + QString::fromStdString(midnight(0).substr(0, 10)) + "\t5\n9999-12-31\t1\n"),
        qPrintable(copied));
}

void TestResultScreen::refresh_replaces_the_list_only_when_the_fetch_succeeds()
{
    fill("AK-A", "SK-A", "30");
    press();
    auto* fetched = result_screen()->findChild<QLabel*>("fetched");
    QCOMPARE(fetched->text(), "Fetched at " + login()->fetched_at.toLocalTime().toString("HH:mm"));

    // The service's records change: Refresh shows the same 30 days over the new list.
    service_->add_account("AK-A", "SK-A", usage_b_.json());
    auto* refresh = result_screen()->findChild<QToolButton*>("refresh_button");
    QTest::mouseClick(refresh, Qt::LeftButton);
    const auto [size_b, heading_b] = expected_result(usage_b_, 30);
    QTRY_COMPARE(result_screen()->egress_value->text(), size_b);
    QCOMPARE(result_screen()->egress->text(), heading_b);
    QCOMPARE(service_->request_count(), std::size_t(2));
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QVERIFY(refresh->isEnabled());
    // The focus stays on Refresh; a screen reader is told the figures anew.
    QCOMPARE(announced(), heading_b.trimmed() + ": " + size_b + ". " + fetched->text());

    // A refresh that fails (F5 this time) is shown as any failure; the figures and the list stay.
    service_->set_fault(fault_of(billing_sim::Fault::Kind::NotJson));
    QVERIFY(activate(sm));
    QTRY_VERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    QTRY_VERIFY(popup());
    const QString failure = take_popup();
    QVERIFY2(failure.startsWith("The billing service's answer is not valid JSON"), qPrintable(failure));
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(result_screen()->egress_value->text(), size_b);
    QVERIFY(refresh->isEnabled());
    fill("AK-A", "SK-A", "30");
    press();
    QCOMPARE(result_screen()->egress_value->text(), size_b);
    QCOMPARE(service_->request_count(), std::size_t(3));

    // Once the list is an hour old or more, the line says how old.
    ResultFigures figures = result_screen()->figures();
    figures.fetched = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600);
    result_screen()->set_figures(figures);
    sm->set_current("main");
    QVERIFY2(fetched->text().endsWith(", 3 hours ago"), qPrintable(fetched->text()));
}

void TestResultScreen::a_long_refresh_shows_progress_and_can_be_cancelled_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << "esc";
    QTest::newRow("Cancel clicked") << "click";
    QTest::newRow("Cancel by Space") << "space";
    QTest::newRow("Cancel by Return") << "return";
}

void TestResultScreen::a_long_refresh_shows_progress_and_can_be_cancelled()
{
    QFETCH(QString, how);
    fill("AK-A", "SK-A", "30");
    press();
    const QString size_a = expected_result(usage_a_, 30).first;
    QCOMPARE(result_screen()->egress_value->text(), size_a);

    // The account's answer now takes seconds to come: the fetched line follows it. Refresh, started
    // from the keyboard, gives its place and the focus to the refresh's own Cancel.
    service_->add_account("AK-A", "SK-A", slow_usage().json(), slow_pace);
    auto* fetched = result_screen()->findChild<QLabel*>("fetched");
    auto* refresh = result_screen()->findChild<QToolButton*>("refresh_button");
    auto* cancel = result_screen()->findChild<QToolButton*>("refresh_cancel_button");
    QVERIFY(!cancel->isVisible());
    QVERIFY(activate(sm));
    refresh->setFocus(Qt::TabFocusReason);
    QTest::keyClick(refresh, Qt::Key_Space);
    QVERIFY(login()->busy());
    QVERIFY(!refresh->isVisible());
    QVERIFY(cancel->isVisible() && cancel->isEnabled());
    QCOMPARE(QApplication::focusWidget(), cancel);
    QCOMPARE(cancel->accessibleName(), QStringLiteral("Cancel the refresh"));
    QCOMPARE(cancel->mapTo(result_screen(), QPoint()).y(), refresh->mapTo(result_screen(), QPoint()).y());
    // The share beside Cancel, the whole progress line in its tooltip and description.
    QVERIFY(
        QTest::qWaitFor([&] { return fetched->toolTip().contains(QStringLiteral(" KBs of ")); }, scaled_ms(20'000)));
    QVERIFY2(fetched->text().startsWith(QStringLiteral("Fetching the records again\u2026 ")) &&
                 fetched->text().endsWith(QStringLiteral(" %")),
             qPrintable(fetched->text()));
    QCOMPARE(fetched->accessibleDescription(), fetched->toolTip());

    // Each way ends the refresh, not the screen: the figures and the list stay, and no popup comes.
    if (how == "esc")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else if (how == "click")
        QTest::mouseClick(cancel, Qt::LeftButton);
    else
        QTest::keyClick(cancel, how == "space" ? Qt::Key_Space : Qt::Key_Return);
    QVERIFY(!login()->busy());
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QVERIFY(refresh->isVisible() && refresh->isEnabled());
    QVERIFY(!cancel->isVisible());
    QCOMPARE(QApplication::focusWidget(), refresh);
    QCOMPARE(result_screen()->egress_value->text(), size_a);
    QVERIFY2(fetched->text().startsWith(QStringLiteral("Fetched at ")), qPrintable(fetched->text()));
    QVERIFY(fetched->toolTip().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), scaled_ms(10'000));
    QVERIFY(!popup());

    // With nothing under way, Esc leads back as before.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(sm->current(), QStringLiteral("login"));
}

void TestResultScreen::log_out_during_a_refresh_ends_it()
{
    fill("AK-A", "SK-A", "30");
    press();
    const QString size_a = expected_result(usage_a_, 30).first;
    service_->add_account("AK-A", "SK-A", slow_usage().json(), slow_pace);
    QVERIFY(activate(sm));
    QTRY_VERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    QVERIFY(login()->busy());
    QVERIFY(result_screen()->refreshing());
    // Once the answer is arriving, so that the service can tell it was cut short (a request ended
    // before it is sent never reaches the service).
    auto* fetched = result_screen()->findChild<QLabel*>("fetched");
    QVERIFY(
        QTest::qWaitFor([&] { return fetched->toolTip().contains(QStringLiteral(" KBs of ")); }, scaled_ms(20'000)));

    // The refresh ends with the screen: nothing under way could bring the result screen back.
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("logout_button"), Qt::LeftButton);
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QVERIFY(!login()->busy());
    QVERIFY(!result_screen()->refreshing());
    QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), scaled_ms(10'000));
    // The form is unlocked, the keys kept; the list and the figures are those of before.
    QVERIFY(login()->findChild<QPushButton*>("login_button")->isEnabled());
    QVERIFY(login()->access->isEnabled());
    QCOMPARE(login()->access->text(), QStringLiteral("AK-A"));
    QVERIFY(!popup());
    fill("AK-A", "SK-A", "30");
    press();
    QCOMPARE(result_screen()->egress_value->text(), size_a);
    QCOMPARE(service_->request_count(), std::size_t(2));
}

EGRESS_GUI_TEST_MAIN(TestResultScreen)
#include "test_gui_result.moc"

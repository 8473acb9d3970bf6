// The real screens, loaded from my.ui, driven like a user would against the local billing service.
#include "billing_sim.h"
#include "compute/compute.h"
#include "egress_version.h"
#include "local_service_options.h"
#include "sample_usage.h"
#include "ui/about_box.h"
#include "ui/billing_module.h"
#include "ui/daily_chart.h"
#include "ui/egress_meter_app.h"
#include "ui/egress_text.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/window_manager.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSslSocket>
#include <QStyle>
#include <QStyleFactory>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <utility>

using billing_sim::BillingService;
using billing_sim::Fault;
using namespace std::chrono;

namespace {

// Runs whole queries through the application's real windows: texts are put into the login screen,
// its button is pressed, and the outcome is read from the result screen or a popup. Before each
// test init() starts a fresh local billing service and rebuild() builds the screens against its
// address; cleanup() closes what is open and drops the service. fill(), press() and take_popup()
// carry the usual round trip, while tests of a running request click the button themselves so as
// to look on before it ends. Expected figures mostly come from the same SampleUsage that the
// service serves.
const QString popup_title = QStringLiteral("Invalid Form data");
const QString rejected_text = QStringLiteral("Error: could not connect, please check your keys again.");
const QString not_positive = QStringLiteral("Days must be a number greater than 0.");

// A small account of 4 x 60 = 240 records ending today in UTC. Different seeds tell accounts
// apart, so a result taken from the wrong list shows up as a wrong size.
SampleUsage account_usage(std::uint64_t seed)
{
    return SampleUsage{.buckets = 4,
                       .days = 60,
                       .newest_day = floor<days>(system_clock::now()),
                       .seed = seed,
                       .max_download_bytes = 1ull << 40};
}

// Sets the kind and leaves the fault's other settings at their defaults.
Fault fault_of(Fault::Kind kind)
{
    Fault fault;
    fault.kind = kind;
    return fault;
}

// The texts the result screen shows for `days` over a sample account whose newest records are
// today's: records 0 to `days` days old are counted, and the next one stops the scan.
std::pair<QString, QString> expected_result(const SampleUsage& usage, int days)
{
    const Compute compute;
    // Ages 0 to 30 are 31 calendar days, so a query for 30 days expects download_total(31).
    return {QString::fromStdString(Compute::calculate_size(usage.download_total(days + 1), compute.size_table)),
            QStringLiteral("Egress Volume for last %1 day(s) ").arg(days)};
}

// A dark desktop theme as Fusion gets it from the platform: light text on dark surfaces.
QPalette dark_palette()
{
    QPalette p;
    const QColor window(0x31, 0x36, 0x3b), base(0x23, 0x26, 0x29), text(0xfc, 0xfc, 0xfc);
    // The first pair spells out its type and the braces after it take the same one. Setting a role
    // without naming a colour group covers the active, inactive and disabled states together.
    for (auto [role, colour] : {std::pair{QPalette::Window, window}, {QPalette::WindowText, text}, {QPalette::Base, base},
                                {QPalette::AlternateBase, window}, {QPalette::Text, text}, {QPalette::Button, window},
                                {QPalette::ButtonText, text}, {QPalette::ToolTipBase, window}, {QPalette::ToolTipText, text},
                                {QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1)},
                                {QPalette::Highlight, QColor(0x3d, 0xae, 0xe9)}, {QPalette::HighlightedText, text}})
        p.setColor(role, colour);
    return p;
}

// WCAG contrast ratio of two colours, 1 to 21.
double contrast(QRgb a, QRgb b)
{
    // Undoes the sRGB curve: a channel becomes a share of 1 and then linear light, with a straight
    // piece for the darkest values where the power curve does not apply.
    const auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&](QRgb c) {
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger luminance on top makes the order of the two colours irrelevant. Black on
    // white gives 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of text with its background as drawn: the background is the colour most pixels
// have, the text the pixel that stands out from it most (glyph stems reach the text's colour).
double text_contrast(const QImage& image)
{
    // Works on the drawn pixels and not on palette entries, so a style sheet or a wrong colour
    // role shows up too. It needs an area in which the background covers more pixels than any
    // single text colour.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            std::tie(background, most) = std::pair{it.key(), it.value()};
    // An image without pixels leaves this at 1, which fails a minimum contrast check instead of
    // passing it by accident.
    double best = 1;
    // Smoothed glyph edges lie between text and background and so give lower ratios; the maximum
    // picks the full text colour.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(it.key(), background));
    return best;
}

// "StartTime" text of midnight UTC, `offset` days from today.
std::string midnight(int offset)
{
    // Calendar arithmetic is done on whole UTC days and only then split into year, month and day,
    // so offsets may cross months and years. Negative offsets lie in the past, positive ones in
    // the future.
    const year_month_day ymd{floor<days>(system_clock::now()) + days{offset}};
    char text[32];
    // The text takes 20 characters and a terminator, well within the buffer, and the zero padding
    // keeps the date part exactly 10 characters long, which callers rely on when they cut it off
    // with substr(0, 10).
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT00:00:00Z", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return text;
}

std::string usage_record(int offset, std::uint64_t bytes)
{
    // Written by hand so that a test can choose dates and byte counts freely, including several
    // records on one day. The caller adds the brackets and commas of the list.
    return R"({"BucketName":"b","StartTime":")" + midnight(offset) + R"(","DownloadBytes":)" + std::to_string(bytes) + "}";
}

std::uint64_t sum_of_bars(const DailyChart& chart)
{
    const auto& bars = chart.bars().bars;
    // The start value's type is the type of the running sum; a plain 0 would add up in int and cut
    // large totals.
    return std::accumulate(bars.begin(), bars.end(), std::uint64_t(0),
                           [](std::uint64_t sum, const ChartBar& bar) { return sum + bar.bytes; });
}

} // namespace

// One application object serves the whole run, but each test gets its own service, request count
// and screens. Tests reach the widgets by object name, so the names in my.ui are part of what is
// tested.
class TestGui : public QObject {
    Q_OBJECT

public:
    explicit TestGui(EgressMeterApp& app) : app_(app) {}

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for data-driven ones
    // around each row.
    void init();
    void cleanup();

    void full_query_shows_the_result();
    void same_keys_are_answered_from_the_cache();
    void changing_one_key_makes_a_request_data();
    void changing_one_key_makes_a_request();
    void rejected_pair_keeps_the_previous_list();
    void checks_run_in_order();
    void days_text_data();
    void days_text();
    void after_log_out_keys_stay_and_days_is_empty();
    void popup_title_text_size_and_closing_data();
    void popup_title_text_size_and_closing();
    void form_is_locked_during_a_request();
    void progress_bar_fills_as_the_answer_arrives();
    void cancel_brings_the_form_back_data();
    void cancel_brings_the_form_back();
    void transport_failure_shows_its_description();
    void keyboard_order_and_return();
    void accessible_names();
    void secret_is_masked_with_a_toggle();
    void entering_the_login_screen_masks_the_secret();
    void long_descriptions_wrap_and_copy_whole_data();
    void long_descriptions_wrap_and_copy_whole();
    void dialogs_are_readable_under_light_and_dark_palettes_data();
    void dialogs_are_readable_under_light_and_dark_palettes();
    void about_box_shows_versions_and_copies_them();
    void missing_billing_module_fails_cleanly_data();
    void missing_billing_module_fails_cleanly();
    void about_names_the_billing_host_data();
    void about_names_the_billing_host();
    void window_has_the_program_icon_and_id();
    void closing_during_a_request_ends_cleanly();
    void missing_or_broken_layout_is_reported();
    void faults_end_in_the_right_popup_data();
    void faults_end_in_the_right_popup();
    void large_list_of_50_mb();
    void alternating_good_and_bad_keys();
    void chart_adds_up_to_the_total_data();
    void chart_adds_up_to_the_total();
    void copy_puts_the_summary_and_days_on_the_clipboard();
    void keyboard_moves_the_highlight();
    void nothing_counted_data();
    void nothing_counted();

private:
    // Looked up afresh on each call because rebuild() replaces the screens; a widget pointer taken
    // before a rebuild must not be used after it. The cast gives null if the screen has another
    // class.
    LoginWindow* login() const { return qobject_cast<LoginWindow*>(sm->screen("login")); }
    MainWindow* result_screen() const { return qobject_cast<MainWindow*>(sm->screen("main")); }
    DailyChart* chart() const { return result_screen()->findChild<DailyChart*>("daily_chart"); }
    // The label must exist on the result screen, since the pointer is used without a check.
    QString result_text(const char* label) const { return result_screen()->findChild<QLabel*>(label)->text(); }
    // The popup that is open now, or null. Waiting conditions call this again and again while
    // events are handled.
    QDialog* popup() const;
    QDialog* about_box() const;
    // Puts the texts in as given, blanks included, replacing what the fields held; nothing is sent
    // yet.
    void fill(const QString& access, const QString& secret, const QString& days);
    // Presses the login button and waits for the handling to end: the result screen or a popup.
    void press();
    // The text of the open popup, after closing it; empty when none is open.
    QString take_popup();
    // Builds the screens anew against the current service. Tests of stalled or slow answers pass
    // short limits so that they end soon; the defaults are long enough not to interfere with the
    // others.
    void rebuild(std::chrono::milliseconds stall_timeout = 10s, std::chrono::milliseconds low_speed_time = 60s);

    EgressMeterApp& app_;
    // Owned by the running test: made in init(), dropped in cleanup().
    std::unique_ptr<BillingService> service_;
    // Made once with the test object, so both accounts stay the same through the run; tests work
    // out expected totals from these very objects.
    SampleUsage usage_a_ = account_usage(1);
    SampleUsage usage_b_ = account_usage(2);
};

void TestGui::rebuild(std::chrono::milliseconds stall_timeout, std::chrono::milliseconds low_speed_time)
{
    // Begins with the options for the local service and replaces just the time limits.
    BillingClientOptions options = local_service_options();
    // Long enough for a loaded machine: no test here waits for it.
    options.header_timeout = std::max<std::chrono::milliseconds>(stall_timeout, 20s);
    options.stall_timeout = stall_timeout;
    options.low_speed_time = low_speed_time;
    // The address is read from the running service and handed over before build() puts up the
    // screens that use it.
    app_.set_billing(BillingSetup{QString::fromStdString(service_->base_url()), options, {}});
    app_.build();
    sm->show();
    // Visibility, focus and size checks depend on a window that is really on the screen, so go on
    // only once it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(sm));
}

void TestGui::init()
{
    // These are static and outlive the screens. Without clearing them, a test could find the
    // previous test's result and take it for its own.
    MainWindow::egress_size.clear();
    MainWindow::egress_days.clear();
    // A new service starts with a request count of 0, which lets tests compare exact counts.
    service_ = std::make_unique<BillingService>();
    service_->add_account("AK-A", "SK-A", usage_a_.json());
    service_->add_account("AK-B", "SK-B", usage_b_.json());
    service_->start();
    rebuild();
}

void TestGui::cleanup()
{
    // Also closes a popup left open by a test that stopped early, so that it cannot be taken for
    // the next test's popup.
    take_popup();
    app_.closeAllWindows();
    // Dropped last, once the windows that talk to it are closed.
    service_.reset();
}

QDialog* TestGui::popup() const
{
    // After a failed build there is no window manager, and login() would follow a null pointer.
    if (!sm)
        return nullptr;
    // A closed popup can still be among the login screen's children, so visibility decides which
    // one counts.
    for (auto* dialog : login()->findChildren<QDialog*>("invalid_popup"))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

QDialog* TestGui::about_box() const
{
    // Same search as popup(), under the other dialog's object name.
    for (auto* dialog : login()->findChildren<QDialog*>("about_box"))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

void TestGui::fill(const QString& access, const QString& secret, const QString& days)
{
    login()->access->setText(access);
    login()->secret->setText(secret);
    login()->days->setText(days);
}

void TestGui::press()
{
    // Also matters for the wait below: with the result screen of an earlier query still current,
    // the condition would hold at once and the test would read old values.
    sm->set_current("login");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    // The wait keeps the event loop turning, which the request needs to make progress. A failed
    // check here returns from press() alone; the calling test carries on and fails at its own
    // comparisons.
    QVERIFY(QTest::qWaitFor([this] { return sm->current() == "main" || popup(); }, 20'000));
}

QString TestGui::take_popup()
{
    QDialog* dialog = popup();
    if (!dialog)
        return {};
    // Read before closing, since the dialog may be gone once it has been rejected.
    const QString text = dialog->findChild<QLabel*>("popup_text")->text();
    dialog->reject();
    // Waits until the popup is really gone, so that the next press() does not end on this one.
    if (!QTest::qWaitFor([this] { return !popup(); }))
        qWarning("the popup did not close");
    // With no popup open the result is empty, so comparing it with an expected message fails as it
    // should.
    return text;
}

void TestGui::full_query_shows_the_result()
{
    // The blanks around the key are dropped for the request but stay in the field, as the check on
    // the access text below shows.
    fill(" AK-A ", "SK-A", "30");
    press();

    QCOMPARE(sm->current(), QStringLiteral("main"));
    // A query for 30 days adds up the records of 31 calendar days, today included.
    const auto [size, heading] = expected_result(usage_a_, 30);
    QCOMPARE(result_screen()->egress->text(), heading);
    QCOMPARE(result_screen()->egress_value->text(), size);
    // Success empties the days field and keeps the keys.
    QCOMPARE(login()->days->text(), QString());
    QCOMPARE(login()->access->text(), QStringLiteral(" AK-A "));
    QCOMPARE(service_->request_count(), std::size_t(1));
}

void TestGui::same_keys_are_answered_from_the_cache()
{
    fill("AK-A", "SK-A", "30");
    press();
    // Keys are compared without surrounding blanks, so " SK-A " still matches the list already
    // held.
    fill("AK-A", " SK-A ", "7");
    press();

    QCOMPARE(sm->current(), QStringLiteral("main"));
    // The list holds the account's whole history, so another number of days needs only a new sum
    // and no new request.
    QCOMPARE(result_screen()->egress_value->text(), expected_result(usage_a_, 7).first);
    QCOMPARE(service_->request_count(), std::size_t(1));
}

void TestGui::changing_one_key_makes_a_request_data()
{
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("secret");
    // Both halves exist, but in different accounts. A cache that compared just one key would
    // wrongly answer from account A's list.
    QTest::newRow("only the secret") << "AK-A" << "SK-B";
    QTest::newRow("only the access key") << "AK-B" << "SK-A";
}

void TestGui::changing_one_key_makes_a_request()
{
    QFETCH(QString, access);
    QFETCH(QString, secret);
    fill("AK-A", "SK-A", "30");
    press();
    fill(access, secret, "30");
    press();

    QCOMPARE(take_popup(), rejected_text);
    QCOMPARE(sm->current(), QStringLiteral("login"));
    // The second request shows that the pair was put to the service and not turned down or
    // answered locally.
    QCOMPARE(service_->request_count(), std::size_t(2));
}

void TestGui::rejected_pair_keeps_the_previous_list()
{
    fill("AK-A", "SK-A", "30");
    press();
    // A copy, because the static value changes with the next success.
    const QString first_size = MainWindow::egress_size;
    fill("AK-A", "wrong", "5");
    press();
    QCOMPARE(take_popup(), rejected_text);
    QCOMPARE(MainWindow::egress_size, first_size); // the last success's values stay published
    // After a failure the days stay typed, unlike after a success.
    QCOMPARE(login()->days->text(), QStringLiteral("5"));
    // The stored pair names the account whose list is held, so a rejected pair must not replace
    // it; otherwise the wrong keys would be answered from account A's list.
    QCOMPARE(login()->access_key, QStringLiteral("AK-A"));
    QCOMPARE(login()->secret_key, QStringLiteral("SK-A"));

    fill("AK-A", "SK-A", "5");
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(result_screen()->egress_value->text(), expected_result(usage_a_, 5).first);
    // One request for the first query and one for the rejected pair; the return to the first pair
    // costs none.
    QCOMPARE(service_->request_count(), std::size_t(2));
}

void TestGui::checks_run_in_order()
{
    // Each step breaks one or more rules, and the message must be that of the first one broken in
    // the order access key, secret key, days. The row with the days "x" shows that a blank secret
    // is reported before the days are read.
    const struct {
        const char* access;
        const char* secret;
        const char* days;
        QString message;
    } steps[] = {
        {"", "", "", QStringLiteral("Access Key cannot be empty.")},
        {"   ", "SK-A", "3", QStringLiteral("Access Key cannot be empty.")},
        {"AK-A", "", "", QStringLiteral("Secret Key cannot be empty.")},
        {"AK-A", " \t", "x", QStringLiteral("Secret Key cannot be empty.")},
        {"AK-A", "SK-A", "  ", QStringLiteral("Days cannot be empty.")},
    };
    for (const auto& step : steps) {
        fill(step.access, step.secret, step.days);
        press();
        // Taking the popup also closes it, so the next step begins without one.
        QCOMPARE(take_popup(), step.message);
        QCOMPARE(login()->access->text(), QString::fromUtf8(step.access)); // nothing cleared
        QCOMPARE(login()->days->text(), QString::fromUtf8(step.days));
    }
    // All of these checks come before any contact with the service.
    QCOMPARE(service_->request_count(), std::size_t(0));
}

void TestGui::days_text_data()
{
    QTest::addColumn<QString>("days");
    // One number steers the test: above 0 the query must succeed with that many days, and at 0 the
    // message column applies.
    QTest::addColumn<int>("value");       // > 0: the days used
    QTest::addColumn<QString>("message"); // else the start of the popup's text

    QTest::newRow("plain") << "30" << 30 << QString();
    QTest::newRow("blanks around") << "  7\t" << 7 << QString();
    QTest::newRow("leading zeros") << "007" << 7 << QString();
    // Decimal digits of other scripts count by their value: this is 3, and the fullwidth pair
    // below is 10.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0663") << 3 << QString();
    QTest::newRow("fullwidth digits") << QStringLiteral("\uFF11\uFF10") << 10 << QString();
    // Signs and points are not digits, so such texts get the same message as zero.
    QTest::newRow("negative") << "-3" << 0 << not_positive;
    QTest::newRow("decimal point") << "1.5" << 0 << not_positive;
    QTest::newRow("zero") << "0" << 0 << not_positive;
    QTest::newRow("zeros") << "00" << 0 << not_positive;
    // A zero in another script is still zero, so the value is tested and not the character.
    QTest::newRow("other script zero") << QStringLiteral("\u0660") << 0 << not_positive;
    QTest::newRow("word") << "ten" << 0 << not_positive;
    // This sign and the two below stand for numbers but are not decimal digits, so they get a
    // message of their own.
    QTest::newRow("superscript") << QStringLiteral("\u00B2") << 0
                                 << QStringLiteral("The number of days must be written in decimal digits");
    QTest::newRow("fraction") << QStringLiteral("\u00BD") << 0
                              << QStringLiteral("The number of days must be written in decimal digits");
    QTest::newRow("Roman numeral") << QStringLiteral("\u216B") << 0
                                   << QStringLiteral("The number of days must be written in decimal digits");
    // Twenty nines exceed 18,446,744,073,709,551,615, the largest unsigned 64-bit number. It must
    // be reported and not wrap round to some smaller count.
    QTest::newRow("beyond 64 bits") << "99999999999999999999" << 0 << QStringLiteral("The number of days is too large");
}

void TestGui::days_text()
{
    QFETCH(QString, days);
    QFETCH(int, value);
    QFETCH(QString, message);
    fill("AK-A", "SK-A", days);
    press();
    if (value > 0) {
        QCOMPARE(sm->current(), QStringLiteral("main"));
        // The heading names the days used, so it shows that "007" was read as 7.
        QCOMPARE(result_screen()->egress->text(), expected_result(usage_a_, value).second);
    } else {
        const QString text = take_popup();
        // Some messages go on after the expected start, so only the beginning is compared.
        QVERIFY2(text.startsWith(message), qPrintable(text));
        QCOMPARE(sm->current(), QStringLiteral("login"));
    }
}

void TestGui::after_log_out_keys_stay_and_days_is_empty()
{
    fill("AK-A", "SK-A", "30");
    press();
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("logout_button"), Qt::LeftButton);

    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(login()->access->text(), QStringLiteral("AK-A"));
    QCOMPARE(login()->secret->text(), QStringLiteral("SK-A"));
    QCOMPARE(login()->days->text(), QString());
    // Logging out leaves the fetched list in memory, ready for the same keys.
    QVERIFY(login()->billing_data.has_value());
    press();
    // The empty days field is reported even though a list for these keys is at hand: the form
    // checks come before the cache.
    QCOMPARE(take_popup(), QStringLiteral("Days cannot be empty."));
}

void TestGui::popup_title_text_size_and_closing_data()
{
    QTest::addColumn<int>("key"); // 0: press OK
    QTest::newRow("OK") << 0;
    QTest::newRow("Esc") << int(Qt::Key_Escape);
    QTest::newRow("Return") << int(Qt::Key_Return);
}

void TestGui::popup_title_text_size_and_closing()
{
    QFETCH(int, key);
    // An empty secret brings up a popup without any request, which keeps these rows quick.
    fill("AK-A", "", "12");
    press();
    QDialog* dialog = popup();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), popup_title);
    QCOMPARE(dialog->findChild<QLabel*>("popup_text")->text(), QStringLiteral("Secret Key cannot be empty."));
    QVERIFY(dialog->findChild<QLabel*>("popup_text")->wordWrap());
    QCOMPARE(dialog->size(), QSize(login()->height() / 2, login()->width() / 2));

    if (key == 0)
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    else
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key(key));
    // Tries for a while, because the popup need not vanish within the key or mouse event itself.
    QTRY_VERIFY(!popup());
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(login()->access->text(), QStringLiteral("AK-A"));
    QCOMPARE(login()->days->text(), QStringLiteral("12"));
}

void TestGui::form_is_locked_during_a_request()
{
    // The service begins its answer and then goes silent, which holds the form in its busy state
    // until the stall limit of 800 ms ends the request.
    service_->set_fault(fault_of(Fault::Kind::Stall));
    rebuild(800ms);
    fill("AK-A", "SK-A", "30");
    // Taken after rebuild(), which replaced the earlier button.
    auto* button = login()->findChild<QPushButton*>("login_button");
    // A direct click and not press(), which would return only after the request has ended.
    QTest::mouseClick(button, Qt::LeftButton);

    // Waits until the service has seen the request, so the checks below look at one that is truly
    // under way.
    QTRY_COMPARE(service_->request_count(), std::size_t(1));
    QVERIFY(login()->busy());
    // The casts bring the different pointer types to one, as the braced list needs.
    for (QWidget* w : {static_cast<QWidget*>(login()->access.data()), static_cast<QWidget*>(login()->secret.data()),
                       static_cast<QWidget*>(login()->days.data()), static_cast<QWidget*>(button)})
        QVERIFY(!w->isEnabled());
    QVERIFY(login()->findChild<QProgressBar*>("busy")->isVisible());
    // A second press, or Return, does nothing while the first is handled.
    QTest::keyClick(login()->days, Qt::Key_Return);
    // Calls the handler directly, past the disabled button, so the guard against a second request
    // is tested in the handler itself.
    login()->loginBtn();

    QVERIFY(QTest::qWaitFor([this] { return popup() != nullptr; }, 10'000));
    // Still one after the first has ended, so neither attempt was queued for later.
    QCOMPARE(service_->request_count(), std::size_t(1));
    QVERIFY(take_popup().contains("sent nothing"));
    QVERIFY(button->isEnabled() && login()->days->isEnabled());
    QVERIFY(!login()->findChild<QProgressBar*>("busy")->isVisible());
    // A partial answer is not kept as a list.
    QVERIFY(!login()->billing_data.has_value());
}

// 600 KB at 200 KB/s: three seconds of answer to watch.
constexpr std::uint64_t slow_pace = 200'000;
SampleUsage slow_usage()
{
    SampleUsage usage = account_usage(3);
    // Five times the records of the other accounts, 20 x 60 = 1200, gives an answer long enough to
    // watch at the slow pace.
    usage.buckets = 20;
    return usage;
}

void TestGui::progress_bar_fills_as_the_answer_arrives()
{
    const SampleUsage usage = slow_usage();
    // The pace slows this account alone, and only from here on; the service is already running.
    service_->add_account("AK-C", "SK-C", usage.json(), slow_pace);
    fill("AK-C", "SK-C", "30");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    auto* bar = login()->findChild<QProgressBar*>("busy");
    auto* line = login()->findChild<QLabel*>("busy_text");
    // Checked right after the click without waiting: the busy row must show before the first byte
    // arrives.
    QVERIFY(line->isVisible() && bar->isVisible());

    // Determinate once the body begins, and growing.
    QVERIFY(QTest::qWaitFor([&] { return bar->maximum() == 100 && bar->value() > 0; }, 20'000));
    const int first = bar->value();
    QVERIFY2(line->text().contains(QStringLiteral(" KBs of ")), qPrintable(line->text()));
    // The bar carries the line's text as its description, so a screen reader tells the same
    // progress.
    QCOMPARE(bar->accessibleDescription(), line->text());
    // A third of the answer arrives each second, so 10 points take about 0.3 s.
    QVERIFY(QTest::qWaitFor([&] { return bar->value() > first + 10; }, 20'000));
    // The time left needs a measured rate, so it can come later than the first percentage.
    QVERIFY(QTest::qWaitFor([&] { return line->text().contains(QStringLiteral(" left")); }, 20'000));

    QVERIFY(QTest::qWaitFor([this] { return sm->current() == "main" || popup(); }, 30'000));
    QCOMPARE(result_text("egress_value"), expected_result(usage, 30).first);
    QVERIFY(!bar->isVisible());
}

void TestGui::cancel_brings_the_form_back_data()
{
    QTest::addColumn<bool>("escape"); // Esc rather than the button
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Esc") << true;
}

void TestGui::cancel_brings_the_form_back()
{
    QFETCH(bool, escape);
    service_->add_account("AK-C", "SK-C", slow_usage().json(), slow_pace);
    // The blank before the secret shows later that cancelling gives back the text as typed, not
    // the trimmed key.
    fill("AK-C", " SK-C", "30");
    auto* login_button = login()->findChild<QPushButton*>("login_button");
    auto* cancel = login()->findChild<QPushButton*>("cancel_button");
    QTest::mouseClick(login_button, Qt::LeftButton);
    QVERIFY(cancel->isVisible() && cancel->isEnabled());
    // A value above 0 means the body is arriving, so the cancel falls in the middle of the answer
    // and not before it.
    QVERIFY(QTest::qWaitFor([&] { return login()->findChild<QProgressBar*>("busy")->value() > 0; }, 20'000));

    if (escape)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : login(), Qt::Key_Escape);
    else
        QTest::mouseClick(cancel, Qt::LeftButton);
    // At once: the form as typed, every input working, the busy row gone.
    QVERIFY(!login()->busy());
    QVERIFY(!cancel->isVisible());
    QVERIFY(!login()->findChild<QProgressBar*>("busy")->isVisible());
    for (QWidget* w : {static_cast<QWidget*>(login()->access.data()), static_cast<QWidget*>(login()->secret.data()),
                       static_cast<QWidget*>(login()->days.data()), static_cast<QWidget*>(login_button)})
        QVERIFY(w->isEnabled());
    QCOMPARE(login()->access->text(), QStringLiteral("AK-C"));
    QCOMPARE(login()->secret->text(), QStringLiteral(" SK-C"));
    QCOMPARE(login()->days->text(), QStringLiteral("30"));
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QVERIFY(!login()->billing_data.has_value());
    // The service saw the connection end before the answer did.
    QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), 10'000);
    // Gives a late error from the ended request the chance to show up; a cancel by the user must
    // not be reported as a failure.
    QTest::qWait(200);
    QVERIFY(!popup());

    // Nothing was kept: the same keys make a new request, at once.
    QTest::mouseClick(login_button, Qt::LeftButton);
    QVERIFY(login()->busy());
    QTRY_COMPARE_WITH_TIMEOUT(service_->request_count(), std::size_t(2), 10'000);
    // Ends the second request as well, so that none is under way when the test finishes.
    login()->cancelBtn();
    QVERIFY(!login()->busy());
}

void TestGui::transport_failure_shows_its_description()
{
    service_->set_fault(fault_of(Fault::Kind::NotJson));
    fill("AK-A", "SK-A", "30");
    press();
    const QString text = take_popup();
    // A fault in the answer is described as such and not blamed on the keys.
    QVERIFY2(text.startsWith("The billing service's answer is not valid JSON"), qPrintable(text));
    // An answer that cannot be read must not count as this account's list.
    QVERIFY(!login()->billing_data.has_value());
}

void TestGui::keyboard_order_and_return()
{
    // Key and focus checks need an active window, and a test run may not get one from the desktop
    // by itself.
    app_.setActiveWindow(sm);
    // The access key has the focus at the start, so a user can type at once.
    QTRY_COMPARE(QApplication::focusWidget(), login()->access.data());
    QTest::keyClicks(login()->access, "AK-A");
    // Keys go to the widget that has the focus, so a wrong tab order leads the later steps astray
    // and is noticed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login()->secret.data());
    QTest::keyClicks(login()->secret, "SK-A");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login()->days.data());
    QTest::keyClicks(login()->days, "4");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login()->findChild<QPushButton*>("login_button"));

    // Return in any input presses the button.
    for (QLineEdit* input : {login()->access.data(), login()->secret.data(), login()->days.data()}) {
        // The previous round ended on the result screen and emptied the days, so both are set up
        // again.
        sm->set_current("login");
        login()->days->setText("4");
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(sm->current(), QStringLiteral("main"));
    }
    // The first Return makes the request; the other two are answered from the list it brought.
    QCOMPARE(service_->request_count(), std::size_t(1));
}

void TestGui::accessible_names()
{
    QCOMPARE(login()->access->accessibleName(), QStringLiteral("Access key"));
    QCOMPARE(login()->secret->accessibleName(), QStringLiteral("Secret key"));
    QCOMPARE(login()->days->accessibleName(), QStringLiteral("Days"));
    QCOMPARE(login()->findChild<QPushButton*>("login_button")->accessibleName(), QStringLiteral("Log in"));
    QCOMPARE(result_screen()->findChild<QPushButton*>("logout_button")->accessibleName(), QStringLiteral("Log out"));

    fill("", "", "");
    press();
    QDialog* dialog = popup();
    QVERIFY(dialog);
    // The message must be able to take the focus, or it could not be reached and selected from the
    // keyboard.
    QVERIFY(dialog->findChild<QLabel*>("popup_text")->focusPolicy() != Qt::NoFocus);
    // The & marks the shortcut letter and may have been added by the platform, so it is removed
    // before comparing.
    QCOMPARE(dialog->findChild<QPushButton*>()->text().remove('&'), QStringLiteral("OK"));
}

void TestGui::secret_is_masked_with_a_toggle()
{
    auto* toggle = login()->findChild<QToolButton*>("show_secret");
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Password);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Normal);
    // The name tells what the next press will do, so it changes with the state.
    QCOMPARE(toggle->accessibleName(), QStringLiteral("Hide secret key"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Password);
}

void TestGui::entering_the_login_screen_masks_the_secret()
{
    auto* toggle = login()->findChild<QToolButton*>("show_secret");
    fill("AK-A", "SK-A", "30");
    // Leaves the secret readable on purpose, so the return to the login screen has something to
    // undo.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Normal);
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("logout_button"), Qt::LeftButton);

    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Password);
    // The button's checked state, text and name have to go back together with the field; otherwise
    // the first press would seem to do nothing.
    QVERIFY(!toggle->isChecked());
    QCOMPARE(toggle->text(), QStringLiteral("Show"));
    QCOMPARE(toggle->accessibleName(), QStringLiteral("Show secret key"));
    QCOMPARE(login()->access->text(), QStringLiteral("AK-A"));
    QCOMPARE(login()->secret->text(), QStringLiteral("SK-A"));
    // Shown again, it can still be hidden and shown with the toggle.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Normal);
}

void TestGui::long_descriptions_wrap_and_copy_whole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wider_than_the_popup");

    // One unbroken word of 64 characters, too wide for the popup. The length check keeps an edit
    // of the literal from weakening the row unnoticed.
    const QString start_time = QStringLiteral("2024-01-31T00:00:00.0000000000000000000000000000000000000000000Z");
    QVERIFY(start_time.size() == 64);
    QTest::newRow("64-character StartTime")
        << QStringLiteral("Record 7 of the usage list has a \"StartTime\" that is not of the form "
                          "2024-01-31T00:00:00Z: \"%1\".").arg(start_time)
        << true;
    QTest::newRow("long address")
        << QStringLiteral("The billing service sent the request on to another address: "
                          "https://billing-eu-west-archive-7.storage-provider.example.invalid:8443/"
                          "utilization/bucket/?continuation=ZXlKaGJHY2lPaUpJVXpJMU5pSjkuZXlK")
        << true;
    // Long as a whole but made of short words: it wraps at its own spaces, so nothing may be
    // added, and it may well need scrolling downwards.
    QTest::newRow("many short words")
        << QStringLiteral("The billing service took longer than 120 seconds to send its answer, so the "
                          "request was given up. Try again later, or with fewer days. ").repeated(6)
        << false;
    QTest::newRow("a short message") << QStringLiteral("Days cannot be empty.") << false;
}

void TestGui::long_descriptions_wrap_and_copy_whole()
{
    QFETCH(QString, text);
    QFETCH(bool, wider_than_the_popup);
    // Calls the popup directly, which allows texts that no local answer would produce.
    login()->invalid(text);
    QDialog* dialog = popup();
    QVERIFY(dialog);
    // Sizes and scroll ranges are settled once the popup has been laid out and shown.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    const QSize fixed(login()->height() / 2, login()->width() / 2);
    QCOMPARE(dialog->size(), fixed);
    // Equal minimum and maximum sizes fix the popup, so a long text cannot stretch it and has to
    // wrap or scroll.
    QCOMPARE(dialog->minimumSize(), fixed);
    QCOMPARE(dialog->maximumSize(), fixed);

    auto* label = dialog->findChild<QLabel*>("popup_text");
    auto* scroll = dialog->findChild<QScrollArea*>();
    QVERIFY(label && scroll);
    // The description is shown whole: only invisible break opportunities are added, and only
    // inside words wider than the popup.
    QCOMPARE(QString(label->text()).remove(QChar(0x200B)), text);
    // Words that fit get no break marks, so the label then holds the very same text.
    QCOMPARE(label->text() != text, wider_than_the_popup);
    // Nothing is cut and nothing needs a sideways scroll: every line fits the popup's width, and
    // whatever lies below its edge can be scrolled to.
    QVERIFY2(label->minimumSizeHint().width() <= scroll->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(label->minimumSizeHint().width()).arg(scroll->viewport()->width())));
    // The label must be at least as tall as its wrapped text needs, or its last lines would be cut
    // off.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
    // The scroll range is exactly the part of the label that does not fit, and 0 when all of it
    // fits.
    QCOMPARE(scroll->verticalScrollBar()->maximum(), std::max(0, label->height() - scroll->viewport()->height()));

    // Selectable, and copied as the description itself, by the copy key and by the context menu.
    QVERIFY(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QVERIFY(label->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    label->setFocus();
    // Selects the label's text with its invisible breaks. They count as characters here but must
    // not reach the clipboard, where they would spoil a pasted address.
    label->setSelection(0, int(label->text().size()));
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(label, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    // Emptied again, so the text left by the copy key cannot make the menu check pass.
    QGuiApplication::clipboard()->clear();
    QCOMPARE(label->contextMenuPolicy(), Qt::ActionsContextMenu);
    // With this policy the widget's actions are its context menu, so triggering the first one
    // equals choosing it there.
    label->actions().first()->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

Q_DECLARE_METATYPE(QPalette)

void TestGui::dialogs_are_readable_under_light_and_dark_palettes_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("text_label");

    QStyle* fusion = QStyleFactory::create("Fusion");
    // A palette is a value of its own, so it stays usable after the style is deleted.
    const QPalette light = fusion->standardPalette();
    delete fusion;
    QTest::newRow("popup, light") << light << "invalid_popup" << "popup_text";
    QTest::newRow("popup, dark") << dark_palette() << "invalid_popup" << "popup_text";
    QTest::newRow("About box, light") << light << "about_box" << "about_details";
    QTest::newRow("About box, dark") << dark_palette() << "about_box" << "about_details";
}

void TestGui::dialogs_are_readable_under_light_and_dark_palettes()
{
    QFETCH(QPalette, palette);
    QFETCH(QString, dialog);
    QFETCH(QString, text_label);

    // The theme is the desktop's before the window exists, as at a real start.
    const QString style = app_.style()->name();
    const QPalette before = QApplication::palette();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(palette);
    // Runs on every way out, also when a failed check returns early; otherwise the palette would
    // stay for the later tests.
    const auto restore = qScopeGuard([&] {
        QApplication::setStyle(QStyleFactory::create(style));
        QApplication::setPalette(before);
    });
    rebuild();

    QDialog* shown = nullptr;
    if (dialog == "invalid_popup") {
        fill("", "", "");
        press();
        shown = popup();
    } else {
        // click() and not a mouse event: the subject here is how the dialog looks, not how it is
        // reached.
        login()->findChild<QToolButton*>("about_button")->click();
        shown = about_box();
    }
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    auto* label = shown->findChild<QLabel*>(text_label);
    QVERIFY(label);
    const QImage image = shown->grab().toImage();
    // A label inside a scroll area can be larger than the dialog, so its rectangle is cut to what
    // the picture holds.
    const QRect area = QRect(label->mapTo(shown, QPoint(0, 0)), label->size()).intersected(shown->rect());
    const double ratio = text_contrast(image.copy(area));
    // 4.5 to 1 is the least contrast that WCAG level AA asks for text of normal size.
    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("contrast %1:1").arg(ratio, 0, 'f', 2)));
    shown->close();
}

void TestGui::about_box_shows_versions_and_copies_them()
{
    auto* button = login()->findChild<QToolButton*>("about_button");
    QVERIFY(button);
    QCOMPARE(button->accessibleName(), QStringLiteral("About Egress Meter"));
    // Looks at the Tab bit alone, as the policy may allow clicking and more besides.
    QVERIFY(button->focusPolicy() & Qt::TabFocus);

    // From the keyboard: the button takes Space, and F1 anywhere on the login screen opens it too.
    app_.setActiveWindow(sm);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QTRY_VERIFY(about_box());
    QDialog* box = about_box();
    QCOMPARE(box->windowTitle(), QStringLiteral("About Egress Meter"));
    const QString text = box->findChild<QLabel*>("about_details")->text();
    // Taken from the address in use, since the expected line has to name this very service.
    const QString port = QString::number(QUrl(QString::fromStdString(service_->base_url())).port());
    for (const QString& part : {QStringLiteral("Egress Meter %1").arg(egress_version),
                                QStringLiteral("Qt: %1").arg(qVersion()),
                                QStringLiteral("TLS: %1").arg(QSslSocket::sslLibraryVersionString()),
                                QStringLiteral("Billing service: 127.0.0.1:%1").arg(port),
                                QStringLiteral("OS: %1").arg(QSysInfo::prettyProductName())})
        QVERIFY2(text.contains(part), qPrintable(text));
    // Makes sure that Qt runs with OpenSSL here and not with another TLS backend.
    QVERIFY(QSslSocket::sslLibraryVersionString().contains("OpenSSL"));

    // Cleared first, so an older text on the clipboard cannot pass for a copied one.
    QApplication::clipboard()->clear();
    QTest::mouseClick(box->findChild<QPushButton*>("about_copy_button"), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), text);

    box->close();
    // The closed box must be gone before F1 is tried, or the wait after it would find the old one.
    QTRY_VERIFY(!about_box());
    QTest::keyClick(login()->access, Qt::Key_F1);
    QTRY_VERIFY(about_box());
    about_box()->close();
}

void TestGui::missing_billing_module_fails_cleanly_data()
{
    // Two ways to fail with different messages: no file under the module's name, and a file that
    // is there but is no shared library.
    QTest::addColumn<QByteArray>("module_content"); // empty: no module file at all
    QTest::addColumn<QString>("said");
    QTest::newRow("not there") << QByteArray() << "was not found";
    QTest::newRow("not a library") << QByteArray("not a shared library\n") << "could not be loaded";
}

void TestGui::missing_billing_module_fails_cleanly()
{
    QFETCH(QByteArray, module_content);
    QFETCH(QString, said);
    QTemporaryDir dir;
    if (!module_content.isEmpty()) {
        // Declared inside the block so that the file is flushed and closed before anything tries
        // to load it.
        QFile module(dir.filePath(billing_module::file_name()));
        QVERIFY(module.open(QIODevice::WriteOnly));
        module.write(module_content);
    }
    // The empty directory becomes the whole search path, which hides the real module.
    billing_module::set_search_dirs({dir.path()});
    // An empty list brings the default places back, also when a check below ends the test early.
    const auto restore = qScopeGuard([] { billing_module::set_search_dirs({}); });
    rebuild(); // a login screen that has not made its client yet

    fill("AK-A", "SK-A", "30");
    press();
    const QString text = take_popup();
    // The message names the file, so the user can tell which part of the installation to look at.
    QVERIFY2(text.contains(billing_module::file_name()), qPrintable(text));
    QVERIFY2(text.contains(said), qPrintable(text));
    QVERIFY2(text.contains("installation of Egress Meter is incomplete"), qPrintable(text));
    QCOMPARE(sm->current(), QStringLiteral("login"));
    // Without the module there is nothing to send a request with, and the keys must not be blamed.
    QCOMPARE(service_->request_count(), std::size_t(0));
    QVERIFY(login()->access->isEnabled());

    // The About text has to come out whole even when the module cannot be asked, since it is most
    // useful in just that state.
    QVERIFY2(about_text({}).contains("TLS: details unavailable"), qPrintable(about_text({})));

    // Once it is back, the same screen makes its request.
    billing_module::set_search_dirs({});
    // The form still holds the keys and days from the failed try, so pressing is enough. It also
    // shows that the failure is not remembered.
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(service_->request_count(), std::size_t(1));
}

void TestGui::about_names_the_billing_host_data()
{
    QTest::addColumn<QString>("base_url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no address") << QString() << "Billing service: none (this build has no billing service address)";
    // The line break at the end proves that nothing follows the host; without it, a trailing path
    // would slip through.
    QTest::newRow("host") << "https://billing.example.net" << "Billing service: billing.example.net\n";
    // The port is part of the name shown, the scheme and the path are not.
    QTest::newRow("port and path") << "https://billing.example.net:8443/v2" << "Billing service: billing.example.net:8443\n";
}

void TestGui::about_names_the_billing_host()
{
    QFETCH(QString, base_url);
    QFETCH(QString, shown);
    // Works from the address alone, so no window or service is involved.
    const QString text = about_text(base_url);
    QVERIFY2(text.contains(shown), qPrintable(text));
}

void TestGui::window_has_the_program_icon_and_id()
{
    // The PNGs are compiled into the program: each size the window system may ask for decodes.
    // The icon is set just after the window's first paint.
    QTRY_VERIFY(!sm->windowIcon().availableSizes().isEmpty());
    const QIcon icon = sm->windowIcon();
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        // A pixmap can come out smaller than the size asked for, so its own size is compared too.
        // The ratio of 1.0 keeps screen scaling out of the result.
        QCOMPARE(icon.pixmap(QSize(size, size), 1.0).size(), QSize(size, size));
    }
    // The window system uses this id to match the window with its desktop entry and so with the
    // icon.
    QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(egress_app_id));
    QCOMPARE(QCoreApplication::applicationVersion(), QString::fromLatin1(egress_version));
}

void TestGui::closing_during_a_request_ends_cleanly()
{
    service_->add_account("AK-C", "SK-C", slow_usage().json(), slow_pace);
    fill("AK-C", "SK-C", "30");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    // Waits until the body is arriving, so the window closes in the middle of an answer.
    QVERIFY(QTest::qWaitFor([&] { return login()->findChild<QProgressBar*>("busy")->value() > 0; }, 20'000));

    sm->close();
    QVERIFY(!sm->isVisible());
    rebuild(); // destroys the screens, and with them the request under way, as the end of the run does
    // The connection ends with them, before the answer does.
    QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), 10'000);
    QCOMPARE(sm->current(), QStringLiteral("login"));
    // The end of the old request must not bring up an error on the new login screen.
    QVERIFY(!popup());
}

void TestGui::missing_or_broken_layout_is_reported()
{
    // Three ways to fail: a folder without the file, one with XML that breaks off, and one with
    // valid XML whose screens lack their fields.
    QTemporaryDir empty_dir, broken_dir, incomplete_dir;
    QFile broken(broken_dir.filePath("my.ui"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // Stops in the middle of a tag, so the XML reader has to give up.
    broken.write("<ui version=\"4.0\"><widget class=");
    // Closing writes the content out, so the build reads the whole file.
    broken.close();
    QFile incomplete(incomplete_dir.filePath("my.ui"));
    QVERIFY(incomplete.open(QIODevice::WriteOnly));
    incomplete.write(R"(<ui version="4.0"><widget class="WindowManager" name="sm">
        <widget class="LoginWindow" name="login"/><widget class="MainWindow" name="main"/></widget></ui>)");
    incomplete.close();

    const struct {
        QString dir;
        QString message;
    } cases[] = {
        {empty_dir.path(), QStringLiteral("The layout file my.ui was not found")},
        {broken_dir.path(), QStringLiteral("The layout file my.ui could not be used")},
        {incomplete_dir.path(), QStringLiteral("The layout file has no QLineEdit called \"access\"")},
    };
    for (const auto& c : cases) {
        // The folder under test is the only one searched, so the regular layout cannot step in.
        app_.set_resource_dirs({c.dir});
        try {
            app_.build();
            // Reached only if build() returns, which none of these layouts may allow.
            QFAIL("built");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(c.message), e.what());
        }
    }
    // A failed build leaves no half-made window behind.
    QVERIFY(!sm);
    // Puts the regular folder back and builds from it, so later tests start with usable screens.
    app_.set_resource_dirs({QCoreApplication::applicationDirPath() + "/resources"});
    rebuild();
}

Q_DECLARE_METATYPE(Fault::Kind)

void TestGui::faults_end_in_the_right_popup_data()
{
    // A row picks either a fault, which hits the answer whatever the list, or no fault and a list
    // that is itself at odds with the expected form.
    QTest::addColumn<Fault::Kind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("list"); // served to the second account when no fault is set
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("cached"); // whether the answer is kept as the second account's list

    const QString not_a_list = QStringLiteral("The billing service's answer is not a usage list (expected a JSON "
                                              "array).");
    // An error status is reported as rejected keys whether it is 500 or 401.
    QTest::newRow("500") << Fault::Kind::Status << 500 << QString() << rejected_text << false;
    QTest::newRow("401") << Fault::Kind::Status << 401 << QString() << rejected_text << false;
    QTest::newRow("redirect") << Fault::Kind::Redirect << 0 << QString()
                              << "The billing service sent the request on to another address" << false;
    // A status other than 0 also makes the test leave the location empty, so there is no address
    // to go to.
    QTest::newRow("300 without Location")
        << Fault::Kind::Redirect << 300 << QString()
        << "The billing service redirected the request (status 300) without naming an address to go to" << false;
    QTest::newRow("stalled body") << Fault::Kind::Stall << 0 << QString() << "The billing service sent nothing for"
                                  << false;
    QTest::newRow("endless headers") << Fault::Kind::EndlessHeaders << 0 << QString()
                                     << "The billing service's answer began with headers that did not end" << false;
    QTest::newRow("dripping below the speed floor") << Fault::Kind::Drip << 0 << QString()
                                                    << "The billing service's answer came slower than" << false;
    QTest::newRow("closed mid-body") << Fault::Kind::CloseMidBody << 0 << QString()
                                     << "The billing service closed the connection" << false;
    QTest::newRow("not JSON") << Fault::Kind::NotJson << 0 << QString()
                              << "The billing service's answer is not valid JSON" << false;
    QTest::newRow("maintenance notice") << Fault::Kind::NotArray << 0 << QString() << not_a_list << false;
    // Valid JSON but no array, so it is refused as a whole and not kept. The two rows below are
    // arrays, which are kept although their records are faulty.
    QTest::newRow("an object") << Fault::Kind::None << 0 << "{}" << not_a_list << false;
    QTest::newRow("numbers") << Fault::Kind::None << 0 << "[1,2]" << "Record 1 of the usage list is not a JSON object."
                             << true;
    QTest::newRow("empty record") << Fault::Kind::None << 0 << "[{}]"
                                  << "Record 1 of the usage list has no \"StartTime\"." << true;
}

void TestGui::faults_end_in_the_right_popup()
{
    QFETCH(Fault::Kind, kind);
    QFETCH(int, status);
    QFETCH(QString, list);
    QFETCH(QString, message);
    QFETCH(bool, cached);

    // A second service that the redirect points to. It exists to show that no request reaches it.
    BillingService elsewhere;
    elsewhere.start();
    // Limits short enough to run into: 700 ms without a byte, and 1500 ms below the lowest speed.
    rebuild(700ms, 1500ms);
    fill("AK-A", "SK-A", "30");
    // A success with account A first, so there is a list and a published size that the failure
    // could damage.
    press();
    const QString first_size = MainWindow::egress_size;

    Fault fault;
    fault.kind = kind;
    fault.status = status;
    // 16 bytes every 200 ms are 80 bytes a second. The gaps stay below the 700 ms stall limit, so
    // just the speed limit can end this request.
    fault.drip_bytes = 16;
    fault.drip_interval = 200ms;
    if (kind != Fault::Kind::Redirect || status == 0)
        fault.location = elsewhere.base_url() + "/utilization/bucket/";
    service_->set_fault(fault);
    // Adding the second account again with the same keys puts the row's list in place of the
    // regular one.
    if (!list.isEmpty())
        service_->add_account("AK-B", "SK-B", list.toStdString());

    // The window keeps running while the request is under way.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // Counts how often the event loop gets round. A stall of 700 ms has room for about 35 ticks,
    // so asking for 10 leaves plenty of slack on a busy machine.
    ticker.start(20);
    fill("AK-B", "SK-B", "30");
    press();
    ticker.stop();

    const QString text = take_popup();
    QVERIFY2(text.startsWith(message), qPrintable(text));
    QCOMPARE(sm->current(), QStringLiteral("login"));
    // The result of the earlier success must stay published through the failure.
    QCOMPARE(MainWindow::egress_size, first_size);
    // The redirect was reported and not followed, so the keys went to no other address.
    QCOMPARE(elsewhere.request_count(), std::size_t(0));
    if (kind == Fault::Kind::Stall || kind == Fault::Kind::Drip || kind == Fault::Kind::EndlessHeaders)
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));

    // A list that arrived whole stays cached even when its records are at fault; otherwise the
    // earlier account's list is still the one held.
    QCOMPARE(login()->access_key, cached ? QStringLiteral("AK-B") : QStringLiteral("AK-A"));
    // The service answers normally again, so what follows depends on the cache alone.
    service_->set_fault({});
    const std::size_t requests = service_->request_count();
    fill(cached ? "AK-B" : "AK-A", cached ? "SK-B" : "SK-A", "30");
    press();
    // No new request for the pair whose list is held. For a kept list with faulty records, the
    // same message appears again, this time from memory.
    QCOMPARE(service_->request_count(), requests);
    if (cached)
        QVERIFY(take_popup().startsWith(message));
    else
        QCOMPARE(MainWindow::egress_size, first_size);

    // An answer that was not kept is asked for again with the same keys.
    if (!cached) {
        // The second pair was not kept, so it must go out once more, now without the fault.
        fill("AK-B", "SK-B", "30");
        press();
        QCOMPARE(service_->request_count(), requests + 1);
    }
}

void TestGui::large_list_of_50_mb()
{
    // 1000 buckets over 110 days give 110,000 records.
    const SampleUsage large{.buckets = 1000, .days = 110, .newest_day = floor<days>(system_clock::now()), .seed = 7};
    const std::string json = large.json();
    // Guards the purpose of the test: if the sample data got smaller, it would no longer exercise
    // a large answer.
    QVERIFY(json.size() > 50'000'000);
    service_->add_account("AK-L", "SK-L", json);
    fill("AK-L", "SK-L", "31");
    // The whole download, parse and sum must end within the 20 s that press() waits.
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(result_screen()->egress_value->text(), expected_result(large, 31).first);
    // The complete list is kept, not just the 32 days that this query adds up.
    QCOMPARE(login()->billing_data->size(), std::size_t(110'000));
}

void TestGui::alternating_good_and_bad_keys()
{
    for (int i = 0; i < 20; ++i) {
        const bool good = i % 2 == 0;
        // The account changes every second round: rounds 0 and 1 use A, 2 and 3 use B, 4 and 5 use
        // A again. A bad secret thus follows the good one of the same account.
        const SampleUsage& usage = (i / 2) % 2 == 0 ? usage_a_ : usage_b_;
        const QString account = &usage == &usage_a_ ? "A" : "B";
        // The days run from 1 to 20, so successive results differ and an old one would be noticed.
        fill("AK-" + account, good ? "SK-" + account : "bad", QString::number(1 + i));
        press();
        if (good) {
            QCOMPARE(sm->current(), QStringLiteral("main"));
            QCOMPARE(result_screen()->egress_value->text(), expected_result(usage, 1 + i).first);
        } else {
            QCOMPARE(take_popup(), rejected_text);
        }
        // The last accepted pair and its list, and nothing else, are held.
        QCOMPARE(login()->secret_key, "SK-" + account);
        QCOMPARE(login()->billing_data->size(), std::size_t(usage.buckets * usage.days));
    }
    // Every round costs a request: the bad ones are not in the cache, and each good one follows
    // the other account's list, as one list is held at a time.
    QCOMPARE(service_->request_count(), std::size_t(20));
}

void TestGui::chart_adds_up_to_the_total_data()
{
    QTest::addColumn<int>("days");
    QTest::newRow("1 day") << 1;
    QTest::newRow("7 days") << 7;
    QTest::newRow("30 days") << 30;
    // Ages 0 to 60 would be 61 days, but the list has 60, so the end of the list decides and not
    // the window.
    QTest::newRow("the whole list and one day more") << 60;
    QTest::newRow("past the end of the list") << 500;
}

void TestGui::chart_adds_up_to_the_total()
{
    QFETCH(int, days);
    fill("AK-A", "SK-A", QString::number(days));
    press();

    // Account A holds 60 days of records, the newest today's: days 0 to `days` old are counted.
    const int counted = std::min(days + 1, usage_a_.days);
    const std::uint64_t total = usage_a_.download_total(counted);
    // Chart and total have to come from the same records; a day lost or counted twice in the chart
    // breaks the equality.
    QCOMPARE(sum_of_bars(*chart()), total);
    QCOMPARE(int(chart()->bars().bars.size()), counted);
    QCOMPARE(result_text("egress_bytes"), exact_bytes(total));
    QCOMPARE(result_screen()->egress_value->text(), size_text(total));
    // Spelled out in full because the fetched column called days hides the chrono type here.
    const sys_days today = floor<std::chrono::days>(system_clock::now());
    QCOMPARE(result_text("egress_period"), period_text(today - std::chrono::days{counted - 1}, today) + ", UTC");
}

void TestGui::copy_puts_the_summary_and_days_on_the_clipboard()
{
    // Tomorrow's record is dated in the future and counted; the one of 9 days ago stops a 5-day
    // window; two days have no records.
    service_->add_account("AK-F", "SK-F",
                          "[" + usage_record(1, 7) + "," + usage_record(-1, 1000) + "," + usage_record(-1, 24) + "," +
                              usage_record(-3, 5000) + "," + usage_record(-9, 99) + "]");
    fill("AK-F", "SK-F", "5");
    press();
    // The 9-day-old record ends the count, so the heading says 9 - 1 = 8 although 5 days were
    // asked for.
    QCOMPARE(result_screen()->egress->text(), QStringLiteral("Egress Volume for last 8 day(s) "));
    // 7 + 1000 + 24 + 5000 = 6031 bytes, divided by 1024. The 99 bytes of the oldest record are
    // not counted.
    QCOMPARE(result_screen()->egress_value->text(), QStringLiteral("5.89 KBs"));

    // Keeps the first 10 characters of the time, which are the date.
    const auto date = [](int offset) { return QString::fromStdString(midnight(offset).substr(0, 10)); };
    const sys_days today = floor<std::chrono::days>(system_clock::now());
    const QString expected = "Egress: 5.89 KBs (6,031 bytes)\n"
                             "Period: " + period_text(today - std::chrono::days{3}, today + std::chrono::days{1}) + ", UTC\n"
                             "Days: 8\n"
                             "Units: powers of 1024 (1 KBs = 1,024 bytes)\n"
                             "Includes records dated in the future\n"
                             "\n"
                             "date\tbytes\n" +
                             date(-3) + "\t5000\n" + date(-2) + "\t0\n" + date(-1) + "\t1024\n" + date(0) + "\t0\n" +
                             date(1) + "\t7\n";
    // From 3 days ago to tomorrow, with a bar for each day. Yesterday's two records share one, and
    // the two days without records have their own.
    QCOMPARE(chart()->bars().bars.size(), std::size_t(5));
    QVERIFY(chart()->bars().bars.back().future);

    auto* copied = result_screen()->findChild<QLabel*>("copied");
    auto* button = result_screen()->findChild<QPushButton*>("copy_button");
    // The note must be hidden before copying, or its later visibility would prove nothing.
    QVERIFY(!copied->isVisible());
    QApplication::clipboard()->clear();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QVERIFY(copied->isVisible());
    QCOMPARE(copied->text(), QStringLiteral("Copied"));
    // This role makes assistive programs announce the note, which would otherwise appear unnoticed
    // by someone who cannot see it.
    QCOMPARE(QAccessible::queryAccessibleInterface(copied)->role(), QAccessible::AlertMessage);

    // Ctrl+C anywhere on the screen, and Return on the focused button, copy too; Return does not log out.
    app_.setActiveWindow(sm);
    QApplication::clipboard()->clear();
    // Sent to another button on purpose: the shortcut belongs to the screen and not to the copy
    // button.
    QTest::keyClick(result_screen()->findChild<QPushButton*>("logout_button"), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QApplication::clipboard()->clear();
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(QApplication::clipboard()->text(), expected);
    // The log-out button is on the same screen, and a default button could have taken the Return.
    QCOMPARE(sm->current(), QStringLiteral("main"));
}

void TestGui::keyboard_moves_the_highlight()
{
    fill("AK-A", "SK-A", "30");
    press();
    app_.setActiveWindow(sm);
    auto* logout = result_screen()->findChild<QPushButton*>("logout_button");
    // The log-out button has the focus when the result screen opens; the way to the chart is
    // counted from there.
    QTRY_COMPARE(QApplication::focusWidget(), logout);
    QTest::keyClick(logout, Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // Two steps backwards reach the chart, so it has a place in the tab order when there is
    // something to show.
    QCOMPARE(QApplication::focusWidget(), chart());

    // Nothing highlighted yet: the line under the chart and the description give the gist.
    auto* line = result_screen()->findChild<QLabel*>("chart_detail");
    QVERIFY(line->text().startsWith("Largest day "));
    QVERIFY(chart()->accessibleName().startsWith("Egress per day, "));
    QVERIFY(chart()->accessibleName().endsWith(", UTC"));
    QVERIFY(chart()->accessibleDescription().contains("Largest day "));
    QVERIFY(chart()->accessibleDescription().contains("Average "));

    // The oldest of the 31 days counted, then its neighbour, then back; End goes to today.
    const sys_days today = floor<std::chrono::days>(system_clock::now());
    // The bytes of the day 30 days ago, as the difference between the totals of 31 and 30 days.
    const std::uint64_t oldest = usage_a_.download_total(31) - usage_a_.download_total(30);
    const struct {
        Qt::Key key;
        int index;
    } steps[] = {{Qt::Key_Right, 0}, {Qt::Key_Right, 1}, {Qt::Key_Left, 0}, {Qt::Key_Left, 0}, {Qt::Key_End, 30}};
    for (const auto& step : steps) {
        QTest::keyClick(chart(), step.key);
        QCOMPARE(chart()->highlighted(), step.index);
        QCOMPARE(line->text(), chart()->bar_text(step.index));
        // Index 0 is the oldest day, so bar i lies 30 - i days back.
        QVERIFY(line->text().startsWith(day_text(today - std::chrono::days{30 - step.index}) + ": "));
        // The chart's name ends with the highlighted day, so a screen reader hears what the line
        // below the chart shows.
        QVERIFY(chart()->accessibleName().endsWith(line->text()));
    }
    QTest::keyClick(chart(), Qt::Key_Home);
    QCOMPARE(line->text(), day_text(today - std::chrono::days{30}) + ": " + size_text(oldest) + " (" + exact_bytes(oldest) + ")");
}

void TestGui::nothing_counted_data()
{
    QTest::addColumn<QString>("list");
    // With no records it is the 5 days asked for; a record 40 days old gives 39, and one from
    // yesterday gives 1 - 1 = 0.
    QTest::addColumn<QString>("day_count");
    QTest::addColumn<QString>("days_copied"); // the end of the copied text
    QTest::newRow("an empty list") << "[]" << "5" << "Units: powers of 1024 (1 KBs = 1,024 bytes)\n";
    QTest::newRow("nothing in the window") << QString::fromStdString("[" + usage_record(-40, 123) + "]") << "39"
                                           << "Units: powers of 1024 (1 KBs = 1,024 bytes)\n";
    // A day whose records say 0 bytes was counted: it is listed, but there is nothing to chart.
    QTest::newRow("only empty records") << QString::fromStdString("[" + usage_record(-1, 0) + "]") << "0"
                                        << "date\tbytes\n" + QString::fromStdString(midnight(-1).substr(0, 10)) + "\t0\n";
}

void TestGui::nothing_counted()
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
    // All three rows give the same chart text, also the one whose record was counted but holds 0
    // bytes.
    QCOMPARE(chart()->accessibleName(), QStringLiteral("No egress in this period"));
    // A chart without bars leaves the tab order, as there is nothing in it to move through.
    QCOMPARE(chart()->focusPolicy(), Qt::NoFocus);
    // The line under the chart stays empty and does not name a largest day of 0 bytes.
    QCOMPARE(result_text("chart_detail"), QString());
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("copy_button"), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.startsWith("Egress: 0 Bs (0 bytes)\n"), qPrintable(copied));
    QVERIFY2(copied.endsWith(days_copied), qPrintable(copied));
}

int main(int argc, char** argv)
{
    // The application gets the program name alone, so it cannot take the test options for its own.
    // Qt keeps a reference to this count, so the variable has to outlive the application.
    int qt_argc = 1;
    EgressMeterApp app(qt_argc, argv);
    // Made after the application and so destroyed before it, since it holds a reference to it.
    TestGui test(app);
    // Qt Test gets the full command line, so single tests can still be chosen by name.
    return QTest::qExec(&test, argc, argv);
}

#include "test_gui.moc"

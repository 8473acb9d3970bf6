// The real screens, loaded from my.ui, driven like a user would against the local billing service.
#include "billing_sim.h"
#include "compute/compute.h"
#include "local_service_options.h"
#include "sample_usage.h"
#include "ui/egress_meter_app.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/window_manager.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <memory>

using billing_sim::BillingService;
using billing_sim::Fault;
using namespace std::chrono;

namespace {

const QString popup_title = QStringLiteral("Invalid Form data");
const QString rejected_text = QStringLiteral("Error: could not connect, please check your keys again.");
const QString not_positive = QStringLiteral("Days must be a number greater than 0.");

SampleUsage account_usage(std::uint64_t seed)
{
    return SampleUsage{.buckets = 4,
                       .days = 60,
                       .newest_day = floor<days>(system_clock::now()),
                       .seed = seed,
                       .max_download_bytes = 1ull << 40};
}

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
    return {QString::fromStdString(Compute::calculate_size(usage.download_total(days + 1), compute.size_table)),
            QStringLiteral("Egress Volume for last %1 day(s) ").arg(days)};
}

} // namespace

class TestGui : public QObject {
    Q_OBJECT

public:
    explicit TestGui(EgressMeterApp& app) : app_(app) {}

private slots:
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
    void transport_failure_shows_its_description();
    void keyboard_order_and_return();
    void accessible_names();
    void secret_is_masked_with_a_toggle();
    void entering_the_login_screen_masks_the_secret();
    void closing_during_a_request_ends_cleanly();
    void missing_or_broken_layout_is_reported();
    void faults_end_in_the_right_popup_data();
    void faults_end_in_the_right_popup();
    void large_list_of_50_mb();
    void alternating_good_and_bad_keys();

private:
    LoginWindow* login() const { return qobject_cast<LoginWindow*>(sm->screen("login")); }
    MainWindow* result_screen() const { return qobject_cast<MainWindow*>(sm->screen("main")); }
    QDialog* popup() const;
    void fill(const QString& access, const QString& secret, const QString& days);
    // Presses the login button and waits for the handling to end: the result screen or a popup.
    void press();
    // The text of the open popup, after closing it; empty when none is open.
    QString take_popup();
    void rebuild(std::chrono::milliseconds stall_timeout = 10s, std::chrono::milliseconds overall_timeout = 120s);

    EgressMeterApp& app_;
    std::unique_ptr<BillingService> service_;
    SampleUsage usage_a_ = account_usage(1);
    SampleUsage usage_b_ = account_usage(2);
};

void TestGui::rebuild(std::chrono::milliseconds stall_timeout, std::chrono::milliseconds overall_timeout)
{
    BillingClientOptions options = local_service_options();
    options.header_timeout = stall_timeout;
    options.stall_timeout = stall_timeout;
    options.overall_timeout = overall_timeout;
    app_.set_billing(BillingSetup{QString::fromStdString(service_->base_url()), options, {}});
    app_.build();
    sm->show();
    QVERIFY(QTest::qWaitForWindowExposed(sm));
}

void TestGui::init()
{
    MainWindow::egress_size.clear();
    MainWindow::egress_days.clear();
    service_ = std::make_unique<BillingService>();
    service_->add_account("AK-A", "SK-A", usage_a_.json());
    service_->add_account("AK-B", "SK-B", usage_b_.json());
    service_->start();
    rebuild();
}

void TestGui::cleanup()
{
    take_popup();
    app_.closeAllWindows();
    service_.reset();
}

QDialog* TestGui::popup() const
{
    if (!sm)
        return nullptr;
    for (auto* dialog : login()->findChildren<QDialog*>("invalid_popup"))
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
    sm->set_current("login");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([this] { return sm->current() == "main" || popup(); }, 20'000));
}

QString TestGui::take_popup()
{
    QDialog* dialog = popup();
    if (!dialog)
        return {};
    const QString text = dialog->findChild<QLabel*>("popup_text")->text();
    dialog->reject();
    if (!QTest::qWaitFor([this] { return !popup(); }))
        qWarning("the popup did not close");
    return text;
}

void TestGui::full_query_shows_the_result()
{
    fill(" AK-A ", "SK-A", "30");
    press();

    QCOMPARE(sm->current(), QStringLiteral("main"));
    const auto [size, heading] = expected_result(usage_a_, 30);
    QCOMPARE(result_screen()->egress->text(), heading);
    QCOMPARE(result_screen()->egress_value->text(), size);
    QCOMPARE(login()->days->text(), QString());
    QCOMPARE(login()->access->text(), QStringLiteral(" AK-A "));
    QCOMPARE(service_->request_count(), std::size_t(1));
}

void TestGui::same_keys_are_answered_from_the_cache()
{
    fill("AK-A", "SK-A", "30");
    press();
    fill("AK-A", " SK-A ", "7");
    press();

    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(result_screen()->egress_value->text(), expected_result(usage_a_, 7).first);
    QCOMPARE(service_->request_count(), std::size_t(1));
}

void TestGui::changing_one_key_makes_a_request_data()
{
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("secret");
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
    QCOMPARE(service_->request_count(), std::size_t(2));
}

void TestGui::rejected_pair_keeps_the_previous_list()
{
    fill("AK-A", "SK-A", "30");
    press();
    const QString first_size = MainWindow::egress_size;
    fill("AK-A", "wrong", "5");
    press();
    QCOMPARE(take_popup(), rejected_text);
    QCOMPARE(MainWindow::egress_size, first_size); // the last success's values stay published
    QCOMPARE(login()->days->text(), QStringLiteral("5"));
    QCOMPARE(login()->access_key, QStringLiteral("AK-A"));
    QCOMPARE(login()->secret_key, QStringLiteral("SK-A"));

    fill("AK-A", "SK-A", "5");
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(result_screen()->egress_value->text(), expected_result(usage_a_, 5).first);
    QCOMPARE(service_->request_count(), std::size_t(2));
}

void TestGui::checks_run_in_order()
{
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
        QCOMPARE(take_popup(), step.message);
        QCOMPARE(login()->access->text(), QString::fromUtf8(step.access)); // nothing cleared
        QCOMPARE(login()->days->text(), QString::fromUtf8(step.days));
    }
    QCOMPARE(service_->request_count(), std::size_t(0));
}

void TestGui::days_text_data()
{
    QTest::addColumn<QString>("days");
    QTest::addColumn<int>("value");       // > 0: the days used
    QTest::addColumn<QString>("message"); // else the start of the popup's text

    QTest::newRow("plain") << "30" << 30 << QString();
    QTest::newRow("blanks around") << "  7\t" << 7 << QString();
    QTest::newRow("leading zeros") << "007" << 7 << QString();
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0663") << 3 << QString();
    QTest::newRow("fullwidth digits") << QStringLiteral("\uFF11\uFF10") << 10 << QString();
    QTest::newRow("negative") << "-3" << 0 << not_positive;
    QTest::newRow("decimal point") << "1.5" << 0 << not_positive;
    QTest::newRow("zero") << "0" << 0 << not_positive;
    QTest::newRow("zeros") << "00" << 0 << not_positive;
    QTest::newRow("other script zero") << QStringLiteral("\u0660") << 0 << not_positive;
    QTest::newRow("word") << "ten" << 0 << not_positive;
    QTest::newRow("superscript") << QStringLiteral("\u00B2") << 0
                                 << QStringLiteral("The number of days must be written in decimal digits");
    QTest::newRow("fraction") << QStringLiteral("\u00BD") << 0
                              << QStringLiteral("The number of days must be written in decimal digits");
    QTest::newRow("Roman numeral") << QStringLiteral("\u216B") << 0
                                   << QStringLiteral("The number of days must be written in decimal digits");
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
        QCOMPARE(result_screen()->egress->text(), expected_result(usage_a_, value).second);
    } else {
        const QString text = take_popup();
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
    QVERIFY(login()->billing_data.has_value());
    press();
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
    QTRY_VERIFY(!popup());
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(login()->access->text(), QStringLiteral("AK-A"));
    QCOMPARE(login()->days->text(), QStringLiteral("12"));
}

void TestGui::form_is_locked_during_a_request()
{
    service_->set_fault(fault_of(Fault::Kind::Stall));
    rebuild(800ms);
    fill("AK-A", "SK-A", "30");
    auto* button = login()->findChild<QPushButton*>("login_button");
    QTest::mouseClick(button, Qt::LeftButton);

    QTRY_COMPARE(service_->request_count(), std::size_t(1));
    QVERIFY(login()->busy());
    for (QWidget* w : {static_cast<QWidget*>(login()->access.data()), static_cast<QWidget*>(login()->secret.data()),
                       static_cast<QWidget*>(login()->days.data()), static_cast<QWidget*>(button)})
        QVERIFY(!w->isEnabled());
    QVERIFY(login()->findChild<QProgressBar*>("busy")->isVisible());
    // A second press, or Return, does nothing while the first is handled.
    QTest::keyClick(login()->days, Qt::Key_Return);
    login()->loginBtn();

    QVERIFY(QTest::qWaitFor([this] { return popup() != nullptr; }, 10'000));
    QCOMPARE(service_->request_count(), std::size_t(1));
    QVERIFY(take_popup().contains("sent nothing"));
    QVERIFY(button->isEnabled() && login()->days->isEnabled());
    QVERIFY(!login()->findChild<QProgressBar*>("busy")->isVisible());
    QVERIFY(!login()->billing_data.has_value());
}

void TestGui::transport_failure_shows_its_description()
{
    service_->set_fault(fault_of(Fault::Kind::NotJson));
    fill("AK-A", "SK-A", "30");
    press();
    const QString text = take_popup();
    QVERIFY2(text.startsWith("The billing service's answer is not valid JSON"), qPrintable(text));
    QVERIFY(!login()->billing_data.has_value());
}

void TestGui::keyboard_order_and_return()
{
    app_.setActiveWindow(sm);
    QTRY_COMPARE(QApplication::focusWidget(), login()->access.data());
    QTest::keyClicks(login()->access, "AK-A");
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
        sm->set_current("login");
        login()->days->setText("4");
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(sm->current(), QStringLiteral("main"));
    }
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
    QVERIFY(dialog->findChild<QLabel*>("popup_text")->focusPolicy() != Qt::NoFocus);
    QCOMPARE(dialog->findChild<QPushButton*>()->text().remove('&'), QStringLiteral("OK"));
}

void TestGui::secret_is_masked_with_a_toggle()
{
    auto* toggle = login()->findChild<QToolButton*>("show_secret");
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Password);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Normal);
    QCOMPARE(toggle->accessibleName(), QStringLiteral("Hide secret key"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Password);
}

void TestGui::entering_the_login_screen_masks_the_secret()
{
    auto* toggle = login()->findChild<QToolButton*>("show_secret");
    fill("AK-A", "SK-A", "30");
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Normal);
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("logout_button"), Qt::LeftButton);

    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Password);
    QVERIFY(!toggle->isChecked());
    QCOMPARE(toggle->accessibleName(), QStringLiteral("Show secret key"));
    QCOMPARE(login()->access->text(), QStringLiteral("AK-A"));
    QCOMPARE(login()->secret->text(), QStringLiteral("SK-A"));
}

void TestGui::closing_during_a_request_ends_cleanly()
{
    service_->set_fault(fault_of(Fault::Kind::Stall));
    fill("AK-A", "SK-A", "30");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    QTRY_COMPARE(service_->request_count(), std::size_t(1));

    sm->close();
    QVERIFY(!sm->isVisible());
    rebuild(); // destroys the screens, and with them the request under way, as the end of the run does
    QTest::qWait(50);
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QVERIFY(!popup());
}

void TestGui::missing_or_broken_layout_is_reported()
{
    QTemporaryDir empty_dir, broken_dir, incomplete_dir;
    QFile broken(broken_dir.filePath("my.ui"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("<ui version=\"4.0\"><widget class=");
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
        app_.set_resource_dirs({c.dir});
        try {
            app_.build();
            QFAIL("built");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(c.message), e.what());
        }
    }
    QVERIFY(!sm);
    app_.set_resource_dirs({QCoreApplication::applicationDirPath() + "/resources"});
    rebuild();
}

Q_DECLARE_METATYPE(Fault::Kind)

void TestGui::faults_end_in_the_right_popup_data()
{
    QTest::addColumn<Fault::Kind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("list"); // served to the second account when no fault is set
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("cached"); // whether the answer is kept as the second account's list

    const QString not_a_list = QStringLiteral("The billing service's answer is not a usage list (expected a JSON "
                                              "array).");
    QTest::newRow("500") << Fault::Kind::Status << 500 << QString() << rejected_text << false;
    QTest::newRow("401") << Fault::Kind::Status << 401 << QString() << rejected_text << false;
    QTest::newRow("redirect") << Fault::Kind::Redirect << 0 << QString()
                              << "The billing service sent the request on to another address" << false;
    QTest::newRow("300 without Location")
        << Fault::Kind::Redirect << 300 << QString()
        << "The billing service redirected the request (status 300) without naming an address to go to" << false;
    QTest::newRow("stalled body") << Fault::Kind::Stall << 0 << QString() << "The billing service sent nothing for"
                                  << false;
    QTest::newRow("endless headers") << Fault::Kind::EndlessHeaders << 0 << QString()
                                     << "The billing service's answer did not begin within 0.7 seconds" << false;
    QTest::newRow("dripping past the deadline") << Fault::Kind::Drip << 0 << QString()
                                                << "The billing service took longer than" << false;
    QTest::newRow("closed mid-body") << Fault::Kind::CloseMidBody << 0 << QString()
                                     << "The billing service closed the connection" << false;
    QTest::newRow("not JSON") << Fault::Kind::NotJson << 0 << QString()
                              << "The billing service's answer is not valid JSON" << false;
    QTest::newRow("maintenance notice") << Fault::Kind::NotArray << 0 << QString() << not_a_list << false;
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

    BillingService elsewhere;
    elsewhere.start();
    rebuild(700ms, 1500ms);
    fill("AK-A", "SK-A", "30");
    press();
    const QString first_size = MainWindow::egress_size;

    Fault fault;
    fault.kind = kind;
    fault.status = status;
    fault.drip_bytes = 16;
    fault.drip_interval = 200ms;
    if (kind != Fault::Kind::Redirect || status == 0)
        fault.location = elsewhere.base_url() + "/utilization/bucket/";
    service_->set_fault(fault);
    if (!list.isEmpty())
        service_->add_account("AK-B", "SK-B", list.toStdString());

    // The window keeps running while the request is under way.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    fill("AK-B", "SK-B", "30");
    press();
    ticker.stop();

    const QString text = take_popup();
    QVERIFY2(text.startsWith(message), qPrintable(text));
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(MainWindow::egress_size, first_size);
    QCOMPARE(elsewhere.request_count(), std::size_t(0));
    if (kind == Fault::Kind::Stall || kind == Fault::Kind::Drip || kind == Fault::Kind::EndlessHeaders)
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));

    // A list that arrived whole stays cached even when its records are at fault; otherwise the
    // earlier account's list is still the one held.
    QCOMPARE(login()->access_key, cached ? QStringLiteral("AK-B") : QStringLiteral("AK-A"));
    service_->set_fault({});
    const std::size_t requests = service_->request_count();
    fill(cached ? "AK-B" : "AK-A", cached ? "SK-B" : "SK-A", "30");
    press();
    QCOMPARE(service_->request_count(), requests);
    if (cached)
        QVERIFY(take_popup().startsWith(message));
    else
        QCOMPARE(MainWindow::egress_size, first_size);

    // An answer that was not kept is asked for again with the same keys.
    if (!cached) {
        fill("AK-B", "SK-B", "30");
        press();
        QCOMPARE(service_->request_count(), requests + 1);
    }
}

void TestGui::large_list_of_50_mb()
{
    const SampleUsage large{.buckets = 1000, .days = 110, .newest_day = floor<days>(system_clock::now()), .seed = 7};
    const std::string json = large.json();
    QVERIFY(json.size() > 50'000'000);
    service_->add_account("AK-L", "SK-L", json);
    fill("AK-L", "SK-L", "31");
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(result_screen()->egress_value->text(), expected_result(large, 31).first);
    QCOMPARE(login()->billing_data->size(), std::size_t(110'000));
}

void TestGui::alternating_good_and_bad_keys()
{
    for (int i = 0; i < 20; ++i) {
        const bool good = i % 2 == 0;
        const SampleUsage& usage = (i / 2) % 2 == 0 ? usage_a_ : usage_b_;
        const QString account = &usage == &usage_a_ ? "A" : "B";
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
    QCOMPARE(service_->request_count(), std::size_t(20));
}

int main(int argc, char** argv)
{
    int qt_argc = 1;
    EgressMeterApp app(qt_argc, argv);
    TestGui test(app);
    return QTest::qExec(&test, argc, argv);
}

#include "test_gui.moc"

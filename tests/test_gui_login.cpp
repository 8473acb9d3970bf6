// The login screen: its checks, the cache of the last accepted account, the request and how it ends.
#include "gui_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <string>

using billing_sim::BillingService;
using billing_sim::Fault;
using namespace std::chrono;

namespace {

// The wording both a word such as "ten" and a number below 1 lead to; days_text() compares it as
// the start of the popup's text.
const QString not_positive = QStringLiteral("Days must be a number greater than 0.");

// What the program passes on to the platform's accessibility bridge: this handler is installed
// before the application's own, which hands every event on to it as it would to the bridge.
struct Reported {
    QAccessible::Event type;
    // Compared by address and not followed: the list can outlast the object. The other fields are
    // likewise copied out, as an event need not live longer than its handling.
    QObject* object;
    QString text;       // inserted, removed, or the replacement
    bool selected_then; // for a line edit: whether it had text selected as the event came
};
// An update handler is a bare function pointer with no room for context, so what it records has to
// be kept at namespace scope. Events pile up here; a test clears the list just before the step it
// examines.
QList<Reported> reported;

// The end of the chain of handlers: what arrives here has already been through the application's
// handler. It keeps every event, of any type and any object, so that a test can also prove that
// something was not reported.
void record(QAccessibleEvent* event)
{
    // The event's type decides which cast is valid; other types keep an empty text. Of an update
    // only the new text is taken: replacing "SK-A" with "other" is recorded with a text of five
    // characters.
    QString text;
    if (event->type() == QAccessible::TextInserted)
        text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    else if (event->type() == QAccessible::TextRemoved)
        text = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
    else if (event->type() == QAccessible::TextUpdated)
        text = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
    // Read now, because a test that looks at the list afterwards would see the field's final
    // state. The cast gives null for anything but a line edit, and that counts as no selection.
    const auto* edit = qobject_cast<QLineEdit*>(event->object());
    reported.append({event->type(), event->object(), text, edit && edit->hasSelectedText()});
}

// The texts of the text events reported for `object`.
QStringList reported_texts(const QObject* object)
{
    // The order of arrival is kept, and an event with an empty text still adds an entry, so a
    // comparison with a whole list also checks how many text events came.
    QStringList texts;
    for (const Reported& event : reported)
        if (event.object == object &&
            (event.type == QAccessible::TextInserted || event.type == QAccessible::TextRemoved ||
             event.type == QAccessible::TextUpdated))
            texts.append(event.text);
    return texts;
}

// The application's handler. Offscreen, no screen reader listens and Qt hands it nothing: the
// events a QLineEdit sends are handed to it here.
void report(QAccessibleEvent* event)
{
    // Qt has no call that only reads the installed handler; installing one returns the one it
    // replaces. So null goes in for a moment and the handler goes straight back. The call through
    // the pointer relies on a handler being installed, which main() sees to.
    const QAccessible::UpdateHandler application = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(application);
    application(event);
}

} // namespace

// Lets a fault's kind travel through a QVariant, which is what QTest's columns and QFETCH need. It
// specialises a template of Qt's, so it has to stand outside every namespace and before the first
// use.
Q_DECLARE_METATYPE(Fault::Kind)

class TestLoginScreen : public GuiFixture {
    Q_OBJECT

public:
    using GuiFixture::GuiFixture;

private slots:
    // QTest finds the tests through these slots and runs them in the order they are declared. A
    // slot ending in _data is no test of its own: it fills the table for the test of the same
    // name, which then runs once for each row.
    void same_keys_are_answered_from_the_cache();
    void changing_one_key_makes_a_request_data();
    void changing_one_key_makes_a_request();
    void rejected_pair_keeps_the_previous_list();
    void checks_run_in_order();
    void after_the_popup_the_focus_is_on_what_it_is_about_data();
    void after_the_popup_the_focus_is_on_what_it_is_about();
    void days_text_data();
    void days_text();
    void after_log_out_keys_stay_and_days_is_empty();
    void form_is_locked_during_a_request();
    void progress_bar_fills_as_the_answer_arrives();
    void cancel_brings_the_form_back_data();
    void cancel_brings_the_form_back();
    void the_focus_passes_nothing_on_its_way();
    void transport_failure_shows_its_description();
    void keyboard_order_and_return();
    void accessible_names();
    void secret_is_masked_with_a_toggle();
    void secret_is_never_reported_as_typed();
    void focus_is_reported_before_the_caret();
    void entering_the_login_screen_masks_the_secret();
    void faults_end_in_the_right_popup_data();
    void faults_end_in_the_right_popup();
    void large_list_of_50_mb();
    void alternating_good_and_bad_keys();
};

// The second login differs in two ways that must not cost a request: blanks around the secret,
// which are trimmed before the keys are compared, and another number of days, which is worked out
// from the list already held. Hence 7 days' egress after a single request.
void TestLoginScreen::same_keys_are_answered_from_the_cache()
{
    fill("AK-A", "SK-A", "30");
    press();
    fill("AK-A", " SK-A ", "7");
    press();

    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(result_screen()->egress_value->text(), expected_result(usage_a_, 7).first);
    QCOMPARE(service_->request_count(), std::size_t(1));
}

// Each row mixes halves of the two accounts A and B: both keys exist, but not as a pair. One half
// equals the accepted pair's, so a cache that compared a single key would wrongly answer from A's
// list.
void TestLoginScreen::changing_one_key_makes_a_request_data()
{
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("secret");
    QTest::newRow("only the secret") << "AK-A"
                                     << "SK-B";
    QTest::newRow("only the access key") << "AK-B"
                                         << "SK-A";
}

void TestLoginScreen::changing_one_key_makes_a_request()
{
    QFETCH(QString, access);
    QFETCH(QString, secret);
    fill("AK-A", "SK-A", "30");
    press();
    fill(access, secret, "30");
    press();

    QCOMPARE(take_popup(), rejected_text);
    QCOMPARE(sm->current(), QStringLiteral("login"));
    // Two requests mean the mixed pair was put to the service, and not turned down or accepted by
    // looking at the keys held.
    QCOMPARE(service_->request_count(), std::size_t(2));
}

// A rejection must leave three things as the last success made them: the published size, the pair
// of keys held and the list that belongs to it. The form, on the other hand, keeps what was typed
// last.
void TestLoginScreen::rejected_pair_keeps_the_previous_list()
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

    // The pair from the first login is still held with its list, so this login makes no request.
    // The two counted below are the accepted one and the rejected one.
    fill("AK-A", "SK-A", "5");
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(result_screen()->egress_value->text(), expected_result(usage_a_, 5).first);
    QCOMPARE(service_->request_count(), std::size_t(2));
}

// Most rows leave more than one field wrong, so the message tells which check came first. With "
// \t" as the secret and "x" as the days, the secret is the one complained of. A field of blanks
// counts as empty.
void TestLoginScreen::checks_run_in_order()
{
    const struct {
        QString access;
        QString secret;
        QString days;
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
        QCOMPARE(login()->access->text(), step.access); // nothing cleared
        QCOMPARE(login()->days->text(), step.days);
    }
    // None of these checks needs the service, so a form that fails one of them must not send
    // anything.
    QCOMPARE(service_->request_count(), std::size_t(0));
}

// Rows whose fault is None fail because of what was typed, or because the service turns the keys
// down; the focus then belongs on a field to correct. In the last row nothing typed is at fault,
// so it belongs on the button that tries again.
void TestLoginScreen::after_the_popup_the_focus_is_on_what_it_is_about_data()
{
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("days");
    QTest::addColumn<Fault::Kind>("fault");
    QTest::addColumn<QString>("focused"); // the object name of what has the focus after OK

    QTest::newRow("access key empty") << ""
                                      << "SK-A"
                                      << "30" << Fault::Kind::None << "access";
    QTest::newRow("secret key empty") << "AK-A"
                                      << " "
                                      << "30" << Fault::Kind::None << "secret";
    QTest::newRow("days empty") << "AK-A"
                                << "SK-A"
                                << "" << Fault::Kind::None << "days";
    QTest::newRow("days zero") << "AK-A"
                               << "SK-A"
                               << "0" << Fault::Kind::None << "days";
    QTest::newRow("days a superscript, after the fetch")
        << "AK-A"
        << "SK-A" << QStringLiteral("\u00B2") << Fault::Kind::None << "days";
    QTest::newRow("days too large") << "AK-A"
                                    << "SK-A"
                                    << "99999999999999999999" << Fault::Kind::None << "days";
    QTest::newRow("keys rejected") << "AK-A"
                                   << "wrong"
                                   << "30" << Fault::Kind::None << "access";
    QTest::newRow("request failed: try again") << "AK-A"
                                               << "SK-A"
                                               << "30" << Fault::Kind::NotJson << "login_button";
}

void TestLoginScreen::after_the_popup_the_focus_is_on_what_it_is_about()
{
    QFETCH(QString, access);
    QFETCH(QString, secret);
    QFETCH(QString, days);
    QFETCH(Fault::Kind, fault);
    QFETCH(QString, focused);
    // Set before the login so that the row's only request meets it; for most rows the kind is None
    // and the service answers as usual.
    service_->set_fault(fault_of(fault));
    QVERIFY(activate(sm));
    fill(access, secret, days);
    press();
    QVERIFY(popup());
    QVERIFY(!take_popup().isEmpty());
    // The window is active again, as the window manager makes it once the popup is gone.
    QVERIFY(activate(sm));
    // The focus may come back a little after the window is active, so both checks are retried.
    // This one comes first because the next line goes through the pointer, which is null while
    // nothing has the focus.
    QTRY_VERIFY(QApplication::focusWidget());
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
    // A field to correct has its text selected, so that typing replaces it.
    if (auto* input = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
        QCOMPARE(input->selectedText(), input->text());
}

// The value column also chooses the outcome: above 0 the login succeeds with that many days, and 0
// means that a popup is expected, beginning with the row's message.
void TestLoginScreen::days_text_data()
{
    QTest::addColumn<QString>("days");
    QTest::addColumn<int>("value");       // > 0: the days used
    QTest::addColumn<QString>("message"); // else the start of the popup's text

    QTest::newRow("plain") << "30" << 30 << QString();
    QTest::newRow("blanks around") << "  7\t" << 7 << QString();
    QTest::newRow("leading zeros") << "007" << 7 << QString();
    // Decimal digits of any script count by their value, so the fullwidth one and zero of the next
    // row make 10. A zero of another script is still a zero and is refused as one further down.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0663") << 3 << QString();
    QTest::newRow("fullwidth digits") << QStringLiteral("\uFF11\uFF10") << 10 << QString();
    QTest::newRow("negative") << "-3" << 0 << not_positive;
    QTest::newRow("decimal point") << "1.5" << 0 << not_positive;
    QTest::newRow("zero") << "0" << 0 << not_positive;
    QTest::newRow("zeros") << "00" << 0 << not_positive;
    QTest::newRow("other script zero") << QStringLiteral("\u0660") << 0 << not_positive;
    QTest::newRow("word") << "ten" << 0 << not_positive;
    // A superscript two, a half and a Roman twelve are numeric characters but not decimal digits.
    // They get a message of their own, unlike "ten" or "1.5", which are told that days must be a
    // number greater than 0.
    QTest::newRow("superscript") << QStringLiteral("\u00B2") << 0
                                 << QStringLiteral("The number of days must be written in decimal digits");
    QTest::newRow("fraction") << QStringLiteral("\u00BD") << 0
                              << QStringLiteral("The number of days must be written in decimal digits");
    QTest::newRow("Roman numeral") << QStringLiteral("\u216B") << 0
                                   << QStringLiteral("The number of days must be written in decimal digits");
    // Twenty nines, close to 10^20, do not fit in 64 bits. The message names the largest signed
    // 64-bit value, 2^63 - 1, as the limit.
    QTest::newRow("beyond 64 bits")
        << "99999999999999999999" << 0
        << QStringLiteral("The number of days is too large: at most 9,223,372,036,854,775,807 can be counted.");
}

void TestLoginScreen::days_text()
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

void TestLoginScreen::after_log_out_keys_stay_and_days_is_empty()
{
    fill("AK-A", "SK-A", "30");
    press();
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("logout_button"), Qt::LeftButton);

    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(login()->access->text(), QStringLiteral("AK-A"));
    QCOMPARE(login()->secret->text(), QStringLiteral("SK-A"));
    QCOMPARE(login()->days->text(), QString());
    // Logging out leaves the list cached along with the keys. The next press complains of the days
    // alone, which shows that the keys left in the form still pass the checks before it.
    QVERIFY(login()->billing_data.has_value());
    press();
    QCOMPARE(take_popup(), QStringLiteral("Days cannot be empty."));
}

void TestLoginScreen::form_is_locked_during_a_request()
{
    service_->set_fault(fault_of(Fault::Kind::Stall));
    // The stall limit is the time in which the locked form can be examined: with no answer coming,
    // the request stays open until the limit ends it. It also lets the test see the form unlocked
    // without cancelling anything.
    rebuild({.stall = 800ms});
    fill("AK-A", "SK-A", "30");
    auto* button = login()->findChild<QPushButton*>("login_button");
    QTest::mouseClick(button, Qt::LeftButton);

    // Waits until the service has the request, so that everything checked next is checked with a
    // request truly under way.
    QTRY_COMPARE_WITH_TIMEOUT(service_->request_count(), std::size_t(1), scaled_ms(5000));
    QVERIFY(login()->busy());
    for (QWidget* w : {static_cast<QWidget*>(login()->access.data()), static_cast<QWidget*>(login()->secret.data()),
                       static_cast<QWidget*>(login()->days.data()), static_cast<QWidget*>(button)})
        QVERIFY(!w->isEnabled());
    QVERIFY(login()->findChild<QProgressBar*>("busy")->isVisible());
    // A second press, or Return, does nothing while the first is handled.
    QTest::keyClick(login()->days, Qt::Key_Return);
    // The key press above goes to a disabled field. Calling the slot directly gets past the
    // disabled controls, so it is the slot itself that has to refuse a second request while one is
    // running.
    login()->loginBtn();

    QVERIFY(QTest::qWaitFor([this] { return popup() != nullptr; }, scaled_ms(10'000)));
    // Still one: neither attempt was sent, and neither was put off until the first request ended.
    QCOMPARE(service_->request_count(), std::size_t(1));
    QVERIFY(take_popup().contains("sent nothing"));
    QVERIFY(button->isEnabled() && login()->days->isEnabled());
    QVERIFY(!login()->findChild<QProgressBar*>("busy")->isVisible());
    QVERIFY(!login()->billing_data.has_value());
}

void TestLoginScreen::progress_bar_fills_as_the_answer_arrives()
{
    const SampleUsage usage = slow_usage();
    service_->add_account("AK-C", "SK-C", usage.json(), slow_pace);
    fill("AK-C", "SK-C", "30");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    auto* bar = login()->findChild<QProgressBar*>("busy");
    auto* line = login()->findChild<QLabel*>("busy_text");
    QVERIFY(line->isVisible() && bar->isVisible());

    // Determinate once the body begins, and growing.
    QVERIFY(QTest::qWaitFor([&] { return bar->maximum() == 100 && bar->value() > 0; }, scaled_ms(20'000)));
    // No events are processed between this line and the comparison of the description below, so
    // the bar and its line are read at the same point of the transfer.
    const int first = bar->value();
    QVERIFY2(line->text().contains(QStringLiteral(" KBs of ")), qPrintable(line->text()));
    QCOMPARE(bar->accessibleDescription(), line->text());
    // A second reading more than ten points higher shows the bar following the data, where a
    // single jump above zero would have passed the first wait.
    QVERIFY(QTest::qWaitFor([&] { return bar->value() > first + 10; }, scaled_ms(20'000)));
    QVERIFY(QTest::qWaitFor([&] { return line->text().contains(QStringLiteral(" left")); }, scaled_ms(20'000)));

    // A popup ends the wait as well, so a request that fails is found at once by the comparison
    // below instead of after the full timeout.
    QVERIFY(QTest::qWaitFor([this] { return sm->current() == "main" || popup(); }, scaled_ms(30'000)));
    QCOMPARE(result_text("egress_value"), expected_result(usage, 30).first);
    QVERIFY(!bar->isVisible());
}

void TestLoginScreen::cancel_brings_the_form_back_data()
{
    QTest::addColumn<bool>("escape"); // Esc rather than the button
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Esc") << true;
}

void TestLoginScreen::cancel_brings_the_form_back()
{
    QFETCH(bool, escape);
    // A slow answer leaves time to cancel in the middle of the body. The account's secret has no
    // blank while the form's copy starts with one; the comparison further down then shows that the
    // typed text comes back and not the trimmed key.
    service_->add_account("AK-C", "SK-C", slow_usage().json(), slow_pace);
    fill("AK-C", " SK-C", "30");
    auto* login_button = login()->findChild<QPushButton*>("login_button");
    auto* cancel = login()->findChild<QPushButton*>("cancel_button");
    QTest::mouseClick(login_button, Qt::LeftButton);
    QVERIFY(cancel->isVisible() && cancel->isEnabled());
    // Once the bar is above zero, part of the body has arrived. Cancelling now has to break off an
    // answer in progress, which is what the service's count of answers cut short checks below.
    QVERIFY(QTest::qWaitFor([&] { return login()->findChild<QProgressBar*>("busy")->value() > 0; }, scaled_ms(20'000)));

    // Esc is sent where a real key press would go, to the control with the focus. With the window
    // inactive there is none, and the screen itself takes it.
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
    // Nothing on the form says so; a screen reader is told.
    QCOMPARE(announced(), QStringLiteral("Cancelled"));
    // The service saw the connection end before the answer did.
    QTRY_COMPARE_WITH_TIMEOUT(service_->answers_cut_short(), std::size_t(1), scaled_ms(10'000));
    // Gives a late result of the cancelled request time to turn up; a popup for it would be seen
    // by the next check.
    QTest::qWait(200);
    QVERIFY(!popup());

    // Nothing was kept: the same keys make a new request, at once.
    QTest::mouseClick(login_button, Qt::LeftButton);
    QVERIFY(login()->busy());
    QTRY_COMPARE_WITH_TIMEOUT(service_->request_count(), std::size_t(2), scaled_ms(10'000));
    // Ends the second slow request here, so that the test does not leave it running.
    login()->cancelBtn();
    QVERIFY(!login()->busy());
}

void TestLoginScreen::the_focus_passes_nothing_on_its_way()
{
    // A screen reader speaks every control the focus lands on: through a request, it goes from the
    // days to Cancel and on to the result, or back to the days, and nowhere else.
    service_->add_account("AK-C", "SK-C", slow_usage().json(), slow_pace);
    // Without an active window QApplication has no focus widget, and no change of focus would be
    // signalled.
    QVERIFY(activate(sm));
    QList<QWidget*> focused;
    // Declared after the list the slot appends to, and so destroyed before it: the connection is
    // gone by the time the list is. The application object outlives both.
    const QObject listening; // the connection ends with the test
    connect(&app_, &QApplication::focusChanged, &listening, [&focused](QWidget*, QWidget* now) {
        if (now)
            focused.append(now);
    });
    auto* cancel = login()->findChild<QPushButton*>("cancel_button");
    // The first pass lets account A's request run to its result; the second cancels the slow
    // account's. A different account is needed there, since A's keys would by then be answered
    // from the cache without a busy state.
    for (const bool cancelled : {false, true}) {
        fill(cancelled ? "AK-C" : "AK-A", cancelled ? "SK-C" : "SK-A", "30");
        sm->set_current("login");
        login()->days->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), login()->days.data());
        // Emptied once the days field has the focus, so the list starts with whatever Return
        // causes.
        focused.clear();
        QTest::keyClick(login()->days, Qt::Key_Return);
        if (cancelled) {
            QVERIFY(login()->busy());
            QTest::keyClick(cancel, Qt::Key_Escape);
            // The whole path is compared, not just where it ends. Qt passes the focus to the next
            // control when the focused one is disabled or hidden, so locking or unlocking the form
            // in the wrong order would add an entry here.
            QCOMPARE(focused, (QList<QWidget*>{cancel, login()->days.data()}));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(sm->current(), QStringLiteral("main"), scaled_ms(10'000));
            QCOMPARE(focused, (QList<QWidget*>{cancel, result_screen()->egress_value.data()}));
        }
    }
}

void TestLoginScreen::transport_failure_shows_its_description()
{
    service_->set_fault(fault_of(Fault::Kind::NotJson));
    fill("AK-A", "SK-A", "30");
    press();
    const QString text = take_popup();
    QVERIFY2(text.startsWith("The billing service's answer is not valid JSON"), qPrintable(text));
    // An answer that could not be read leaves nothing in the cache; with no earlier login in this
    // test, no list may be held at all.
    QVERIFY(!login()->billing_data.has_value());
}

void TestLoginScreen::keyboard_order_and_return()
{
    QVERIFY(activate(sm));
    // The access key has the focus as the window opens, without a click or a Tab.
    QTRY_COMPARE(QApplication::focusWidget(), login()->access.data());
    QTest::keyClicks(login()->access, "AK-A");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login()->secret.data());
    QTest::keyClicks(login()->secret, "SK-A");
    // Show sits by the secret key, and comes after it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login()->findChild<QToolButton*>("show_secret"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login()->days.data());
    QTest::keyClicks(login()->days, "4");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login()->findChild<QPushButton*>("login_button"));

    // Return in any input presses the button.
    for (QLineEdit* input : {login()->access.data(), login()->secret.data(), login()->days.data()}) {
        // The previous input's login ended on the result screen, so each pass has to go back
        // first. The keys typed above stay in the form; the days are written anew.
        sm->set_current("login");
        login()->days->setText("4");
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(sm->current(), QStringLiteral("main"), scaled_ms(5000));
    }
    // Three logins and one request: the second and third inputs submit the pair the first one had
    // accepted.
    QCOMPARE(service_->request_count(), std::size_t(1));

    // The demo's list of accounts, where there is one, comes after the form.
    rebuild({}, QStringLiteral("Demo accounts: AK-A / SK-A"));
    // The rebuilt window has to be made active in its turn, and its controls are looked up again
    // instead of using pointers from before.
    QVERIFY(activate(sm));
    auto* log_in = login()->findChild<QPushButton*>("login_button");
    log_in->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), log_in);
    QTest::keyClick(log_in, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login()->findChild<QLabel*>("hint"));
}

void TestLoginScreen::accessible_names()
{
    QCOMPARE(login()->access->accessibleName(), QStringLiteral("Access key"));
    QCOMPARE(login()->secret->accessibleName(), QStringLiteral("Secret key"));
    QCOMPARE(login()->days->accessibleName(), QStringLiteral("Days"));
    QCOMPARE(login()->findChild<QPushButton*>("login_button")->accessibleName(), QStringLiteral("Log in"));
    QCOMPARE(result_screen()->findChild<QPushButton*>("logout_button")->accessibleName(), QStringLiteral("Log out"));
    // The cards are groups, not windows of their own; the login card is named.
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(login()->findChild<QFrame*>("card"));
    QCOMPARE(card->role(), QAccessible::Grouping);
    QCOMPARE(card->text(QAccessible::Name), QStringLiteral("Log in"));
    QCOMPARE(QAccessible::queryAccessibleInterface(result_screen()->findChild<QFrame*>("result_card"))->role(),
             QAccessible::Grouping);

    fill("", "", "");
    press();
    QDialog* dialog = popup();
    QVERIFY(dialog);
    // The popup's text has to be able to take the focus, so that it can be reached from the
    // keyboard and not only seen.
    QVERIFY(dialog->findChild<QLabel*>("popup_text")->focusPolicy() != Qt::NoFocus);
    // A platform's theme may put a mnemonic mark in the button's text, as in "&OK"; it is removed
    // before comparing.
    QCOMPARE(dialog->findChild<QPushButton*>()->text().remove('&'), QStringLiteral("OK"));
}

void TestLoginScreen::secret_is_masked_with_a_toggle()
{
    auto* toggle = login()->findChild<QToolButton*>("show_secret");
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Password);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Normal);
    // The name says what the next press will do, not the state the field is in.
    QCOMPARE(toggle->accessibleName(), QStringLiteral("Hide secret key"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Password);
}

void TestLoginScreen::secret_is_never_reported_as_typed()
{
    QLineEdit* secret = login()->secret;
    // Five characters, while the first event below speaks of four. The expected masks therefore
    // have to follow the length of each event's own text and not that of the field's present
    // content.
    secret->setText("other");
    // The events QLineEdit sends as the secret is set, typed, deleted and replaced: screen
    // readers are told of each as the field shows it, one mask character a character.
    QAccessibleTextInsertEvent set(secret, 0, "SK-A");
    QAccessibleTextInsertEvent typed(secret, 4, "x");
    QAccessibleTextRemoveEvent deleted(secret, 4, "x");
    QAccessibleTextUpdateEvent replaced(secret, 0, "SK-A", "other");
    // Setting the text above may have been reported as well, so the list is emptied before the
    // four events are sent.
    reported.clear();
    for (QAccessibleEvent* event : std::initializer_list<QAccessibleEvent*>{&set, &typed, &deleted, &replaced})
        report(event);
    // The mask character depends on the style, so the style is asked for it with the field as the
    // widget.
    const QChar mask(secret->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, secret));
    // Set "SK-A", typed "x", deleted "x", replaced by "other": masks of 4, 1, 1 and 5. A single
    // unmasked character in any of them would reveal a part of the secret.
    QCOMPARE(reported_texts(secret),
             QStringList({QString(4, mask), QString(1, mask), QString(1, mask), QString(5, mask)}));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(secret);
    // Reading the field has to be as tight as the events: it is marked as a password, its value is
    // five masks, and its text interface gives nothing at all.
    QVERIFY(field->state().passwordEdit);
    QCOMPARE(field->text(QAccessible::Value), QString(5, mask));
    QCOMPARE(field->textInterface()->text(0, 5), QString());

    // Shown, the field's changes are told as they are, and its text is there to read.
    QTest::mouseClick(login()->findChild<QToolButton*>("show_secret"), Qt::LeftButton);
    reported.clear();
    // The same event object as before now arrives as "x". So masking depends on how the field is
    // shown at the moment of the report, and the first pass cannot have altered the event itself.
    report(&typed);
    QCOMPARE(reported_texts(secret), QStringList({QStringLiteral("x")}));
    QVERIFY(!field->state().passwordEdit);
    QCOMPARE(field->textInterface()->text(0, 5), QStringLiteral("other"));
}

void TestLoginScreen::focus_is_reported_before_the_caret()
{
#if !defined(Q_OS_UNIX) || defined(Q_OS_DARWIN)
    QSKIP("The order matters to screen readers on the Linux accessibility bus only.");
#endif
    QVERIFY(activate(sm));
    QTRY_COMPARE(QApplication::focusWidget(), login()->access.data());
    // Both fields need a text: Tab into an empty one would select nothing, and the order of focus
    // and selection could not be seen.
    login()->access->setText("AK-A");
    login()->secret->setText("SK-A");

    // Tab into a field: its focus is reported once, before it selects its text (and so moves its
    // caret). Later Qt versions report the selection too, after the focus.
    reported.clear();
    QTest::keyClick(login()->access, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login()->secret.data());
    QVERIFY(login()->secret->hasSelectedText());
    QVERIFY(!reported.isEmpty());
    QCOMPARE(reported.first().type, QAccessible::Focus);
    QCOMPARE(reported.first().object, login()->secret.data());
    // The field has its text selected by now, as checked above, but had none selected when the
    // focus was reported. That difference proves the order.
    QVERIFY(!reported.first().selected_then);
    // Counted because the focus could otherwise be reported twice, once early and once again after
    // the selection, and a screen reader would speak the field twice.
    QCOMPARE(
        std::count_if(reported.begin(), reported.end(), [](const Reported& r) { return r.type == QAccessible::Focus; }),
        1);
    // The field that was left must not appear here at all: its changes, reported around the move,
    // would draw a reader back to it.
    for (const Reported& r : reported)
        QCOMPARE(r.object, login()->secret.data());
    reported.clear();

    // The field left drops its selection; that stays its own, as does its caret.
    QAccessibleTextSelectionEvent dropped(login()->access, 0, 0);
    // Both events are about the access key while the focus is on the secret key. The handler has
    // to withhold them, so nothing at all may reach the list.
    QAccessibleTextCursorEvent moved(login()->access, 4);
    report(&dropped);
    report(&moved);
    QVERIFY(reported.isEmpty());

    // A screen reader reads a line as the field's one run of text attributes holds it.
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(login()->access);
    // Starts from values that cannot be right, so a call that leaves them untouched fails. Asked
    // about offset 3 of "AK-A", the run must cover the whole text, from 0 up to but not including
    // 4.
    int start = -1, end = -1;
    access->textInterface()->attributes(3, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, 4);
}

void TestLoginScreen::entering_the_login_screen_masks_the_secret()
{
    auto* toggle = login()->findChild<QToolButton*>("show_secret");
    fill("AK-A", "SK-A", "30");
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Normal);
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QTest::mouseClick(result_screen()->findChild<QPushButton*>("logout_button"), Qt::LeftButton);

    QCOMPARE(sm->current(), QStringLiteral("login"));
    // The field's mode and the toggle's state, text and name have to be reset together. If the
    // toggle stayed checked over a masked field, the next click would uncheck it and the secret
    // would remain hidden.
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Password);
    QVERIFY(!toggle->isChecked());
    QCOMPARE(toggle->text(), QStringLiteral("Show"));
    QCOMPARE(toggle->accessibleName(), QStringLiteral("Show secret key"));
    QCOMPARE(login()->access->text(), QStringLiteral("AK-A"));
    QCOMPARE(login()->secret->text(), QStringLiteral("SK-A"));
    // Shown again, it can still be hidden and shown with the toggle.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login()->secret->echoMode(), QLineEdit::Normal);
}

// The rows fall into two groups. Where the answer failed to arrive or is not an array, nothing is
// kept; where an array arrived whole but its records are wrong, it is kept and the same complaint
// must come up again without a request.
void TestLoginScreen::faults_end_in_the_right_popup_data()
{
    QTest::addColumn<Fault::Kind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("list"); // served to the second account when no fault is set
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("cached"); // whether the answer is kept as the second account's list

    const QString not_a_list = QStringLiteral("The billing service's answer is not a usage list (expected a JSON "
                                              "array).");
    // An error status gets the same text as wrong keys, whether it is 401 or 500.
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
                                     << "The billing service's answer began with headers that did not end" << false;
    QTest::newRow("dripping below the speed floor")
        << Fault::Kind::Drip << 0 << QString() << "The billing service's answer came slower than" << false;
    QTest::newRow("closed mid-body") << Fault::Kind::CloseMidBody << 0 << QString()
                                     << "The billing service closed the connection" << false;
    QTest::newRow("not JSON") << Fault::Kind::NotJson << 0 << QString()
                              << "The billing service's answer is not valid JSON" << false;
    QTest::newRow("maintenance notice") << Fault::Kind::NotArray << 0 << QString() << not_a_list << false;
    // Valid JSON that is not an array is refused as a list and not kept, whereas "[1,2]" in the
    // next row is a list, is kept, and fails only when its first record is looked at.
    QTest::newRow("an object") << Fault::Kind::None << 0 << "{}" << not_a_list << false;
    QTest::newRow("numbers") << Fault::Kind::None << 0 << "[1,2]"
                             << "Record 1 of the usage list is not a JSON object." << true;
    QTest::newRow("empty record") << Fault::Kind::None << 0 << "[{}]"
                                  << "Record 1 of the usage list has no \"StartTime\"." << true;
}

void TestLoginScreen::faults_end_in_the_right_popup()
{
    QFETCH(Fault::Kind, kind);
    QFETCH(int, status);
    QFETCH(QString, list);
    QFETCH(QString, message);
    QFETCH(bool, cached);

    // A second service stands at the address a redirect points to. It would count any request that
    // followed the redirect, and with it any keys sent along; the count is checked to be zero
    // below.
    BillingService elsewhere;
    elsewhere.start();
    // Only the deadline a row is about is short.
    rebuild({.stall = kind == Fault::Kind::Stall ? 700ms : 10s, .low_speed = kind == Fault::Kind::Drip ? 1500ms : 60s});
    // Account A logs in before the fault is set, so there is a list, a pair of keys and a
    // published size that the failure must leave alone.
    fill("AK-A", "SK-A", "30");
    press();
    const QString first_size = MainWindow::egress_size;

    Fault fault;
    fault.kind = kind;
    fault.status = status;
    // Sixteen bytes every 200 ms are 80 bytes a second. Something arrives long before the 10 s
    // stall limit, so only the speed floor can end this request.
    fault.drip_bytes = 16;
    fault.drip_interval = 200ms;
    // The redirect with a status of its own is the one case that leaves the address unset; it has
    // to end in the message about a missing address.
    if (kind != Fault::Kind::Redirect || status == 0)
        fault.location = elsewhere.base_url() + "/utilization/bucket/";
    service_->set_fault(fault);
    if (!list.isEmpty())
        service_->add_account("AK-B", "SK-B", list.toStdString());

    // The window keeps running while the request is under way.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // At 20 ms a tick, the 700 ms stall has room for about 35 and the 1.5 s drip for about 75. The
    // check below asks for 10, which leaves margin for a slow machine but fails if the window
    // stood still through the request.
    ticker.start(20);
    fill("AK-B", "SK-B", "30");
    press();
    ticker.stop();

    const QString text = take_popup();
    QVERIFY2(text.startsWith(message), qPrintable(text));
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(MainWindow::egress_size, first_size);
    QCOMPARE(elsewhere.request_count(), std::size_t(0));
    // (Endless headers meet libcurl's bound on them within milliseconds: no time for ticks.)
    if (kind == Fault::Kind::Stall || kind == Fault::Kind::Drip)
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));

    // A list that arrived whole stays cached even when its records are at fault; otherwise the
    // earlier account's list is still the one held.
    QCOMPARE(login()->access_key, cached ? QStringLiteral("AK-B") : QStringLiteral("AK-A"));
    // With the fault gone the service would answer normally, so the unchanged count below shows
    // that it was not asked, not that it failed again.
    service_->set_fault({});
    const std::size_t requests = service_->request_count();
    fill(cached ? "AK-B" : "AK-A", cached ? "SK-B" : "SK-A", "30");
    press();
    QCOMPARE(service_->request_count(), requests);
    // The kept list is gone through again for the new login and stops at the same record, so the
    // same message appears.
    if (cached)
        QVERIFY(take_popup().startsWith(message));
    else
        QCOMPARE(MainWindow::egress_size, first_size);

    // An answer that was not kept is asked for again with the same keys.
    if (!cached) {
        // The failed pair must not be remembered in any form, neither as accepted nor as rejected:
        // it costs exactly one more request.
        fill("AK-B", "SK-B", "30");
        press();
        QCOMPARE(service_->request_count(), requests + 1);
    }
}

void TestLoginScreen::large_list_of_50_mb()
{
    // 1000 buckets over 110 days make 110,000 records. The newest day is today in UTC, so the 31
    // days asked for lie within the list.
    const SampleUsage large{.buckets = 1000, .days = 110, .newest_day = floor<days>(system_clock::now()), .seed = 7};
    const std::string json = large.json();
    // Guards the premise of the test: if the generated records became shorter, it would go on
    // passing without trying a large answer.
    QVERIFY(json.size() > 50'000'000);
    service_->add_account("AK-L", "SK-L", json);
    fill("AK-L", "SK-L", "31");
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    QCOMPARE(result_screen()->egress_value->text(), expected_result(large, 31).first);
    // All 110,000 records are held, not just those of the 31 days shown, so that another number of
    // days can be answered from them.
    QCOMPARE(login()->billing_data->size(), std::size_t(110'000));
}

void TestLoginScreen::alternating_good_and_bad_keys()
{
    for (int i = 0; i < 20; ++i) {
        // The rounds go good A, bad A, good B, bad B and round again. Each good login thus follows
        // the other account's and cannot be answered from the cache, and each bad one tries to
        // displace the list just accepted.
        const bool good = i % 2 == 0;
        const SampleUsage& usage = (i / 2) % 2 == 0 ? usage_a_ : usage_b_;
        const QString account = &usage == &usage_a_ ? "A" : "B";
        fill("AK-" + account, good ? QString("SK-" + account) : QStringLiteral("bad"), QString::number(1 + i));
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
    // One request a round: the good ones because the account has changed, the bad ones because the
    // secret has.
    QCOMPARE(service_->request_count(), std::size_t(20));
}

int main(int argc, char** argv)
{
    // Has to come before the application is set up in run_gui_test(), so that its handler finds
    // this one as its predecessor and passes events on to it. Installed afterwards, it would
    // replace the application's handler, and the tests would see events that had not been through
    // it.
    QAccessible::installUpdateHandler(&record);
    return run_gui_test<TestLoginScreen>(argc, argv);
}
#include "test_gui_login.moc"

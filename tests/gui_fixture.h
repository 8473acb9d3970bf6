#pragma once

// What every test of the real screens shares: the screens loaded from my.ui against a local
// billing service with two accounts, made afresh for each test, and the steps a user takes.

#include "billing_sim.h"
#include "sample_usage.h"
#include "test_time.h"
#include "ui/daily_chart.h"
#include "ui/egress_meter_app.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/window_manager.h"

#include <QDialog>
#include <QLabel>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QTest>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

extern const QString rejected_text;

// 60 days of 4 buckets, the newest records today's.
SampleUsage account_usage(std::uint64_t seed);
billing_sim::Fault fault_of(billing_sim::Fault::Kind kind);
// An account whose answer takes three seconds to arrive: 600 KB at `slow_pace` bytes a second.
inline constexpr std::uint64_t slow_pace = 200'000;
SampleUsage slow_usage();
// The texts the result screen shows for `days` over a sample account whose newest records are
// today's: records 0 to `days` days old are counted, and the next one stops the scan.
std::pair<QString, QString> expected_result(const SampleUsage& usage, int days);

Q_DECLARE_METATYPE(QPalette)

// A light and a dark desktop theme as Fusion gets them from the platform.
QPalette light_palette();
QPalette dark_palette();
// The rows "light" and "dark" of the columns "palette" (those themes) and "dark".
void add_palette_rows();
// The WCAG contrast ratio of two colours, 1 to 21.
double contrast(QRgb a, QRgb b);
// The WCAG contrast of the text of `label` (a label or a button) with its background as drawn in
// `window`, 1 to 21.
double drawn_text_contrast(QWidget* window, QWidget* label);
// Checks that the text of the label `label_name` in `dialog`, once shown, contrasts at least 4.5:1
// (WCAG AA) with its background as drawn, and that the dialog is dark exactly when `dark`; then
// closes the dialog.
void verify_readable(QDialog* dialog, const QString& label_name, bool dark);

// Sets the Fusion style and a palette as the desktop would before the window exists; puts the
// application's own back when it goes.
class DesktopTheme {
public:
    explicit DesktopTheme(const QPalette& palette);
    ~DesktopTheme();
    DesktopTheme(const DesktopTheme&) = delete;
    DesktopTheme& operator=(const DesktopTheme&) = delete;

private:
    QString style_;
    QPalette palette_;
};

class GuiFixture : public QObject {
    Q_OBJECT

public:
    explicit GuiFixture(EgressMeterApp& app) : app_(app) {}

private slots:
    // Before each test: a fresh service with accounts AK-A/SK-A and AK-B/SK-B, and fresh screens.
    void init();
    void cleanup();

protected:
    LoginWindow* login() const { return qobject_cast<LoginWindow*>(sm->screen("login")); }
    MainWindow* result_screen() const { return qobject_cast<MainWindow*>(sm->screen("main")); }
    DailyChart* chart() const { return result_screen()->findChild<DailyChart*>("daily_chart"); }
    QString result_text(const QString& label) const { return result_screen()->findChild<QLabel*>(label)->text(); }
    // The open error popup or About box, or null.
    QDialog* popup() const;
    QDialog* about_box() const;
    void fill(const QString& access, const QString& secret, const QString& days);
    // Presses the login button and waits for the handling to end: the result screen or a popup.
    void press();
    // The text of the open popup, after closing it; empty when none is open.
    QString take_popup();
    // What was last announced to a screen reader while it is still shown (ui/announcement.h),
    // or empty.
    QString announced() const;
    // New screens whose requests go to the service with these deadlines, with `hint` at the foot of
    // the login screen (the demo's list of accounts); to `base_url` instead when one is given (empty:
    // a build with no address).
    void rebuild(const Deadlines& deadlines = {}, const QString& hint = {},
                 const std::optional<QString>& base_url = std::nullopt);

    EgressMeterApp& app_;
    std::unique_ptr<billing_sim::BillingService> service_;
    SampleUsage usage_a_ = account_usage(1);
    SampleUsage usage_b_ = account_usage(2);
};

// Makes `window` the active window, as a click on it would, so that keys reach its shortcuts; false
// when it did not become active. Its QWindow counts as active while one of its dialogs has the
// focus, and shortcuts go by the application's active window: both are waited for.
inline bool activate(QWidget* window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window) && QTest::qWaitFor([window] { return window->isActiveWindow(); });
}

// The main() of a test of the screens: one application for the whole run.
template <class Test>
int run_gui_test(int argc, char** argv)
{
    int qt_argc = 1;
    EgressMeterApp app(qt_argc, argv);
    Test test(app);
    return QTest::qExec(&test, argc, argv);
}

#define EGRESS_GUI_TEST_MAIN(Test)                                                                                     \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        return run_gui_test<Test>(argc, argv);                                                                         \
    }

// Saves the demo's screens as PNGs, under the names docs/ keeps them by, to look at the screens and
// to refresh the README's pictures:
//   egress-result-screenshots OUTPUT_DIR [dark]
// Each picture is NAME-light.png, or NAME-dark.png under a dark palette ("dark"), with -2x before
// the .png when QT_SCALE_FACTOR=2 draws it at twice the size: "login" (the form with its access
// key typed, and the demo's list of accounts), "result" (30 days of an account, a bar highlighted),
// "result-7-days" (with Copy's confirmation), "result-365-days", "result-3000-days",
// "result-empty", "login-busy" (the slow account's answer arriving) and "result-refresh" (its
// refresh under way, with the refresh's Cancel).
#include "billing_sim.h"
#include "demo_accounts.h"
#include "local_service_options.h"
#include "ui/daily_chart.h"
#include "ui/egress_meter_app.h"
#include "ui/login_window.h"
#include "ui/window_manager.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

struct Shot {
    const char* name;
    const char* access_key;
    const char* days;
    int highlight; // bars back from the newest to highlight with the keyboard, -1 for none
    bool copy;     // press Copy first, to see its confirmation
};

QPalette dark_palette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x23, 0x26, 0x29));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Saves the window as NAME-light.png or NAME-dark.png (-2x.png at 2x) in `dir`; false on failure.
bool save_window(const QString& dir, const char* name, bool dark)
{
    const QPixmap picture = sm->grab();
    const QString path = QStringLiteral("%1/%2-%3%4.png")
                             .arg(dir, QLatin1String(name), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                  picture.devicePixelRatio() >= 2 ? QStringLiteral("-2x") : QString());
    if (!picture.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [dark]\n", argv[0]);
        return 2;
    }
    const QString out_dir = QString::fromLocal8Bit(argv[1]);
    const bool dark = argc > 2 && QByteArray(argv[2]) == "dark";
    int qt_argc = 1;
    EgressMeterApp app(qt_argc, argv);
    if (dark) {
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        app.setPalette(dark_palette());
    }

    billing_sim::BillingService service;
    try {
        // The demo's login screen, its list of accounts at the foot.
        const QString accounts = add_demo_accounts(service);
        service.start();
        app.set_billing(BillingSetup{QString::fromStdString(service.base_url()), local_service_options(), accounts});
        app.build();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    sm->show();
    if (!QTest::qWaitForWindowExposed(sm))
        return 1;
    QDir().mkpath(out_dir);

    const Shot shots[] = {
        {"result-7-days", "DEMO-ACCESS-KEY-1", "7", -1, true},
        {"result", "DEMO-ACCESS-KEY-1", "30", 4, false},
        {"result-365-days", "DEMO-ACCESS-KEY-1", "365", -1, false},
        {"result-3000-days", "DEMO-ACCESS-KEY-4", "3000", -1, false},
        {"result-empty", "DEMO-ACCESS-KEY-3", "30", -1, false},
    };
    auto* login = qobject_cast<LoginWindow*>(sm->screen(QStringLiteral("login")));
    // The form as a person finds it, the access key typed and the focus in the secret key's input.
    login->access->setText(QString::fromStdString(billing_sim::sample_accounts().front().access_key));
    sm->activateWindow();
    if (!QTest::qWaitForWindowActive(sm)) {
        std::fprintf(stderr, "the window did not become active\n");
        return 1;
    }
    login->secret->setFocus();
    QTest::qWait(50);
    if (!save_window(out_dir, "login", dark))
        return 1;
    for (const Shot& shot : shots) {
        const auto& accounts = billing_sim::sample_accounts();
        const auto account = std::find_if(accounts.begin(), accounts.end(),
                                          [&](const auto& a) { return a.access_key == shot.access_key; });
        sm->set_current(QStringLiteral("login"));
        login->access->setText(QString::fromStdString(account->access_key));
        login->secret->setText(QString::fromStdString(account->secret_key));
        login->days->setText(QString::fromLatin1(shot.days));
        QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("login_button")), Qt::LeftButton);
        if (!QTest::qWaitFor([] { return sm->current() == QLatin1String("main"); }, 30'000)) {
            std::fprintf(stderr, "%s: no result\n", shot.name);
            return 1;
        }
        if (shot.highlight >= 0) {
            auto* chart = sm->findChild<DailyChart*>(QStringLiteral("daily_chart"));
            chart->setFocus(Qt::TabFocusReason);
            QTest::keyClick(chart, Qt::Key_End);
            for (int i = 0; i < shot.highlight; ++i)
                QTest::keyClick(chart, Qt::Key_Left);
        }
        if (shot.copy)
            QTest::mouseClick(sm->findChild<QPushButton*>(QStringLiteral("copy_button")), Qt::LeftButton);
        QTest::qWait(50);
        if (!save_window(out_dir, shot.name, dark))
            return 1;
    }

    // The busy row, a good way into the slow account's answer, its time left told.
    const auto& slow = *std::find_if(billing_sim::sample_accounts().begin(), billing_sim::sample_accounts().end(),
                                     [](const auto& a) { return a.bytes_per_second > 0; });
    sm->set_current(QStringLiteral("login"));
    login->access->setText(QString::fromStdString(slow.access_key));
    login->secret->setText(QString::fromStdString(slow.secret_key));
    login->days->setText(QStringLiteral("30"));
    QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("login_button")), Qt::LeftButton);
    auto* bar = login->findChild<QProgressBar*>(QStringLiteral("busy"));
    auto* line = login->findChild<QLabel*>(QStringLiteral("busy_text"));
    if (!QTest::qWaitFor([&] { return bar->value() >= 20 && line->text().contains(QLatin1String("about")); }, 60'000)) {
        std::fprintf(stderr, "login-busy: the answer did not get far\n");
        return 1;
    }
    if (!save_window(out_dir, "login-busy", dark))
        return 1;

    // The same account's refresh, a good way into its answer: Refresh has given its place, and the
    // focus, to the refresh's Cancel.
    if (!QTest::qWaitFor([] { return sm->current() == QLatin1String("main"); }, 120'000)) {
        std::fprintf(stderr, "result-refresh: the slow account gave no result\n");
        return 1;
    }
    sm->findChild<QToolButton*>(QStringLiteral("refresh_button"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sm->findChild<QToolButton*>(QStringLiteral("refresh_button")), Qt::Key_Space);
    auto* fetched = sm->findChild<QLabel*>(QStringLiteral("fetched"));
    if (!QTest::qWaitFor(
            [&] {
                const QString text = fetched->text();
                return text.endsWith(QLatin1String(" %")) && text.section(u' ', -2, -2).toInt() >= 30;
            },
            60'000)) {
        std::fprintf(stderr, "result-refresh: the refresh did not get far\n");
        return 1;
    }
    if (!save_window(out_dir, "result-refresh", dark))
        return 1;
    login->cancelBtn();
    return 0;
}

// Saves the login screen, then logs in to the demo's sample accounts as a person would and saves the
// result screen of each answer, and the login screen while the slow account's answer arrives, as
// PNGs, to look at the screens and to refresh the README's pictures:
//   egress-result-screenshots OUTPUT_DIR [dark]
// QT_SCALE_FACTOR=2 gives the pictures at twice the size; "dark" runs under a dark palette.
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
        {"result-30-days", "DEMO-ACCESS-KEY-1", "30", 4, false},
        {"result-365-days", "DEMO-ACCESS-KEY-1", "365", -1, false},
        {"result-3000-days", "DEMO-ACCESS-KEY-4", "3000", -1, false},
        {"result-empty", "DEMO-ACCESS-KEY-3", "30", -1, false},
    };
    auto* login = qobject_cast<LoginWindow*>(sm->screen(QStringLiteral("login")));
    const QString suffix = (dark ? QStringLiteral("-dark") : QString()) + QStringLiteral(".png");
    // The form as a person finds it, the access key typed and the focus in the secret key's input.
    login->access->setText(QString::fromStdString(billing_sim::sample_accounts().front().access_key));
    sm->activateWindow();
    if (!QTest::qWaitForWindowActive(sm)) {
        std::fprintf(stderr, "the window did not become active\n");
        return 1;
    }
    login->secret->setFocus();
    QTest::qWait(50);
    if (!sm->grab().save(out_dir + QStringLiteral("/login") + suffix)) {
        std::fprintf(stderr, "could not write the login screen\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(out_dir + QStringLiteral("/login") + suffix));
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
        const QString path = out_dir + QLatin1Char('/') + QLatin1String(shot.name) + suffix;
        if (!sm->grab().save(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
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
    const QString path = out_dir + (dark ? QStringLiteral("/login-busy-dark.png") : QStringLiteral("/login-busy.png"));
    if (!sm->grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    login->cancelBtn();
    return 0;
}

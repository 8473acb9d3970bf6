// The program wired to a billing service of its own on 127.0.0.1, with sample accounts, so that
// it can be tried without a storage account.
#include "billing_sim.h"
#include "crash_dumps.h"
#include "local_service_options.h"
#include "ui/egress_meter_app.h"

#include <QMessageBox>

#include <exception>

// Starts the sample billing service inside the process, then hands its address, the options and a
// hint listing the accounts to the app and runs it. The app is made before the service because the
// message box for a failed start needs a running Qt application. The service is a local of main,
// so it is still there while run() works, and is destroyed before the app.
int main(int argc, char** argv)
{
    disable_crash_dumps();
    (void)argc;
    int qt_argc = 1;
    EgressMeterApp app(qt_argc, argv);
    billing_sim::BillingService service;
    try {
        billing_sim::add_sample_accounts(service);
        service.start();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Egress Meter cannot start"),
                              QStringLiteral("The demo's billing service could not start: ") +
                                  QString::fromUtf8(e.what()));
        return 1;
    }

    QString hint = QStringLiteral("Demo accounts, served from inside this program:");
    for (const auto& account : billing_sim::sample_accounts())
        hint += QStringLiteral("\n\u2022 %1 / %2 (%3)")
                    .arg(QString::fromStdString(account.access_key), QString::fromStdString(account.secret_key),
                         QString::fromStdString(account.description));

    app.set_billing(BillingSetup{QString::fromStdString(service.base_url()), local_service_options(), hint});
    return app.run();
}

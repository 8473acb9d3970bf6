// The program wired to a billing service of its own on 127.0.0.1, with sample accounts, so that
// it can be tried without a storage account.
#include "billing_sim.h"
#include "crash_dumps.h"
#include "demo_accounts.h"
#include "local_service_options.h"
#include "text/failure_text.h"
#include "ui/egress_meter_app.h"

#include <QMessageBox>

#include <exception>

int main(int argc, char** argv)
{
    disable_crash_dumps();
    (void)argc;
    int qt_argc = 1;
    EgressMeterApp app(qt_argc, argv);
    billing_sim::BillingService service;
    QString accounts;
    try {
        accounts = add_demo_accounts(service);
        service.start();
    } catch (const std::exception& e) {
        QMessageBox::critical(
            nullptr, QStringLiteral("Egress Meter cannot start"),
            failure_text({.failure = Failure::DemoServiceDidNotStart, .detail = QString::fromUtf8(e.what())}));
        return 1;
    }

    app.set_billing(BillingSetup{QString::fromStdString(service.base_url()), local_service_options(), accounts});
    return app.run();
}

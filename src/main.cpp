#include "billing_url.h"
#include "crash_dumps.h"
#include "ui/egress_meter_app.h"

int main(int argc, char** argv)
{
    // First of all: a crash must not write the keys to disk.
    disable_crash_dumps();
    // The tool takes no command line: Qt sees only the program's name.
    (void)argc;
    int qt_argc = 1;
    EgressMeterApp app(qt_argc, argv);
    app.set_billing(BillingSetup{QString::fromUtf8(billing_url), {}, {}});
    return app.run();
}

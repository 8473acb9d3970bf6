#pragma once

// Billing client options for a BillingService of this process: trust its CA and nothing else, and
// reach 127.0.0.1 without a proxy. For programs that link the service.

#include "billing/billing_client.h"
#include "billing_sim.h"

#include <QByteArray>

inline billing::BillingClientOptions local_service_options()
{
    billing::BillingClientOptions options;
    options.ca_certificates_pem = QByteArray::fromStdString(billing_sim::BillingService::ca_pem());
    options.use_system_proxy = false;
    return options;
}

// The billing module: the billing client and Qt Network with it, in a library the program loads at
// the first request (and when the About box asks for the TLS library), not at start-up.
#include "billing/billing_client.h"
#include "billing/billing_port.h"

#include <QSslSocket>
#include <QtGlobal>

extern "C" {

Q_DECL_EXPORT int egress_billing_abi_version()
{
    return egress_billing_abi;
}

Q_DECL_EXPORT BillingPort* egress_billing_make_client(const QString* base_url, const BillingClientOptions* options)
{
    return new BillingClient(*base_url, *options);
}

Q_DECL_EXPORT void egress_billing_tls_library(QString* out)
{
    // Asking loads Qt's TLS backend; that happens here, when the box is opened, not at start-up.
    if (!QSslSocket::supportsSsl())
        *out = QStringLiteral("not available (Qt's TLS backend \"%1\" could not load its library)")
                   .arg(QSslSocket::activeBackend());
    else
        *out = QStringLiteral("%1 (Qt's TLS backend \"%2\")")
                   .arg(QSslSocket::sslLibraryVersionString(), QSslSocket::activeBackend());
}

} // extern "C"

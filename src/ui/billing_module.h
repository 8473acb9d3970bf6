#pragma once

#include "billing/billing_port.h"

#include <QString>
#include <QStringList>

#include <memory>

// Loads the billing module (the billing client with Qt Network) at its first use. Searched for
// beside the program, then where an installation puts it (<prefix>/lib/egress-meter beside
// <prefix>/bin); once loaded it stays.
namespace billing_module {

// The module's file name on this platform.
QString file_name();
// The folders searched, first to last.
QStringList search_dirs();
// Replaces the folders searched (tests: a folder without the module); empty restores the default.
// The next use searches again, even if a module was loaded before.
void set_search_dirs(QStringList dirs);

// A new client; null when the module cannot be loaded, with `error` saying what is missing.
std::unique_ptr<BillingPort> make_client(const QString& base_url, const BillingClientOptions& options,
                                         QString* error);
// The TLS library in use, or why it is not known.
QString tls_library();

} // namespace billing_module

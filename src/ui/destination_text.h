#pragma once

#include <QString>

// Where the keys go, in the words the screens use. `base_url` is the build's billing service
// address (https://host[:port][/path]), empty when the build has none.

// "billing.example.net", or "billing.example.net:8443" with a port of its own; empty when there is
// no address.
QString billing_host(const QString& base_url);
// The login screen's line under the form: "Your keys are sent only to billing.example.net.", or
// that a build without an address sends them nowhere.
QString keys_destination_line(const QString& base_url);
// The About box's "Billing service:" value: the host, or "none (…)" in a build without an address.
QString billing_service_name(const QString& base_url);
// `line` with a break opportunity after each dot inside it, so that a long host name wraps at its
// dots rather than running past its label.
QString breakable_at_dots(const QString& line);

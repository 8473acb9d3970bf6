#pragma once

// The demo's sample accounts: served by a billing service inside the program, and listed at the
// foot of its login screen.

#include <QString>

namespace billing_sim {
class BillingService;
}

// Adds every sample account, with its generated usage list and pace, to `service` (before it
// starts), and returns the login screen's list of them: the keys to type and what each account
// holds, in buckets and days, and how long the slow one's answer takes.
QString add_demo_accounts(billing_sim::BillingService& service);

#pragma once

#include "billing/billing_client.h"

#include <QString>

// The line under the login screen's progress bar: where a request is, and while the answer
// arrives how much of it is in and how long the rest should take, in the result screen's units.
// "48.23 MBs of 173.32 MBs · about 40 s left"; "12.5 MBs so far · 2.0 MBs a second"
QString progress_text(const billing::FetchProgress& progress);
// The same line as a screen reader is to say it, its parts joined by commas:
// "48.23 MBs of 173.32 MBs, about 40 s left".
QString spoken_progress_text(const billing::FetchProgress& progress);
// How long `seconds` more is, roughly, as people say it: "a few seconds", "about 40 s",
// "about 3 min", "about 1 h 20 min".
QString time_left_text(double seconds);
// The bar's value, 0 to 100; -1 while no share of the whole can be told.
int progress_percent(const billing::FetchProgress& progress);

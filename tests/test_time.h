#pragma once

// Deadlines the tests give the billing client, and how long they wait for it. A short deadline is
// there to be met by the fault a test serves; a slow or loaded machine (a sanitizer build, a build
// running beside the tests) must neither meet it by accident nor give up a wait too early. Every
// such time is written through scaled(), which stretches it by EGRESS_TEST_TIME_SCALE: a number of
// at least 1, 1 when unset. Only the tests read it; the program never does.

#include "billing/billing_client.h"

#include <QString>

#include <chrono>
#include <cstdlib>

inline double test_time_scale()
{
    static const double scale = [] {
        const char* text = std::getenv("EGRESS_TEST_TIME_SCALE");
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        return value >= 1.0 ? value : 1.0;
    }();
    return scale;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds time)
{
    return std::chrono::milliseconds(std::chrono::milliseconds::rep(double(time.count()) * test_time_scale()));
}

// How long a test waits for a request to end: longer than the longest deadline of Deadlines, so
// that the client's own deadline, not the wait, ends a request that takes too long.
inline constexpr int answer_wait_ms = 150'000;

// For QTest's waits, which count milliseconds in an int.
inline int scaled_ms(int milliseconds)
{
    return int(scaled(std::chrono::milliseconds(milliseconds)).count());
}

// How the client's messages state a deadline: "0.3 seconds", "1 second".
inline QString seconds_said(std::chrono::milliseconds time)
{
    const double s = double(time.count()) / 1000.0;
    return QString::number(s, 'g', 3) + (s == 1.0 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

// The client's deadlines in a test. The one a test is about is made short; the others stay long
// enough that a loaded machine cannot meet them by accident.
struct Deadlines {
    std::chrono::milliseconds header{10'000};
    std::chrono::milliseconds stall{10'000};
    // Over which the speed floor is judged (the floor itself is the client's).
    std::chrono::milliseconds low_speed{60'000};
};

// `options` with those deadlines, each stretched by the scale.
inline billing::BillingClientOptions with_deadlines(billing::BillingClientOptions options, const Deadlines& deadlines)
{
    options.header_timeout = scaled(deadlines.header);
    options.stall_timeout = scaled(deadlines.stall);
    options.low_speed_time = scaled(deadlines.low_speed);
    return options;
}

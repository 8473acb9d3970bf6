#pragma once

// The transfer's own deadlines and speed floor, and the rate a person is shown, kept from what the
// transfer tells it: moments and the body's bytes by then. No clock of its own, so that a test can
// feed it any history.

#include "text/failure_text.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace billing {

class TransferWatch {
public:
    using Clock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;

    struct Limits {
        // From the start until the final answer's head is in, whatever came before it (a proxy's
        // settings, redirects).
        milliseconds header_timeout{};
        // The longest gap between two pieces of the body.
        milliseconds stall_timeout{};
        // Fewer than `low_speed_limit` bytes a second on average over `low_speed_time` ends it;
        // 0 for no floor.
        std::uint64_t low_speed_limit = 0;
        milliseconds low_speed_time{};
    };

    // The deadlines, the floor and the rate are looked at this often; the rate is the average
    // over about rate_window.
    static constexpr milliseconds tick{100};
    static constexpr milliseconds rate_window{4'000};

    TransferWatch(const Limits& limits, Clock::time_point started);

    // The final answer's head is in: the body's rules hold from now.
    void head_in(Clock::time_point now);
    bool head_is_in() const noexcept { return head_in_; }
    // Some of the body arrived.
    void body(Clock::time_point now);

    // The rule that ends the transfer at `now`, when one does (its facts, for the sentence); also
    // takes the sample the rate and the floor are judged by.
    std::optional<FailureFacts> verdict(Clock::time_point now, std::uint64_t received);
    // The body's recent rate in bytes a second; 0 until half a second of the body can tell it.
    double rate() const noexcept { return rate_; }
    // How long the transfer may wait before looking again.
    milliseconds wait(Clock::time_point now) const;
    // When the head must be in.
    Clock::time_point head_deadline() const { return started_ + limits_.header_timeout; }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t received;
    };

    const Limits limits_;
    const Clock::time_point started_;
    bool head_in_ = false;
    Clock::time_point last_body_{};
    std::deque<Sample> samples_;
    double rate_ = 0;
};

} // namespace billing

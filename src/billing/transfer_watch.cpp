/*
 * Judges a running transfer from the moments and byte counts it is given. Until head_in() only the
 * header deadline applies; after it, verdict() checks the stall gap, then samples the byte count,
 * refreshes the rate and checks the speed floor against those samples. Each moment must come from
 * the same steady clock, and `received` must never fall, since the differences are unsigned.
 */
#include "billing/transfer_watch.h"

#include <algorithm>
#include <iterator>

namespace billing {

TransferWatch::TransferWatch(const Limits& limits, Clock::time_point started) : limits_(limits), started_(started) {}

void TransferWatch::head_in(Clock::time_point now)
{
    head_in_ = true;
    last_body_ = now;
    // A zero baseline, so that bytes arriving before the first tick count towards the rate and the
    // floor.
    samples_.push_back({now, 0});
}

void TransferWatch::body(Clock::time_point now)
{
    last_body_ = now;
}

std::optional<FailureFacts> TransferWatch::verdict(Clock::time_point now, std::uint64_t received)
{
    if (!head_in_) {
        if (now < head_deadline())
            return std::nullopt;
        return FailureFacts{.failure = Failure::HeaderTimeout, .deadline = limits_.header_timeout};
    }
    if (now - last_body_ >= limits_.stall_timeout)
        return FailureFacts{.failure = Failure::Stall, .deadline = limits_.stall_timeout};
    if (samples_.empty() || now - samples_.back().at >= tick)
        samples_.push_back({now, received});
    // Kept from the newest sample that is at least as old as the longer of the two spans.
    const auto span = limits_.low_speed_time;
    const auto keep = std::max<Clock::duration>(span, rate_window);
    // The front goes only once its successor is old enough to stand in for it, so a full span
    // stays covered.
    while (samples_.size() > 2 && now - samples_[1].at >= keep)
        samples_.pop_front();

    // The recent rate, over up to rate_window; less than half a second of bytes tells little.
    const Sample* from = nullptr;
    for (auto it = samples_.rbegin(); it != samples_.rend() && now - it->at <= rate_window; ++it)
        from = &*it;
    const double seconds = from ? std::chrono::duration<double>(now - from->at).count() : 0;
    rate_ = seconds >= 0.5 ? double(received - from->received) / seconds : 0.0;

    // Fewer than low_speed_limit bytes a second on average over the last low_speed_time.
    if (limits_.low_speed_limit == 0 || span <= milliseconds::zero())
        return std::nullopt;
    // The newest sample at least `span` old; while none is, the floor cannot end the transfer.
    auto oldest = samples_.begin();
    while (std::next(oldest) != samples_.end() && now - std::next(oldest)->at >= span)
        ++oldest;
    const double elapsed = std::chrono::duration<double>(now - oldest->at).count();
    // With a limit of 1000 and 30.1 s elapsed, fewer than 30,100 bytes fail.
    if (now - oldest->at < span || double(received - oldest->received) >= double(limits_.low_speed_limit) * elapsed)
        return std::nullopt;
    return FailureFacts{
        .failure = Failure::LowSpeed, .deadline = limits_.low_speed_time, .bytes_per_second = limits_.low_speed_limit};
}

TransferWatch::milliseconds TransferWatch::wait(Clock::time_point now) const
{
    Clock::time_point next = now + tick;
    next = std::min(next, head_in_ ? last_body_ + limits_.stall_timeout : head_deadline());
    // Rounded up so that the wait does not end just short of the deadline: 2.3 ms becomes 3.
    const auto wait = std::chrono::ceil<milliseconds>(next - now);
    return std::clamp(wait, milliseconds(1), milliseconds(tick));
}

} // namespace billing

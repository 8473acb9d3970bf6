#pragma once

#include "billing/json_windows.h"
#include "billing/prefault.h"
#include "billing/usage_list.h"

#include <atomic>
#include <cstddef>

// The billing service's answer as it arrives: its bytes kept as received, in memory that grows
// without copying them, and checked a window at a time while the rest is still on its way, so that
// little is left to do once the last byte is in.
class AnswerReader {
public:
    explicit AnswerReader(std::size_t window = billing::json::WindowedWalk::default_window);
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;

    // The answer's announced length. Room for it is set aside at once, where the system allows,
    // but memory is only taken as the bytes arrive: the length may be a lie.
    void expect(std::size_t bytes) noexcept;

    // Where to write the next `bytes` bytes of the answer. Throws std::bad_alloc.
    char* room(std::size_t bytes);
    // `bytes` more were written at room(). Checks what is complete. Throws std::bad_alloc.
    void received(std::size_t bytes);

    std::size_t size() const noexcept { return list_.json_size_; }
    // Bytes finish() has still to check.
    std::size_t unchecked() const noexcept { return walk_.unchecked(list_.json_size_); }

    // The whole answer is in: checks the rest and makes the usage list. Throws what
    // UsageList::parse throws, and ParseStopped once `stop` is set.
    UsageList finish(const std::atomic<bool>* stop = nullptr);

private:
    UsageList list_;
    billing::json::WindowedWalk walk_;
    billing::Prefault prefault_; // declared last: it ends before the memory it works on
};

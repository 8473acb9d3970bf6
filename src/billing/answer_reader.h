#pragma once

#include "billing/json_windows.h"
#include "billing/usage_list.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>

// Thrown when an answer's records, with the text held to check them, would take more memory than
// the reader was allowed.
struct AnswerTooLarge : std::exception {
    const char* what() const noexcept override { return "The answer would take more memory than allowed."; }
};

// The billing service's answer as it arrives: checked a window at a time, its records read as
// values, and each window's text let go once it has been checked, so that the memory an answer
// takes follows its records, not its text.
class AnswerReader {
public:
    // `max_held`: the most memory the records and the text held may take together.
    explicit AnswerReader(std::size_t max_held = std::numeric_limits<std::size_t>::max(),
                          std::size_t window = billing::json::WindowedWalk::default_window);
    ~AnswerReader();
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;

    // Where to write the next `bytes` bytes of the answer. Throws std::bad_alloc, and
    // AnswerTooLarge.
    char* room(std::size_t bytes);
    // `bytes` more were written at room(). Checks what is complete. Throws std::bad_alloc (also
    // when what it holds has grown and too little memory is left to spare), and AnswerTooLarge.
    void received(std::size_t bytes);

    // Bytes of the answer received.
    std::size_t size() const noexcept { return end_; }
    // Bytes finish() has still to check.
    std::size_t unchecked() const noexcept { return walk_.unchecked(end_); }
    // Memory the text held and the records read take now, and the most they may take.
    std::size_t bytes_held() const noexcept;
    std::size_t max_held() const noexcept { return max_held_; }
    // Whether the check may still cut inside elements (see WindowedWalk::deep_cuts).
    bool deep_cuts() const noexcept { return walk_.deep_cuts(); }

    // The whole answer is in: checks the rest and makes the usage list. Throws what
    // UsageList::parse throws, and ParseStopped once `stop` is set.
    UsageList finish(const std::atomic<bool>* stop = nullptr);

private:
    billing::json::HeldText held() const noexcept { return {buffer_, first_, end_}; }

    std::size_t max_held_;
    billing::json::WindowedWalk walk_;
    // The text from first_ to end_, then room up to capacity_ (padding included).
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t first_ = 0;
    std::size_t end_ = 0;
    // bytes_held() when memory to spare was last looked for.
    std::size_t headroom_checked_at_ = 0;
};

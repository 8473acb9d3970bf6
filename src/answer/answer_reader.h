#pragma once

#include "answer/usage_list.h"
#include "text/failure_text.h"

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>

namespace billing {

// Thrown when an answer's records, with the room its bytes arrive in, would take more memory than
// the reader was allowed (`max_held`).
struct AnswerTooLarge : FailureError {
    explicit AnswerTooLarge(std::size_t max_held) : FailureError({.failure = Failure::TooManyRecords, .size = max_held})
    {
    }
};

class AnswerParse;

// The billing service's answer as it arrives: each piece is parsed as it comes (a push parser,
// which keeps only its nesting and the token it is in), the elements of the top-level array read
// as usage records, and the piece's room reused for the next. The memory an answer takes follows
// its records and its deepest nesting, never its text.
class AnswerReader {
public:
    // `max_held`: the most memory the records and the room for the next piece may take together.
    explicit AnswerReader(std::size_t max_held = std::numeric_limits<std::size_t>::max());
    ~AnswerReader();
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;

    // Where to write the next `bytes` bytes of the answer. Throws std::bad_alloc, and
    // AnswerTooLarge.
    char* room(std::size_t bytes);
    // `bytes` more were written at room(): parses them, in slices short enough that a stop set
    // meanwhile is seen within milliseconds. Throws std::bad_alloc (also when what it holds has
    // grown and too little memory is left to spare) and AnswerTooLarge; ParseStopped once `stop`
    // is set; and, once the text is known not to be JSON, what finish() would throw for it, on
    // this and every later call.
    void received(std::size_t bytes, const std::atomic<bool>* stop = nullptr);

    // Bytes of the answer received.
    std::size_t size() const noexcept { return size_; }
    // Memory the records read and the room for the next piece take now.
    std::size_t bytes_held() const noexcept;

    // The whole answer is in: ends the parse and makes the usage list. Throws what
    // UsageList::parse throws, and ParseStopped once `stop` is set.
    UsageList finish(const std::atomic<bool>* stop = nullptr);

private:
    friend class UsageList;
    // Parses `bytes` more of the answer, which lie at `data`.
    void take(const char* data, std::size_t bytes, const std::atomic<bool>* stop);
    void check_held();

    std::size_t max_held_;
    std::unique_ptr<AnswerParse> parse_;
    char* room_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    // bytes_held() when memory to spare was last looked for.
    std::size_t headroom_checked_at_ = 0;
};

} // namespace billing

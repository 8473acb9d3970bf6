#include "billing/answer_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The room grows to hold a window and what arrives meanwhile (about 1 MiB): most of the time what
// is still to check is a fraction of a window, and moving it to the front of the room now and then
// costs little against reading the bytes. A small answer takes little room.
constexpr std::size_t first_capacity = std::size_t(64) << 10;

} // namespace

AnswerReader::AnswerReader(std::size_t max_held, std::size_t window) : max_held_(max_held), walk_(window) {}

AnswerReader::~AnswerReader()
{
    std::free(buffer_);
}

std::size_t AnswerReader::bytes_held() const noexcept
{
    return capacity_ + walk_.records().bytes_held();
}

char* AnswerReader::room(std::size_t bytes)
{
    // The padding after the text is room the walk borrows, so it is always there.
    const std::size_t needed = end_ - first_ + bytes + UsageList::padding;
    if (needed > capacity_) {
        // What the walk no longer needs goes first, when that is at least half of what is held (so
        // that no byte is moved more than once on average); the memory grows only when that is
        // not enough.
        const std::size_t keep = std::max(first_, std::min(walk_.keep_from(), end_));
        if (keep > first_ && 2 * (keep - first_) >= end_ - first_) {
            std::memmove(buffer_, buffer_ + (keep - first_), end_ - keep);
            first_ = keep;
        }
        const std::size_t now_needed = end_ - first_ + bytes + UsageList::padding;
        if (now_needed > capacity_) {
            const std::size_t capacity = std::max({first_capacity, now_needed, 2 * capacity_});
            if (capacity - capacity_ + bytes_held() > max_held_)
                throw AnswerTooLarge();
            char* grown = static_cast<char*>(std::realloc(buffer_, capacity));
            if (!grown)
                throw std::bad_alloc();
            buffer_ = grown;
            capacity_ = capacity;
        }
    }
    return buffer_ + (end_ - first_);
}

void AnswerReader::received(std::size_t bytes)
{
    end_ += bytes;
    walk_.advance(held());
    if (bytes_held() > max_held_)
        throw AnswerTooLarge();
}

UsageList AnswerReader::finish(const std::atomic<bool>* stop)
{
    room(0);
    return UsageList::finish_parse(walk_, held(), stop);
}

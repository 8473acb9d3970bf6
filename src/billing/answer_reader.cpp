#include "billing/answer_reader.h"

#include <cstring>
#include <utility>

AnswerReader::AnswerReader(std::size_t window) : walk_(window) {}

namespace {

// Smaller answers gain too little from a thread of their own.
constexpr std::size_t min_prefault = std::size_t(16) << 20;

} // namespace

void AnswerReader::expect(std::size_t bytes) noexcept
{
    const std::size_t room = bytes + UsageList::padding;
    if (list_.region_.reserve(room) && bytes >= min_prefault && list_.region_.reserved() >= room &&
        list_.json_size_ == 0)
        prefault_.start(list_.region_.data(), room);
}

char* AnswerReader::room(std::size_t bytes)
{
    // The padding after the text is room the walk borrows, so it is always there.
    const std::size_t needed = list_.json_size_ + bytes + UsageList::padding;
    if (needed > list_.region_.reserved())
        prefault_.stop(); // growing past what was set aside may move the memory
    list_.region_.grow_to(needed);
    return list_.region_.data() + list_.json_size_;
}

void AnswerReader::received(std::size_t bytes)
{
    list_.json_size_ += bytes;
    prefault_.arrived(list_.json_size_);
    walk_.advance(list_.region_.data(), list_.json_size_);
}

UsageList AnswerReader::finish(const std::atomic<bool>* stop)
{
    prefault_.stop();
    list_.region_.grow_to(list_.json_size_ + UsageList::padding);
    UsageList::finish_parse(list_, walk_, list_.region_.data(), stop);
    // The member scans stop at blanks when they run off the end of the text.
    std::memset(list_.region_.data() + list_.json_size_, ' ', UsageList::padding);
    return std::move(list_);
}

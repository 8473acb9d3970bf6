#include "billing/answer_reader.h"

#include <cstring>
#include <utility>

AnswerReader::AnswerReader(std::size_t window) : walk_(window) {}

void AnswerReader::expect(std::size_t bytes) noexcept
{
    list_.region_.reserve(bytes + UsageList::padding);
}

char* AnswerReader::room(std::size_t bytes)
{
    // The padding after the text is room the walk borrows, so it is always there.
    list_.region_.grow_to(list_.json_size_ + bytes + UsageList::padding);
    return list_.region_.data() + list_.json_size_;
}

void AnswerReader::received(std::size_t bytes)
{
    list_.json_size_ += bytes;
    walk_.advance(list_.region_.data(), list_.json_size_);
}

UsageList AnswerReader::finish(const std::atomic<bool>* stop)
{
    list_.region_.grow_to(list_.json_size_ + UsageList::padding);
    UsageList::finish_parse(list_, walk_, list_.region_.data(), stop);
    // The member scans stop at blanks when they run off the end of the text.
    std::memset(list_.region_.data() + list_.json_size_, ' ', UsageList::padding);
    return std::move(list_);
}

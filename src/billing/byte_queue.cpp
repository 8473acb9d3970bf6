#include "billing/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace billing {

ByteQueue::ByteQueue(std::size_t capacity) : capacity_(capacity), ring_(new char[capacity]) {}

bool ByteQueue::push(std::span<const char> bytes, const std::atomic<bool>& stop)
{
    std::unique_lock lock(mutex_);
    while (!bytes.empty()) {
        while (size_ == capacity_ && !left_ && !stop.load()) {
            writer_waits_ = true;
            changed_.wait(lock);
            writer_waits_ = false;
        }
        if (left_ || stop.load())
            return false;
        // Into the free part that follows the waiting bytes, up to the ring's end.
        const std::size_t end = (first_ + size_) % capacity_;
        const std::size_t n = std::min({bytes.size(), capacity_ - size_, capacity_ - end});
        std::memcpy(ring_.get() + end, bytes.data(), n);
        size_ += n;
        bytes = bytes.subspan(n);
        if (reader_waits_)
            changed_.notify_all();
    }
    return true;
}

void ByteQueue::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

std::span<const char> ByteQueue::front(const std::atomic<bool>& stop)
{
    std::unique_lock lock(mutex_);
    while (size_ == 0 && !closed_ && !stop.load()) {
        reader_waits_ = true;
        changed_.wait(lock);
        reader_waits_ = false;
    }
    if (stop.load())
        return {};
    return {ring_.get() + first_, std::min(size_, capacity_ - first_)};
}

void ByteQueue::pop(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    first_ = (first_ + bytes) % capacity_;
    size_ -= bytes;
    if (size_ == 0)
        first_ = 0;
    if (writer_waits_)
        changed_.notify_all();
}

void ByteQueue::leave()
{
    std::lock_guard lock(mutex_);
    left_ = true;
    changed_.notify_all();
}

void ByteQueue::wake()
{
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

} // namespace billing

#include "billing/prefault.h"

#include <algorithm>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace billing {

namespace {

// How far ahead of the bytes that have arrived pages are made ready, and in what steps.
constexpr std::size_t ahead = std::size_t(32) << 20;
constexpr std::size_t step = std::size_t(4) << 20;

#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

// Maps and clears the pages of [p, p + bytes) as a write would, without writing anything.
bool prepare_pages(char* p, std::size_t bytes)
{
    return ::madvise(p, bytes, MADV_POPULATE_WRITE) == 0;
}
#endif

} // namespace

void Prefault::start(char* begin, std::size_t size)
{
#if defined(__linux__)
    stop();
    begin_ = begin;
    size_ = size;
    allowed_ = std::min(size, ahead);
    stopping_ = false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare: the pages are then cleared as they are written.
    }
#else
    (void)begin;
    (void)size;
#endif
}

void Prefault::arrived(std::size_t arrived)
{
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        allowed_ = std::min(size_, arrived + ahead);
    }
    wake_.notify_one();
}

void Prefault::stop()
{
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Prefault::run()
{
#if defined(__linux__)
    // Page-aligned steps: the region itself starts on a page.
    std::size_t done = 0;
    for (;;) {
        std::size_t until = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || allowed_ >= std::min(size_, done + step); });
            if (stopping_)
                return;
            until = std::min(allowed_, done + step);
        }
        if (!prepare_pages(begin_ + done, until - done))
            return; // an older system, or no memory to spare: the writer faults the pages itself
        done = until;
        if (done >= size_)
            return;
    }
#endif
}

} // namespace billing

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>

namespace billing {

// Bytes handed from one thread to one other through a ring of fixed size: the transfer writes
// while the check reads, and neither waits for the other until the ring is full or empty.
class ByteQueue {
public:
    // Throws std::bad_alloc.
    explicit ByteQueue(std::size_t capacity);

    // Writer: copies all of `bytes` in, waiting for room. False, with nothing more taken, once
    // `stop` is set or the reader has gone.
    bool push(std::span<const char> bytes, const std::atomic<bool>& stop);
    // Writer: nothing more comes.
    void close();

    // Reader: the bytes that wait, as one piece (the first of two where the ring wraps), waiting
    // until some are there. Empty once the queue is closed and read to its end, or `stop` is set.
    std::span<const char> front(const std::atomic<bool>& stop);
    // Reader: the first `bytes` of front() are read.
    void pop(std::size_t bytes);
    // Reader: no more is read; a waiting or later push returns false.
    void leave();

    // Makes every wait look at its `stop` again.
    void wake();

private:
    const std::size_t capacity_;
    std::unique_ptr<char[]> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t first_ = 0; // where the waiting bytes begin
    std::size_t size_ = 0;  // how many wait
    bool closed_ = false;
    bool left_ = false;
    // A side sleeps only when it cannot go on; the other wakes it only then.
    bool writer_waits_ = false;
    bool reader_waits_ = false;
};

} // namespace billing

#pragma once

// Fresh memory costs most when it is first written: the system finds a page and clears it. For
// an answer whose length is known, a thread of its own does that for the pages just ahead of the
// bytes arriving, on the other core, so that the thread copying the bytes in finds them ready.
// It keeps at most a few megabytes ahead of what has arrived: the announced length may be a lie.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace billing {

class Prefault {
public:
    Prefault() = default;
    Prefault(const Prefault&) = delete;
    Prefault& operator=(const Prefault&) = delete;
    ~Prefault() { stop(); }

    // Starts on [begin, begin + size), which must stay mapped where it is until stop(). Does
    // nothing where the system cannot do it.
    void start(char* begin, std::size_t size);
    // `arrived` bytes from `begin` are written: the thread may go on to a little past them.
    void arrived(std::size_t arrived);
    // Ends the thread, wherever it is.
    void stop();

private:
    void run();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    char* begin_ = nullptr;
    std::size_t size_ = 0;
    std::size_t allowed_ = 0; // how far the thread may go
    bool stopping_ = false;
};

} // namespace billing

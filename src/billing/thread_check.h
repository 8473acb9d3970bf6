#pragma once

// Which thread a part of a fetch belongs to, asserted where it runs, in debug builds only: each of
// libcurl's callbacks on the transfer's thread, the check's steps on the check's, the client's on
// the window's. A release build keeps nothing and checks nothing.

#include <cassert>
#include <thread>

namespace billing {

class ThreadCheck {
public:
#ifdef NDEBUG
    void bind() noexcept {}
    void assert_here() const noexcept {}
#else
    // The calling thread is the one from now on.
    void bind() noexcept
    {
        id_ = std::this_thread::get_id();
    }
    void assert_here() const noexcept
    {
        assert(id_ == std::this_thread::get_id());
    }

private:
    std::thread::id id_;
#endif
};

} // namespace billing

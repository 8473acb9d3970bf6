#pragma once

// A call into something that may never return (the system's proxy settings, a proxy script on a
// server that does not answer), made on a thread of its own so that whoever waits for it can stop
// waiting: at a deadline, or when told to. A call still running then is abandoned; its thread
// ends whenever the call returns, and what it returns goes with it.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace billing {

template <typename T>
class AbandonableCall {
public:
    // Starts `call` on its own thread. Throws std::system_error when no thread can be had, and
    // std::bad_alloc.
    static std::shared_ptr<AbandonableCall> start(std::function<T()> call)
    {
        std::shared_ptr<AbandonableCall> self(new AbandonableCall);
        std::thread([self, call = std::move(call)] { self->run(call); }).detach();
        return self;
    }

    // What the call returned, once it has; nullopt once `deadline` has passed or cancel() came
    // first. Throws what the call threw.
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [this] { return returned_ || cancelled_; });
        if (!returned_ || cancelled_)
            return std::nullopt;
        if (error_)
            std::rethrow_exception(error_);
        return std::move(value_);
    }

    // From any thread: a wait under way, or a later one, returns at once.
    void cancel()
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }

private:
    AbandonableCall() = default;

    void run(const std::function<T()>& call)
    {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(call());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        error_ = error;
        returned_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;
    std::exception_ptr error_;
    bool returned_ = false;
    bool cancelled_ = false;
};

} // namespace billing

#pragma once

// One fetch on threads of its own: the transfer through libcurl, the check of what arrives (a
// queue of 4 MiB between them), and the proxy's lookup on a third that can be abandoned. It tells
// what happens through `changed`, on its threads, and touches no QObject. The job owns itself: its
// starter may stop it and let go of it at any moment, and never waits for it; the transfer's
// thread holds it to the end, joins the check's (which stops within a millisecond), and frees it.
// A thread stuck in the system (a name lookup, a proxy script) keeps only its own job alive.

#include "answer/answer_reader.h"
#include "billing/abandonable_call.h"
#include "billing/billing_client.h"
#include "billing/byte_queue.h"
#include "billing/curl_handles.h"
#include "billing/fetch_settings.h"
#include "billing/thread_check.h"
#include "billing/transfer_watch.h"
#include "text/failure_text.h"

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace billing {

// What a job tells whoever started it: the stage it has reached, or its outcome, which comes
// once and ends what it tells.
using FetchEvent = std::variant<FetchProgress, FetchResult>;

class FetchJob {
public:
    // Called on the job's threads, possibly two at once.
    using Changed = std::function<void(FetchEvent)>;

    // Starts the job. Throws std::bad_alloc and std::system_error (no thread to be had).
    static std::shared_ptr<FetchJob> start(FetchSettings settings, Changed changed);
    ~FetchJob();
    FetchJob(const FetchJob&) = delete;
    FetchJob& operator=(const FetchJob&) = delete;

    // From any thread, returning at once: the transfer and the check end, and the job tells
    // nothing more (an outcome already on its way still arrives).
    void stop();
    FetchProgress progress() const;

    // Jobs whose transfer thread has not ended yet, in this process.
    static std::size_t running();

private:
    FetchJob(FetchSettings settings, Changed changed);

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static int on_sending(void* self, char* peer, char* local, int peer_port, int local_port);
    std::size_t header_line(std::string_view line);
    std::size_t body(const char* data, std::size_t size);

    void run_transfer();
    std::optional<ProxyRoute> look_up_proxy();
    void transfer();
    CURLcode perform();
    void end_transfer();
    void settle_transfer_failure(CURLcode code);
    void run_check();

    void enter(FetchProgress::Stage stage);
    void give_up(FailureFacts facts);
    void settle(FetchResult result);

    const FetchSettings settings_;
    const Changed changed_;

    // Read from any thread.
    std::atomic<bool> stop_{false};
    std::atomic<bool> settled_{false};
    std::atomic<int> stage_{int(FetchProgress::Stage::Connecting)};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> announced_{0};
    std::atomic<double> rate_{0};

    // What stop() wakes: made with the job, freed by the transfer's thread at its end.
    std::mutex wake_mutex_;
    MultiHandle multi_;
    std::shared_ptr<AbandonableCall<ProxyRoute>> lookup_;

    // The transfer's thread alone.
    ThreadCheck transfer_thread_;
    TransferWatch watch_;
    EasyHandle easy_;
    HeaderList headers_;
    char error_text_[CURL_ERROR_SIZE] = {};
    ProxyRoute route_;                  // the proxy, if any: failures and the header deadline are told at its hops
    std::optional<std::string> follow_; // the current answer is a redirect there
    std::uint64_t trailer_bytes_ = 0;

    // From the transfer to the check. What the transfer leaves for the check to know is written
    // before the queue is closed, and read after it is.
    ByteQueue queue_;
    std::atomic<bool> transfer_ok_{false};
    long answer_status_ = 0;
    bool answer_location_ = false; // the answer named a Location

    // The check's thread alone, until it ends; the thread is joined by the transfer's.
    ThreadCheck check_thread_;
    std::unique_ptr<AnswerReader> reader_;
    std::thread check_;
};

} // namespace billing

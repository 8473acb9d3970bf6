#pragma once

#include "billing/answer_reader.h"
#include "billing/billing_client.h"
#include "billing/byte_queue.h"
#include "billing/failure_text.h"
#include "billing/proxy_route.h"

#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace billing {

struct FetchSettings {
    std::string url;           // the usage list's address
    QString host;              // its host, for the messages
    std::string authorization; // the whole header line, "Authorization: <access>:<secret>"
    std::string ca_pem;        // the only CAs trusted; empty: the system's
    std::chrono::milliseconds header_timeout{};
    std::chrono::milliseconds stall_timeout{};
    std::size_t low_speed_limit = 0;
    std::chrono::milliseconds low_speed_time{};
    std::size_t max_answer_size = 0;
    std::size_t max_records_memory = 0;
    // Asked on the transfer's thread, so that a slow lookup (a proxy script) holds up no window;
    // empty: no proxy (see proxy_lookup.h).
    std::function<ProxyRoute(const std::string& url)> proxy;
};

// One fetch: the transfer through libcurl on one thread, and the check of what arrives on
// another, so that the two share the machine's cores; a queue of 4 MiB between them bounds what
// the link can pile up. Nothing in here touches a QObject: what changes is told through
// `changed`, on either thread, for the caller to pass to its own.
class FetchJob {
public:
    // Called with the progress when the stage changes, and with nullopt once the outcome is there.
    using Changed = std::function<void(std::optional<FetchProgress>)>;

    // Starts both threads. Throws std::bad_alloc and std::system_error.
    FetchJob(FetchSettings settings, Changed changed);
    // Stops the fetch and waits for both threads, which end within moments of being told.
    ~FetchJob();
    FetchJob(const FetchJob&) = delete;
    FetchJob& operator=(const FetchJob&) = delete;

    // Ends the transfer and the check at once, from any thread; the outcome then stays as it was.
    void stop();
    // Both threads have ended.
    bool ended() const { return threads_left_.load() == 0; }

    FetchProgress progress() const;
    // The outcome, once; nullopt before it is there.
    std::optional<FetchResult> take_outcome();

private:
    // What the answer of one request of a chain of redirects said in its head.
    struct Head {
        int status = 0;
        int lengths = 0; // Content-Length lines
        std::optional<std::uint64_t> length;
        bool length_bad = false;
        bool encoded = false; // compressed: the bytes read are not the ones announced
        bool chunked = false;
        std::string location;
        bool follow = false; // a redirect this client follows, to `location`
    };
    // Bytes of the body read by a moment of the transfer.
    struct Sample {
        std::chrono::steady_clock::time_point at;
        std::uint64_t received;
    };

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static int on_sending(void* self, char* peer, char* local, int peer_port, int local_port);
    std::size_t header_line(std::string_view line);
    std::size_t body(const char* data, std::size_t size);

    void run_transfer();
    void run_check();
    CURLcode set_up(CURL* easy);
    CURLcode perform(CURL* easy);
    bool watch(std::chrono::steady_clock::time_point now);
    std::chrono::milliseconds wait_until_next(std::chrono::steady_clock::time_point now) const;
    void follow_or_settle(const std::string& from, std::string& to, int redirects);
    void settle_transfer_failure(CURL* easy, CURLcode code);

    void enter(FetchProgress::Stage stage);
    void give_up(FailureFacts facts);
    void settle(FetchResult result);

    const FetchSettings settings_;
    const Changed changed_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    // Read from any thread.
    std::atomic<bool> stop_{false};
    std::atomic<int> stage_{int(FetchProgress::Stage::Connecting)};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> announced_{0};
    std::atomic<double> rate_{0};
    std::atomic<int> threads_left_{0};

    std::mutex outcome_mutex_;
    std::optional<FetchResult> outcome_;
    bool outcome_taken_ = false;

    // Made and freed with the job, woken from any thread, driven by the transfer's.
    CURLM* multi_ = nullptr;
    // The transfer's thread alone.
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    char error_text_[CURL_ERROR_SIZE] = {};
    ProxyRoute route_;
    Head head_;
    bool headers_in_ = false;
    std::chrono::steady_clock::time_point last_body_{};
    std::deque<Sample> samples_;

    // From the transfer to the check. What the transfer leaves for the check to know is written
    // before the queue is closed, and read after it is.
    ByteQueue queue_;
    std::atomic<bool> transfer_ok_{false};
    int unfollowed_redirect_ = 0; // the status of a final answer that was a redirect
    bool redirect_has_target_ = false;
    // The check's thread alone, until it ends.
    std::unique_ptr<AnswerReader> reader_;

    std::thread transfer_;
    std::thread check_;
};

} // namespace billing

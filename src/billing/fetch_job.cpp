#include "billing/fetch_job.h"

#include "billing/answer_head.h"
#include "billing/redirect_target.h"
#include "billing/transfer_failure.h"
#include "billing/transfer_setup.h"

#ifdef _WIN32
#include "billing/windows_trust.h"
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace billing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the link may get ahead of the check. Unbounded, a fast link on a quiet machine outruns the
// check and the answer piles up in memory.
constexpr std::size_t queue_capacity = std::size_t(4) << 20;
// The check takes at most this much at a time, so that a stop is seen between two pieces.
constexpr std::size_t check_piece = std::size_t(1) << 20;

// Redirects followed before the chain is taken for a loop.
constexpr int max_redirects = 10;

// An answer whose bytes, as they are read, pass this many times the body's bytes on the wire,
// once this much is read, is refused: whatever its headers say, only a coding unpacks it so (and
// an answer of records packs about 10 to 1). libcurl counts the wire's bytes once it has handed a
// piece over, so the count lags by at most one piece; that much is granted.
constexpr std::uint64_t max_inflation = 40;
constexpr std::uint64_t inflation_checked_from = std::uint64_t(10) << 20;
constexpr std::uint64_t wire_count_lag = receive_buffer;

// Trailer lines, in all, taken after a chunked body: libcurl 7.88 keeps every one without a bound of
// its own; later ones count them with the head against their 300 KiB, which this stays below, so
// that either way an answer whose trailers never end is told as such.
constexpr std::size_t trailer_limit = std::size_t(256) << 10;

// How long, at the end of the process, running jobs are given to end once told to stop.
constexpr milliseconds exit_grace{500};

bool openssl_backend()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL");
}

bool is_blank_line(std::string_view line)
{
    return line == "\r\n" || line == "\n";
}

// The jobs whose transfer thread is still running. Never destroyed: a job's thread may end after
// the process has begun to exit.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<FetchJob*> jobs;
    std::size_t threads = 0;
};

Running& running_jobs()
{
    static Running* const running = new Running;
    return *running;
}

// At the end of the process, a job still running is stopped and given a moment to end, so that
// its thread is not inside the TLS library while the library's own exit handler frees it.
// Registered after libcurl (and with it the TLS library) was set up, so that it runs before them.
void stop_jobs_at_exit()
{
    Running& running = running_jobs();
    std::unique_lock lock(running.mutex);
    for (FetchJob* job : running.jobs)
        job->stop();
    running.ended.wait_for(lock, exit_grace, [&] { return running.threads == 0; });
}

} // namespace

// ---- The job's life ---------------------------------------------------------------------------

std::shared_ptr<FetchJob> FetchJob::start(FetchSettings settings, Changed changed)
{
    // After libcurl's set-up, so that the handler runs before the TLS library's own.
    init_libcurl();
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(stop_jobs_at_exit); });

    std::shared_ptr<FetchJob> job(new FetchJob(std::move(settings), std::move(changed)));
    FetchJob& self = *job;
    self.check_ = std::thread([&self] { self.run_check(); });
    Running& running = running_jobs();
    {
        std::lock_guard lock(running.mutex);
        running.jobs.push_back(job.get());
        ++running.threads;
    }
    try {
        std::thread([job]() mutable {
            job->run_transfer();
            job->check_.join();
            Running& running = running_jobs();
            {
                std::lock_guard lock(running.mutex);
                std::erase(running.jobs, job.get());
            }
            // The last hold on the job, unless its starter still has one: it is freed here.
            job.reset();
            std::lock_guard lock(running.mutex);
            --running.threads;
            running.ended.notify_all();
        }).detach();
    } catch (...) {
        {
            std::lock_guard lock(running.mutex);
            std::erase(running.jobs, job.get());
            --running.threads;
        }
        self.stop();
        self.check_.join();
        throw;
    }
    return job;
}

std::size_t FetchJob::running()
{
    Running& running = running_jobs();
    std::lock_guard lock(running.mutex);
    return running.threads;
}

FetchJob::FetchJob(FetchSettings settings, Changed changed)
    : settings_(std::move(settings)), changed_(std::move(changed)), multi_(curl_multi_init()),
      watch_({.header_timeout = settings_.header_timeout,
              .stall_timeout = settings_.stall_timeout,
              .low_speed_limit = settings_.low_speed_limit,
              .low_speed_time = settings_.low_speed_time},
             Clock::now()),
      queue_(queue_capacity), reader_(std::make_unique<AnswerReader>(settings_.max_records_memory))
{
    if (!multi_)
        throw std::bad_alloc();
}

FetchJob::~FetchJob() = default;

void FetchJob::stop()
{
    stop_ = true;
    queue_.wake();
    std::lock_guard lock(wake_mutex_);
    if (multi_)
        curl_multi_wakeup(multi_.get());
    if (lookup_)
        lookup_->cancel();
}

FetchProgress FetchJob::progress() const
{
    FetchProgress p;
    p.stage = FetchProgress::Stage(stage_.load());
    p.received = received_.load();
    p.total = announced_.load();
    p.bytes_per_second = p.stage == FetchProgress::Stage::Receiving ? rate_.load() : 0;
    return p;
}

void FetchJob::settle(FetchResult result)
{
    if (settled_.exchange(true))
        return;
    stop();
    changed_(std::move(result));
}

void FetchJob::give_up(FailureFacts facts)
{
    // The same host, and the same figure for an answer too large or memory run out, whichever
    // path tells them.
    facts.host = settings_.host;
    if (facts.failure == Failure::TooLarge)
        facts.size = settings_.max_answer_size;
    else if (facts.failure == Failure::OutOfMemory)
        facts.size = received_.load();
    settle(Failed{failure_text(facts)});
}

void FetchJob::enter(FetchProgress::Stage stage)
{
    if (stop_ || int(stage) <= stage_.load())
        return;
    stage_ = int(stage);
    changed_(progress());
}

// ---- The transfer -------------------------------------------------------------------------------

std::size_t FetchJob::on_header(char* data, std::size_t size, std::size_t count, void* self)
{
    return static_cast<FetchJob*>(self)->header_line(std::string_view(data, size * count));
}

int FetchJob::on_sending(void* self, char*, char*, int, int)
{
    auto* job = static_cast<FetchJob*>(self);
    job->transfer_thread_.assert_here();
#ifdef _WIN32
    // With the system's store trusted, the certificate is checked here too, before the keys go
    // out (see windows_trust.h); a CA of the tests or the demo libcurl checks itself.
    if (job->settings_.ca_pem.empty()) {
        if (std::optional<FailureFacts> untrusted = untrusted_server_certificate(job->easy_.get())) {
            job->give_up(std::move(*untrusted));
            return CURL_PREREQFUNC_ABORT;
        }
    }
#endif
    job->enter(FetchProgress::Stage::Waiting);
    return CURL_PREREQFUNC_OK;
}

std::size_t FetchJob::on_body(char* data, std::size_t size, std::size_t count, void* self)
{
    return static_cast<FetchJob*>(self)->body(data, size * count);
}

// libcurl hands over each line of each head (interim and redirect heads included, the status line
// first, a blank line last), then each trailer line. Returning anything but the line's length
// ends the transfer.
std::size_t FetchJob::header_line(std::string_view line)
{
    transfer_thread_.assert_here();
    if (stop_)
        return 0;
    if (watch_.head_is_in()) {
        trailer_bytes_ += line.size();
        if (trailer_bytes_ > trailer_limit) {
            give_up({.failure = Failure::TrailersTooLarge, .size = trailer_limit});
            return 0;
        }
        return line.size();
    }
    const CurlHeadFields head(easy_.get());
    // The keys were refused: nothing more of the answer is wanted, however large it is.
    if (const long status = head.status(); refuses_the_keys(status)) {
        settle(Rejected{int(status)});
        return 0;
    }
    if (!is_blank_line(line))
        return line.size();

    const HeadVerdict verdict = read_head(head, settings_.max_answer_size);
    answer_status_ = verdict.status;
    answer_location_ = !verdict.location.empty();
    switch (verdict.kind) {
    case HeadVerdict::Interim:
        return line.size();
    case HeadVerdict::Refused:
        settle(Rejected{int(verdict.status)});
        return 0;
    case HeadVerdict::Follow:
        // Followed by the transfer's loop, which first checks where it leads; this answer's body is
        // not read.
        follow_ = verdict.location;
        return 0;
    case HeadVerdict::GiveUp:
        give_up({.failure = verdict.failure, .detail = QString::fromStdString(verdict.coding)});
        return 0;
    case HeadVerdict::Body:
        break;
    }
    if (verdict.length)
        announced_ = *verdict.length;
    watch_.head_in(Clock::now());
    enter(FetchProgress::Stage::Receiving);
    return line.size();
}

std::size_t FetchJob::body(const char* data, std::size_t size)
{
    transfer_thread_.assert_here();
    if (stop_)
        return 0;
    const std::uint64_t received = received_.load() + size;
    received_ = received;
    watch_.body(Clock::now());
    if (received > settings_.max_answer_size) {
        give_up({.failure = Failure::TooLarge});
        return 0;
    }
    if (received > inflation_checked_from) {
        curl_off_t wire = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_DOWNLOAD_T, &wire);
        if (received > max_inflation * (std::uint64_t(std::max<curl_off_t>(wire, 0)) + wire_count_lag)) {
            give_up({.failure = Failure::Decompression});
            return 0;
        }
    }
    return queue_.push({data, size}, stop_) ? size : 0;
}

void FetchJob::run_transfer()
{
    transfer_thread_.bind();
    try {
        if (std::optional<ProxyRoute> route = settings_.proxy.route ? look_up_proxy() : ProxyRoute{}) {
            // A proxy setting that cannot be used sends nothing, as a lookup too late does.
            if (route->unusable) {
                give_up(std::move(*route->unusable));
            } else {
                route_ = std::move(*route);
                transfer();
            }
        }
    } catch (const std::bad_alloc&) {
        give_up({.failure = Failure::OutOfMemory});
    } catch (const std::system_error&) {
        // No thread for the proxy's lookup: the memory for its stack is what runs out.
        give_up({.failure = Failure::OutOfMemory});
    } catch (const std::exception& e) {
        give_up({.failure = Failure::Other, .detail = QString::fromUtf8(e.what())});
    }
    if (transfer_ok_ && !stop_)
        enter(FetchProgress::Stage::Checking);
    queue_.close();
    end_transfer();
}

// The way to the address (the proxy the environment or the system's settings name), asked on a
// thread that is abandoned at the header deadline: the lookup counts against it as much as the
// connection does.
std::optional<ProxyRoute> FetchJob::look_up_proxy()
{
    auto lookup =
        AbandonableCall<ProxyRoute>::start([route = settings_.proxy.route, url = settings_.url] { return route(url); });
    {
        std::lock_guard lock(wake_mutex_);
        lookup_ = lookup;
        if (stop_)
            lookup->cancel();
    }
    std::optional<ProxyRoute> route = lookup->wait_until(watch_.head_deadline());
    {
        std::lock_guard lock(wake_mutex_);
        lookup_.reset();
    }
    // Never sent straight to the service instead: that could pass by a proxy the network requires.
    if (!route && !stop_)
        give_up({.failure = settings_.proxy.script.empty() ? Failure::ProxyLookupTimeout : Failure::ProxyScriptTimeout,
                 .detail = QString::fromStdString(settings_.proxy.script),
                 .deadline = settings_.header_timeout});
    return route;
}

void FetchJob::transfer()
{
    headers_.reset(curl_slist_append(nullptr, settings_.authorization.c_str()));
    easy_.reset(curl_easy_init());
    if (!headers_ || !easy_)
        throw std::bad_alloc();
    const TransferCallbacks callbacks{
        .header = &FetchJob::on_header,
        .body = &FetchJob::on_body,
        .sending = &FetchJob::on_sending,
        .self = this,
        .error_text = error_text_,
    };
    // A setting this libcurl was built without is no shortage of memory: it says which.
    if (const CURLcode code = set_up_transfer(easy_.get(), settings_, headers_.get(), route_, callbacks);
        code == CURLE_OUT_OF_MEMORY)
        throw std::bad_alloc();
    else if (code != CURLE_OK)
        return settle_transfer_failure(code);

    std::string url = settings_.url;
    for (int redirects = 0; !stop_; ++redirects) {
        follow_.reset();
        trailer_bytes_ = 0;
        error_text_[0] = '\0';
        if (curl_easy_setopt(easy_.get(), CURLOPT_URL, url.c_str()) != CURLE_OK)
            throw std::bad_alloc();
        const CURLcode code = perform();
        if (stop_)
            return;
        if (follow_) {
            const RedirectTarget target = redirect_target(url, *follow_);
            if (redirects == max_redirects)
                return give_up({.failure = Failure::TooManyRedirects});
            if (target.kind == RedirectTarget::Elsewhere)
                return give_up({.failure = Failure::RedirectElsewhere});
            if (target.kind == RedirectTarget::Unusable)
                return give_up({.failure = Failure::RedirectWithoutTarget, .status = int(answer_status_)});
            url = target.url;
            continue;
        }
        if (code != CURLE_OK)
            return settle_transfer_failure(code);
        transfer_ok_ = true;
        return;
    }
}

CURLcode FetchJob::perform()
{
    CURL* easy = easy_.get();
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK)
        throw std::bad_alloc();
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (!running) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    code = message->data.result;
            break;
        }
        if (stop_)
            break;
        const Clock::time_point now = Clock::now();
        if (std::optional<FailureFacts> ended = watch_.verdict(now, received_.load())) {
            // Told at the hop it ran out at: the proxy, its tunnel, or the service.
            if (ended->failure == Failure::HeaderTimeout)
                ended = header_deadline_facts(easy, route_, ended->deadline);
            give_up(std::move(*ended));
            break;
        }
        rate_ = watch_.rate();
        curl_multi_poll(multi_.get(), nullptr, 0, int(watch_.wait(now).count()), nullptr);
    }
    // With CURLOPT_QUICK_EXIT this does not wait for a name lookup under way.
    curl_multi_remove_handle(multi_.get(), easy);
    return code;
}

void FetchJob::end_transfer()
{
    easy_.reset();
    headers_.reset();
    MultiHandle multi;
    {
        std::lock_guard lock(wake_mutex_);
        multi = std::move(multi_);
    }
}

void FetchJob::settle_transfer_failure(CURLcode code)
{
    CURL* easy = easy_.get();
    TransferEnd end;
    end.code = code;
    end.error_text = error_text_[0] ? std::string(error_text_) : std::string(curl_easy_strerror(code));
    end.headers_in = watch_.head_is_in();
    end.openssl = openssl_backend();
    describe_proxy_hop(easy, route_, end);
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &end.verify_result);
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &end.os_error);
    FailureFacts facts = failure_facts_of(end);
    if (facts.failure == Failure::HeadersTooLarge || facts.failure == Failure::TrailersTooLarge)
        facts.size = transport_header_limit;
    give_up(std::move(facts));
}

// ---- The check ----------------------------------------------------------------------------------

void FetchJob::run_check()
{
    check_thread_.bind();
    try {
        for (;;) {
            const std::span<const char> waiting = queue_.front(stop_);
            if (waiting.empty())
                break;
            const std::size_t n = std::min(waiting.size(), check_piece);
            std::memcpy(reader_->room(n), waiting.data(), n);
            reader_->received(n, &stop_);
            queue_.pop(n);
        }
        if (transfer_ok_ && !stop_) {
            FetchResult result = usage_list_from_answer(std::move(*reader_), &stop_);
            // An answer that was not meant as a list (a redirect not followed, a 304) and is none:
            // that is what the user needs to hear, not what the check found in it.
            if (std::holds_alternative<Failed>(result))
                if (std::optional<FailureFacts> unusable = unusable_status(answer_status_, answer_location_))
                    result = Failed{failure_text(*unusable)};
            settle(std::move(result));
        }
    } catch (...) {
        settle(failure_of_answer(std::current_exception(), reader_->size()));
    }
    queue_.leave();
    // The records of a fetch that was stopped go now, on this thread.
    check_thread_.assert_here();
    reader_.reset();
}

} // namespace billing

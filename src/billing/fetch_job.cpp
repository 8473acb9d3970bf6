#include "billing/fetch_job.h"

#ifdef _WIN32
#include "billing/windows_trust.h"
#endif

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

namespace billing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the link may get ahead of the check. Unbounded, a fast link on a quiet machine outruns the
// check and the answer piles up in memory.
constexpr std::size_t queue_capacity = std::size_t(4) << 20;
// The check takes at most this much at a time, so that a stop is seen between two pieces.
constexpr std::size_t check_piece = std::size_t(1) << 20;
// libcurl hands the body over in pieces of at most this size.
constexpr long receive_buffer = 256L << 10;

// The deadlines, the speed floor and the rate are looked at this often.
constexpr milliseconds tick{100};
// The rate a report gives is the average over about this long.
constexpr milliseconds rate_window{4'000};

// Redirects followed before the chain is taken for a loop.
constexpr int max_redirects = 10;

// A compressed answer that unpacks to more than this many times its size, once this much is out,
// is refused: an answer of records packs about 10 to 1.
constexpr std::uint64_t max_inflation = 40;
constexpr std::uint64_t inflation_checked_from = std::uint64_t(10) << 20;

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
        std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool followed(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One part of a parsed address, or empty.
std::string part_of(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string copy(text);
    curl_free(text);
    return copy;
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// Where a redirect from `from` to `location` leads.
struct Target {
    enum { Unusable, Elsewhere, SameOrigin } kind = Unusable;
    std::string url;
};

Target target_of(const std::string& from, const std::string& location)
{
    Url base(curl_url());
    Url to(curl_url());
    if (!base || !to || curl_url_set(base.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        curl_url_set(to.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        // Resolved against the address it came from, as a relative reference may be.
        curl_url_set(to.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return {};
    Target target;
    target.kind = Target::Elsewhere;
    // A name and password in the address would be sent, and could be someone else's.
    if (!part_of(to.get(), CURLUPART_USER).empty() || !part_of(to.get(), CURLUPART_PASSWORD).empty())
        return target;
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
        if (!same_text(part_of(base.get(), part, CURLU_DEFAULT_PORT), part_of(to.get(), part, CURLU_DEFAULT_PORT)))
            return target;
    curl_url_set(to.get(), CURLUPART_FRAGMENT, nullptr, 0);
    target.url = part_of(to.get(), CURLUPART_URL);
    target.kind = target.url.empty() ? Target::Unusable : Target::SameOrigin;
    return target;
}

bool openssl_backend()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL");
}

} // namespace

std::optional<std::uint64_t> content_length_of(std::string_view value)
{
    const std::string_view digits = trimmed(value);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}

FetchJob::FetchJob(FetchSettings settings, Changed changed)
    : settings_(std::move(settings)), changed_(std::move(changed)), queue_(queue_capacity),
      reader_(std::make_unique<AnswerReader>(settings_.max_records_memory))
{
    multi_ = curl_multi_init();
    if (!multi_)
        throw std::bad_alloc();
    threads_left_ = 2;
    try {
        check_ = std::thread([this] {
            run_check();
            --threads_left_;
        });
        transfer_ = std::thread([this] {
            run_transfer();
            --threads_left_;
        });
    } catch (...) {
        stop();
        if (check_.joinable())
            check_.join();
        curl_multi_cleanup(multi_);
        throw;
    }
}

FetchJob::~FetchJob()
{
    stop();
    transfer_.join();
    check_.join();
    curl_multi_cleanup(multi_);
}

void FetchJob::stop()
{
    stop_ = true;
    queue_.wake();
    curl_multi_wakeup(multi_);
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

std::optional<FetchResult> FetchJob::take_outcome()
{
    std::lock_guard lock(outcome_mutex_);
    if (!outcome_)
        return std::nullopt;
    std::optional<FetchResult> taken = std::move(outcome_);
    outcome_.reset();
    return taken;
}

void FetchJob::settle(FetchResult result)
{
    {
        std::lock_guard lock(outcome_mutex_);
        if (outcome_taken_)
            return;
        outcome_taken_ = true;
        outcome_ = std::move(result);
    }
    stop();
    changed_(std::nullopt);
}

void FetchJob::give_up(FailureFacts facts)
{
    facts.host = settings_.host;
    settle(Failed{failure_text(facts)});
}

void FetchJob::enter(FetchProgress::Stage stage)
{
    if (int(stage) <= stage_.load())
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
#ifdef _WIN32
    // With the system's store trusted, the certificate is checked here too, before the keys go
    // out (see windows_trust.h); a CA of the tests or the demo libcurl checks itself.
    if (job->settings_.ca_pem.empty()) {
        if (std::optional<FailureFacts> untrusted = untrusted_server_certificate(job->easy_)) {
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

// libcurl hands over each line of each head, interim and redirect heads included, status line
// first. Returning anything but the line's length ends the transfer.
std::size_t FetchJob::header_line(std::string_view line)
{
    if (stop_)
        return 0;
    if (line.starts_with("HTTP/")) {
        head_ = {};
        const std::size_t space = line.find(' ');
        for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size() && i < space + 4; ++i)
            if (line[i] >= '0' && line[i] <= '9')
                head_.status = head_.status * 10 + (line[i] - '0');
        // The keys were refused: nothing of the body is wanted, however large it is.
        if (head_.status >= 400) {
            settle(Rejected{head_.status});
            return 0;
        }
        return line.size();
    }
    const std::string_view content = trimmed(line);
    if (!content.empty()) {
        const std::size_t colon = content.find(':');
        if (colon == std::string_view::npos)
            return line.size();
        const std::string_view name = trimmed(content.substr(0, colon));
        const std::string_view value = trimmed(content.substr(colon + 1));
        if (same_text(name, "Content-Length")) {
            ++head_.lengths;
            head_.length = content_length_of(value);
            head_.length_bad = head_.length_bad || !head_.length;
        } else if (same_text(name, "Content-Encoding")) {
            head_.encoded = !value.empty() && !same_text(value, "identity");
        } else if (same_text(name, "Transfer-Encoding")) {
            head_.chunked = true;
        } else if (same_text(name, "Location")) {
            head_.location = std::string(value);
        }
        return line.size();
    }

    // The blank line that ends a head.
    if (head_.status < 200)
        return line.size(); // an interim answer: the real one follows
    if (followed(head_.status) && !head_.location.empty()) {
        // Followed by the transfer's loop, which first checks where it leads; this answer's body
        // is not read.
        head_.follow = true;
        return 0;
    }
    // Two lengths, even equal ones, are an answer that does not know what it is.
    if (head_.length_bad || head_.lengths > 1) {
        give_up({.failure = Failure::BadLength});
        return 0;
    }
    // The length of a compressed or chunked answer is not that of the bytes read.
    if (head_.length && !head_.encoded && !head_.chunked) {
        if (*head_.length > settings_.max_answer_size) {
            give_up({.failure = Failure::TooLarge, .size = settings_.max_answer_size});
            return 0;
        }
        announced_ = *head_.length;
    }
    if (head_.status >= 300) {
        unfollowed_redirect_ = head_.status;
        redirect_has_target_ = !head_.location.empty();
    }
    headers_in_ = true;
    last_body_ = Clock::now();
    samples_.push_back({last_body_, 0});
    enter(FetchProgress::Stage::Receiving);
    return line.size();
}

std::size_t FetchJob::body(const char* data, std::size_t size)
{
    if (stop_)
        return 0;
    const std::uint64_t received = received_.load() + size;
    received_ = received;
    last_body_ = Clock::now();
    if (received > settings_.max_answer_size) {
        give_up({.failure = Failure::TooLarge, .size = settings_.max_answer_size});
        return 0;
    }
    if (head_.encoded && received > inflation_checked_from) {
        // What libcurl counts is the packed bytes.
        curl_off_t packed = 0;
        if (curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &packed) == CURLE_OK && packed > 0 &&
            received > max_inflation * std::uint64_t(packed)) {
            give_up({.failure = Failure::Decompression});
            return 0;
        }
    }
    return queue_.push({data, size}, stop_) ? size : 0;
}

CURLcode FetchJob::set_up(CURL* easy)
{
    CURLcode result = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK)
            result = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_text_);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_HTTPGET, 1L);
    // Redirects are followed by the transfer's loop, which knows which origins may see the keys.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTPHEADER, headers_);
    // The keys go to the service only, never in the proxy's CONNECT.
    set(CURLOPT_HEADEROPT, long(CURLHEADER_SEPARATE));
    set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_pem.empty()) {
        // These CAs instead of the system's, not beside them.
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
#ifndef _WIN32
        // (Schannel has no folder of CAs, and refuses the option.)
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
#endif
        curl_blob blob{const_cast<char*>(settings_.ca_pem.data()), settings_.ca_pem.size(), CURL_BLOB_COPY};
        set(CURLOPT_CAINFO_BLOB, &blob);
    }
#ifdef _WIN32
    // Schannel asks the issuers whether a certificate was revoked, as browsers do: one known to be
    // revoked is refused, but where no answer can be had (a company network that cannot reach the
    // issuers, a CA of the tests or the demo that names no one to ask) the query goes ahead.
    set(CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    set(CURLOPT_HEADERFUNCTION, &FetchJob::on_header);
    set(CURLOPT_HEADERDATA, this);
    // Called once the connection is up, right before the request goes out.
    set(CURLOPT_PREREQFUNCTION, &FetchJob::on_sending);
    set(CURLOPT_PREREQDATA, this);
    set(CURLOPT_WRITEFUNCTION, &FetchJob::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_BUFFERSIZE, receive_buffer);
    if (result == CURLE_OK)
        result = set_up_route(easy, route_, settings_.ca_pem);
    return result;
}

void FetchJob::run_transfer()
{
    CURL* easy = nullptr;
    try {
        route_ = settings_.proxy ? settings_.proxy(settings_.url) : ProxyRoute{};
        if (route_.unusable)
            give_up(*route_.unusable);
        headers_ = curl_slist_append(nullptr, settings_.authorization.c_str());
        easy = curl_easy_init();
        easy_ = easy;
        if (!headers_ || !easy)
            throw std::bad_alloc();
        // A setting this libcurl was built without is no shortage of memory: it says which.
        if (const CURLcode code = set_up(easy); code == CURLE_OUT_OF_MEMORY)
            throw std::bad_alloc();
        else if (code != CURLE_OK)
            settle_transfer_failure(easy, code);
        std::string url = settings_.url;
        for (int redirects = 0; !stop_; ++redirects) {
            head_ = {};
            error_text_[0] = '\0';
            if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK)
                throw std::bad_alloc();
            const CURLcode code = perform(easy);
            if (stop_)
                break;
            if (head_.follow) {
                const Target target = target_of(url, head_.location);
                if (redirects == max_redirects)
                    give_up({.failure = Failure::TooManyRedirects});
                else if (target.kind == Target::Elsewhere)
                    give_up({.failure = Failure::RedirectElsewhere});
                else if (target.kind == Target::Unusable)
                    give_up({.failure = Failure::RedirectWithoutTarget, .status = head_.status});
                url = target.url;
                continue;
            }
            if (code == CURLE_OK)
                transfer_ok_ = true;
            else
                settle_transfer_failure(easy, code);
            break;
        }
    } catch (const std::bad_alloc&) {
        give_up({.failure = Failure::OutOfMemory, .size = received_.load()});
    }
    if (transfer_ok_ && !stop_)
        enter(FetchProgress::Stage::Checking);
    queue_.close();
    easy_ = nullptr;
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers_);
    headers_ = nullptr;
}

CURLcode FetchJob::perform(CURL* easy)
{
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK)
        throw std::bad_alloc();
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (!running) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    code = message->data.result;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (!watch(now))
            break;
        curl_multi_poll(multi_, nullptr, 0, int(wait_until_next(now).count()), nullptr);
    }
    curl_multi_remove_handle(multi_, easy);
    return code;
}

// The client's own deadlines and floor; false once one of them, or a stop, has ended the fetch.
bool FetchJob::watch(Clock::time_point now)
{
    if (stop_)
        return false;
    if (!headers_in_) {
        if (now - started_ < settings_.header_timeout)
            return true;
        give_up(header_deadline_facts(easy_, route_, settings_.header_timeout));
        return false;
    }
    if (now - last_body_ >= settings_.stall_timeout) {
        give_up({.failure = Failure::Stall, .deadline = settings_.stall_timeout});
        return false;
    }
    const std::uint64_t received = received_.load();
    if (samples_.empty() || now - samples_.back().at >= tick)
        samples_.push_back({now, received});
    // Kept from the newest sample that is at least as old as the longer of the two spans.
    const auto span = settings_.low_speed_time;
    const auto keep = std::max<Clock::duration>(span, rate_window);
    while (samples_.size() > 2 && now - samples_[1].at >= keep)
        samples_.pop_front();

    // The recent rate, over up to rate_window; less than half a second of bytes tells little.
    const Sample* from = nullptr;
    for (auto it = samples_.rbegin(); it != samples_.rend() && now - it->at <= rate_window; ++it)
        from = &*it;
    const double seconds = from ? std::chrono::duration<double>(now - from->at).count() : 0;
    rate_ = seconds >= 0.5 ? double(received - from->received) / seconds : 0.0;

    // Fewer than low_speed_limit bytes a second on average over the last low_speed_time.
    if (settings_.low_speed_limit == 0 || span <= milliseconds::zero())
        return true;
    auto oldest = samples_.begin();
    while (std::next(oldest) != samples_.end() && now - std::next(oldest)->at >= span)
        ++oldest;
    const double elapsed = std::chrono::duration<double>(now - oldest->at).count();
    if (now - oldest->at < span || double(received - oldest->received) >= double(settings_.low_speed_limit) * elapsed)
        return true;
    give_up({.failure = Failure::LowSpeed,
             .deadline = settings_.low_speed_time,
             .bytes_per_second = settings_.low_speed_limit});
    return false;
}

milliseconds FetchJob::wait_until_next(Clock::time_point now) const
{
    Clock::time_point next = now + tick;
    next = std::min(next, headers_in_ ? last_body_ + settings_.stall_timeout : started_ + settings_.header_timeout);
    const auto wait = std::chrono::ceil<milliseconds>(next - now);
    return std::clamp(wait, milliseconds(1), tick);
}

void FetchJob::settle_transfer_failure(CURL* easy, CURLcode code)
{
    TransferEnd end;
    end.code = code;
    end.error_text = error_text_[0] ? std::string(error_text_) : std::string(curl_easy_strerror(code));
    end.headers_in = headers_in_;
    end.openssl = openssl_backend();
    describe_proxy_hop(easy, route_, end);
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &end.verify_result);
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &end.os_error);
    FailureFacts facts = failure_facts_of(end);
    if (facts.failure == Failure::HeadersTooLarge)
        facts.size = transport_header_limit;
    else if (facts.failure == Failure::OutOfMemory)
        facts.size = received_.load();
    else if (facts.failure == Failure::TooLarge)
        facts.size = settings_.max_answer_size;
    give_up(std::move(facts));
}

// ---- The check ----------------------------------------------------------------------------------

void FetchJob::run_check()
{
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
            // A redirect that came back as the answer was not followed; if its body is no usage
            // list, that is what the user needs to hear, not what the check found in it.
            if (unfollowed_redirect_ && std::holds_alternative<Failed>(result))
                result = Failed{failure_text(
                    {.failure = redirect_has_target_ ? Failure::RedirectNotFollowed : Failure::RedirectWithoutTarget,
                     .status = unfollowed_redirect_})};
            settle(std::move(result));
        }
    } catch (...) {
        settle(failure_of_answer(std::current_exception(), reader_->size(), reader_->max_held()));
    }
    queue_.leave();
    // The records of a fetch that was stopped go now, not when the job is collected.
    reader_.reset();
}

} // namespace billing

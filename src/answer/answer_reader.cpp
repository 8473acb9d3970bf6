#include "answer/answer_reader.h"

#include "answer/json_fault.h"
#include "answer/record_handler.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

namespace {

// A slice parses in about a millisecond: a stop set meanwhile is seen that soon.
constexpr std::size_t slice_bytes = std::size_t(1) << 20;

// Nesting real answers reach and more; the parser's own default of 32 would refuse some.
constexpr std::size_t max_nesting = 1024;

// A network thread may keep reading while the records grow, and a failed allocation there can end
// the process: so the records stop growing, with a failure of their own, while there is still
// this much memory to be had. A new heap for that thread's allocations takes 64 MiB of address
// space, mapped as twice that before it is trimmed.
constexpr std::size_t headroom = std::size_t(128) << 20;
// Looked for again each time this much more is held.
constexpr std::size_t headroom_step = std::size_t(4) << 20;

// A request this large is mapped on its own and unmapped at once when freed: no page of it is
// touched, so looking costs two system calls.
void ensure_headroom()
{
    void* room = std::malloc(headroom);
    if (!room)
        throw std::bad_alloc();
    std::free(room);
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The last byte of [begin, end) that is not a blank, or 0.
char last_non_blank(const char* begin, const char* end)
{
    while (end != begin)
        if (!is_blank(*--end))
            return *end;
    return 0;
}

boost::json::parse_options parse_options()
{
    boost::json::parse_options options;
    options.max_depth = max_nesting;
    return options;
}

} // namespace

namespace billing {

// The parser and what it has made so far; once the text is known not to be JSON, only why.
class AnswerParse {
public:
    AnswerParse() : parser_(parse_options()) {}

    RecordHandler& records() noexcept { return parser_.handler(); }

    // Parses data[0, size) of the answer; `more` when bytes may still follow.
    void write(const char* data, std::size_t size, bool more, const std::atomic<bool>* stop)
    {
        throw_if_failed();
        if (size == 0 && more)
            return;
        std::size_t at = 0;
        do {
            if (stop && stop->load(std::memory_order_relaxed))
                throw ParseStopped();
            const std::size_t n = std::min(slice_bytes, size - at);
            const bool last = !more && at + n == size;
            boost::json::error_code ec;
            std::size_t used = 0;
            try {
                records().slice(data + at, data + at + n);
                used = parser_.write_some(!last, data + at, n, ec);
            } catch (const std::bad_alloc&) {
                // The parser cannot go on after its handler threw.
                out_of_memory_ = true;
                throw;
            }
            if (ec || used < n) {
                // Short of an error, the parser stops early only where a complete value is
                // followed by more than blanks.
                fail(ec ? ec : boost::json::error_code(boost::json::error::extra_data), data, at, at + used, size);
            }
            if (const char c = last_non_blank(data + at, data + at + n))
                last_non_blank_ = c;
            at += n;
            offset_ += n;
        } while (at < size);
    }

    // The answer has ended: throws what is wrong with it, if anything.
    void end(const std::atomic<bool>* stop)
    {
        static constexpr char none = 0;
        write(&none, 0, false, stop);
    }

    void throw_if_failed() const
    {
        if (out_of_memory_)
            throw std::bad_alloc();
        if (failure_)
            throw FailureError(*failure_);
    }

private:
    // The fault at data[at_fault], in the slice that starts at data[slice] of the `size` bytes.
    [[noreturn]] void fail(boost::json::error_code code, const char* data, std::size_t slice, std::size_t at_fault,
                           std::size_t size)
    {
        JsonFault fault;
        fault.code = code;
        fault.offset = offset_ + (at_fault - slice);
        for (std::size_t i = 0; i < 4 && at_fault + i < size; ++i)
            fault.byte[i] = static_cast<unsigned char>(data[at_fault + i]);
        const char before = last_non_blank(data + slice, data + at_fault);
        fault.before = before ? before : last_non_blank_;
        fault.container = records().container();
        fault.after_name = records().after_name();
        fault.nothing = fault.before == 0 && fault.byte[0] < 0;
        failure_ = json_failure(fault);
        throw FailureError(*failure_);
    }

    boost::json::basic_parser<RecordHandler> parser_;
    std::size_t offset_ = 0;  // bytes of the answer parsed before the current write
    char last_non_blank_ = 0; // the last byte before them that is not a blank
    std::optional<FailureFacts> failure_;
    bool out_of_memory_ = false;
};

AnswerReader::AnswerReader(std::size_t max_held) : max_held_(max_held), parse_(std::make_unique<AnswerParse>()) {}

AnswerReader::~AnswerReader()
{
    std::free(room_);
}

std::size_t AnswerReader::bytes_held() const noexcept
{
    return capacity_ + parse_->records().bytes_held();
}

char* AnswerReader::room(std::size_t bytes)
{
    // The room holds one piece at a time: each is parsed before the next is written.
    if (bytes > capacity_) {
        if (bytes - capacity_ + bytes_held() > max_held_)
            throw AnswerTooLarge(max_held_);
        std::free(std::exchange(room_, nullptr));
        capacity_ = 0;
        room_ = static_cast<char*>(std::malloc(bytes));
        if (!room_)
            throw std::bad_alloc();
        capacity_ = bytes;
    }
    return room_;
}

void AnswerReader::received(std::size_t bytes, const std::atomic<bool>* stop)
{
    take(room_, bytes, stop);
}

void AnswerReader::take(const char* data, std::size_t bytes, const std::atomic<bool>* stop)
{
    size_ += bytes;
    parse_->write(data, bytes, true, stop);
    check_held();
}

void AnswerReader::check_held()
{
    const std::size_t now_held = bytes_held();
    if (now_held > max_held_)
        throw AnswerTooLarge(max_held_);
    if (now_held >= headroom_checked_at_ + headroom_step) {
        ensure_headroom();
        headroom_checked_at_ = now_held;
    }
}

UsageList AnswerReader::finish(const std::atomic<bool>* stop)
{
    parse_->end(stop);
    UsageList list;
    static_cast<UsageRecords&>(list) = parse_->records().take_records();
    return list;
}

} // namespace billing

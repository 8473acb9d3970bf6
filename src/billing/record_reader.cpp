/*
 * Turns the two member reads of each array element into a record, or into the stop element when
 * either is faulty. Closing an element happens when the next begins or the array ends. A quote of
 * a faulty object or array value may outrun its window; its offset then stays pending until
 * take_quotes() gets enough text, so take_records() must come last.
 */
#include "billing/record_reader.h"

#include <algorithm>

namespace billing {

namespace {

constexpr std::size_t quote_bytes = 40;

// The start of an object's or array's JSON text, p[0, available), as quote_of() would quote the
// whole text. `complete` is false when the available bytes end before the quote is known.
std::string container_quote(const char* p, std::size_t available, bool& complete)
{
    // Brackets inside strings don't count, so "[\"]\"]" ends at its sixth byte, not at the third.
    int depth = 0;
    bool in_string = false, escaped = false;
    const std::size_t limit = std::min(available, quote_bytes + 1);
    for (std::size_t i = 0; i < limit; ++i) {
        const char c = p[i];
        if (escaped) {
            escaped = false;
        } else if (in_string) {
            escaped = c == '\\';
            in_string = c != '"';
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            complete = true;
            return std::string(p, i + 1);
        }
    }
    // One byte past quote_bytes settles it: with 41 bytes and no end found, later text cannot
    // change the quote; with 10 it still can.
    complete = limit == quote_bytes + 1;
    return quote_of(std::string_view(p, limit));
}

} // namespace

void RecordReader::quote(std::string_view value, Quote& out)
{
    if (value.empty() || (value.front() != '{' && value.front() != '[')) {
        out.text = quote_of(value);
        return;
    }
    bool complete = false;
    out.text = container_quote(value.data(), std::size_t(real_end_ - value.data()), complete);
    // Kept as an offset in the answer because the window's pointers don't outlast it.
    if (!complete)
        out.wanted_at = offset_ + std::size_t(value.data() - text_);
}

std::optional<std::size_t> RecordReader::quote_wanted() const noexcept
{
    std::optional<std::size_t> at;
    for (const Quote* q : {&start_quote_, &bytes_quote_})
        if (q->wanted_at && (!at || *q->wanted_at < *at))
            at = q->wanted_at;
    return at;
}

void RecordReader::take_quotes(const char* text, std::size_t offset, std::size_t size, bool all)
{
    for (Quote* q : {&start_quote_, &bytes_quote_}) {
        if (!q->wanted_at || *q->wanted_at < offset)
            continue;
        const std::size_t at = *q->wanted_at - offset;
        if (at > size)
            continue;
        // Each try starts again from the opening bracket, replacing the partial text, so no
        // nesting state is carried between calls.
        bool complete = false;
        q->text = container_quote(text + at, size - at, complete);
        if (complete || all)
            q->wanted_at.reset();
    }
}

void RecordReader::end_element()
{
    if (!in_element_ || stopped_)
        return;
    in_element_ = false;
    if (!is_object_) {
        start_ = failed_read<StartTimeRead>(StartTimeFault::missing, {});
        bytes_ = failed_read<ByteCountRead>(ByteCountFault::missing, {});
    } else {
        // A member never met still holds the default read, whose fault is none; without this check
        // it would pass as a value of zero.
        if (!start_found_)
            start_ = failed_read<StartTimeRead>(StartTimeFault::missing, {});
        if (!bytes_found_)
            bytes_ = failed_read<ByteCountRead>(ByteCountFault::missing, {});
    }
    if (start_.ok() && bytes_.ok()) {
        records_.push_back({start_.value, bytes_.value});
        return;
    }
    // The first element that is not a well-formed record: no scan gets past it.
    stopped_ = true;
    StopElement stop;
    stop.is_object = is_object_;
    stop.start_fault = start_.fault;
    // Kept even when the byte count is faulty: a scan judges the element's age first and may stop
    // there without reporting that fault.
    stop.start = start_.value;
    stop.bytes_fault = bytes_.fault;
    stop.download_bytes = bytes_.value;
    stop_ = std::move(stop);
}

UsageRecords RecordReader::take_records()
{
    // The quotes are moved here rather than in end_element(), since they may still have been
    // pending then. A missing member has no text to quote.
    if (stop_) {
        if (stop_->start_fault != StartTimeFault::none && stop_->start_fault != StartTimeFault::missing)
            stop_->start_quote = std::move(start_quote_.text);
        if (stop_->bytes_fault != ByteCountFault::none && stop_->bytes_fault != ByteCountFault::missing)
            stop_->bytes_quote = std::move(bytes_quote_.text);
        records_.set_stop(std::move(*stop_));
        stop_.reset();
    }
    return std::move(records_);
}

} // namespace billing

#pragma once

#include "billing/element_index.h"
#include "billing/growing_region.h"
#include "billing/usage_record.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace billing::json {
class WindowedWalk;
}

// Thrown by a parse that was asked to stop before it ended.
struct ParseStopped : std::exception {
    const char* what() const noexcept override { return "The check of the answer was stopped."; }
};

// The billing service's answer as it was received: the body, checked once to be JSON, and the
// offset of each element of its top-level array. Elements are not turned into records of our own;
// a member is read from the body only when a scan asks for it, so a large account costs little
// more than its body.
class UsageList {
public:
    // Bytes the parser may read past the end of the JSON text. A body whose capacity is at least
    // size() + padding is kept without being copied.
    static constexpr std::size_t padding = 64;

    // Checks that `body` is one complete JSON text and keeps it. Throws std::runtime_error with
    // the parser's description of the first fault (and its byte offset where known), and
    // std::bad_alloc when there is not enough memory to check it.
    static UsageList parse(std::string body);

    // Whether the JSON text is an array; only then does it hold records.
    bool is_array() const noexcept { return is_array_; }
    // Number of elements of the top-level array (0 when it is not an array).
    std::size_t size() const noexcept { return elements_.size(); }
    bool empty() const noexcept { return elements_.empty(); }

    // Element `index` read as a usage record.
    UsageRecord record(std::size_t index) const;

    // Looks up the members called names[k] in element `index` and sets values[k] to the raw JSON
    // text of the first such member (a string keeps its quotes and escapes). A member that is
    // absent leaves values[k] with a null data(). Returns false when the element is not an object.
    bool find_members(std::size_t index, std::span<const std::string_view> names,
                      std::span<std::string_view> values) const;

    // The JSON text as received.
    std::string_view json() const noexcept { return {text(), json_size_}; }
    // Bytes of memory this list holds, for memory accounting.
    std::size_t bytes_held() const noexcept
    {
        return (region_.data() ? json_size_ + padding : string_.capacity()) + elements_.bytes_used();
    }

private:
    friend class AnswerReader;
    UsageList() = default;

    // Ends `walk` over the list's text, and keeps its elements or throws what parse() throws (and
    // ParseStopped once `stop` is set).
    static void finish_parse(UsageList& list, billing::json::WindowedWalk& walk, char* text,
                             const std::atomic<bool>* stop);

    // The JSON text, followed by `padding` bytes: in string_ when the list was made from a
    // string, else in region_, where the billing client received it.
    const char* text() const noexcept { return region_.data() ? region_.data() : string_.data(); }

    std::string string_;
    billing::GrowingRegion region_;
    std::size_t json_size_ = 0;
    bool is_array_ = false;
    billing::ElementIndex elements_;
};

// Inline, with the reads it makes: a scan reads two members of every record it passes, and out
// of its loop the calls and the results passed through memory cost a scan a few percent.
inline UsageRecord UsageList::record(std::size_t index) const
{
    static constexpr std::string_view names[] = {"StartTime", "DownloadBytes"};
    std::string_view raw[2];
    const bool is_object = find_members(index, names, raw);
    return {is_object, billing::read_start_time(raw[0]), billing::read_byte_count(raw[1])};
}

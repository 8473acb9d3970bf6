#pragma once

#include "billing/usage_record.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    // the parser's description of the first fault (and its byte offset where known).
    static UsageList parse(std::string body);

    // Whether the JSON text is an array; only then does it hold records.
    bool is_array() const noexcept { return is_array_; }
    // Number of elements of the top-level array (0 when it is not an array).
    std::size_t size() const noexcept { return element_offsets_.size(); }
    bool empty() const noexcept { return element_offsets_.empty(); }

    // Element `index` read as a usage record.
    UsageRecord record(std::size_t index) const;

    // Looks up the members called names[k] in element `index` and sets values[k] to the raw JSON
    // text of the first such member (a string keeps its quotes and escapes). A member that is
    // absent leaves values[k] with a null data(). Returns false when the element is not an object.
    bool find_members(std::size_t index, std::span<const std::string_view> names,
                      std::span<std::string_view> values) const;

    // The JSON text as received.
    std::string_view json() const noexcept { return {body_.data(), json_size_}; }
    // Heap bytes this list holds, for memory accounting.
    std::size_t bytes_held() const noexcept
    {
        return body_.capacity() + element_offsets_.capacity() * sizeof(std::size_t);
    }

private:
    UsageList() = default;

    std::string body_; // the JSON text followed by `padding` bytes
    std::size_t json_size_ = 0;
    bool is_array_ = false;
    std::vector<std::size_t> element_offsets_;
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

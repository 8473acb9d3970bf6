#pragma once

// Reads the elements of the answer's top-level array as usage records while the validating walk
// passes them, a window at a time: each record's "StartTime" and "DownloadBytes" as values, until
// the first element that is not a well-formed record. That element is kept with what a scan needs
// of it, and nothing after it is read. Reads made in a window whose walk fails later are of no
// matter: the answer then fails as a whole.

#include "billing/usage_record.h"
#include "usage/usage_records.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace billing {

class RecordReader {
public:
    // Whether anything after this is still read; false once the stop element is known.
    bool reading() const noexcept { return !stopped_; }

    // The walk is in a window whose bytes from `text` on are those of the answer at `offset`, and
    // real (not brackets put around the window) before `real_end`.
    void set_window(const char* text, std::size_t offset, const char* real_end) noexcept
    {
        text_ = text;
        offset_ = offset;
        real_end_ = real_end;
    }

    // An element of the top-level array begins with `first` ('{' for an object).
    void element(char first)
    {
        if (stopped_)
            return;
        end_element();
        in_element_ = true;
        is_object_ = first == '{';
        start_ = {};
        bytes_ = {};
        start_found_ = bytes_found_ = false;
    }

    // A member of the current element, its name's escapes resolved, and its value's JSON text
    // without the blanks after it (for an object or array, just its first bracket).
    void member(std::string_view name, std::string_view value)
    {
        if (stopped_ || !in_element_)
            return;
        if (!start_found_ && name == "StartTime") {
            start_found_ = true;
            start_ = read_start_time(value);
            if (!start_.ok())
                quote(value, start_quote_);
        } else if (!bytes_found_ && name == "DownloadBytes") {
            bytes_found_ = true;
            bytes_ = read_byte_count(value);
            if (!bytes_.ok())
                quote(value, bytes_quote_);
        }
    }

    // The top-level array has ended, and the walk has passed all of it.
    void end_array() { end_element(); }

    // The earliest offset in the answer of a quote still to be taken from the text: an object or
    // array that ran past the window it began in.
    std::optional<std::size_t> quote_wanted() const noexcept;
    // Takes such quotes from text[0, size), the answer's bytes from `offset` on; `all` when
    // nothing follows them.
    void take_quotes(const char* text, std::size_t offset, std::size_t size, bool all);

    // What was read: the records, then the stop element. Only once the walk is over.
    UsageRecords take_records();
    // Memory the records read so far take.
    std::size_t bytes_held() const noexcept { return records_.bytes_held(); }

private:
    struct Quote {
        std::string text;
        std::optional<std::size_t> wanted_at; // not taken yet: the offset of the value
    };

    // A member's text as a message quotes it. An object's or array's text runs from its first
    // bracket to its last, and may go on past the window.
    void quote(std::string_view value, Quote& out);
    void end_element();

    UsageRecords records_;
    bool stopped_ = false;
    bool in_element_ = false;
    bool is_object_ = false;
    bool start_found_ = false, bytes_found_ = false;
    StartTimeRead start_;
    ByteCountRead bytes_;
    Quote start_quote_, bytes_quote_;
    std::optional<StopElement> stop_;

    const char* text_ = nullptr;
    std::size_t offset_ = 0;
    const char* real_end_ = nullptr;
};

} // namespace billing

#pragma once

// The push parser's handler: reads the top-level array's elements as usage records (the members
// of usage/record_members.h, a piece at a time as the parser hands them over) up to the first that
// is not one, kept with what a scan needs of it; the parser then only goes on checking the JSON.

#include "usage/record_members.h"
#include "usage/usage_records.h"

#include <boost/json/basic_parser.hpp>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace billing {

class RecordHandler {
public:
    // No bound of the parser's own on sizes: an answer is bounded by what its records take.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    using string_view = boost::json::string_view;
    using error_code = boost::json::error_code;

    // What was read: the records, then the stop element, and whether the text is an array.
    UsageRecords take_records();
    std::size_t bytes_held() const noexcept { return records_.bytes_held(); }

    // Where the parser is, for a message about a fault there: the innermost open container ('['
    // or '{', 0 at the top), and whether the last thing read was a member's name.
    char container() const noexcept { return open_.empty() ? 0 : open_.back(); }
    bool after_name() const noexcept { return after_name_; }

    // The parser is about to read [begin, end): the bytes its pieces of strings and numbers point
    // into, from which the start of a faulty member's text is taken as it was sent.
    void slice(const char* begin, const char* end);

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_array_begin(error_code&)
    {
        begin_container('[');
        return true;
    }
    bool on_array_end(std::size_t, error_code&)
    {
        end_container();
        return true;
    }
    bool on_object_begin(error_code&)
    {
        begin_container('{');
        return true;
    }
    bool on_object_end(std::size_t, error_code&)
    {
        end_container();
        return true;
    }

    bool on_string_part(string_view s, std::size_t, error_code&)
    {
        if (reading_value())
            string_piece(s, false);
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&)
    {
        if (reading_value())
            string_piece(s, true);
        else
            scalar_element();
        after_name_ = false;
        return true;
    }

    bool on_key_part(string_view s, std::size_t, error_code&)
    {
        if (reading_names())
            name_piece(s);
        else if (quoting_)
            quote_name_piece(s, false);
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&)
    {
        if (reading_names()) {
            name_piece(s);
            name_end(s);
        } else if (quoting_) {
            quote_name_piece(s, true);
        }
        after_name_ = true;
        return true;
    }

    bool on_number_part(string_view s, error_code&)
    {
        if (reading_value())
            number_piece(s, false);
        return true;
    }
    bool on_int64(std::int64_t, string_view s, error_code&) { return on_number(s); }
    bool on_uint64(std::uint64_t, string_view s, error_code&) { return on_number(s); }
    bool on_double(double, string_view s, error_code&) { return on_number(s); }
    bool on_bool(bool b, error_code&) { return on_word(b ? "true" : "false"); }
    bool on_null(error_code&) { return on_word("null"); }

    // Comments are not JSON, and the parser is not asked to allow them.
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    // No member of the list: a value of this is not read.
    static constexpr std::size_t no_member = record_member_count;

    // The text of a member's value as a message quotes it. Taken from the bytes as they were
    // sent where the member's name lies in the bytes the parser reads (it does unless the name is
    // spelled with escapes); else written, compact, as the value is read.
    struct Quote {
        std::string text;
        bool full = false; // past what a message quotes: the rest is not written
        // Taking the bytes as sent: after the name, up to the value; then its first bytes.
        enum class Raw : std::uint8_t { off, before_value, taking } raw = Raw::off;
        std::string raw_text;

        // Takes more of the bytes that follow the name.
        void take_raw(const char* p, const char* end);
        // The quote a message shows.
        std::string quoted() const;
    };

    // Levels: 1 inside the top-level array, 2 inside one of its elements.
    bool reading_names() const noexcept { return !stopped_ && in_element_ && open_.size() == 2 && is_object_; }
    // A value of the member whose name was just read, or a piece of it (the start of a string or
    // number that arrives in pieces).
    bool reading_value() const noexcept { return !stopped_ && (member_ != no_member || quoting_); }
    bool top_level_element() const noexcept { return !stopped_ && is_array_ && open_.size() == 1; }

    bool on_number(string_view s)
    {
        if (reading_value())
            number_piece(s, true);
        else
            scalar_element();
        after_name_ = false;
        return true;
    }
    bool on_word(std::string_view word)
    {
        if (reading_value()) {
            write_value_start();
            write_quote(word);
            if (open_.size() == quote_level_) {
                scalar_fault();
                member_done();
            }
        } else {
            scalar_element();
        }
        after_name_ = false;
        return true;
    }

    void begin_container(char opener);
    void end_container();
    void scalar_element();
    void name_piece(std::string_view s);
    // `last` is the name's last piece: where it lies in the slice, the member's text follows.
    void name_end(std::string_view last);
    void string_piece(std::string_view s, bool last);
    void number_piece(std::string_view s, bool last);
    // A piece of the member's own value, of `kind`: its reading takes it if it reads that kind.
    void read_piece(ValueKind kind, std::string_view s);
    // The value of the member being read, of `kind`, is complete: its reading says what it is.
    void value_read(ValueKind kind);
    // A value of the member being read that cannot be what the member must be (an array, an
    // object, a word).
    void scalar_fault();
    // Calls visit(member, reading) for the member at `index` of the list.
    template <typename Visit>
    void with_member(std::size_t index, Visit&& visit);
    // The value of the member being read is complete (its container closed, or a scalar ended).
    void member_done();
    void element_begins(bool is_object);
    void element_ends();

    // Quotes: the value of a faulted member as a message shows it, compact, escapes as JSON writes
    // them, cut after the bytes a message quotes.
    void write_quote(std::string_view text);
    void write_escaped(std::string_view text);
    void write_value_start();
    void quote_name_piece(std::string_view s, bool last);

    UsageRecords records_;
    bool is_array_ = false;
    bool stopped_ = false; // the stop element is known: nothing more is read
    std::optional<StopElement> stop_;

    // The open containers, outermost first; no deeper than the parser's bound on nesting.
    std::string open_;
    bool after_name_ = false;

    // The element being read: which members it has, their readings, values, faults and quotes.
    bool in_element_ = false;
    bool is_object_ = false;
    std::bitset<record_member_count> found_;
    MemberReadings readings_;
    UsageRecord read_;
    std::array<MemberFault, record_member_count> faults_{};
    std::array<Quote, record_member_count> quotes_;

    // The member whose value comes next; while a name arrives, the members whose names it begins
    // with, and how much of it has come.
    std::size_t member_ = no_member;
    std::bitset<record_member_count> name_may_be_ = std::bitset<record_member_count>().set();
    std::size_t name_size_ = 0;

    // While a wanted member's value is an array or object: where its quote goes, the level it
    // opened at, and for each level inside it whether it has an item yet (a comma goes before the
    // next).
    Quote* quoting_ = nullptr;
    std::size_t quote_level_ = 0;
    const char* slice_begin_ = nullptr;
    const char* slice_end_ = nullptr;
    std::uint64_t has_item_ = 0;
    bool quote_after_name_ = false;
    bool in_quoted_string_ = false; // a string or number of the quoted value has begun
};

} // namespace billing

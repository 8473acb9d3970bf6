#pragma once

// The validating walk of json_walk.h, done a window at a time as the bytes arrive. A parser's
// index takes four bytes for every structural character of the text it reads (about 0.6 times an
// answer of usage records, four times an answer of "[0,0,0,…"), and a fresh index costs page
// faults that take longer than the walk itself. So the top-level array (or object) is cut after
// whole elements into windows of a few hundred kilobytes, each read by the same small parser while
// it is still in the cache; an answer whose bytes are still arriving is checked as it comes.
//
// The verdict is the whole-text walk's: the same texts accepted, the same fault reported (its
// position only approximate where the walk's already is). A window is the elements between two
// cuts with the root's own brackets put around them, and a cut is a comma at the first level,
// found by a pass that follows strings and nesting the way simdjson's first stage does. Faults of
// that first stage (an unclosed string, a raw control character in a string, invalid UTF-8) win
// over faults of structure wherever they are in the text, as they do in a whole-text walk.

#include "billing/element_index.h"
#include "billing/json_walk.h"

#include <simdjson.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace billing::json {

class WindowedWalk {
public:
    // Bytes of text a window holds at least: one walk of that much takes a fraction of a
    // millisecond, and its index stays in the cache.
    static constexpr std::size_t default_window = std::size_t(256) << 10;
    // Windows that grow past this (a single huge element) are left for finish().
    static constexpr std::size_t max_early_window = std::size_t(8) << 20;

    explicit WindowedWalk(std::size_t window = default_window);

    // text[0, available) has arrived: checks the windows among it that are complete. The text must
    // be writable up to available + SIMDJSON_PADDING: a window's walk borrows the bytes after it
    // for padding, and puts them back.
    void advance(char* text, std::size_t available);

    // Bytes that finish() has still to check of a text of `size` bytes.
    std::size_t unchecked(std::size_t size) const noexcept;

    // The whole text is text[0, size), writable up to size + SIMDJSON_PADDING: checks what is left.
    // Checks `stop` between windows and values, and returns the code `stopped` once it is set.
    WalkResult finish(char* text, std::size_t size, const std::atomic<bool>* stop = nullptr);

    // Where the elements of the top-level array begin (complete once finish() has succeeded).
    ElementIndex& elements() noexcept { return elements_; }

private:
    enum class Root : std::uint8_t { unknown, container, scalar };

    // The 64 bytes of `block`, which are those of the text at `at`.
    void scan_block(const char* block, std::size_t at);
    void scan(const char* text, std::size_t end, bool to_the_end);
    void check_windows(char* text, const std::atomic<bool>* stop);
    void check_window(char* text, std::size_t start, std::size_t end, bool cut_before, bool cut_after,
                      const std::atomic<bool>* stop);

    std::size_t window_;
    simdjson::ondemand::parser parser_;
    ElementIndex elements_;

    // Where the scan is, and what it carries from one block to the next.
    std::size_t scanned_ = 0;
    std::uint64_t in_string_ = 0; // all ones inside a string
    std::uint64_t escape_next_ = 0; // 1 when the next byte follows a backslash that escapes it
    std::int64_t depth_ = 0;
    bool unescaped_ = false; // a raw control character inside a string

    Root root_ = Root::unknown;
    char opener_ = 0, closer_ = 0;
    std::size_t root_start_ = 0;
    bool root_closed_ = false;
    std::size_t root_end_ = 0;        // the byte that closed the root
    bool trailing_ = false;           // something other than blanks after the root
    std::size_t trailing_at_ = 0;

    // Cuts found and not yet checked, in order, from cuts_[next_cut_] on.
    std::vector<std::size_t> cuts_;
    std::size_t next_cut_ = 0;
    std::size_t window_start_ = 0; // where the next window to check starts
    bool window_start_is_cut_ = false;
    std::size_t cut_after_ = 0;   // the next cut is the first first-level comma at or after this

    bool deferred_ = false; // a window grew past max_early_window: the rest waits for finish()
    bool failed_ = false;   // a window failed: the rest is only scanned for first-stage faults
    WalkResult failure_;
    bool bad_utf8_ = false;
    std::size_t utf8_checked_to_ = 0; // bytes before this have been through a window's first stage
};

} // namespace billing::json

#pragma once

// The validating walk of json_walk.h, done a window at a time as the bytes arrive. A parser's
// index takes four bytes for every structural character of the text it reads (about 0.6 times an
// answer of usage records, four times an answer of "[0,0,0,…"), and a fresh index costs page
// faults that take longer than the walk itself. So the text is cut at commas into windows of a
// few hundred kilobytes, each read by the same small parser while it is still in the cache; an
// answer whose bytes are still arriving is checked as it comes.
//
// The verdict is the whole-text walk's: the same texts accepted, the same fault reported (its
// position only approximate where the walk's already is). A window is the text between two cuts,
// with the brackets of the containers it lies in put around it, so that it is a JSON text of its
// own. Cuts are commas at the first level, after whole elements; an element much larger than a
// window is cut at commas inside it. They are found by a pass that follows strings and nesting
// the way simdjson's first stage does. Faults of that first stage (an unclosed string, a raw
// control character in a string, invalid UTF-8) win over faults of structure wherever they are
// in the text, as they do in a whole-text walk.
//
// The walk reads the elements of the top-level array as usage records as it checks them, so the
// text need not be kept: the caller holds only what keep_from() says the walk may still need.

#include "billing/json_walk.h"
#include "billing/record_reader.h"

#include <simdjson.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace billing::json {

// The part of the answer's text the caller holds: bytes [first, end) of the answer, at data. They
// must be writable up to end + SIMDJSON_PADDING: a window's walk borrows the bytes around it for
// its brackets and padding, and puts them back.
struct HeldText {
    char* data = nullptr;
    std::size_t first = 0;
    std::size_t end = 0;

    char* at(std::size_t offset) const noexcept { return data + (offset - first); }
};

class WindowedWalk {
public:
    // Bytes of text a window holds at least: one walk of that much takes a fraction of a
    // millisecond, and its index stays in the cache.
    static constexpr std::size_t default_window = std::size_t(256) << 10;
    // Windows that grow past this (a huge string, say) are left for finish().
    static constexpr std::size_t max_early_window = std::size_t(8) << 20;
    // advance() takes on at most this many new bytes a call (or twice what arrived since the last
    // call, when more came): it runs on the window's thread, between two reads. What it falls
    // behind by is left for finish().
    static constexpr std::size_t max_step = std::size_t(4) << 20;

    explicit WindowedWalk(std::size_t window = default_window);

    // The answer's first text.end bytes have arrived, and the caller holds those from
    // keep_from() on: checks the windows among them that are complete, up to max_step bytes
    // further than the last call got.
    void advance(const HeldText& text);

    // The first byte of the answer the walk may still need; the caller may let those before it go.
    std::size_t keep_from() const noexcept;

    // Bytes that finish() has still to check of a text of `size` bytes.
    std::size_t unchecked(std::size_t size) const noexcept;

    // The whole answer is text.end bytes: checks what is left. Checks `stop` between windows and
    // values, and returns the code `stopped` once it is set.
    WalkResult finish(const HeldText& text, const std::atomic<bool>* stop = nullptr);

    // False once the pass that cuts inside a large element read its bytes otherwise than the pass
    // that counts depth (which should never happen): elements are then no longer cut inside.
    bool deep_cuts() const noexcept { return deep_cuts_; }

    // The elements of the top-level array read as usage records (complete once finish() has
    // succeeded).
    RecordReader& records() noexcept { return records_; }
    const RecordReader& records() const noexcept { return records_; }

private:
    enum class Root : std::uint8_t { unknown, container, scalar };

    // A comma where the text is cut, and the openers of the containers it is in, outermost first.
    // The root's opener is a cut with no containers: the text starts there.
    struct Cut {
        std::size_t at = 0;
        std::string context;
    };

    // The 64 bytes of `block`, which are those of the text at `at`.
    void scan_block(const char* block, std::size_t at);
    // Follows the brackets and commas among `open`, `close` and `comma`; false once the root ends.
    bool follow(const char* block, std::size_t at, std::uint64_t open, std::uint64_t close, std::uint64_t comma);
    void add_cut(std::size_t at);
    void start_following_containers(const HeldText& text, std::size_t end);
    // Scans up to `end`; false when `stop` was set before it got there.
    bool scan(const HeldText& text, std::size_t end, bool to_the_end, const std::atomic<bool>* stop);
    void check_windows(const HeldText& text, bool at_the_end, const std::atomic<bool>* stop);
    // The last window, from the last cut to the end of the root, once all of it is in.
    void check_last_window(const HeldText& text, const std::atomic<bool>* stop);
    void check_window(const HeldText& text, const Cut& start, std::size_t end, const std::string* end_context,
                      const std::atomic<bool>* stop);
    // Checks the UTF-8 of bytes no window will check (after a failure, or after the root) as they
    // come, up to the last whole character among them.
    void check_utf8_after_windows(const HeldText& text, std::size_t end, bool at_the_end);

    std::size_t window_;
    std::size_t deep_gap_; // how far past a cut an element is cut inside
    simdjson::ondemand::parser parser_;
    RecordReader records_;

    // Where the scan is, and what it carries from one block to the next.
    std::size_t scanned_ = 0;
    std::size_t arrived_ = 0;       // the answer's bytes at the last advance()
    std::uint64_t in_string_ = 0;   // all ones inside a string
    std::uint64_t escape_next_ = 0; // 1 when the next byte follows a backslash that escapes it
    std::int64_t depth_ = 0;
    bool unescaped_ = false; // a raw control character inside a string
    // While a long element is crossed: the openers of the open containers, outermost first.
    bool following_ = false;
    std::string containers_;
    bool deep_cuts_ = true; // elements may still be cut inside

    Root root_ = Root::unknown;
    char opener_ = 0;
    std::size_t root_start_ = 0;
    bool root_closed_ = false;
    std::size_t root_end_ = 0; // the byte that closed the root
    bool trailing_ = false;    // something other than blanks after the root
    std::size_t trailing_at_ = 0;

    // Cuts found and not yet checked, in order, from cuts_[next_cut_] on.
    std::vector<Cut> cuts_;
    std::size_t next_cut_ = 0;
    Cut last_cut_;               // the last cut found (or the root's opener)
    Cut window_start_;           // where the next window to check starts
    std::size_t cut_after_ = 0;  // the next first-level comma at or after this is a cut
    std::size_t deep_after_ = 0; // from here on, a comma inside an element is a cut too

    // The brackets around a window, and the bytes they stand in for meanwhile.
    std::string before_, after_, kept_before_, kept_after_;

    bool deferred_ = false;     // a window grew past max_early_window: the rest waits for finish()
    bool failed_ = false;       // a window failed: the rest is only scanned for first-stage faults
    bool last_checked_ = false; // the window that ends the root has been checked
    WalkResult failure_;
    bool bad_utf8_ = false;
    std::size_t utf8_checked_to_ = 0; // bytes before this have been through a window's first stage
};

} // namespace billing::json

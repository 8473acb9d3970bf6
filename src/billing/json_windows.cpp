#include "billing/json_windows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace billing::json {

namespace {

using simdjson::error_code;

constexpr std::size_t block_size = 64;
constexpr std::size_t padding = simdjson::SIMDJSON_PADDING;

// One bit per byte of a 64-byte block, for the bytes the scan cares about.
struct Masks {
    std::uint64_t quote = 0;
    std::uint64_t backslash = 0;
    std::uint64_t open = 0;  // [ and {
    std::uint64_t close = 0; // ] and }
    std::uint64_t comma = 0;
    std::uint64_t control = 0; // below 0x20
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

Masks classify(const char* p)
{
    Masks m;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lower = _mm_set1_epi8(0x20);
    // With 0x20 set, '[' reads as '{' and ']' as '}'; nothing else does.
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i control = _mm_set1_epi8(0x1F);
    const auto bits = [](__m128i hits, int at) { return std::uint64_t(unsigned(_mm_movemask_epi8(hits))) << at; };
    for (int at = 0; at < 64; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i folded = _mm_or_si128(v, lower);
        m.quote |= bits(_mm_cmpeq_epi8(v, quote), at);
        m.backslash |= bits(_mm_cmpeq_epi8(v, backslash), at);
        m.open |= bits(_mm_cmpeq_epi8(folded, open), at);
        m.close |= bits(_mm_cmpeq_epi8(folded, close), at);
        m.comma |= bits(_mm_cmpeq_epi8(v, comma), at);
        m.control |= bits(_mm_cmpeq_epi8(_mm_max_epu8(v, control), control), at); // v <= 0x1F
    }
#else
    for (int i = 0; i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        const std::uint64_t bit = std::uint64_t(1) << i;
        m.quote |= c == '"' ? bit : 0;
        m.backslash |= c == '\\' ? bit : 0;
        m.open |= (c == '[' || c == '{') ? bit : 0;
        m.close |= (c == ']' || c == '}') ? bit : 0;
        m.comma |= c == ',' ? bit : 0;
        m.control |= c < 0x20 ? bit : 0;
    }
#endif
    return m;
}

// Bytes of the block that are not blanks.
std::uint64_t non_blank(const char* p)
{
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i)
        m |= is_blank(p[i]) ? 0 : std::uint64_t(1) << i;
    return m;
}

// The bytes that follow a backslash which is not itself escaped: a backslash escapes the next
// byte whatever it is, inside a string or not, as in simdjson's first stage. Backslashes are rare
// outside escapes in usage records, so the common block has none.
std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& carry)
{
    std::uint64_t escaped = carry;
    carry = 0;
    std::uint64_t escapes = backslash & ~escaped;
    while (escapes) {
        const int i = std::countr_zero(escapes);
        if (i == 63) {
            carry = 1;
            break;
        }
        const std::uint64_t next = std::uint64_t(1) << (i + 1);
        escaped |= next;
        escapes &= ~(next | (next >> 1));
    }
    return escaped;
}

// Bit i set when an odd number of the bits 0..i are set.
std::uint64_t prefix_xor(std::uint64_t x)
{
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// std::popcount without the POPCNT instruction (not in the base x86-64 set) is a library call.
int count_ones(std::uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((x * 0x0101010101010101ull) >> 56);
}

bool first_stage_fault(error_code code)
{
    return code == simdjson::UTF8_ERROR || code == simdjson::UNESCAPED_CHARS || code == simdjson::UNCLOSED_STRING ||
        code == simdjson::EMPTY;
}

// Openers followed one by one: deeper nesting fails the walk anyway.
constexpr std::size_t max_containers = max_nesting + 1;
// The brackets put before a window take at most this many bytes for each level it starts in.
constexpr std::size_t bytes_per_level = 4;

char closer_of(char opener)
{
    return char(opener + 2); // '[' + 2 is ']', '{' + 2 is '}'
}

} // namespace

WindowedWalk::WindowedWalk(std::size_t window)
    : window_(std::max<std::size_t>(window, 1)), deep_gap_(std::max<std::size_t>(4 * window_, 64))
{
}

void WindowedWalk::scan_block(const char* block, std::size_t at)
{
    const Masks m = classify(block);
    const std::uint64_t escaped = escaped_bytes(m.backslash, escape_next_);
    const std::uint64_t quote = m.quote & ~escaped;
    // Inside a string: from an opening quote up to, not including, its closing quote.
    const std::uint64_t in_string = prefix_xor(quote) ^ in_string_;
    in_string_ = std::uint64_t(std::int64_t(in_string) >> 63);
    if (m.control & in_string)
        unescaped_ = true;

    const std::uint64_t outside = ~in_string;
    const std::uint64_t open = m.open & outside;
    const std::uint64_t close = m.close & outside;
    const std::uint64_t comma = m.comma & outside;

    if (root_ == Root::unknown) {
        const std::uint64_t text = non_blank(block);
        if (!text)
            return;
        const std::size_t first = std::size_t(std::countr_zero(text));
        const char c = block[first];
        if (c != '[' && c != '{') {
            root_ = Root::scalar;
            return;
        }
        root_ = Root::container;
        opener_ = c;
        root_start_ = utf8_checked_to_ = at + first;
        last_cut_ = window_start_ = Cut{root_start_, {}};
        cut_after_ = root_start_ + window_;
        deep_after_ = root_start_ + deep_gap_;
    }

    if (root_closed_) {
        if (!trailing_)
            if (const std::uint64_t text = non_blank(block)) {
                trailing_ = true;
                trailing_at_ = at + std::size_t(std::countr_zero(text));
            }
        return;
    }
    if (following_) {
        follow(block, at, open, close, comma);
        return;
    }
    // Most blocks neither close the root nor hold the next cut: only the depth changes.
    const int closes = count_ones(close);
    if (depth_ > closes && !(comma && at + block_size > cut_after_)) {
        depth_ += count_ones(open) - closes;
        return;
    }
    follow(block, at, open, close, comma);
}

bool WindowedWalk::follow(const char* block, std::size_t at, std::uint64_t open, std::uint64_t close,
                          std::uint64_t comma)
{
    for (std::uint64_t bits = open | close | comma; bits; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const std::uint64_t bit = std::uint64_t(1) << i;
        const std::size_t pos = at + std::size_t(i);
        if (open & bit) {
            if (following_ && std::size_t(depth_) < max_containers)
                containers_.push_back(block[i]);
            ++depth_;
        } else if (close & bit) {
            if (following_ && std::size_t(depth_) <= max_containers && !containers_.empty())
                containers_.pop_back();
            if (--depth_ == 0) {
                root_closed_ = true;
                root_end_ = pos;
                following_ = false;
                // Anything but blanks after the root is trailing content.
                const std::uint64_t after = i == 63 ? 0 : non_blank(block) & (~std::uint64_t(0) << (i + 1));
                if (after) {
                    trailing_ = true;
                    trailing_at_ = at + std::size_t(std::countr_zero(after));
                }
                return false;
            }
        } else if (depth_ == 1 ? pos >= cut_after_
                               : following_ && depth_ <= max_nesting && pos >= deep_after_ &&
                           pos >= bytes_per_level * std::size_t(depth_)) {
            add_cut(pos);
        }
    }
    return true;
}

void WindowedWalk::add_cut(std::size_t at)
{
    Cut cut{at, following_ ? containers_ : std::string(1, opener_)};
    // Back at the first level, blocks need not be followed bracket by bracket.
    if (depth_ == 1)
        following_ = false;
    cut_after_ = at + window_;
    deep_after_ = at + deep_gap_;
    last_cut_ = cut;
    cuts_.push_back(std::move(cut));
}

void WindowedWalk::start_following_containers(const HeldText& text, std::size_t end)
{
    // Once more over the bytes since the last cut, this time noting each opener: where the cut
    // was, no string was open and its containers are known. Bytes are read as scan_block reads
    // them: a backslash, inside a string or not, only decides whether the next quote counts; a
    // bracket outside a string counts even right after a backslash.
    std::string containers = last_cut_.context.empty() ? std::string(1, opener_) : last_cut_.context;
    std::size_t depth = containers.size();
    bool in_string = false, escaped = false;
    const char* bytes = text.at(last_cut_.at);
    for (std::size_t p = 1; p < end - last_cut_.at; ++p) {
        const char c = bytes[p];
        const bool is_escaped = escaped;
        escaped = c == '\\' && !is_escaped;
        if (c == '"') {
            if (!is_escaped)
                in_string = !in_string;
        } else if (in_string) {
        } else if (c == '[' || c == '{') {
            if (depth < max_containers)
                containers.push_back(c);
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth <= max_containers && !containers.empty())
                containers.pop_back();
            --depth;
        }
    }
    if (std::int64_t(depth) != depth_) {
        // Both passes read the bytes alike, so this should not happen; if it ever does, this
        // answer is no longer cut inside its elements rather than scanned again at every block.
        deep_cuts_ = false;
        return;
    }
    containers_ = std::move(containers);
    following_ = true;
}

bool WindowedWalk::scan(const HeldText& text, std::size_t end, bool to_the_end, const std::atomic<bool>* stop)
{
    // How many blocks go by between two looks at `stop`: a fraction of a millisecond of scanning.
    constexpr unsigned blocks_between_stops = 1024;
    unsigned until_stop_check = blocks_between_stops;
    while (root_ != Root::scalar && scanned_ < end) {
        if (stop && --until_stop_check == 0) {
            until_stop_check = blocks_between_stops;
            if (stop->load(std::memory_order_relaxed))
                return false;
        }
        const std::size_t at = scanned_;
        if (at + block_size <= end) {
            scan_block(text.at(at), at);
        } else if (to_the_end) {
            // The last bytes, with blanks after them.
            char block[block_size];
            std::memset(block, ' ', block_size);
            std::memcpy(block, text.at(at), end - at);
            scan_block(block, at);
        } else {
            return true;
        }
        scanned_ = std::min(at + block_size, end);
        // A long stretch with no first-level comma: one element much larger than a window. From
        // here on the scan follows its containers, so that it can cut inside it.
        if (deep_cuts_ && root_ == Root::container && !root_closed_ && !following_ && depth_ >= 2 &&
            scanned_ > deep_after_)
            start_following_containers(text, scanned_);
    }
    return true;
}

void WindowedWalk::check_window(const HeldText& text, const Cut& start, std::size_t end, const std::string* end_context,
                                const std::atomic<bool>* stop)
{
    // The window becomes a JSON text of its own for a moment: before it, the openers of the
    // containers it starts in (with an empty key for each object it is inside a member of); in
    // place of the comma that ends it, the closers of those it ends in; then blanks.
    before_.clear();
    if (!start.context.empty()) {
        for (std::size_t k = 0; k + 1 < start.context.size(); ++k)
            before_ += start.context[k] == '{' ? "{\"\":" : "[";
        before_ += start.context.back();
    }
    after_.clear();
    if (end_context)
        for (auto k = end_context->rbegin(); k != end_context->rend(); ++k)
            after_ += closer_of(*k);

    const std::size_t begin = start.at + (start.context.empty() ? 0 : 1) - before_.size();
    const std::size_t changed_from = end_context ? end - 1 : end; // the comma goes
    const std::size_t text_end = changed_from + after_.size();
    char* const window = text.at(begin);
    kept_before_.assign(window, before_.size());
    kept_after_.assign(text.at(changed_from), text_end + padding - changed_from);
    std::memcpy(window, before_.data(), before_.size());
    std::memcpy(text.at(changed_from), after_.data(), after_.size());
    std::memset(text.at(text_end), ' ', padding);

    const char* first_real = text.at(start.at + (start.context.empty() ? 0 : 1));
    RecordReader* records = nullptr;
    if (opener_ == '[' && records_.reading()) {
        records = &records_;
        records_.set_window(window, begin, text.at(changed_from));
    }
    WalkResult result =
        walk(parser_, window, text_end - begin, text_end - begin + padding, begin, records, stop, first_real);

    std::memcpy(text.at(changed_from), kept_after_.data(), kept_after_.size());
    std::memcpy(window, kept_before_.data(), kept_before_.size());
    // A quote the window's walk could not take from its own bytes, now that they are real again.
    if (records_.quote_wanted())
        records_.take_quotes(text.data, text.first, text.end - text.first, false);

    // The brackets put around a window would hide an empty place between commas: "[1,]",
    // "[1,,2]", "[,1]" and "{"a":1,}" are no JSON. An empty place where the window starts comes
    // before any fault its walk found further in, unless that fault is one of the first stage,
    // which a whole-text walk finds before any fault of structure.
    if (!start.context.empty() && result.error != stopped && !first_stage_fault(result.error)) {
        std::size_t at = start.at + 1;
        while (at + 1 < end && is_blank(*text.at(at)))
            ++at;
        const char c = *text.at(at);
        if (c == ']' || c == '}' || c == ',')
            result = failed(simdjson::TAPE_ERROR, at);
    }
    if (!result.error && end_context) {
        std::size_t at = end - 2;
        while (at > start.at && is_blank(*text.at(at)))
            --at;
        const char c = *text.at(at);
        if (c == '[' || c == '{')
            result = failed(simdjson::TAPE_ERROR, end - 1);
    }
    if (result.error == stopped) {
        failed_ = true;
        failure_ = result;
        return;
    }
    if (result.error == simdjson::UTF8_ERROR)
        bad_utf8_ = true;
    else if (!first_stage_fault(result.error))
        utf8_checked_to_ = end; // the window passed simdjson's first stage, UTF-8 included
    if (result.error) {
        failed_ = true;
        failure_ = result;
    }
}

void WindowedWalk::check_windows(const HeldText& text, bool at_the_end, const std::atomic<bool>* stop)
{
    if (failed_) {
        // No window is checked after a failure.
        cuts_.clear();
        next_cut_ = 0;
        return;
    }
    for (; !failed_ && next_cut_ < cuts_.size(); ++next_cut_) {
        const Cut& cut = cuts_[next_cut_];
        // Its closers go after it, over bytes that must be there.
        if (cut.at + cut.context.size() > text.end) {
            if (at_the_end)
                continue; // the window goes on past this comma
            break;
        }
        check_window(text, window_start_, cut.at + 1, &cut.context, stop);
        window_start_ = cut;
    }
    if (next_cut_ == cuts_.size()) {
        cuts_.clear();
        next_cut_ = 0;
    }
}

void WindowedWalk::check_last_window(const HeldText& text, const std::atomic<bool>* stop)
{
    if (last_checked_ || failed_)
        return;
    last_checked_ = true;
    check_window(text, window_start_, root_closed_ ? root_end_ + 1 : text.end, nullptr, stop);
    if (!failed_ && opener_ == '[')
        records_.end_array();
}

void WindowedWalk::check_utf8_after_windows(const HeldText& text, std::size_t end, bool at_the_end)
{
    if (bad_utf8_ || !(failed_ || last_checked_) || utf8_checked_to_ >= end)
        return;
    std::size_t upto = end;
    if (!at_the_end) {
        // Back to the first byte of the last character, which may not be all in yet: a character
        // is at most four bytes.
        const std::size_t lowest = std::max(utf8_checked_to_, end > 4 ? end - 4 : 0);
        while (upto > lowest && (static_cast<unsigned char>(*text.at(upto - 1)) & 0xC0) == 0x80)
            --upto;
        if (upto > lowest && static_cast<unsigned char>(*text.at(upto - 1)) >= 0xC0)
            --upto;
    }
    if (upto <= utf8_checked_to_)
        return;
    bad_utf8_ = !simdjson::validate_utf8(text.at(utf8_checked_to_), upto - utf8_checked_to_);
    utf8_checked_to_ = upto;
}

std::size_t WindowedWalk::keep_from() const noexcept
{
    // Until the root is known to be an array or object, and for a scalar, everything.
    if (root_ != Root::container)
        return 0;
    std::size_t from = scanned_;
    // A scan that starts following containers reads again from the last cut.
    if (!root_closed_)
        from = std::min(from, last_cut_.at);
    if (!failed_ && !last_checked_) {
        // The window still to check, and the bytes before it that its brackets borrow.
        const std::size_t borrowed = bytes_per_level * std::max<std::size_t>(window_start_.context.size(), 1);
        from = std::min(from, window_start_.at > borrowed ? window_start_.at - borrowed : 0);
    }
    if (!bad_utf8_)
        from = std::min(from, utf8_checked_to_);
    if (const auto quote = records_.quote_wanted())
        from = std::min(from, *quote);
    return from;
}

void WindowedWalk::advance(const HeldText& text)
{
    if (deferred_ || root_ == Root::scalar)
        return;
    // At most max_step bytes a call, or twice what arrived since the last call when more came:
    // the check never falls further behind than the bytes of one call.
    const std::size_t step = std::max(max_step, 2 * (text.end - std::min(arrived_, text.end)));
    arrived_ = text.end;
    scan(text, text.end - scanned_ > step ? scanned_ + step : text.end, false, nullptr);
    check_windows(text, false, nullptr);
    if (!failed_ && root_closed_ && next_cut_ == 0 && cuts_.empty() && scanned_ > root_end_)
        check_last_window(text, nullptr);
    check_utf8_after_windows(text, scanned_, false);
    if (records_.quote_wanted())
        records_.take_quotes(text.data, text.first, text.end - text.first, false);
    if (!failed_ && root_ == Root::container && !root_closed_ && scanned_ - window_start_.at > max_early_window)
        deferred_ = true;
}

std::size_t WindowedWalk::unchecked(std::size_t size) const noexcept
{
    return root_ == Root::container && !last_checked_ ? size - window_start_.at : 0;
}

WalkResult WindowedWalk::finish(const HeldText& text, const std::atomic<bool>* stop)
{
    const std::size_t size = text.end;
    // Scanned and checked in steps, so that each window is still in the cache when it is walked.
    while (root_ != Root::scalar && scanned_ < size) {
        const std::size_t step = std::max<std::size_t>(window_, std::size_t(1) << 20);
        HeldText part = text;
        part.end = size - scanned_ > step ? scanned_ + step : size;
        if (!scan(part, part.end, part.end == size, stop))
            return failed(stopped);
        check_windows(part, part.end == size, stop);
        check_utf8_after_windows(part, scanned_, part.end == size);
        if (failed_ && failure_.error == stopped)
            return failure_;
    }

    if (root_ == Root::unknown)
        return failed(simdjson::EMPTY);
    if (root_ == Root::scalar) {
        // A string, number or atom: its index is a few entries however long it is. A walk of more
        // than 4 GiB is more than simdjson takes.
        if (size > 0xFFFFFFFFu - padding)
            return failed(simdjson::CAPACITY);
        char after[padding];
        std::memcpy(after, text.at(size), padding);
        std::memset(text.at(size), ' ', padding);
        const WalkResult result = walk(parser_, text.at(0), size, size + padding, 0, nullptr, stop);
        std::memcpy(text.at(size), after, padding);
        return result;
    }

    check_windows(text, true, stop);
    check_last_window(text, stop);
    if (failed_ && failure_.error == stopped)
        return failure_;
    check_utf8_after_windows(text, size, true);
    if (records_.quote_wanted())
        records_.take_quotes(text.data, text.first, size - text.first, true);

    // What simdjson's first stage finds anywhere in the text comes first, in its order.
    if (in_string_)
        return failed(simdjson::UNCLOSED_STRING);
    if (unescaped_)
        return failed(simdjson::UNESCAPED_CHARS);
    if (!bad_utf8_ && utf8_checked_to_ < size)
        bad_utf8_ = !simdjson::validate_utf8(text.at(utf8_checked_to_), size - utf8_checked_to_);
    if (bad_utf8_)
        return failed(simdjson::UTF8_ERROR);
    if (failed_)
        return failure_;
    if (trailing_)
        return failed(simdjson::TRAILING_CONTENT, trailing_at_);
    return {simdjson::SUCCESS, std::nullopt, opener_ == '['};
}

} // namespace billing::json

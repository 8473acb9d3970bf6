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
    std::uint64_t open = 0;    // [ and {
    std::uint64_t close = 0;   // ] and }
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

WalkResult failed(error_code code, std::optional<std::size_t> offset = std::nullopt)
{
    return {code, offset, false, 0};
}

} // namespace

WindowedWalk::WindowedWalk(std::size_t window) : window_(std::max<std::size_t>(window, 1)) {}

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
    std::uint64_t open = m.open & outside;
    std::uint64_t close = m.close & outside;
    std::uint64_t comma = m.comma & outside;

    std::size_t from = 0; // the first byte of the block that belongs to the root or after it
    if (root_ == Root::unknown) {
        const std::uint64_t text = non_blank(block);
        if (!text)
            return;
        from = std::size_t(std::countr_zero(text));
        const char c = block[from];
        if (c != '[' && c != '{') {
            root_ = Root::scalar;
            return;
        }
        root_ = Root::container;
        opener_ = c;
        closer_ = char(c + 2);
        root_start_ = window_start_ = utf8_checked_to_ = at + from;
        cut_after_ = root_start_ + window_;
    }

    if (root_closed_) {
        if (!trailing_)
            if (const std::uint64_t text = non_blank(block)) {
                trailing_ = true;
                trailing_at_ = at + std::size_t(std::countr_zero(text));
            }
        return;
    }

    // Most blocks neither close the root nor hold the next cut: only the depth changes.
    const int closes = count_ones(close);
    const bool may_close = depth_ <= closes;
    const bool may_cut = comma && at + block_size > cut_after_;
    if (!may_close && !may_cut) {
        depth_ += count_ones(open) - closes;
        return;
    }
    for (std::uint64_t bits = open | close | comma; bits; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const std::uint64_t bit = std::uint64_t(1) << i;
        const std::size_t pos = at + std::size_t(i);
        if (open & bit) {
            ++depth_;
        } else if (close & bit) {
            if (--depth_ == 0) {
                root_closed_ = true;
                root_end_ = pos;
                // Anything but blanks after the root is trailing content.
                const std::uint64_t after = i == 63 ? 0 : non_blank(block) & (~std::uint64_t(0) << (i + 1));
                if (after) {
                    trailing_ = true;
                    trailing_at_ = at + std::size_t(std::countr_zero(after));
                }
                return;
            }
        } else if (depth_ == 1 && pos >= cut_after_) {
            cuts_.push_back(pos);
            cut_after_ = pos + window_;
        }
    }
}

void WindowedWalk::scan(const char* text, std::size_t end, bool to_the_end)
{
    while (root_ != Root::scalar && scanned_ + block_size <= end) {
        scan_block(text + scanned_, scanned_);
        scanned_ += block_size;
    }
    if (to_the_end && root_ != Root::scalar && scanned_ < end) {
        // The last bytes, with blanks after them.
        char block[block_size];
        std::memset(block, ' ', block_size);
        std::memcpy(block, text + scanned_, end - scanned_);
        scan_block(block, scanned_);
        scanned_ = end;
    }
}

void WindowedWalk::check_window(char* text, std::size_t start, std::size_t end, bool cut_before, bool cut_after,
                                const std::atomic<bool>* stop)
{
    char* w = text + start;
    const std::size_t size = end - start;
    // The window becomes a text of its own for a moment: the root's brackets in place of the cuts,
    // blanks after it.
    char after[padding];
    std::memcpy(after, w + size, padding);
    std::memset(w + size, ' ', padding);
    const char first = w[0];
    const char last = w[size - 1];
    if (cut_before)
        w[0] = opener_;
    if (cut_after)
        w[size - 1] = closer_;
    WalkResult result = walk(parser_, w, size, size + padding, start, opener_ == '[' ? &elements_ : nullptr, stop);
    w[0] = first;
    w[size - 1] = last;
    std::memcpy(w + size, after, padding);

    if (!result.error && result.items == 0 && (cut_before || cut_after)) {
        // Between two first-level commas there must be an element: "[1,]" and "[1,,2]" are no JSON.
        std::size_t at = end - 1;
        if (cut_before) {
            at = start + 1;
            while (at < end && is_blank(text[at]))
                ++at;
        }
        result = failed(simdjson::TAPE_ERROR, at);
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

void WindowedWalk::check_windows(char* text, const std::atomic<bool>* stop)
{
    while (!failed_ && next_cut_ < cuts_.size()) {
        const std::size_t cut = cuts_[next_cut_++];
        check_window(text, window_start_, cut + 1, window_start_is_cut_, true, stop);
        window_start_ = cut;
        window_start_is_cut_ = true;
    }
    if (next_cut_ == cuts_.size()) {
        cuts_.clear();
        next_cut_ = 0;
    }
}

void WindowedWalk::advance(char* text, std::size_t available)
{
    if (deferred_ || root_ == Root::scalar)
        return;
    scan(text, available, false);
    check_windows(text, nullptr);
    if (!failed_ && root_ == Root::container && !root_closed_ && scanned_ - window_start_ > max_early_window)
        deferred_ = true;
}

std::size_t WindowedWalk::unchecked(std::size_t size) const noexcept
{
    return root_ == Root::container ? size - window_start_ : size;
}

WalkResult WindowedWalk::finish(char* text, std::size_t size, const std::atomic<bool>* stop)
{
    if (size > 0xFFFFFFFFu - padding)
        return failed(simdjson::CAPACITY);
    // Scanned and checked in steps, so that each window is still in the cache when it is walked.
    while (root_ != Root::scalar && scanned_ < size) {
        const std::size_t step = std::max<std::size_t>(window_, std::size_t(1) << 20);
        const std::size_t end = size - scanned_ > step ? scanned_ + step : size;
        scan(text, end, end == size);
        check_windows(text, stop);
        if (failed_ && failure_.error == stopped)
            return failure_;
    }

    if (root_ == Root::unknown)
        return failed(simdjson::EMPTY);
    if (root_ == Root::scalar) {
        // A string, number or atom: its index is a few entries however long it is.
        char after[padding];
        std::memcpy(after, text + size, padding);
        std::memset(text + size, ' ', padding);
        const WalkResult result = walk(parser_, text, size, size + padding, 0, nullptr, stop);
        std::memcpy(text + size, after, padding);
        return result;
    }

    check_windows(text, stop);
    if (!failed_)
        check_window(text, window_start_, root_closed_ ? root_end_ + 1 : size, window_start_is_cut_, false, stop);
    if (failed_ && failure_.error == stopped)
        return failure_;

    // What simdjson's first stage finds anywhere in the text comes first, in its order.
    if (in_string_)
        return failed(simdjson::UNCLOSED_STRING);
    if (unescaped_)
        return failed(simdjson::UNESCAPED_CHARS);
    if (!bad_utf8_ && utf8_checked_to_ < size)
        bad_utf8_ = !simdjson::validate_utf8(text + utf8_checked_to_, size - utf8_checked_to_);
    if (bad_utf8_)
        return failed(simdjson::UTF8_ERROR);
    if (failed_)
        return failure_;
    if (trailing_)
        return failed(simdjson::TRAILING_CONTENT, trailing_at_);
    return {simdjson::SUCCESS, std::nullopt, opener_ == '[', elements_.size()};
}

} // namespace billing::json

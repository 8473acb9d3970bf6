#pragma once

// Byte scanners that step over JSON values in text already known to be valid JSON (or, for
// strings, whose boundaries the parser's first pass has checked). They read up to 16 bytes past
// where they stop, so the text must be followed by at least that much readable padding, and the
// padding must be blanks: a scan that runs off the end of the text then stops there.

#include <array>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace billing::json {

// Character classes by table: the scans run over every byte of a record.
enum : std::uint8_t { blank = 1, scalar_end = 2 };
inline constexpr std::array<std::uint8_t, 256> char_class = [] {
    std::array<std::uint8_t, 256> table{};
    for (const unsigned char c : {' ', '\t', '\n', '\r'})
        table[c] = blank | scalar_end;
    for (const unsigned char c : {',', '}', ']'})
        table[c] = scalar_end;
    return table;
}();

inline bool is_space(char c)
{
    return char_class[static_cast<unsigned char>(c)] & blank;
}

inline const char* skip_space(const char* p)
{
    while (is_space(*p))
        ++p;
    return p;
}

// Moves from just after an opening quote to just after the closing one, in text whose escapes are
// known to be valid; `escaped` is set when the string holds any escape. Strings are most of a
// record, so they are skipped 16 bytes at a time.
inline const char* skip_string(const char* p, bool& escaped)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (;;) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned hits = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash))));
        if (hits == 0) {
            p += 16;
            continue;
        }
        p += __builtin_ctz(hits);
        if (*p == '"')
            return p + 1;
        escaped = true;
        p += 2; // the hex digits of \uXXXX hold neither a quote nor a backslash
    }
#else
    for (;;) {
        const char c = *p++;
        if (c == '"')
            return p;
        if (c == '\\') {
            escaped = true;
            ++p;
        }
    }
#endif
}

inline const char* skip_string(const char* p)
{
    bool escaped = false;
    return skip_string(p, escaped);
}

// Moves past a number or atom to the blank, comma or bracket that ends it.
inline const char* skip_scalar(const char* p)
{
#if defined(__SSE2__)
    // Blanks are the only terminators at or below ' '; scalars hold no bytes of 0x80 and above.
    const __m128i above_blank = _mm_set1_epi8(' ' + 1);
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i brace = _mm_set1_epi8('}');
    const __m128i bracket = _mm_set1_epi8(']');
    for (;;) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ends = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(chunk, above_blank), _mm_cmpeq_epi8(chunk, comma)),
            _mm_or_si128(_mm_cmpeq_epi8(chunk, brace), _mm_cmpeq_epi8(chunk, bracket)));
        if (const unsigned hits = unsigned(_mm_movemask_epi8(ends)))
            return p + __builtin_ctz(hits);
        p += 16;
    }
#else
    while (!(char_class[static_cast<unsigned char>(*p)] & scalar_end))
        ++p;
    return p;
#endif
}

// Moves from the first character of a value (string, number, atom, object, array) to the first
// character past it.
inline const char* skip_value(const char* p)
{
    if (*p == '"')
        return skip_string(p + 1);
    if (*p != '{' && *p != '[')
        return skip_scalar(p);
    int depth = 0;
    for (;;) {
        const char c = *p++;
        if (c == '"') {
            p = skip_string(p);
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return p;
        }
    }
}

} // namespace billing::json

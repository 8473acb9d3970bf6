#pragma once

// Byte scanners over JSON text whose string boundaries the parser's first pass has checked. They
// read up to 16 bytes past where they stop, so the text must be followed by at least that much
// readable padding.

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace billing::json {

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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
        const unsigned hits =
            unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash))));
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

} // namespace billing::json

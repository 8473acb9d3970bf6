/*
 * Checks the grammar of JSON numbers and decodes the escapes of JSON strings, working on raw text
 * without locale or conversion to machine numbers. One walker serves both checking and decoding of
 * strings: it moves a pointer through the content and writes UTF-8 only when given an output.
 * Decoding a whole token wraps that walker and turns its null result into an exception. The
 * functions share no state.
 */
#include "billing/json_scalars.h"

#include <stdexcept>

namespace billing::json {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the four hex digits of a \u escape; -1 when they are not four hex digits.
long hex4(const char* p)
{
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_value(p[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

bool is_high_surrogate(long u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool is_low_surrogate(long u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Surrogates must be combined or refused before this call, since the three-byte branch would
// encode them as they are. For example, 0xE9 takes the second branch and gives C3 A9.
void append_utf8(long cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

bool is_number(std::string_view t)
{
    std::size_t i = 0;
    const std::size_t n = t.size();
    // How many digits were passed.
    const auto skip_digits = [&] {
        const std::size_t first = i;
        while (i < n && is_digit(t[i]))
            ++i;
        return i - first;
    };
    if (i < n && t[i] == '-')
        ++i;
    if (i == n)
        return false;
    // A leading zero stands alone: in "012" the index stops at the 1, no later part takes it, and
    // the final comparison fails.
    if (t[i] == '0')
        ++i;
    else if (skip_digits() == 0)
        return false;
    if (i < n && t[i] == '.') {
        ++i;
        if (skip_digits() == 0)
            return false;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (skip_digits() == 0)
            return false;
    }
    return i == n;
}

const char* walk_string(const char* p, std::string* out)
{
    for (;;) {
        const char c = *p++;
        if (c == '"')
            return p;
        if (c != '\\') {
            if (out)
                out->push_back(c);
            continue;
        }
        const char e = *p++;
        char plain = 0;
        switch (e) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            long cp = hex4(p);
            if (cp < 0 || is_low_surrogate(cp))
                return nullptr;
            p += 4;
            if (is_high_surrogate(cp)) {
                const long low = (p[0] == '\\' && p[1] == 'u') ? hex4(p + 2) : -1;
                // The -1 for a missing or malformed second escape fails this test too.
                if (!is_low_surrogate(low))
                    return nullptr;
                p += 6;
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out)
                append_utf8(cp, *out);
            continue;
        }
        default:
            return nullptr;
        }
        if (out)
            out->push_back(plain);
    }
}

std::string string_value(std::string_view raw_token)
{
    std::string text;
    // Comparing with the token's end refuses both a malformed escape (null) and text after the
    // closing quote, as in "a"b".
    if (raw_token.size() < 2 || raw_token.front() != '"' ||
        walk_string(raw_token.data() + 1, &text) != raw_token.data() + raw_token.size())
        throw std::invalid_argument("not a JSON string token");
    return text;
}

} // namespace billing::json

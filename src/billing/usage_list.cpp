#include "billing/usage_list.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <optional>
#include <stdexcept>
#include <utility>

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

static_assert(UsageList::padding >= simdjson::SIMDJSON_PADDING);

namespace {

// Deeper nesting is refused rather than followed: the walk below recurses once per level.
constexpr int max_nesting = 1024;

// Character classes of the record scan, by table: the scan runs over every byte of a window.
enum : std::uint8_t { blank = 1, scalar_end = 2 };
constexpr auto char_class = [] {
    std::array<std::uint8_t, 256> table{};
    for (const unsigned char c : {' ', '\t', '\n', '\r'})
        table[c] = blank | scalar_end;
    for (const unsigned char c : {',', '}', ']'})
        table[c] = scalar_end;
    return table;
}();

bool is_space(char c)
{
    return char_class[static_cast<unsigned char>(c)] & blank;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trim_right(std::string_view token)
{
    while (!token.empty() && is_space(token.back()))
        token.remove_suffix(1);
    return token;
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

// Walks string content from just after its opening quote to just after its closing quote,
// resolving escapes into `out` when it is not null. Returns nullptr at a malformed escape.
// The first pass over the body has already refused unclosed strings, raw control characters and
// invalid UTF-8, so only the escapes are left to check here.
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
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            long cp = hex4(p);
            if (cp < 0 || is_low_surrogate(cp))
                return nullptr;
            p += 4;
            if (is_high_surrogate(cp)) {
                const long low = (p[0] == '\\' && p[1] == 'u') ? hex4(p + 2) : -1;
                if (!is_low_surrogate(low))
                    return nullptr;
                p += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out) {
                if (cp < 0x80) {
                    out->push_back(char(cp));
                } else if (cp < 0x800) {
                    out->push_back(char(0xC0 | (cp >> 6)));
                    out->push_back(char(0x80 | (cp & 0x3F)));
                } else if (cp < 0x10000) {
                    out->push_back(char(0xE0 | (cp >> 12)));
                    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                    out->push_back(char(0x80 | (cp & 0x3F)));
                } else {
                    out->push_back(char(0xF0 | (cp >> 18)));
                    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
                    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                    out->push_back(char(0x80 | (cp & 0x3F)));
                }
            }
            continue;
        }
        default:
            return nullptr;
        }
        if (out)
            out->push_back(plain);
    }
}

// Moves from just after an opening quote to just after the closing one, in text whose escapes are
// known to be valid; `escaped` tells whether the string held any escape. Strings are most of a
// record, so they are skipped 16 bytes at a time; the padding after the body keeps the wide reads
// inside the buffer.
const char* skip_string(const char* p, bool& escaped)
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

const char* skip_string(const char* p)
{
    bool escaped = false;
    return skip_string(p, escaped);
}

// Moves past a number or atom to the blank, comma or bracket that ends it.
const char* skip_scalar(const char* p)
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

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? and nothing else. The grammar alone is checked:
// a number too large for any machine type is still JSON, and only matters if it is ever read.
bool is_json_number(std::string_view t)
{
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && t[i] == '-')
        ++i;
    if (i == n)
        return false;
    if (t[i] == '0') {
        ++i;
    } else if (is_digit(t[i])) {
        while (i < n && is_digit(t[i]))
            ++i;
    } else {
        return false;
    }
    if (i < n && t[i] == '.') {
        ++i;
        const std::size_t first = i;
        while (i < n && is_digit(t[i]))
            ++i;
        if (i == first)
            return false;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        const std::size_t first = i;
        while (i < n && is_digit(t[i]))
            ++i;
        if (i == first)
            return false;
    }
    return i == n;
}

// Checks one scalar token (already cut at the next structural character and trimmed).
error_code check_scalar(std::string_view token)
{
    if (token.empty())
        return simdjson::TAPE_ERROR;
    switch (token.front()) {
    case '"': {
        bool escaped = false;
        skip_string(token.data() + 1, escaped);
        return escaped && !walk_string(token.data() + 1, nullptr) ? simdjson::STRING_ERROR : simdjson::SUCCESS;
    }
    case 't':
        return token == "true" ? simdjson::SUCCESS : simdjson::T_ATOM_ERROR;
    case 'f':
        return token == "false" ? simdjson::SUCCESS : simdjson::F_ATOM_ERROR;
    case 'n':
        return token == "null" ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return is_json_number(token) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
    default:
        return simdjson::TAPE_ERROR;
    }
}

// A full validating pass over the on-demand iterator. simdjson's first stage has checked UTF-8,
// string boundaries and control characters; the iterator checks commas, colons and brackets as it
// moves; the rest (escapes, numbers, atoms, key escapes) is checked here on the raw tokens, which
// is cheaper than materialising every value.
class Validator {
public:
    Validator(const char* base, std::vector<std::size_t>* offsets) : base_(base), offsets_(offsets) {}

    // `closer` is the bracket that ends the container holding `v` (0 for the root).
    error_code value(ondemand::value v, int depth, char closer)
    {
        const std::string_view token = v.raw_json_token();
        if (token.empty())
            return simdjson::TAPE_ERROR;
        last_ = token.data();
        switch (token.front()) {
        case '[': {
            ondemand::array array;
            SIMDJSON_TRY(v.get_array().get(array));
            return elements(array, depth + 1);
        }
        case '{': {
            ondemand::object object;
            SIMDJSON_TRY(v.get_object().get(object));
            return members(object, depth + 1);
        }
        default: {
            SIMDJSON_TRY(check_scalar(trim_right(token)));
            // A scalar is left for the iterator to step over, and its stepping is lenient: it
            // would take `"a": 1` inside an array for a member. So what follows the scalar is
            // checked here: only a comma or the container's end may.
            const char next = token.data()[token.size()];
            return next == ',' || next == closer ? simdjson::SUCCESS : simdjson::TAPE_ERROR;
        }
        }
    }

    error_code elements(ondemand::array& array, int depth)
    {
        if (depth > max_nesting)
            return simdjson::DEPTH_ERROR;
        // Only the outermost array's elements are noted: they are the records.
        std::vector<std::size_t>* offsets = std::exchange(offsets_, nullptr);
        for (auto element : array) {
            ondemand::value child;
            SIMDJSON_TRY(std::move(element).get(child));
            if (offsets)
                offsets->push_back(std::size_t(child.raw_json_token().data() - base_));
            SIMDJSON_TRY(value(child, depth, ']'));
        }
        return simdjson::SUCCESS;
    }

    error_code members(ondemand::object& object, int depth)
    {
        if (depth > max_nesting)
            return simdjson::DEPTH_ERROR;
        offsets_ = nullptr;
        for (auto member : object) {
            ondemand::field field;
            SIMDJSON_TRY(std::move(member).get(field));
            const char* key = reinterpret_cast<const char*>(field.key().raw());
            last_ = key;
            bool escaped = false;
            skip_string(key, escaped);
            if (escaped && !walk_string(key, nullptr))
                return simdjson::STRING_ERROR;
            SIMDJSON_TRY(value(field.value(), depth, '}'));
        }
        return simdjson::SUCCESS;
    }

    // The byte offset of the last value looked at, to place an error.
    std::size_t last_offset() const { return last_ ? std::size_t(last_ - base_) : 0; }

private:
    const char* base_;
    std::vector<std::size_t>* offsets_;
    const char* last_ = nullptr;
};

[[noreturn]] void fail(error_code code, std::optional<std::size_t> offset = std::nullopt)
{
    std::string text = "The billing service's answer is not valid JSON: " + std::string(simdjson::error_message(code));
    if (offset)
        text += " (near byte " + std::to_string(*offset) + ")";
    if (text.back() != '.')
        text += '.';
    throw std::runtime_error(text);
}

// Moves from the first character past the current value (string, number, atom, object, array) of
// a body already known to be valid JSON.
const char* skip_value(const char* p)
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

const char* skip_space(const char* p)
{
    while (is_space(*p))
        ++p;
    return p;
}

} // namespace

UsageList UsageList::parse(std::string body)
{
    UsageList list;
    list.json_size_ = body.size();
    list.body_ = std::move(body);
    list.body_.append(padding, ' ');
    const char* base = list.body_.data();

    // A parser's index buffers cost page faults on first use that take longer than the whole
    // scan; each thread keeps its parser for the next answer. (A worker thread that has been idle
    // for a while ends, and its parser with it.)
    thread_local ondemand::parser parser;
    // Room for the root and for the deepest nesting the walk accepts.
    if (parser.capacity() < list.json_size_ || parser.max_depth() != std::size_t(max_nesting + 2)) {
        if (const error_code code = parser.allocate(std::max(list.json_size_, parser.capacity()), max_nesting + 2))
            fail(code);
    }
    ondemand::document doc;
    if (const error_code code = parser.iterate(base, list.json_size_, list.body_.size()).get(doc))
        fail(code);

    std::string_view root;
    if (const error_code code = doc.raw_json_token().get(root))
        fail(code);
    if (root.front() != '[' && root.front() != '{') {
        if (const error_code code = check_scalar(trim_right(root)))
            fail(code, 0);
        // A scalar document's token runs to the end of the text unless something follows it.
        const char* after = root.data() + root.size();
        if (after != base + list.json_size_)
            fail(simdjson::TRAILING_CONTENT, std::size_t(after - base));
        return list;
    }

    // The root is reached as a plain value rather than through the root accessors, whose balance
    // check reports trailing text as an unclosed array. A walk that runs off the end meets the
    // blank padding, which is no valid token, so it stops with an error there.
    list.is_array_ = root.front() == '[';
    Validator validator(base, &list.element_offsets_);
    ondemand::value value;
    error_code code = doc.get_value().get(value);
    if (!code)
        code = validator.value(value, 0, 0);
    const char* where = nullptr;
    if (!code && !doc.current_location().get(where))
        code = simdjson::TRAILING_CONTENT; // the walk ended before the text did
    if (code) {
        if (doc.current_location().get(where) || where < base || where > base + list.json_size_)
            fail(code, validator.last_offset());
        fail(code, std::size_t(where - base));
    }
    list.element_offsets_.shrink_to_fit();
    return list;
}

bool UsageList::find_members(std::size_t index, std::span<const std::string_view> names,
                             std::span<std::string_view> values) const
{
    for (auto& value : values)
        value = {};
    const char* p = body_.data() + element_offsets_.at(index);
    if (*p != '{')
        return false;
    std::size_t missing = names.size();
    std::string unescaped;
    p = skip_space(p + 1);
    while (*p == '"') {
        const char* key = p + 1;
        bool escaped = false;
        p = skip_string(key, escaped);
        std::string_view name(key, std::size_t(p - 1 - key));
        if (escaped) {
            unescaped.clear();
            walk_string(key, &unescaped);
            name = unescaped;
        }
        p = skip_space(skip_space(p) + 1); // past the colon
        const char* end = skip_value(p);
        for (std::size_t k = 0; k < names.size(); ++k) {
            // Many names share a length; the first letter rules most of them out before memcmp.
            const std::string_view want = names[k];
            if (want.size() == name.size() && !want.empty() && want[0] == name[0] &&
                values[k].data() == nullptr && want == name) {
                values[k] = std::string_view(p, std::size_t(end - p));
                if (--missing == 0)
                    return true;
                break;
            }
        }
        p = skip_space(end);
        if (*p == ',')
            p = skip_space(p + 1);
    }
    return true;
}

std::string UsageList::string_value(std::string_view raw_token)
{
    std::string text;
    if (raw_token.size() < 2 || raw_token.front() != '"' ||
        walk_string(raw_token.data() + 1, &text) != raw_token.data() + raw_token.size())
        throw std::invalid_argument("not a JSON string token");
    return text;
}

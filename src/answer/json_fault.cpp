#include "answer/json_fault.h"

#include <boost/assert/source_location.hpp>

#include <cstdio>
#include <string_view>

namespace billing {

namespace {

namespace json = boost::json;

// "1,234,567"
std::string grouped(std::size_t n)
{
    std::string digits = std::to_string(n);
    for (std::size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, 1, ',');
    return digits;
}

// The byte as a message shows it: a printable character in quotes, anything else by its code.
std::string shown(int byte)
{
    if (byte > 0x20 && byte < 0x7F)
        return std::string("'") + char(byte) + "'";
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", unsigned(byte));
    return std::string("the byte ") + code;
}

// Whether the bytes begin a well-formed UTF-8 character; true where too few are known to tell.
bool starts_valid_utf8(const int* b)
{
    const int lead = b[0];
    int length = 0;
    int low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false;
    }
    for (int i = 1; i < length; ++i) {
        if (b[i] < 0)
            return true;
        if (b[i] < (i == 1 ? low : 0x80) || b[i] > (i == 1 ? high : 0xBF))
            return false;
    }
    return true;
}

// Where the parser was when it failed, from the function that reported it (every compiler this
// builds with records it; without it, faults read as faults between values).
enum class Place { between, string, number, word };

Place place_of(const json::error_code& code)
{
    if (!code.has_location())
        return Place::between;
    const std::string_view function = code.location().function_name();
    const auto has = [function](std::string_view name) { return function.find(name) != std::string_view::npos; };
    if (has("parse_unescaped") || has("parse_escaped") || has("parse_string"))
        return Place::string;
    if (has("parse_number"))
        return Place::number;
    // Boost 1.81 reads each word in a function of its own; later versions in one for them all.
    if (has("parse_null") || has("parse_true") || has("parse_false") || has("parse_literal"))
        return Place::word;
    return Place::between;
}

bool ends_a_value_early(int byte)
{
    return byte == ',' || byte == ']' || byte == '}';
}

// A fault between values: what the byte there breaks.
std::string between_values(const JsonFault& f)
{
    const int c = f.byte[0];
    if (c >= 0x80)
        return starts_valid_utf8(f.byte) ? "a character outside any string that is no part of JSON"
                                         : "the text is not valid UTF-8";
    if (c < 0x20)
        return "a control character outside any string";
    if (f.before == 0)
        return "the answer does not begin with a JSON value (it begins with " + shown(c) + ")";
    if (f.container == '{') {
        if (f.before == ':')
            return ends_a_value_early(c) ? "a member's value is missing" : shown(c) + " cannot begin a value";
        if (f.after_name)
            return "a colon is missing after a member's name";
        if (f.before == '{' || f.before == ',')
            return c == '}' ? "a member is missing before '}'" : "a member's name is not a string in quotes";
        return "a comma or '}' is missing after a member";
    }
    if (f.before == '[' || f.before == ',')
        return ends_a_value_early(c) ? "a value is missing" : shown(c) + " cannot begin a value";
    return "a comma or ']' is missing after a value";
}

std::string what_is_wrong(const JsonFault& f)
{
    const json::error_code& code = f.code;
    if (code == json::error::incomplete)
        return "it ends before its JSON text does";
    if (code == json::error::extra_data)
        return "more text follows the end of the JSON value";
    if (code == json::error::too_deep)
        return "arrays and objects are nested too deep (more than 1,024 levels)";
    if (code == json::error::exponent_overflow)
        return "a number's exponent is too large";
    if (code == json::error::expected_hex_digit)
        return "a \\u escape in a string lacks its four hex digits";
    if (code == json::error::illegal_leading_surrogate || code == json::error::illegal_trailing_surrogate)
        return "a \\u escape in a string is half of a character (a surrogate without its pair)";
    if (code == json::error::object_too_large || code == json::error::array_too_large ||
        code == json::error::key_too_large || code == json::error::string_too_large)
        return "a value is too large to read";
    if (code != json::error::syntax)
        return "the parser stopped (" + code.message() + ")";

    const int c = f.byte[0];
    switch (place_of(code)) {
    case Place::string:
        // A bad escape fails just after its backslash; a bad UTF-8 sequence at its first byte, or,
        // where it arrived in two pieces, at the byte after those that came first.
        if (f.before == '\\')
            return "a string has an escape that JSON does not know";
        if (c >= 0x80 || static_cast<unsigned char>(f.before) >= 0x80)
            return "the text is not valid UTF-8";
        if (c >= 0 && c < 0x20)
            return "a control character is inside a string (it must be written as an escape)";
        // What follows the \u escape of a first half is not the escape of a second.
        return "a \\u escape in a string is half of a character (a surrogate without its pair)";
    case Place::number:
        return "a number is malformed";
    case Place::word:
        return "a word that is not true, false or null";
    case Place::between:
        break;
    }
    return between_values(f);
}

} // namespace

std::string describe(const JsonFault& fault)
{
    std::string text = "The billing service's answer is not valid JSON: ";
    if (fault.nothing)
        return text + (fault.offset == 0 ? "it is empty." : "it holds nothing but blanks.");
    text += what_is_wrong(fault);
    text += (fault.code == boost::json::error::incomplete ? ", at byte " : " at byte ") + grouped(fault.offset) + '.';
    return text;
}

} // namespace billing

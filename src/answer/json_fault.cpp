#include "answer/json_fault.h"

#include <boost/assert/source_location.hpp>

#include <string_view>

namespace billing {

namespace {

namespace json = boost::json;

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
Failure between_values(const JsonFault& f)
{
    const int c = f.byte[0];
    if (c >= 0x80)
        return starts_valid_utf8(f.byte) ? Failure::JsonStrayCharacter : Failure::JsonNotUtf8;
    if (c < 0x20)
        return Failure::JsonControlOutsideString;
    if (f.before == 0)
        return Failure::JsonNoValueFirst;
    if (f.container == '{') {
        if (f.before == ':')
            return ends_a_value_early(c) ? Failure::JsonMemberValueMissing : Failure::JsonCannotBeginValue;
        if (f.after_name)
            return Failure::JsonColonMissing;
        if (f.before == '{' || f.before == ',')
            return c == '}' ? Failure::JsonMemberMissing : Failure::JsonNameNotString;
        return Failure::JsonCommaOrBraceMissing;
    }
    if (f.before == '[' || f.before == ',')
        return ends_a_value_early(c) ? Failure::JsonValueMissing : Failure::JsonCannotBeginValue;
    return Failure::JsonCommaOrBracketMissing;
}

Failure what_is_wrong(const JsonFault& f)
{
    const json::error_code& code = f.code;
    if (code == json::error::incomplete)
        return Failure::JsonEndsEarly;
    if (code == json::error::extra_data)
        return Failure::JsonExtraText;
    if (code == json::error::too_deep)
        return Failure::JsonTooDeep;
    if (code == json::error::exponent_overflow)
        return Failure::JsonExponentTooLarge;
    if (code == json::error::expected_hex_digit)
        return Failure::JsonHexDigitsMissing;
    if (code == json::error::illegal_leading_surrogate || code == json::error::illegal_trailing_surrogate)
        return Failure::JsonHalfCharacter;
    if (code == json::error::object_too_large || code == json::error::array_too_large ||
        code == json::error::key_too_large || code == json::error::string_too_large)
        return Failure::JsonValueTooLarge;
    if (code != json::error::syntax)
        return Failure::JsonParserStopped;

    const int c = f.byte[0];
    switch (place_of(code)) {
    case Place::string:
        // A bad escape fails just after its backslash; a bad UTF-8 sequence at its first byte, or,
        // where it arrived in two pieces, at the byte after those that came first.
        if (f.before == '\\')
            return Failure::JsonUnknownEscape;
        if (c >= 0x80 || static_cast<unsigned char>(f.before) >= 0x80)
            return Failure::JsonNotUtf8;
        if (c >= 0 && c < 0x20)
            return Failure::JsonControlInString;
        // What follows the \u escape of a first half is not the escape of a second.
        return Failure::JsonHalfCharacter;
    case Place::number:
        return Failure::JsonBadNumber;
    case Place::word:
        return Failure::JsonBadWord;
    case Place::between:
        break;
    }
    return between_values(f);
}

} // namespace

FailureFacts json_failure(const JsonFault& fault)
{
    if (fault.nothing)
        return {.failure = fault.offset == 0 ? Failure::JsonEmpty : Failure::JsonBlank};
    FailureFacts facts{.failure = what_is_wrong(fault), .number = fault.offset, .byte = fault.byte[0]};
    if (facts.failure == Failure::JsonParserStopped)
        facts.detail = QString::fromStdString(fault.code.message());
    return facts;
}

} // namespace billing

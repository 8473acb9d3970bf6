#pragma once

// The text of JSON scalars: the grammar of numbers, and the escapes of strings.

#include <string>
#include <string_view>

namespace billing::json {

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? and nothing else. The grammar alone is checked:
// a number too large for any machine type is still JSON, and only matters if it is ever read.
bool is_number(std::string_view token);

// Walks string content from just after its opening quote to just after its closing quote,
// resolving escapes into `out` when it is not null. Returns nullptr at a malformed escape.
// Unclosed strings, raw control characters and invalid UTF-8 must have been refused before (the
// parser's first pass does that), so only the escapes are checked here.
const char* walk_string(const char* p, std::string* out);

// The text of a raw JSON string token (quotes and escapes as received), escapes resolved.
// Throws std::invalid_argument when the token is not one whole JSON string.
std::string string_value(std::string_view raw_token);

} // namespace billing::json

#pragma once

// The validating walk: whether a text is exactly one JSON text, and where the elements of its
// top-level array begin.

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace billing::json {

struct WalkResult {
    simdjson::error_code error = simdjson::SUCCESS;
    std::optional<std::size_t> error_offset; // the byte where the fault was found, when known
    bool is_array = false;
};

// Checks that text[0, size) is one complete JSON text. The text must be followed by blanks up to
// `padded_size`, at least simdjson::SIMDJSON_PADDING of them. When the text is an array, the byte
// offset of each of its elements is appended to `elements`.
WalkResult walk(const char* text, std::size_t size, std::size_t padded_size, std::vector<std::size_t>& elements);

} // namespace billing::json

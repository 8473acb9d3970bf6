#pragma once

// The validating walk: whether a text is exactly one JSON text, and the elements of its top-level
// array read as usage records.

#include "billing/record_reader.h"

#include <simdjson.h>

#include <atomic>
#include <cstddef>
#include <optional>

namespace billing::json {

// Deeper nesting is refused rather than followed: the walk recurses once per level.
inline constexpr int max_nesting = 1024;

// The code of a walk ended early because a stop was asked for; no parser gives it.
inline constexpr simdjson::error_code stopped = simdjson::NUM_ERROR_CODES;

struct WalkResult {
    simdjson::error_code error = simdjson::SUCCESS;
    std::optional<std::size_t> error_offset; // the byte where the fault was found, when known
    bool is_array = false;
};

// A walk that ended with `code`, found at `offset` when known.
inline WalkResult failed(simdjson::error_code code, std::optional<std::size_t> offset = std::nullopt)
{
    return {code, offset, false};
}

// Checks that text[0, size) is one complete JSON text, using `parser` (grown to fit when needed).
// The text must be followed by blanks up to `padded_size`, at least simdjson::SIMDJSON_PADDING of
// them. The offset of a fault is counted as if the text began at `offset`. When the text is an
// array and `records` is given, its elements go to it: those that start at or after
// `elements_from` (all of them when null) as elements of their own, and the members of one that
// starts before it as the members of the element `records` is in (the caller tells it when the
// array has ended: a window's brackets may close it early). A walk checks `stop` between
// values, and ends with the code `stopped` once it is set.
WalkResult walk(simdjson::ondemand::parser& parser, const char* text, std::size_t size, std::size_t padded_size,
                std::size_t offset = 0, RecordReader* records = nullptr, const std::atomic<bool>* stop = nullptr,
                const char* elements_from = nullptr);

} // namespace billing::json

#pragma once

#include <cstddef>
#include <optional>

namespace billing {

// The memory the process holds for itself right now: resident anonymous memory on Linux, private
// (committed) bytes on Windows; nullopt where it cannot be told. Cheap enough to ask ten times a
// second.
std::optional<std::size_t> private_memory();

} // namespace billing

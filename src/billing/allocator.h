#pragma once

#include <cstddef>

namespace billing {

// This computer's physical memory in bytes, or 0 when the system does not say.
std::size_t physical_memory();

// Hands memory the C library's allocator holds but no longer uses back to the system, on a thread
// of its own (after a list of 70 M records it takes a tenth of a second). After a fetch, what the
// fetch's threads freed would otherwise stay with the allocator, and so would the list it replaced,
// as far as that is freed by then (a list of many records is freed on a thread of its own).
void release_free_memory();

} // namespace billing

#pragma once

#include <cstddef>

namespace billing {

// This computer's physical memory in bytes, or 0 when the system does not say.
std::size_t physical_memory();

// Hands memory the C library's allocator holds but no longer uses back to the system. After a
// fetch, the buffers Qt freed in the threads that received the answer would otherwise stay with
// the allocator, and a little more with each fetch.
void release_free_memory();

} // namespace billing

#pragma once

namespace billing {

// Hands memory the C library's allocator holds but no longer uses back to the system. After a
// fetch, the buffers Qt freed in the threads that received the answer would otherwise stay with
// the allocator, and a little more with each fetch.
void release_free_memory();

} // namespace billing

#pragma once

// How the C library's allocator meets a large answer. Qt receives an answer in buffers that it
// allocates in its network thread and frees in the window's thread, hundreds of times a second;
// with the allocator's defaults each is a fresh mapping or a heap grown and trimmed again, and its
// pages are cleared by the system every time. And after a fetch, memory freed in the threads that
// received and checked the answer stays with the allocator unless it is asked to give it back.

namespace billing {

// Keeps freed transfer buffers for reuse. Called once before the first request; later calls do
// nothing.
void tune_allocator_for_transfers();

// Hands memory the allocator holds but no longer uses back to the system.
void release_free_memory();

} // namespace billing

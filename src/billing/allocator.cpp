#include "billing/allocator.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace billing {

void tune_allocator_for_transfers()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        // Buffers of up to 32 MiB come from the heap rather than mappings of their own, the heap
        // keeps up to 128 MiB free at its top rather than trimming it at once, and grows 16 MiB
        // at a time. What stays after a fetch is handed back by release_free_memory().
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        mallopt(M_TOP_PAD, 16 << 20);
    });
#endif
}

void release_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace billing

#include "billing/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <system_error>
#include <thread>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace billing {

std::size_t physical_memory()
{
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    // Windows requires the size to be set before the call.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? std::size_t(status.ullTotalPhys) : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0 ? std::size_t(pages) * std::size_t(page_size) : 0;
#endif
}

void release_free_memory()
{
#if defined(__GLIBC__)
    // Without a thread it is left undone: nothing is lost but memory that stays with the allocator.
    try {
        std::thread([] { malloc_trim(0); }).detach();
    } catch (const std::system_error&) {
    }
#endif
}

} // namespace billing

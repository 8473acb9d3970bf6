#include "billing/process_memory.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#elif defined(_WIN32)
// Resolves GetProcessMemoryInfo to kernel32's K32GetProcessMemoryInfo: no psapi.lib to link.
#define PSAPI_VERSION 2
#include <windows.h>

// After windows.h, which it needs.
#include <psapi.h>
#endif

namespace billing {

#if defined(__linux__)

std::optional<std::size_t> private_memory()
{
    // statm: size resident shared ..., in pages; resident less shared (file-backed and shmem) is
    // what the process's own allocations hold.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    const char* at = text;
    const char* const end = text + got;
    std::size_t fields[3] = {};
    for (std::size_t& field : fields) {
        while (at < end && *at == ' ')
            ++at;
        const auto [next, error] = std::from_chars(at, end, field);
        if (error != std::errc())
            return std::nullopt;
        at = next;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || fields[2] > fields[1])
        return std::nullopt;
    return (fields[1] - fields[2]) * std::size_t(page);
}

#elif defined(_WIN32)

std::optional<std::size_t> private_memory()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return std::nullopt;
    return std::size_t(counters.PrivateUsage);
}

#else

std::optional<std::size_t> private_memory()
{
    return std::nullopt;
}

#endif

} // namespace billing

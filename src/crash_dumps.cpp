#include "crash_dumps.h"

#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(_WIN32)
#include <windows.h>
#if defined(__MINGW32__)
// MinGW-w64's werapi.h does not compile (it uses HREPORT and WER_MAX_PREFERRED_MODULES_BUFFER
// without declaring them) and has no WER_FAULT_REPORTING_FLAG_NOHEAP: the one function and flag
// used here, as the Windows SDK declares them (the function is in kernel32).
extern "C" HRESULT WINAPI WerSetFlags(DWORD dwFlags);
#define WER_FAULT_REPORTING_FLAG_NOHEAP 1
#else
#include <werapi.h>
#endif
#endif

bool disable_crash_dumps()
{
#if defined(__linux__)
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#elif defined(_WIN32)
    return SUCCEEDED(WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP));
#else
    return false;
#endif
}

#include "billing/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace billing {

void release_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace billing

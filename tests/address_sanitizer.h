#pragma once

// EGRESS_ASAN is defined in a build with AddressSanitizer, whose operator new aborts instead of
// throwing when memory runs out and whose allocator counts memory its own way: tests of either
// skip there. GCC says so with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define EGRESS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EGRESS_ASAN 1
#endif
#endif

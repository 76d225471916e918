// Whether this build runs under AddressSanitizer (and so LeakSanitizer):
// ITULVEX_ASAN is 1 then, else undefined. gcc says so with
// __SANITIZE_ADDRESS__, clang only through __has_feature, which gcc 12 lacks.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ITULVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ITULVEX_ASAN 1
#endif
#endif

// Whether this build runs under AddressSanitizer (and so LeakSanitizer) or
// ThreadSanitizer: ITULVEX_ASAN or ITULVEX_TSAN is 1 then, else undefined.
// gcc says so with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang only
// through __has_feature, which gcc 12 lacks.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ITULVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ITULVEX_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ITULVEX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ITULVEX_TSAN 1
#endif
#endif

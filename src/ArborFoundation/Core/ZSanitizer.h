// Which sanitizers the build runs under, told the same way by both compilers:
// g++ defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang answers
// __has_feature instead. Z_SANITIZE_ADDRESS and Z_SANITIZE_THREAD are defined
// (as 1) when AddressSanitizer or ThreadSanitizer is on.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define Z_SANITIZE_ADDRESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Z_SANITIZE_ADDRESS 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define Z_SANITIZE_THREAD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define Z_SANITIZE_THREAD 1
#endif
#endif

// Whether the code is being built with ThreadSanitizer: Z_THREAD_SANITIZER
// is defined then. g++ tells of it with __SANITIZE_THREAD__, clang with
// __has_feature(thread_sanitizer).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define Z_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define Z_THREAD_SANITIZER 1
#endif
#endif

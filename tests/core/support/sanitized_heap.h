// Whether the build's allocator is a sanitizer's rather than glibc's, whose
// behaviour the heap tests check.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PELLUM_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define PELLUM_SANITIZED_HEAP 1
#endif
#endif

#ifndef PELLUM_SANITIZED_HEAP
#define PELLUM_SANITIZED_HEAP 0
#endif

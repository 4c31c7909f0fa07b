#pragma once

// PLUMROSE_TEST_ASAN is 1 in a build under AddressSanitizer: GCC says so with
// __SANITIZE_ADDRESS__, Clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define PLUMROSE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLUMROSE_TEST_ASAN 1
#endif
#endif
#ifndef PLUMROSE_TEST_ASAN
#define PLUMROSE_TEST_ASAN 0
#endif

// PLUMROSE_TEST_TSAN is 1 in a build under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define PLUMROSE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLUMROSE_TEST_TSAN 1
#endif
#endif
#ifndef PLUMROSE_TEST_TSAN
#define PLUMROSE_TEST_TSAN 0
#endif

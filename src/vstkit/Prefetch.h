#pragma once
// Asking the caches for a record ahead of its use: a hint that changes
// nothing but when the memory arrives (an address that is not mapped is
// ignored, never faults).
//
//     Corvane::prefetchRecord(voice, sizeof(*voice));  // then, later, use it

#include <cstddef>

namespace Corvane {

constexpr std::size_t kCacheLineBytes = 64;

// Every cache line of [record, record + bytes).
inline void prefetchRecord(const void* record, std::size_t bytes) {
    const char* p = static_cast<const char*>(record);
    for (std::size_t at = 0; at < bytes; at += kCacheLineBytes) __builtin_prefetch(p + at);
    if (bytes > 0) __builtin_prefetch(p + bytes - 1);
}

}  // namespace Corvane

/*
 * Replaces the global operator new in its plain, array, nothrow and aligned forms, so that each
 * thread can count its own heap allocations. Each form finds the definition it displaced once,
 * through dlsym, then marks itself as entered and forwards the request. The marker is what keeps
 * an allocation made inside another from being counted again. If no displaced definition is found,
 * the memory comes from the C library instead.
 */
#include "support/AllocationCounter.h"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

namespace {

// Both start from constants, so they need no initialiser that might itself allocate while an
// allocation is running.
thread_local std::size_t allocations = 0;
thread_local int depth = 0;

// Looks up the operator new that this file replaces: the next definition
// after the executable (the sanitizer runtime's or the C++ runtime's).
template <class F>
F nextDefinition(const char* symbol) {
    // The lookup goes by mangled name, and the result is null when no later definition exists. The
    // caller's function type must match that name, as the cast checks nothing.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

typedef void* (*NewFn)(std::size_t);
typedef void* (*NewNothrowFn)(std::size_t, const std::nothrow_t&);
typedef void* (*NewAlignedFn)(std::size_t, std::align_val_t);
typedef void* (*NewAlignedNothrowFn)(std::size_t, std::align_val_t, const std::nothrow_t&);

// Counts only on the way from depth 0 to 1: a new[] that calls new goes to depth 2 and adds
// nothing. The destructor also runs when the forwarded call throws, so a failed allocation does
// not leave the depth raised.
struct Nested {
    Nested() {
        if (depth++ == 0) ++allocations;
    }
    ~Nested() { --depth; }
};

// Used only when no next definition exists (a static executable).
void* fallback(std::size_t size, std::size_t alignment, bool nothrow) {
    // malloc may return null for size 0, which would be taken for a failure below.
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
        size = (size + alignment - 1) / alignment * alignment;
        p = std::aligned_alloc(alignment, size);
    } else {
        p = std::malloc(size);
    }
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace TestSupport {
std::size_t threadAllocationCount() { return allocations; }
}  // namespace TestSupport

void* operator new(std::size_t size) {
    static const NewFn next = nextDefinition<NewFn>("_Znwm");
    Nested n;
    return next ? next(size) : fallback(size, 0, false);
}

void* operator new[](std::size_t size) {
    static const NewFn next = nextDefinition<NewFn>("_Znam");
    Nested n;
    return next ? next(size) : fallback(size, 0, false);
}

// The fallback is told not to throw, since an exception leaving a noexcept function would end the
// program.
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
    static const NewNothrowFn next = nextDefinition<NewNothrowFn>("_ZnwmRKSt9nothrow_t");
    Nested n;
    return next ? next(size, tag) : fallback(size, 0, true);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    static const NewNothrowFn next = nextDefinition<NewNothrowFn>("_ZnamRKSt9nothrow_t");
    Nested n;
    return next ? next(size, tag) : fallback(size, 0, true);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    static const NewAlignedFn next = nextDefinition<NewAlignedFn>("_ZnwmSt11align_val_t");
    Nested n;
    return next ? next(size, alignment) : fallback(size, std::size_t(alignment), false);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    static const NewAlignedFn next = nextDefinition<NewAlignedFn>("_ZnamSt11align_val_t");
    Nested n;
    return next ? next(size, alignment) : fallback(size, std::size_t(alignment), false);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
    static const NewAlignedNothrowFn next =
        nextDefinition<NewAlignedNothrowFn>("_ZnwmSt11align_val_tRKSt9nothrow_t");
    Nested n;
    return next ? next(size, alignment, tag) : fallback(size, std::size_t(alignment), true);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
    static const NewAlignedNothrowFn next =
        nextDefinition<NewAlignedNothrowFn>("_ZnamSt11align_val_tRKSt9nothrow_t");
    Nested n;
    return next ? next(size, alignment, tag) : fallback(size, std::size_t(alignment), true);
}

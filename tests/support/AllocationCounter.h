#pragma once
// Counts heap allocations made through operator new, per thread, to prove
// that code allocates nothing:
//
//     TestSupport::ScopedAllocationCounter allocations;
//     pool.put(pool.get());
//     EXPECT_EQ(allocations.count(), 0u);
//
// Linking the test support library replaces the global operator new (every
// form) with a counting version that forwards to the implementation it
// replaces (the C++ runtime's, or the sanitizer's in a sanitizer build), so
// allocation behaviour and sanitizer checks stay as they were. Only
// allocations made on the calling thread are counted; an allocation made
// inside another operator new (new[] built on new) counts once.

#include <cstddef>

namespace TestSupport {

// The allocations made by the current thread since it started.
std::size_t threadAllocationCount();

class ScopedAllocationCounter {
public:
    ScopedAllocationCounter() : _start(threadAllocationCount()) {}
    // Allocations made by this thread since construction.
    std::size_t count() const { return threadAllocationCount() - _start; }

private:
    std::size_t _start;
};

}  // namespace TestSupport

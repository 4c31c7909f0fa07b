#pragma once
// Counts the system calls a piece of code makes, to prove that code that
// runs on the audio thread makes none:
//
//     const TestSupport::SystemCalls calls = TestSupport::systemCallsMadeBy(warmUp, body);
//     ASSERT_TRUE(calls.counted) << calls.why;
//     EXPECT_EQ(calls.count, 0) << calls.numbers();
//
// `warmUp` then `body` run on a thread of their own. Between them the thread
// puts itself under a seccomp filter (that thread alone) that stops every
// system call but the thread's own exit and the return from a signal
// handler: each one raises SIGSYS instead, whose handler counts it and
// makes it fail with ENOSYS without it having run. So it counts the calls
// the kernel sees, whatever makes them (the C library, a wrapper, inline
// assembly), not the calls a double was told about. The thread makes no
// system call after body that matters: what its end asks for is answered
// with success, untouched.
//
// Not under a sanitizer (whose runtime makes system calls of its own) and
// only on x86-64 Linux: `counted` is false there, with the reason.

#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

struct SystemCalls {
    bool counted = false;
    std::string why;           // why nothing could be counted
    int count = 0;             // the system calls body made
    std::vector<long> made;    // their numbers, the first few
    std::string numbers() const;
};

SystemCalls systemCallsMadeBy(const std::function<void()>& warmUp, const std::function<void()>& body);

}  // namespace TestSupport

#pragma once
// Lends a thread of this process, found by its name, the default scheduling
// while the object lives, and gives it back its own after. A thread that
// runs at idle priority on purpose (it only takes what nobody else wants)
// gets no time at all on a machine kept busy by other work: a test that
// waits for what it does lends it the processor instead of hoping for a
// quiet moment.
//
//     TestSupport::LentScheduling lent("cache warmer");
//     if (!lent) GTEST_SKIP() << "this system does not let a test change a thread's scheduling";

#include <string>
#include <sys/types.h>

namespace TestSupport {

class LentScheduling {
public:
    explicit LentScheduling(const std::string& threadName);
    ~LentScheduling();
    LentScheduling(const LentScheduling&) = delete;
    LentScheduling& operator=(const LentScheduling&) = delete;

    // Whether the thread was found and now has the default scheduling.
    explicit operator bool() const { return _lent; }

private:
    pid_t _tid = -1;
    int _policy = 0;
    int _priority = 0;
    bool _lent = false;
};

}  // namespace TestSupport

#pragma once
// Holds every thread that waits on it until it is opened, once and for all:
// a stand-in for something that does not answer (a server, a name lookup)
// until the test lets it. Share it (std::shared_ptr) with what may still
// wait after the test has moved on.

#include "patterns/ThreadSafety.h"

namespace TestSupport {

class Gate {
public:
    void wait() {
        Corvane::Mutex::ScopedLock lock(_mutex);
        while (!_isOpen) _opened.wait(_mutex);
    }
    void open() {
        {
            Corvane::Mutex::ScopedLock lock(_mutex);
            _isOpen = true;
        }
        _opened.notifyAll();
    }

private:
    Corvane::Mutex _mutex;
    Corvane::ConditionVariable _opened;
    bool _isOpen GUARDED_BY(_mutex) = false;
};

}  // namespace TestSupport

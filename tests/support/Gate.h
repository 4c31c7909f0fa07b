#pragma once
// Holds every thread that waits on it until it is opened, once and for all:
// a stand-in for something that does not answer (a server, a name lookup)
// until the test lets it. Share it (std::shared_ptr) with what may still
// wait after the test has moved on.

#include <condition_variable>
#include <mutex>

namespace TestSupport {

class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        _opened.wait(lock, [this] { return _isOpen; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _isOpen = true;
        }
        _opened.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _opened;
    bool _isOpen = false;
};

}  // namespace TestSupport

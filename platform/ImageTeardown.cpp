#include "platform/ImageTeardown.h"

#include <mutex>

namespace platform {
namespace {

struct Teardown {
    struct Entry {
        void (*release)(void*);
        void* object;
    };

    constexpr Teardown() = default;
    // Each release runs without the lock: it may make (and so register)
    // another object of the list, which is then released in turn.
    ~Teardown() {
        for (;;) {
            Entry e;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (count == 0) return;
                e = entries[--count];
            }
            e.release(e.object);
        }
    }

    std::mutex mutex;
    Entry entries[32] = {};
    int count = 0;
};

// Constructed before, and so destroyed after, every static object of the
// image without a priority: the objects released here outlive all of them.
Teardown teardown __attribute__((init_priority(101)));

}  // namespace

void releaseAtImageTeardown(void (*release)(void*), void* object) {
    std::lock_guard<std::mutex> lock(teardown.mutex);
    if (teardown.count < 32) teardown.entries[teardown.count++] = {release, object};
}

}  // namespace platform

// The scoped lock that the audio thread skips.
#include "patterns/LockUnlessAudioThread.h"

#include "patterns/ThreadIdentity.h"
#include "patterns/ThreadSafety.h"

#include <gtest/gtest.h>

#include <thread>

using Corvane::LockUnlessAudioThread;

namespace {

// Whether another thread could take the mutex at this moment.
bool freeForAnotherThread(Corvane::Mutex& mutex) {
    // A plain bool is enough, because join() completes the thread's write before the return reads
    // it.
    bool taken = false;
    std::thread([&] {
        if (mutex.tryLock()) {
            // Released by the thread that took it, so the probe leaves the mutex as it found it.
            mutex.unlock();
            taken = true;
        }
    }).join();
    return taken;
}

}  // namespace

TEST(ThreadsLockUnlessAudioThread, LocksForTheScopeExceptOnTheAudioThreadOrWithoutAMutex) {
    struct Case {
        const char* name;
        bool audioThread;
        bool withMutex;
        bool locks;
    };
    const Case cases[] = {
        {"another thread", false, true, true},
        {"the audio thread", true, true, false},
        {"no mutex", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Corvane::Mutex mutex;
        // Set before the guard is built. Only the second row makes the current thread the audio
        // thread.
        Corvane::THREAD_CHECK_ID_AUDIO.store(c.audioThread ? Corvane::currentThreadId() : Corvane::ThreadId(0));
        {
            LockUnlessAudioThread<Corvane::Mutex> guard(c.withMutex ? &mutex : nullptr);
            EXPECT_EQ(guard.locked(), c.locks);
            EXPECT_EQ(freeForAnotherThread(mutex), !c.locks);
        }
        EXPECT_TRUE(freeForAnotherThread(mutex)) << "let go at the end of the scope";
    }
    // The id is global and outlives the test. The last row already leaves 0, but this store keeps
    // that true if the rows change order.
    Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
}

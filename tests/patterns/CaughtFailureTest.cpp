/*
 * Checks how a caught exception is reported on and off the audio thread. Off it, logCaughtFailure,
 * called inside the handler, writes the action and the reason to the system log straight away. On
 * it, failures are merely counted, and a later flushAudioThreadFailures from another thread
 * identity writes the count with the last action and sets the count back to zero. AsAudioThread
 * moves a test between the two cases by changing the shared THREAD_CHECK_ID_AUDIO.
 */
#include "patterns/CaughtFailure.h"

#include "patterns/ThreadIdentity.h"
#include "support/SystemLogCapture.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Makes the calling thread the audio thread for its scope.
struct AsAudioThread {
    // The exchange keeps the previous id, so the destructor restores it even when one scope stands
    // inside another.
    Corvane::ThreadId before = Corvane::THREAD_CHECK_ID_AUDIO.exchange(Corvane::currentThreadId());
    ~AsAudioThread() { Corvane::THREAD_CHECK_ID_AUDIO.store(before); }
};

}  // namespace

TEST(CaughtFailure, OffTheAudioThreadTheFailureAndItsReasonAreLoggedAtOnce) {
    struct Case {
        std::function<void()> thrower;
        std::string expected;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("disk full"); }, "Saving the configuration failed: disk full"},
        {[] { throw Poco::FileNotFoundException("a.json"); }, "Saving the configuration failed: File not found: a.json"},
        {[] { throw 42; }, "Saving the configuration failed: unknown exception"},
    };
    for (const Case& c : cases) {
        const std::string written = TestSupport::systemLogWhile([&] {
            try {
                c.thrower();
            } catch (...) {
                // The exception is not passed on, so this call has to stand inside the catch
                // block, where it is still the current one.
                Corvane::logCaughtFailure("Saving the configuration");
            }
        });
        EXPECT_NE(written.find(c.expected), std::string::npos) << written;
    }
}

TEST(CaughtFailure, TheAudioThreadOnlyCountsAndTheNextFlushTellsOfIt) {
    // Failures left over from earlier tests would add to the three expected below.
    Corvane::flushAudioThreadFailures();
    const std::string silent = TestSupport::systemLogWhile([] {
        AsAudioThread audio;
        for (int i = 0; i < 3; ++i) {
            try {
                throw std::runtime_error("bad block");
            } catch (...) {
                // The first two rounds name another action, so the flushed text shows that the
                // last one is kept.
                Corvane::logCaughtFailure(i < 2 ? "Rendering a block" : "Setting a parameter");
            }
        }
        Corvane::flushAudioThreadFailures();  // refused on the audio thread itself
    });
    EXPECT_EQ(silent, "");
    EXPECT_EQ(Corvane::pendingAudioThreadFailures(), 3u);

    const std::string flushed = TestSupport::systemLogWhile([] { Corvane::flushAudioThreadFailures(); });
    EXPECT_NE(flushed.find("3 failures on the audio thread, the last: Setting a parameter"), std::string::npos)
        << flushed;
    EXPECT_EQ(Corvane::pendingAudioThreadFailures(), 0u);
    EXPECT_EQ(TestSupport::systemLogWhile([] { Corvane::flushAudioThreadFailures(); }), "");
}

#pragma once
// What a call posted through a ring to another thread keeps: its handler and
// the count of its posts still in a ring, so that it can outlive its owner.
//
// The ring keeps a plain pointer to the call until the other thread drains
// it. The owner never deletes the call: it releases it, after which the call
// runs nothing more and deletes itself when the last of its posts has left
// the ring (at once when none is pending). A ring dropped undrained hands its
// posts back (disabled, so they run nothing), so a released call goes then.
// The handler must not throw; an exception is reported (logCaughtFailure)
// and goes no further.
//
// The two directions (AudioThreadCall here, the UI-thread call of the engine)
// differ only in where a post goes; they derive from this.
//
// Threads: the counters are atomic; notify runs on the draining thread.

#include <Poco/AbstractDelegate.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Corvane {

class PostedCall : public Poco::AbstractDelegate<void*> {
public:
    using Handler = std::function<void(std::intptr_t)>;

    PostedCall(const PostedCall&) = delete;
    PostedCall& operator=(const PostedCall&) = delete;

    // The owner is going: see above. Null does nothing.
    static void release(PostedCall* call);

    // Posts still waiting in a ring.
    std::uint32_t pending() const { return pendingCount.load(); }
    bool isReleased() const { return released.load(); }

    // --- The ring's side (Poco delegate) -----------------------------------------

    // One post leaves the ring: runs the handler unless released or
    // disabled; a released call deletes itself after its last post.
    bool notify(const void* sender, void*& argument) override;
    // Equal only to itself.
    bool equals(const Poco::AbstractDelegate<void*>& other) const override;
    // Nothing runs any more; the owner still releases the call.
    void disable() override;

protected:
    explicit PostedCall(Handler handler);
    ~PostedCall() override;

    // Whether a post may still run.
    bool accepting() const { return !released.load() && !disabled.load(); }
    // Counted before a post can be drained, so the drain never sees fewer
    // posts than are in the ring.
    void countPost() { pendingCount.fetch_add(1); }
    // A post that was not queued: the count goes back (and a call released
    // meanwhile goes).
    void uncountPost();
    // The handler, now, on this thread.
    void run(std::intptr_t argument);

    Handler handler;

private:
    std::atomic<std::uint32_t> pendingCount{0};
    std::atomic<bool> released{false};
    std::atomic<bool> disabled{false};
};

}  // namespace Corvane

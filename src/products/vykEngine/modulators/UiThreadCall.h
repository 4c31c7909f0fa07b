#pragma once
// A call that a module makes on any thread and that runs on the UI thread:
// at once when the caller is the UI thread; from the audio thread through
// the plug-in object's audio-to-UI ring (LocalEvents::audioToUiQueue), which
// takes no lock and allocates nothing (a full ring drops the call: the audio
// thread never waits); from any other thread through the global UI-thread
// queue, which has room for several writers (the ring has only one).
//
//     // UI thread, in the owner's constructor
//     call = new UiThreadCall([this](std::intptr_t what) { ... });
//     // any thread
//     call->post(getEvents(), 2);
//     // UI thread, in the owner's destructor (never delete it)
//     UiThreadCall::release(call);
//
// The ring keeps a plain pointer to the call until the UI thread drains it,
// so a call may have to outlive its owner: once released it runs nothing
// more, and it deletes itself when the last of its posts has left the ring
// (at once when none is pending). A ring destroyed undrained hands its
// posts back (disabled, so they run nothing), so the released call goes then.
//
// The handler must not throw; an exception is dropped.
//
// The other direction, a call that runs on the audio thread, is
// Corvane::AudioThreadCall (patterns/AudioThreadCall.h).

#include "src/vstkit/LocalEvents.h"

#include <Poco/AbstractDelegate.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Vyk {

class UiThreadCall : public Poco::AbstractDelegate<void*> {
public:
    using Handler = std::function<void(std::intptr_t)>;

    explicit UiThreadCall(Handler handler);
    UiThreadCall(const UiThreadCall&) = delete;
    UiThreadCall& operator=(const UiThreadCall&) = delete;

    // On the UI thread the handler runs now with `argument`. On the audio
    // thread the call goes into the ring of `hub`, on any other thread into
    // the global UI-thread queue, and the handler runs when the UI thread
    // drains it. False when nothing will run: off the UI thread without a
    // hub or without a ring attached to it (a hub that no plug-in object
    // serves), a full ring, or once released or disabled.
    bool post(Corvane::LocalEvents* hub, std::intptr_t argument);

    // The owner is going (UI thread): see above. Null does nothing.
    static void release(UiThreadCall* call);

    // Posts still waiting in a ring.
    std::uint32_t pending() const { return pendingCount.load(); }
    bool isReleased() const { return released.load(); }

    // --- The ring's side (Poco delegate) -----------------------------------------

    // One post leaves the ring: runs the handler unless released; a released
    // call deletes itself after its last post.
    bool notify(const void* sender, void*& argument) override;
    // Equal only to itself.
    bool equals(const Poco::AbstractDelegate<void*>& other) const override;
    // A new call with the same handler (nothing in the engine copies one).
    Poco::AbstractDelegate<void*>* clone() const override;
    // Nothing runs any more; the owner still releases the call.
    void disable() override;

private:
    class Post;

    ~UiThreadCall() override;
    void run(std::intptr_t argument);

    Handler handler;
    std::atomic<std::uint32_t> pendingCount{0};
    std::atomic<bool> released{false};
    std::atomic<bool> disabled{false};
};

}  // namespace Vyk

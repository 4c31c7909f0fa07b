#pragma once
// A call made on the UI thread (or any thread but the audio thread) that
// runs on the audio thread, through the plug-in object's UI-to-audio ring,
// drained at the start of every block; on the audio thread it runs at once.
//
//     // owner's constructor
//     call = new AudioThreadCall([this](std::intptr_t what) { ... });
//     // UI thread
//     call->post(hub->uiToAudioQueue(), 2);
//     // owner's destructor (never delete it)
//     AudioThreadCall::release(call);
//
// The ring keeps a plain pointer to the call until the audio thread drains
// it, so a call may have to outlive its owner: once released it runs
// nothing more, and it deletes itself when the last of its posts has left
// the ring (at once when none is pending). A ring dropped undrained hands
// its posts back (disabled, so they run nothing), so the released call goes
// then. The handler must not throw, block or allocate (it runs on the audio
// thread); an exception is dropped.
//
// Threads: post from the ring's one producer (the UI context) or from the
// audio thread (runs at once); the handler on the audio thread; no lock, no
// wait (a ring that gives the post up answers false).

#include "patterns/SimpleAsyncRunnableQueue.h"

#include <Poco/AbstractDelegate.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Corvane {

class AudioThreadCall : public Poco::AbstractDelegate<void*> {
public:
    using Handler = std::function<void(std::intptr_t)>;

    explicit AudioThreadCall(Handler handler);
    AudioThreadCall(const AudioThreadCall&) = delete;
    AudioThreadCall& operator=(const AudioThreadCall&) = delete;

    // False when nothing will run: no ring, a ring that gave the post up,
    // or once released or disabled.
    bool post(UiToAudioQueue* ring, std::intptr_t argument);
    // The owner is going: see above. Null does nothing.
    static void release(AudioThreadCall* call);

    // Posts still waiting in a ring.
    std::uint32_t pending() const { return pendingCount.load(); }

    // --- The ring's side (Poco delegate) -----------------------------------------

    // One post leaves the ring: runs the handler unless released; a released
    // call deletes itself after its last post.
    bool notify(const void* sender, void*& argument) override;
    // Equal only to itself.
    bool equals(const Poco::AbstractDelegate<void*>& other) const override;
    // A new call with the same handler.
    Poco::AbstractDelegate<void*>* clone() const override;
    // Nothing runs any more; the owner still releases the call.
    void disable() override;

private:
    ~AudioThreadCall() override;
    void run(std::intptr_t argument);

    Handler handler;
    std::atomic<std::uint32_t> pendingCount{0};
    std::atomic<bool> released{false};
    std::atomic<bool> disabled{false};
};

}  // namespace Corvane

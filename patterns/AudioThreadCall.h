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
// A released call runs nothing more and goes after its last post
// (patterns/PostedCall.h). The handler must not throw, block or allocate: it
// runs on the audio thread.
//
// Threads: post from the ring's one producer (the UI context) or from the
// audio thread (runs at once); the handler on the audio thread; no lock, no
// wait (a ring that gives the post up answers false).

#include "patterns/PostedCall.h"
#include "patterns/SimpleAsyncRunnableQueue.h"

#include <utility>

namespace Corvane {

class AudioThreadCall : public PostedCall {
public:
    explicit AudioThreadCall(Handler handler) : PostedCall(std::move(handler)) {}

    // False when nothing will run: no ring, a ring that gave the post up,
    // or once released or disabled.
    bool post(UiToAudioQueue* ring, std::intptr_t argument);

    // A new call with the same handler.
    Poco::AbstractDelegate<void*>* clone() const override { return new AudioThreadCall(handler); }

private:
    ~AudioThreadCall() override = default;
};

}  // namespace Corvane

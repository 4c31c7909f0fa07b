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
// A released call runs nothing more and goes after its last post
// (patterns/PostedCall.h). The handler must not throw; an exception is
// dropped.
//
// The other direction, a call that runs on the audio thread, is
// Corvane::AudioThreadCall (patterns/AudioThreadCall.h).

#include "patterns/PostedCall.h"
#include "src/vstkit/LocalEvents.h"

#include <cstdint>
#include <utility>

namespace Vyk {

class UiThreadCall : public Corvane::PostedCall {
public:
    explicit UiThreadCall(Handler handler) : PostedCall(std::move(handler)) {}

    // On the UI thread the handler runs now with `argument`. On the audio
    // thread the call goes into the ring of `hub`, on any other thread into
    // the global UI-thread queue, and the handler runs when the UI thread
    // drains it. False when nothing will run: off the UI thread without a
    // hub or without a ring attached to it (a hub that no plug-in object
    // serves), a full ring or queue, or once released or disabled.
    bool post(Corvane::LocalEvents* hub, std::intptr_t argument);

    // A new call with the same handler (nothing in the engine copies one).
    Poco::AbstractDelegate<void*>* clone() const override { return new UiThreadCall(handler); }

private:
    class Post;

    ~UiThreadCall() override = default;
};

}  // namespace Vyk

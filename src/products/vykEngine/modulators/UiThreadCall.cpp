#include "src/products/vykEngine/modulators/UiThreadCall.h"

#include "patterns/ThreadIdentity.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include <Poco/Runnable.h>

#include <utility>

namespace Vyk {

// One post through the global queue: delivers like a drained ring message.
class UiThreadCall::Post : public Poco::Runnable {
public:
    Post(UiThreadCall* call, std::intptr_t argument) : call(call), argument(argument) {}
    void run() override {
        void* value = reinterpret_cast<void*>(argument);
        call->notify(nullptr, value);
    }

private:
    UiThreadCall* call;
    std::intptr_t argument;
};

UiThreadCall::UiThreadCall(Handler handler) : handler(std::move(handler)) {}

UiThreadCall::~UiThreadCall() = default;

bool UiThreadCall::post(Corvane::LocalEvents* hub, std::intptr_t argument) {
    if (released.load() || disabled.load()) return false;
    if (Corvane::UiThreadRunnableChecker()()) {
        run(argument);
        return true;
    }
    Corvane::AudioToUiQueue* ring = hub ? hub->audioToUiQueue() : nullptr;
    if (!ring) return false;
    // Counted before it can be drained, so the drain never sees fewer posts
    // than are in the ring (or the queue).
    pendingCount.fetch_add(1);
    if (Corvane::AudioThreadRunnableChecker()()) {
        // The ring has one writer: the audio thread. A full ring drops the
        // call rather than make the audio thread wait.
        if (ring->post(this, Corvane::selfReleasingSender(), reinterpret_cast<void*>(argument))) return true;
    } else {
        // Any other thread (a host worker, a second thread of the host)
        // takes the global queue, which has room for many writers.
        try {
            Corvane::GlobalEventsQueue::instance().callRunnableAsync(new Post(this, argument));
            return true;
        } catch (...) {
        }
    }
    // Not queued: the count goes back (and a call released meanwhile goes).
    if (pendingCount.fetch_sub(1) == 1 && released.load()) delete this;
    return false;
}

void UiThreadCall::release(UiThreadCall* call) {
    if (!call) return;
    call->released.store(true);
    if (call->pendingCount.load() == 0) delete call;
}

bool UiThreadCall::notify(const void* sender, void*& argument) {
    (void)sender;
    if (!released.load() && !disabled.load()) run(reinterpret_cast<std::intptr_t>(argument));
    // The last post of a released call: nobody else holds it.
    if (pendingCount.fetch_sub(1) == 1 && released.load()) delete this;
    return true;
}

bool UiThreadCall::equals(const Poco::AbstractDelegate<void*>& other) const { return other.unwrap() == this; }

Poco::AbstractDelegate<void*>* UiThreadCall::clone() const { return new UiThreadCall(handler); }

void UiThreadCall::disable() { disabled.store(true); }

void UiThreadCall::run(std::intptr_t argument) {
    if (!handler) return;
    try {
        handler(argument);
    } catch (...) {
    }
}

}  // namespace Vyk

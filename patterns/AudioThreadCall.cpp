#include "patterns/AudioThreadCall.h"

#include "patterns/ThreadIdentity.h"

#include <utility>

namespace Corvane {

AudioThreadCall::AudioThreadCall(Handler handler) : handler(std::move(handler)) {}

AudioThreadCall::~AudioThreadCall() = default;

bool AudioThreadCall::post(UiToAudioQueue* ring, std::intptr_t argument) {
    if (released.load() || disabled.load()) return false;
    if (AudioThreadRunnableChecker()()) {
        run(argument);
        return true;
    }
    if (!ring) return false;
    // Counted before it can be drained, so the drain never sees fewer posts
    // than are in the ring.
    pendingCount.fetch_add(1);
    if (ring->post(this, selfReleasingSender(), reinterpret_cast<void*>(argument))) return true;
    // Not queued: the count goes back (and a call released meanwhile goes).
    if (pendingCount.fetch_sub(1) == 1 && released.load()) delete this;
    return false;
}

void AudioThreadCall::release(AudioThreadCall* call) {
    if (!call) return;
    call->released.store(true);
    if (call->pendingCount.load() == 0) delete call;
}

bool AudioThreadCall::notify(const void* sender, void*& argument) {
    (void)sender;
    if (!released.load() && !disabled.load()) run(reinterpret_cast<std::intptr_t>(argument));
    if (pendingCount.fetch_sub(1) == 1 && released.load()) delete this;
    return true;
}

bool AudioThreadCall::equals(const Poco::AbstractDelegate<void*>& other) const { return other.unwrap() == this; }

Poco::AbstractDelegate<void*>* AudioThreadCall::clone() const { return new AudioThreadCall(handler); }

void AudioThreadCall::disable() { disabled.store(true); }

void AudioThreadCall::run(std::intptr_t argument) {
    if (!handler) return;
    try {
        handler(argument);
    } catch (...) {
    }
}

}  // namespace Corvane

/*
 * Connects the hub to its two cross-thread rings. Both call functions share one helper: an
 * attached ring takes the call, and without one the delegate runs only if the caller is already on
 * the target thread. The rings are borrowed, so detach them before they are destroyed.
 */
#include "src/vstkit/LocalEvents.h"

#include "patterns/CaughtFailure.h"

namespace Corvane {

LocalEvents::LocalEvents(VstPlugin* mainVst) : mainVst(mainVst) {}

LocalEvents::~LocalEvents() = default;

void LocalEvents::setCrossThreadQueues(AudioToUiQueue* audioToUi, UiToAudioQueue* uiToAudio) {
    _audioToUi = audioToUi;
    _uiToAudio = uiToAudio;
}

namespace {

template <class Queue, class Checker>
bool directOrQueued(Queue* queue, Poco::AbstractDelegate<void*>* delegate, const void* sender,
                    void* argument) {
    // With a ring, its callAsync handles the thread question; the checker below is consulted only
    // without one.
    if (queue)
        return queue->callAsync(delegate, sender, argument);
    if (Checker()() && delegate) {
        try {
            delegate->notify(sender, argument);
        } catch (...) {
            // Maybe the audio thread: there the failure is only counted.
            logCaughtFailure("A direct event call");
        }
        // A delegate that threw still counts as delivered: true means it was called, not that it
        // succeeded.
        return true;
    }
    return false;
}

}  // namespace

bool LocalEvents::fastAudioToUICall(Poco::AbstractDelegate<void*>* delegate, const void* sender,
                                    void* argument) {
    return directOrQueued<AudioToUiQueue, UiThreadRunnableChecker>(_audioToUi, delegate, sender, argument);
}

bool LocalEvents::fastUiToAudioCall(Poco::AbstractDelegate<void*>* delegate, const void* sender,
                                    void* argument) {
    return directOrQueued<UiToAudioQueue, AudioThreadRunnableChecker>(_uiToAudio, delegate, sender, argument);
}

}  // namespace Corvane

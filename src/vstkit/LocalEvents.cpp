#include "src/vstkit/LocalEvents.h"

namespace Corvane {

LocalEvents::LocalEvents(VstPlugin* mainVst) : mainVst(mainVst) {}

LocalEvents::~LocalEvents() = default;

void LocalEvents::setCrossThreadQueues(AudioToUiQueue* audioToUi, UiToAudioQueue* uiToAudio) {
    _audioToUi = audioToUi;
    _uiToAudio = uiToAudio;
}

namespace {

template <class Queue, class Checker>
void directOrQueued(Queue* queue, Poco::AbstractDelegate<void*>* delegate, const void* sender,
                    void* argument) {
    if (queue) {
        queue->callAsync(delegate, sender, argument);
        return;
    }
    if (Checker()() && delegate) {
        try {
            delegate->notify(sender, argument);
        } catch (...) {
        }
    }
}

}  // namespace

void LocalEvents::fastAudioToUICall(Poco::AbstractDelegate<void*>* delegate, const void* sender,
                                    void* argument) {
    directOrQueued<AudioToUiQueue, UiThreadRunnableChecker>(_audioToUi, delegate, sender, argument);
}

void LocalEvents::fastUiToAudioCall(Poco::AbstractDelegate<void*>* delegate, const void* sender,
                                    void* argument) {
    directOrQueued<UiToAudioQueue, AudioThreadRunnableChecker>(_uiToAudio, delegate, sender, argument);
}

}  // namespace Corvane

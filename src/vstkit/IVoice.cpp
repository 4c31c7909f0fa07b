/*
 * Keeps what a voice remembers between calls: its note and channel, whether it is held, its
 * stamps, a stop request and its fade. Start and note-off draw their stamps from the manager's one
 * counter, so they can be compared across voices; without a manager the stamps stay as they are.
 */
#include "src/vstkit/IVoice.h"

#include "src/vstkit/IVoiceManager.h"

namespace Corvane {

IGenerator::~IGenerator() = default;

IVoice::IVoice(InternalSynth* owner) : owner(owner) {}

IVoice::~IVoice() = default;

void IVoice::started() {
    if (manager) startStamp = manager->nextEventNumber();
    stopRequested = false;
}

void IVoice::releaseToPool() {
    if (manager) manager->putVoiceToPool(this);
}

void IVoice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    sustainedNoteOffVelocity = 0;
    noteIsOn = true;
    this->note = note;
    this->velocity = velocity;
    this->channel = static_cast<std::int8_t>(channel);
}

void IVoice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    (void)channel;
    (void)note;
    (void)velocity;
    noteIsOn = false;
    sustainedNoteOffVelocity = 0;
    if (manager) noteOffStamp = manager->nextEventNumber();
}

void IVoice::donePlaying() {
    if (IVoice* parent = parentVoice) {
        // Cleared before the call, so the parent hears once: a later donePlaying() or the
        // destructor finds no parent.
        parentVoice = nullptr;
        parent->childVoiceDonePlaying(this);
    }
}

IVoiceWithFadeout::IVoiceWithFadeout(InternalSynth* owner) : IVoice(owner) {}

IVoiceWithFadeout::~IVoiceWithFadeout() {
    if (IVoice* parent = parentVoice) {
        parentVoice = nullptr;
        parent->childVoiceDeleted(this);
    }
}

void IVoiceWithFadeout::started() {
    IVoice::started();
    clearFadeoutStatus();
}

void IVoiceWithFadeout::startFadeout(int frames) {
    fadeGain = 1.0f;
    // 128 frames give a step of 0.0078125: the 128th sample has gain 0, and the 129th passes below
    // it and sets fadeoutDone.
    fadeStep = 1.0f / static_cast<float>(frames < 1 ? 1 : frames);
}

void IVoiceWithFadeout::startFadein(int frames) {
    fadeGain = 0.0f;
    fadeStep = -1.0f / static_cast<float>(frames < 1 ? 1 : frames);
}

void IVoiceWithFadeout::clearFadeoutStatus() {
    fadeoutDone = false;
    fadeGain = 1.0f;
    fadeStep = 0.0f;
}

}  // namespace Corvane

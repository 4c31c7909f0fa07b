/*
 * Forwards notes, controller messages and rendering to one owned voice manager, which does the
 * actual voice work. Each forwarding call tests that pointer first, so it may arrive before a
 * manager is installed. The pointer has no lock, so replacing the manager must not overlap notes
 * or rendering.
 */
#include "src/vstkit/InternalSynth.h"

namespace Corvane {

IVoiceProvider::~IVoiceProvider() = default;

InternalSynth::InternalSynth(InternalPluginRegistry* registry, const std::string& uid)
    : InternalPlugin(registry, uid) {}

// The voices point at this synth as their owner: they go while it still is
// one.
InternalSynth::~InternalSynth() { voiceManager.reset(); }

// The manager passed in must not be the one already held: the first reset would delete it before
// the second stores it.
void InternalSynth::setVoiceManager(IVoiceManager* manager) {
    voiceManager.reset();
    voiceManager.reset(manager);
}

void InternalSynth::recreateVoiceManager() {
    if (!voiceManager) return;
    // The old voices go before the new ones are made: a module never holds
    // two pools at once.
    voiceManager.reset();
    // If creation throws, the synth is left without a manager, and later calls return at the check
    // above until setVoiceManager installs one.
    voiceManager.reset(createVoiceManager());
}

IVoice* InternalSynth::allocateVoice() { return voiceManager ? voiceManager->pool.get() : nullptr; }

IVoice* InternalSynth::startVoice(unsigned char note, char velocity, unsigned char channel, IVoice* parentVoice) {
    return voiceManager ? voiceManager->noteOn(note, velocity, channel, parentVoice) : nullptr;
}

void InternalSynth::stopVoice(IVoice* voice) {
    if (!voiceManager || !voice) return;
    voiceManager->noteOff(voice->note, 0, static_cast<unsigned char>(voice->channel));
}

void InternalSynth::noteOn(char channel, unsigned char note, unsigned char velocity) {
    if (voiceManager) voiceManager->noteOn(note, static_cast<char>(velocity), static_cast<unsigned char>(channel), nullptr);
}

void InternalSynth::noteOff(char channel, unsigned char note, unsigned char velocity) {
    if (voiceManager) voiceManager->noteOff(note, velocity, static_cast<unsigned char>(channel));
}

void InternalSynth::allNotesOff(char channel) {
    // The cast turns channel -1 into 255, which is what the manager receives for every channel; 0
    // to 15 pass unchanged.
    if (voiceManager) voiceManager->allNotesOff(static_cast<unsigned char>(channel));
}

void InternalSynth::allSoundOff(char channel) {
    allNotesOff(channel);
    // Only the step before is limited to the channel: shutup takes none, so voices of other
    // channels fade too.
    shutup(true);
}

void InternalSynth::bend(char channel, float value) {
    if (voiceManager) voiceManager->bend(channel, value);
}

void InternalSynth::sustainPedal(char channel, bool down) {
    if (voiceManager) voiceManager->sustainPedal(channel, down);
}

void InternalSynth::shutup(bool fade) {
    if (voiceManager) voiceManager->shutup(fade);
}

void InternalSynth::render(float** inputs, float** outputs, int offset, int frames) {
    if (voiceManager) voiceManager->render(inputs, outputs, offset, frames);
}

void InternalSynth::renderMix(float** inputs, float** outputs, int offset, int frames) {
    if (voiceManager) voiceManager->renderMix(inputs, outputs, offset, frames);
}

}  // namespace Corvane

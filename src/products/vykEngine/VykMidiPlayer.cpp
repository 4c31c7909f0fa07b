#include "src/products/vykEngine/VykMidiPlayer.h"

#include <algorithm>
#include <cstring>

namespace Vyk {

VykMidiPlayer::VykMidiPlayer(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykPlugin(registry, uid) {
    std::memset(queue, 0, sizeof(queue));
    // Players run once for their whole owner, never per layer voice.
    VykPlugin::setProcessingLevel(kPreFaderLevel);
}

VykMidiPlayer::~VykMidiPlayer() = default;

// --- Messages ----------------------------------------------------------------------

bool VykMidiPlayer::processMidiEvent(VstMidiEvent* event) {
    Corvane::IVoiceManager* manager = getVoiceManager();
    if (!event || !manager || manager->getNumPlayingVoices() == 0) return true;
    Corvane::IVoice* voice = manager->getPlayingVoice(0);
    if (!voice) return true;
    return static_cast<PlayerVoice*>(voice)->processMidiEvent(event);
}

bool VykMidiPlayer::hasScheduledEvents() const { return numQueued > 0; }

bool VykMidiPlayer::addEvent(unsigned char status, unsigned char data1, unsigned char data2, unsigned char data3,
                             int frame) {
    if (numQueued >= kMaxScheduledEvents) return false;
    VstMidiEvent& slot = queue[(firstQueued + numQueued) % kMaxScheduledEvents];
    initVstMidiEvent(&slot, status, data1, data2, data3, frame);
    ++numQueued;
    return true;
}

// --- The queue -----------------------------------------------------------------------

bool VykMidiPlayer::getNextScheduledEvent(VstMidiEvent& event) const {
    if (numQueued == 0) return false;
    event = queue[firstQueued];
    return true;
}

void VykMidiPlayer::popEvent() {
    if (numQueued == 0) return;
    firstQueued = (firstQueued + 1) % kMaxScheduledEvents;
    --numQueued;
}

void VykMidiPlayer::shiftScheduledEvents(int frames) {
    for (int i = 0; i < numQueued; ++i) {
        VstMidiEvent& event = queue[(firstQueued + i) % kMaxScheduledEvents];
        event.deltaFrames = std::max(0, event.deltaFrames - frames);
    }
}

void VykMidiPlayer::clearScheduledEvents() {
    numQueued = 0;
    firstQueued = 0;
}

// --- Module operations -----------------------------------------------------------------

int VykMidiPlayer::getNumParameters() const { return kNumPlayerParameters; }

std::string VykMidiPlayer::getParameterName(int index) const {
    if (index == 3 || index == 4) return "unused";
    return VykPlugin::getParameterName(index);
}

float VykMidiPlayer::getDefaultParameterValue(int index) const {
    if (index == 3 || index == 4) return 0.0f;
    return VykPlugin::getDefaultParameterValue(index);
}

std::string VykMidiPlayer::getParameterDisplay(int index, float value) const {
    return VykPlugin::getParameterDisplay(index, value);
}

bool VykMidiPlayer::setBypass(bool bypass) {
    // Events held back while the player was off would otherwise all fire at
    // once when it comes back. Only a real switch empties the queue: the
    // bypass parameter is set to "run" again and again (presets, automation,
    // modulation), and dropping a running player's pending note-offs would
    // leave notes hanging.
    if (!bypass && isBypassed()) clearScheduledEvents();
    VykPlugin::setBypass(bypass);
    return true;
}

void VykMidiPlayer::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

// --- Voices ----------------------------------------------------------------------------

VykMidiPlayer::PlayerVoice::PlayerVoice(Corvane::InternalSynth* module) : VykVoice(module) {}

VykMidiPlayer::PlayerVoice::~PlayerVoice() = default;

bool VykMidiPlayer::PlayerVoice::processMidiEvent(VstMidiEvent* event) {
    (void)event;
    return true;
}

}  // namespace Vyk

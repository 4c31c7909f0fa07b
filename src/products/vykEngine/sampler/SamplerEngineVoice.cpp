#include "src/products/vykEngine/sampler/SamplerEngine.h"

#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"

#include <algorithm>
#include <cstring>

namespace Vyk {
namespace Sampler {

Voice::Voice(Corvane::InternalSynth* module) : OscVoice(module) {
    samplerVoices.reserve(Engine::kReservedPlayersPerVoice);
    std::memset(mixBuffers, 0, sizeof mixBuffers);
}

Voice::~Voice() { releaseAll(); }

void Voice::started() {
    hadNoteOn = false;
    OscVoice::started();
}

void Voice::releaseAll() {
    for (SamplerVoice* player : samplerVoices) releaseSamplerVoice(player);
    samplerVoices.clear();
}

void Voice::donePlaying() {
    OscVoice::donePlaying();
    releaseAll();
}

void Voice::releaseSamplerVoice(SamplerVoice* player) {
    if (player) player->detach();
}

void Voice::handleParameterChange(int index, float value) {
    if (index < VykOsc::kNumOscParameters) OscVoice::handleParameterChange(index, value);
}

void Voice::bendChanged(float ratio) {
    for (SamplerVoice* player : samplerVoices) player->updateBend(ratio);
}

void Voice::oscFineTuneChanged(float ratio) {
    for (SamplerVoice* player : samplerVoices) player->oscFineTuneChanged(ratio);
}

void Voice::oscPitchShiftChanged(float ratio) {
    for (SamplerVoice* player : samplerVoices) player->oscPitchShiftChanged(ratio);
}

void Voice::updatePortamento(float ratio) {
    for (SamplerVoice* player : samplerVoices) player->updatePortamento(ratio);
}

void Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    OscVoice::noteOn(channel, note, velocity);
    hadNoteOn = true;
    releaseAll();
    getEngine()->selectAndTriggerRegions(this, samplerVoices, Region::NoteOn);
}

void Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    OscVoice::noteOff(channel, note, velocity);
    this->note = note;
    // A voice started for the release only has no velocity of its own: it
    // takes the note-on velocity of the layer voice it plays for.
    if (!hadNoteOn) this->velocity = parentVoice ? parentVoice->velocity : velocity;
    const VykLayer* layer = getEngine()->getOwnerLayer();
    if (layer && layer->dontTryToStartOscVoicesOnNoteOff()) return;
    getEngine()->selectAndTriggerRegions(this, samplerVoices, Region::NoteOff);
}

bool Voice::removePlayer(SamplerVoice* player) {
    auto it = std::find(samplerVoices.begin(), samplerVoices.end(), player);
    if (it == samplerVoices.end()) return false;
    *it = samplerVoices.back();
    samplerVoices.pop_back();
    return true;
}

void Voice::fadeOutVoicesWithExclusiveZone(uint32_t zone) {
    for (SamplerVoice* player : samplerVoices)
        if (player->exclusiveZone == zone) player->startFadeOut();
}

bool Voice::renderMix(float**, float** outputs, int offset, int frames) {
    if (samplerVoices.empty()) return false;
    float left = 0.0f, right = 0.0f;
    getOutputLevels(left, right);
    const bool offline = getEngine()->isRenderingOffline();
    float* buffers[2] = {mixBuffers[0], mixBuffers[1]};
    while (frames > 0) {
        const int m = std::min(frames, kChunk);
        std::memset(mixBuffers[0], 0, sizeof(float) * size_t(m));
        std::memset(mixBuffers[1], 0, sizeof(float) * size_t(m));
        for (size_t i = 0; i < samplerVoices.size();) {
            SamplerVoice* player = samplerVoices[i];
            if (player->renderMix(buffers, 0, m, offline)) {
                ++i;
                continue;
            }
            // Finished: the last player takes its place and renders next.
            releaseSamplerVoice(player);
            samplerVoices[i] = samplerVoices.back();
            samplerVoices.pop_back();
        }
        float* outLeft = outputs[0] + offset;
        float* outRight = outputs[1] + offset;
        for (int i = 0; i < m; ++i) {
            outLeft[i] += mixBuffers[0][i] * left;
            outRight[i] += mixBuffers[1][i] * right;
        }
        offset += m;
        frames -= m;
    }
    return !samplerVoices.empty();
}

}  // namespace Sampler
}  // namespace Vyk

#include "src/products/vykEngine/sampler/SamplerEngine.h"

#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"
#include "src/vstkit/Prefetch.h"

#include <algorithm>

namespace Vyk {
namespace Sampler {

Voice::Voice(Corvane::InternalSynth* module) : OscVoice(module) {
    samplerVoices.reserve(Engine::kReservedPlayersPerVoice);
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

void Voice::prefetchForRender(int frames, int stage) const {
    OscVoice::prefetchForRender(frames, stage);
    switch (stage) {
        case 0:
            Corvane::prefetchRecord(&samplerVoices, sizeof samplerVoices);
            break;
        case 1:
            Corvane::prefetchRecord(samplerVoices.data(), samplerVoices.size() * sizeof(SamplerVoice*));
            break;
        case 2:
            for (const SamplerVoice* player : samplerVoices) player->prefetchRecord();
            break;
        case 3:
            for (const SamplerVoice* player : samplerVoices) player->prefetchFrames(frames);
            break;
        default:
            break;
    }
}

bool Voice::renderMix(float**, float** outputs, int offset, int frames) {
    if (samplerVoices.empty()) return false;
    aimGains();
    const bool offline = getEngine()->isRenderingOffline();
    while (frames > 0 && !samplerVoices.empty()) {
        if (!gainsMoving()) {
            renderPlayers(outputs, offset, frames, offline, gains.left, gains.right);
            return !samplerVoices.empty();
        }
        // While the gains move, the players render a few frames at a time
        // at the gains where each piece ends; the pieces end at fixed
        // distances from the end of the ramp, however the calls cut it, and
        // a piece that a call cuts short keeps the gains of its end. Each
        // player takes the pieces in one pass, where none of them can end
        // within them (one that ends reorders the list, and so the sums).
        // (Gains::skip worked out on the frames left alone: a piece's gains
        // are those where it ends, the ramp's those where the call ends.)
        SamplerVoice::RampPiece pieces[SamplerVoice::kMaxRampPieces];
        int count = 0, n = 0;
        int remaining = gains.rampFrames;
        const float targetLeft = gains.targetLeft, targetRight = gains.targetRight;
        const float stepLeft = gains.stepLeft, stepRight = gains.stepRight;
        while (n < frames && remaining > 0 && count < SamplerVoice::kMaxRampPieces) {
            const int piece = (remaining - 1) % kRampPieceFrames + 1;
            const int k = std::min(frames - n, piece);
            const int atEnd = piece < remaining ? remaining - piece : 0;
            pieces[count++] = {k, targetLeft - stepLeft * static_cast<float>(atEnd),
                               targetRight - stepRight * static_cast<float>(atEnd)};
            remaining = k < remaining ? remaining - k : 0;
            n += k;
        }
        gains.rampFrames = remaining;
        gains.left = targetLeft - stepLeft * static_cast<float>(remaining);
        gains.right = targetRight - stepRight * static_cast<float>(remaining);
        bool together = true;
        for (const SamplerVoice* player : samplerVoices) together = together && player->rampsInOnePass(n, kRampPieceFrames);
        if (together) {
            for (size_t i = 0; i < samplerVoices.size();) {
                SamplerVoice* player = samplerVoices[i];
                if (player->renderMixRamped(outputs, offset, pieces, count, offline, true)) {
                    ++i;
                    continue;
                }
                releaseSamplerVoice(player);
                samplerVoices[i] = samplerVoices.back();
                samplerVoices.pop_back();
            }
        } else {
            int at = offset;
            for (int i = 0; i < count && !samplerVoices.empty(); ++i) {
                renderPlayers(outputs, at, pieces[i].frames, offline, pieces[i].left, pieces[i].right);
                at += pieces[i].frames;
            }
        }
        offset += n;
        frames -= n;
    }
    return !samplerVoices.empty();
}

void Voice::renderPlayers(float** outputs, int offset, int frames, bool offline, float left, float right) {
    // Each player adds straight into the outputs at its levels times the
    // voice's.
    for (size_t i = 0; i < samplerVoices.size();) {
        SamplerVoice* player = samplerVoices[i];
        if (player->renderMix(outputs, offset, frames, offline, left, right)) {
            ++i;
            continue;
        }
        // Finished: the last player takes its place and renders next.
        releaseSamplerVoice(player);
        samplerVoices[i] = samplerVoices.back();
        samplerVoices.pop_back();
    }
}

}  // namespace Sampler
}  // namespace Vyk

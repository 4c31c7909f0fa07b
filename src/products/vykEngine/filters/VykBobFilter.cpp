/*
 * Runs a driven low-pass ladder per voice and keeps its coefficients in step with cutoff,
 * resonance and drive. Parameter changes only raise atomic flags; each render call first takes
 * those flags into the voice's glide, turns the glide's values into ladder settings, then filters
 * and mixes dry with wet. While a value glides the block is cut into short runs, with settings
 * refreshed between them. A voice filters one channel for as long as its inputs have been equal,
 * which also lets two such voices be rendered as a pair. The module tells voices how long a user's
 * move takes before the new value is stored.
 */
#include "src/products/vykEngine/filters/VykBobFilter.h"

#include <algorithm>
#include <cmath>

namespace Vyk {
namespace Filter {

namespace {

constexpr float kHalfPi = 1.57079632679f;
// Feedback at full resonance. applyGlide, heldInRun and fillRamps each scale by it, so a still
// voice and a gliding one agree only while all three use the same factor: resonance 0.5 gives
// 1.05.
constexpr float kMaxResonance = 2.1f;

}  // namespace

const VykPluginInfo VykBobFilter::_pluginInfo{"@BOBF", "Driven Low Pass", "Filters", 0x1e};

VykBobFilter::VykBobFilter(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffect(registry, uid) {}

VykBobFilter::~VykBobFilter() = default;

void VykBobFilter::start(Corvane::LocalEvents* events) {
    VykEffect::start(events);
    glide.start(getInvControlRate());
}

std::string VykBobFilter::getPath() const { return _pluginInfo.tag; }
std::string VykBobFilter::getName() const { return _pluginInfo.name; }
const VykPluginInfo& VykBobFilter::getPluginInfo() const { return _pluginInfo; }

int VykBobFilter::getNumParameters() const { return kNumFilterParameters; }

std::string VykBobFilter::getParameterName(int index) const {
    switch (index) {
        case kCutoffParameter:
            return "Cutoff";
        case kRezParameter:
            return "Rez";
        case kDriveParameter:
            return "Drive";
        default:
            return VykEffect::getParameterName(index);
    }
}

float VykBobFilter::getDefaultParameterValue(int index) const {
    switch (index) {
        case kCutoffParameter:
        case kRezParameter:
            return 0.5f;
        case kDriveParameter:
            return 0.0f;
        default:
            return VykEffect::getDefaultParameterValue(index);
    }
}

// The voices are told first because isUserGlided compares the new value with the one still stored;
// once the base has stored it, the two would be equal and no move would be seen. A change that
// isn't glided, including one that is not finite, still goes to the base.
void VykBobFilter::setParameter(int index, float value) {
    if (isUserGlided(index, value)) {
        const int frames = glide.framesOf(index, getControlRate());
        forEachPlayingVoice(
            [index, frames](VykVoice& voice) { static_cast<Voice&>(voice).userValueSet(index, frames); });
        // The outgoing voice is told as well, so that a sound being replaced follows the same move
        // over the same number of frames.
        if (hasOutgoingSound()) static_cast<Voice*>(getOutgoingVoice())->userValueSet(index, frames);
    }
    VykEffect::setParameter(index, value);
}

std::string VykBobFilter::getParameterDisplay(int index, float value) const {
    if (index == kCutoffParameter) return frequencyDisplay(ladderCutoffFrequency(value));
    return VykEffect::getParameterDisplay(index, value);
}

bool VykBobFilter::setProgramState(const picojson::value& state, bool wholeState) {
    // Has to be a named local: it lives until the base call below has returned, so every value set
    // while the state is read falls within the suspension.
    CutoffResonanceGlide::Suspend suspended(glide);
    return VykEffect::setProgramState(state, wholeState);
}

// Fixes the type of this module's voices, which the static casts to Voice elsewhere in the module
// rely on.
Corvane::IVoiceManager* VykBobFilter::createVoiceManager() { return newVoiceManager<Voice>(); }

void VykBobFilter::updateSampleRate(float sampleRate) {
    VykEffect::updateSampleRate(sampleRate);
    forEachVoice([](VykVoice& voice) { static_cast<Voice&>(voice).followProcessingRate(); });
}

VoiceGlide::Work VykBobFilter::getGlideWork() const {
    VoiceGlide::Work work;
    forEachVoice([&work](VykVoice& voice) { work += static_cast<Voice&>(voice).getGlide().getWork(); });
    return work;
}

// Compares after clamping, as a value beyond the range may move nothing: with 1.0 stored, setting
// 1.3 clamps to 1.0 and starts no glide. Drive is left out, so its changes never get a user ramp
// length here.
bool VykBobFilter::isUserGlided(int index, float value) const {
    return (index == kCutoffParameter || index == kRezParameter) && std::isfinite(value) &&
           unitClamp(value) != VykEffect::getParameter(index);
}

float VykBobFilter::ladderCoefficient(float normalisedCutoff) {
    // Four sub-steps per sample: this places each one-pole corner at the
    // cutoff.
    const float a = normalisedCutoff > 0.5f ? 0.5f : (normalisedCutoff > 0.0f ? normalisedCutoff : 0.0f);
    // A corner at a fraction a of the sample rate turns 2 pi a per sample, hence pi/2 a in each of
    // four sub-steps. For a = 0.1 this gives about 0.145; from 0.5 upwards it stays at about
    // 0.544. Zero, negative and not-a-number cutoffs all give 0.
    return 1.0f - std::exp(-kHalfPi * a);
}

// --- Voice ------------------------------------------------------------------------

VykBobFilter::Voice::Voice(Corvane::InternalSynth* module) : VykVoice(module) {
    // The pointer leads into the module itself, so the ladder may use it only while the module
    // lives.
    if (auto* owner = dynamic_cast<VykBobFilter*>(module)) block.shared = &owner->sharedMatrix;
}

namespace {

// The glide's values.
constexpr int kGlideCutoff = 0;
// These number the slots of the glide and of the moves that feed it. They are not parameter
// indexes; followChanges pairs each slot with its parameter.
constexpr int kGlideRez = 1;
constexpr int kGlideDrive = 2;

}  // namespace

void VykBobFilter::Voice::started() {
    block.resetState();
    monoState = true;
    // The first render then jumps to the note's own values; without this a reused voice would
    // slide there from where its last note ended.
    snapPending = true;
    cutoffChanged.store(true, std::memory_order_relaxed);
    rezChanged.store(true, std::memory_order_relaxed);
    driveChanged.store(true, std::memory_order_relaxed);
    VykVoice::started();
}

void VykBobFilter::Voice::clearSound() {
    block.resetState();
    monoState = true;
    VykVoice::clearSound();
}

// Copies everything the next render depends on, changes not yet taken included, so the sound
// carries on mid-glide. The applied values must travel with the ladder: they tell applyGlide what
// the copied coefficients were computed for.
void VykBobFilter::Voice::takeSoundOf(VykPlugin::VykVoice& from) {
    auto& v = static_cast<Voice&>(from);
    // The ladder's state and settings, but the matrix shared with this
    // voice's own module's ladders.
    auto* const shared = block.shared;
    block = v.block;
    block.shared = shared;
    cutoffChanged.store(v.cutoffChanged.load(std::memory_order_acquire), std::memory_order_release);
    rezChanged.store(v.rezChanged.load(std::memory_order_acquire), std::memory_order_release);
    driveChanged.store(v.driveChanged.load(std::memory_order_acquire), std::memory_order_release);
    glide = v.glide;
    moves.copyFrom(v.moves);
    snapPending = v.snapPending;
    appliedCutoff = v.appliedCutoff;
    appliedRez = v.appliedRez;
    appliedRate = v.appliedRate;
    monoState = v.monoState;
    VykVoice::takeSoundOf(from);
}

void VykBobFilter::Voice::settleSmoothing() {
    snapPending = true;
    VykVoice::settleSmoothing();
}

// Only raises a flag and ignores the value, since glide and ladder are touched by the render call
// alone. followChanges clears the flag before it follows, so a change arriving meanwhile raises it
// again for the next call.
void VykBobFilter::Voice::handleParameterChange(int index, float value) {
    switch (index) {
        case kCutoffParameter:
            cutoffChanged.store(true, std::memory_order_release);
            break;
        case kRezParameter:
            rezChanged.store(true, std::memory_order_release);
            break;
        case kDriveParameter:
            driveChanged.store(true, std::memory_order_release);
            break;
        default:
            VykVoice::handleParameterChange(index, value);
            break;
    }
}

void VykBobFilter::Voice::followProcessingRate() { cutoffChanged.store(true, std::memory_order_release); }

// Deliberately does not reach the base: a released note must not end the filter while its layer
// voice still sounds.
void VykBobFilter::Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    (void)channel;
    (void)note;
    (void)velocity;
}

void VykBobFilter::Voice::userValueSet(int index, int frames) {
    if (index == kCutoffParameter) moves.userValueSet(kGlideCutoff, frames);
    if (index == kRezParameter) moves.userValueSet(kGlideRez, frames);
}

// Not a plain getter: each read also hands the base value to the moves, so an override that
// skipped this would leave them with an old base.
float VykBobFilter::Voice::getBaseParameterValue(int index) const {
    const float base = VykVoice::getBaseParameterValue(index);
    if (index == kCutoffParameter) moves.noteBase(kGlideCutoff, base);
    if (index == kRezParameter) moves.noteBase(kGlideRez, base);
    if (index == kDriveParameter) moves.noteBase(kGlideDrive, base);
    return base;
}

// Every render path starts here, before asking whether the glide moves, because following a change
// may start one. Calling it twice without new changes is harmless: the flags are already cleared
// and no frames are advanced.
float VykBobFilter::Voice::followChanges() {
    glide.setRate(getModule()->getOversampledSampleRate(), getModule()->getControlRate());
    if (cutoffChanged.exchange(false, std::memory_order_acq_rel))
        moves.follow(*this, glide, kGlideCutoff, kCutoffParameter);
    if (rezChanged.exchange(false, std::memory_order_acq_rel)) moves.follow(*this, glide, kGlideRez, kRezParameter);
    if (driveChanged.exchange(false, std::memory_order_acq_rel))
        moves.follow(*this, glide, kGlideDrive, kDriveParameter);
    // Comes after the targets are followed, so that the snap lands on the new ones and not on
    // those of the previous sound.
    if (snapPending) {
        snapPending = false;
        moves.startFromHere();
        glide.snap();
    }
    applyGlide();
    // A share: outside 0..1 the nearer end.
    return unitClamp(getModulatedParameterValue(kDryWetParameter));
}

void VykBobFilter::Voice::applyGlide() {
    const float rate = getModule()->getOversampledSampleRate();
    // The step matrix's (dear) settings are those of the run.
    const float cutoff = glide.runValue(kGlideCutoff);
    // The rate is compared too, because the same cutoff needs another coefficient at another rate:
    // 560.43 Hz gives about 0.0182 at 48000 and 0.0091 at 96000. The initial values of -1 and 0
    // make the first call compute it.
    if (cutoff != appliedCutoff || rate != appliedRate) {
        appliedCutoff = cutoff;
        appliedRate = rate;
        block.cf = ladderCoefficient(ladderCutoffFrequency(cutoff) / rate);
    }
    const float rez = glide.runValue(kGlideRez);
    if (rez != appliedRez) {
        appliedRez = rez;
        block.k = kMaxResonance * rez;
    }
    // Maps 0 to 1 onto a gain of 1 to 3, so a drive of 0.5 gives 2. heldInRun and fillRamps repeat
    // this formula and must change with it.
    block.drive = 2.0f * glide.value(kGlideDrive) + 1.0f;
    block.outputGain = 1.0f;
}

bool VykBobFilter::Voice::renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) {
    auto* second = dynamic_cast<Voice*>(&other);
    // Checked before either voice takes its changes. A voice paired with itself would run one
    // ladder twice, and a voice whose channels have differed needs its right state, which the pair
    // does not run.
    if (!second || second == this || frames <= 0 || !monoState || !second->monoState ||
        !channelsEqual(mine, 0, frames) || !channelsEqual(others, 0, frames))
        return false;
    // If the pair is refused below, these changes are already taken but no frame is advanced or
    // written, so each voice's own renderMix carries on from the same point.
    const float wetA = followChanges();
    const float wetB = second->followChanges();
    // A glide under way moves the coefficients within the block, at each
    // voice's runs: together only where the two voices' runs meet (notes
    // struck together), else each voice alone.
    const bool moving = glide.isMoving() || second->glide.isMoving();
    if (moving && glide.framesToStep() != second->glide.framesToStep()) return false;
    float* a = mine[0];
    float* b = others[0];
    float* aRight = mine[1];
    float* bRight = others[1];
    int offset = 0;
    // Reads both inputs before writing, as the buffers are filtered in place. It adds the run's
    // offset itself, captured by reference, while the ladders get pointers already moved on. With
    // wet 0.25, an input of 0.8 and a filtered 0.4 give 0.7.
    auto emit = [&](int i, float ya, float yb) {
        const float inA = a[offset + i];
        const float inB = b[offset + i];
        const float outA = inA + wetA * (ya - inA);
        const float outB = inB + wetB * (yb - inB);
        a[offset + i] = outA;
        aRight[offset + i] = outA;
        b[offset + i] = outB;
        bRight[offset + i] = outB;
    };
    if (!moving) {
        glide.advance(frames);
        second->glide.advance(frames);
        Corvane::Dsp::Z1Z324DB<float>::monoPairBlock(block, second->block, a, b, frames, emit);
        return true;
    }
    while (offset < frames) {
        const int n = std::min(frames - offset, glide.framesToStep());
        float heldFeedbackA, heldDriveA, heldFeedbackB, heldDriveB;
        if (heldInRun(heldFeedbackA, heldDriveA) && second->heldInRun(heldFeedbackB, heldDriveB)) {
            // Only the cutoff glides (a macro, a drawn cutoff): the run's
            // feedback and drive are those of its every sample.
            Corvane::Dsp::Z1Z324DB<float>::monoPairBlockHeld(block, second->block, a + offset, b + offset,
                                                             heldFeedbackA, heldDriveA, heldFeedbackB, heldDriveB, n,
                                                             emit);
        } else {
            // The run must fit these arrays, which is why its length is bounded by the frames left
            // to the glide's next step.
            float feedbackA[VoiceGlide::kCoarseStepFrames], driveA[VoiceGlide::kCoarseStepFrames];
            float feedbackB[VoiceGlide::kCoarseStepFrames], driveB[VoiceGlide::kCoarseStepFrames];
            fillRamps(n, feedbackA, driveA);
            second->fillRamps(n, feedbackB, driveB);
            Corvane::Dsp::Z1Z324DB<float>::monoPairBlockRamped(block, second->block, a + offset, b + offset,
                                                               feedbackA, driveA, feedbackB, driveB, n, emit);
        }
        // Each voice refreshes its settings only after its run is rendered; doing so earlier would
        // filter these frames with the next run's cutoff.
        if (glide.advance(n)) applyGlide();
        if (second->glide.advance(n)) second->applyGlide();
        offset += n;
    }
    return true;
}

bool VykBobFilter::Voice::heldInRun(float& feedback, float& drive) const {
    if (!glide.holdsInRun(kGlideRez) || !glide.holdsInRun(kGlideDrive)) return false;
    // fillRamps' arithmetic on the values it would fill every sample with.
    feedback = kMaxResonance * glide.value(kGlideRez);
    drive = 2.0f * glide.value(kGlideDrive) + 1.0f;
    return true;
}

void VykBobFilter::Voice::fillRamps(int frames, float* feedback, float* drive) {
    ++rampedRuns;
    glide.valuesIn(kGlideRez, frames, feedback);
    glide.valuesIn(kGlideDrive, frames, drive);
    for (int j = 0; j < frames; ++j) {
        feedback[j] = kMaxResonance * feedback[j];
        drive[j] = 2.0f * drive[j] + 1.0f;
    }
}

bool VykBobFilter::Voice::renderMix(float** inputs, float** outputs, int offset, int frames) {
    const float wet = followChanges();
    while (frames > 0) {
        // Cutting matters only while something glides: with 100 frames and 10 to the next step, 10
        // are rendered, the settings refreshed, and 90 remain. Once nothing moves, the rest goes
        // in one run.
        const int n = glide.isMoving() ? std::min(frames, glide.framesToStep()) : frames;
        renderFrames(inputs, outputs, offset, n, wet);
        if (glide.advance(n)) applyGlide();
        offset += n;
        frames -= n;
    }
    return true;
}

void VykBobFilter::Voice::renderFrames(float** inputs, float** outputs, int offset, int frames, float wet) {
    // Equal channels (a centred mono source) are filtered once while the
    // two channel states are still the same; the first block whose channels
    // differ gives the right channel the left one's state and runs both.
    // The ladder runs a block with its state in registers.
    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    const bool mono = monoState && channelsEqual(inputs, offset, frames);
    // Happens once per sound: the right state went stale while only the left ran, so without the
    // copy the right channel would jump. The flag stays down until the ladder is reset, even if
    // later channels are equal again.
    if (monoState && !mono) {
        block.copyLeftStateToRight();
        monoState = false;
    }
    auto emitMono = [&](int i, float y) {
        const float in = inLeft[i];
        const float out = in + wet * (y - in);
        outLeft[i] = out;
        outRight[i] = out;
    };
    auto emitStereo = [&](int i, float left, float right) {
        outLeft[i] = inLeft[i] + wet * (left - inLeft[i]);
        outRight[i] = inRight[i] + wet * (right - inRight[i]);
    };
    if (glide.isMoving()) {
        // A run of a glide (at most a step's frames): the step matrix is
        // that of the run's start (applyGlide), the resonance's limiter and
        // output gain and the drive move sample by sample.
        float heldFeedback, heldDrive;
        if (heldInRun(heldFeedback, heldDrive)) {
            if (mono)
                block.monoBlockHeld(inLeft, heldFeedback, heldDrive, frames, emitMono);
            else
                block.stereoBlockHeld(inLeft, inRight, heldFeedback, heldDrive, frames, emitStereo);
            return;
        }
        float feedback[VoiceGlide::kCoarseStepFrames];
        float drive[VoiceGlide::kCoarseStepFrames];
        fillRamps(frames, feedback, drive);
        if (mono)
            block.monoBlockRamped(inLeft, feedback, drive, frames, emitMono);
        else
            block.stereoBlockRamped(inLeft, inRight, feedback, drive, frames, emitStereo);
        return;
    }
    if (mono)
        block.monoBlock(inLeft, frames, emitMono);
    else
        block.stereoBlock(inLeft, inRight, frames, emitStereo);
}

}  // namespace Filter
}  // namespace Vyk

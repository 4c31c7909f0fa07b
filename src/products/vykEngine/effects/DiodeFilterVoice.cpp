/*
 * Filters a voice's sound through a diode ladder and mixes it with the dry signal. Parameter
 * changes only raise atomic flags; the next render consumes them, passes the new targets to the
 * glide and recomputes the ladder's coefficients where the glide's values differ from those last
 * applied. A moving glide splits a block into runs, with the cutoff fixed inside each run. While
 * both channels have been equal since the start, only the left state is filtered. The renders for
 * two and four voices return false when they do not apply, which leaves each voice to its own
 * render.
 */
#include "src/products/vykEngine/effects/DiodeFilterVoice.h"
#include "src/vstkit/audioDsp/Units.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vyk {

namespace {

// Opposite offsets on the two channels keep the ladder out of denormals.
constexpr double kAntiDenormal = 1e-24;

// The glide's values.
constexpr int kGlideCutoff = 0;
constexpr int kGlideRez = 1;

}  // namespace

DiodeFilterEffect::Voice::Voice(Corvane::InternalSynth* module) : VykVoice(module) {}

// Both flags are raised so that the first render fetches cutoff and resonance even if neither
// changed since the voice last sounded, and the pending snap makes it start at those values
// instead of gliding from old ones.
void DiodeFilterEffect::Voice::started() {
    ladder.resetState();
    monoState = true;
    previousLeft = 0.0;
    previousRight = 0.0;
    snapPending = true;
    cutoffDirty.store(true, std::memory_order_relaxed);
    resonanceDirty.store(true, std::memory_order_relaxed);
    VykVoice::started();
}

// The reset ladder has equal channel states again, so the voice may return to mono. The glide and
// the change flags are left as they are: only the sound is cleared, not the settings.
void DiodeFilterEffect::Voice::clearSound() {
    ladder.resetState();
    monoState = true;
    previousLeft = 0.0;
    previousRight = 0.0;
    VykVoice::clearSound();
}

// The cast is unchecked, so `from` must be a voice of this same effect. The applied values travel
// with the ladder because they describe its coefficients; an old value that happened to match the
// next one would make applyGlide skip a needed update.
void DiodeFilterEffect::Voice::takeSoundOf(VykPlugin::VykVoice& from) {
    auto& v = static_cast<Voice&>(from);
    ladder = v.ladder;
    glide = v.glide;
    moves.copyFrom(v.moves);
    snapPending = v.snapPending;
    appliedCutoff = v.appliedCutoff;
    appliedRez = v.appliedRez;
    appliedRate = v.appliedRate;
    previousLeft = v.previousLeft;
    previousRight = v.previousRight;
    cutoffDirty.store(v.cutoffDirty.load(std::memory_order_acquire), std::memory_order_release);
    resonanceDirty.store(v.resonanceDirty.load(std::memory_order_acquire), std::memory_order_release);
    monoState = v.monoState;
    VykVoice::takeSoundOf(from);
}

void DiodeFilterEffect::Voice::settleSmoothing() {
    snapPending = true;
    VykVoice::settleSmoothing();
}

// Nothing is computed here. The release store pairs with the exchange in followChanges. "Dry/Wet"
// falls to the default case because each render reads it directly.
void DiodeFilterEffect::Voice::handleParameterChange(int index, float value) {
    switch (index) {
        case kCutoffParameter:
            cutoffDirty.store(true, std::memory_order_release);
            break;
        case kRezParameter:
            resonanceDirty.store(true, std::memory_order_release);
            break;
        case kBypassParameter:
            VykVoice::handleParameterChange(index, value);
            break;
        default:
            break;
    }
}

void DiodeFilterEffect::Voice::followProcessingRate() { cutoffDirty.store(true, std::memory_order_release); }

void DiodeFilterEffect::Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    (void)channel;
    (void)note;
    (void)velocity;
}

double DiodeFilterEffect::Voice::normalisedCutoff(float x, float rate) {
    // x = 1 gives n = 58 and about 12544 Hz; times 1.75 and divided by a rate of 44100 that is
    // about 0.498. An x of 69/127 gives n = 0, hence 440 Hz.
    const double n = 127.0 * static_cast<double>(Filter::unitClamp(x)) - 69.0;
    const double frequency = 440.0 * Corvane::Dsp::semitonesToRatio(n);
    const double v = frequency * 1.75 / static_cast<double>(rate);
    // The comparisons are arranged so that a quotient that is not a number fails the first one and
    // gives 0, while an infinite one gives 1.
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

void DiodeFilterEffect::Voice::userValueSet(int index, int frames) {
    if (index == kCutoffParameter) moves.userValueSet(kGlideCutoff, frames);
    if (index == kRezParameter) moves.userValueSet(kGlideRez, frames);
}

float DiodeFilterEffect::Voice::getBaseParameterValue(int index) const {
    const float base = VykVoice::getBaseParameterValue(index);
    if (index == kCutoffParameter) moves.noteBase(kGlideCutoff, base);
    if (index == kRezParameter) moves.noteBase(kGlideRez, base);
    return base;
}

void DiodeFilterEffect::Voice::followChanges() {
    glide.setRate(getModule()->getOversampledSampleRate(), getModule()->getControlRate());
    // The flag is cleared before the change is followed, so a change that arrives meanwhile raises
    // it again and is picked up by the next render instead of being lost.
    if (cutoffDirty.exchange(false, std::memory_order_acq_rel))
        moves.follow(*this, glide, kGlideCutoff, kCutoffParameter);
    if (resonanceDirty.exchange(false, std::memory_order_acq_rel)) moves.follow(*this, glide, kGlideRez, kRezParameter);
    // Comes after the targets are followed, so that the snap lands on the new ones, and before
    // applyGlide, so that the coefficients match them.
    if (snapPending) {
        snapPending = false;
        moves.startFromHere();
        glide.snap();
    }
    applyGlide();
}

void DiodeFilterEffect::Voice::applyGlide() {
    const float rate = getModule()->getOversampledSampleRate();
    const float cutoff = glide.runValue(kGlideCutoff);
    // The rate is compared too, because the same cutoff maps to a different normalised value at
    // another rate.
    if (cutoff != appliedCutoff || rate != appliedRate) {
        appliedCutoff = cutoff;
        appliedRate = rate;
        ladder.setCutoff(normalisedCutoff(cutoff, rate));
    }
    const float rez = glide.value(kGlideRez);
    if (rez != appliedRez) {
        appliedRez = rez;
        ladder.setResonance(rez);
    }
}

bool DiodeFilterEffect::Voice::renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others,
                                                  int frames) {
#if defined(__SSE2__)
    auto* second = dynamic_cast<Voice*>(&other);
    if (!second || second == this || frames <= 0 || !monoState || !second->monoState ||
        !Filter::channelsEqual(mine, 0, frames) || !Filter::channelsEqual(others, 0, frames))
        return false;
    // From here the flags are consumed, even if the call then returns false. That loses nothing:
    // the changes are now held by the glides, and renderMix goes on from there.
    followChanges();
    second->followChanges();
    // A glide under way moves the coefficients within the block: each
    // voice alone.
    if (glide.isMoving() || second->glide.isMoving()) return false;
    glide.advance(frames);
    second->glide.advance(frames);
    const float mixA = Filter::unitClamp(getModulatedParameterValue(kDryWetParameter));
    const float mixB = Filter::unitClamp(second->getModulatedParameterValue(kDryWetParameter));
    // _mm_set_pd takes the high lane first, so this voice is in lane 0 and the other in lane 1.
    // The unpacking of y and last relies on that order.
    const __m128d q = _mm_set_pd(second->ladder.q, ladder.q);
    const __m128d antiDenormal = _mm_set1_pd(kAntiDenormal);
    const __m128d two = _mm_set1_pd(2.0);
    __m128d previous = _mm_set_pd(second->previousLeft, previousLeft);
    Corvane::Dsp::DiodeLadderFilter::MonoPair pair(ladder, second->ladder);
    float* outA = mine[0];
    float* outB = others[0];
    for (int i = 0; i < frames; ++i) {
        // The buffers hold both input and output, so the dry samples are read before they are
        // overwritten.
        const float inA = outA[i];
        const float inB = outB[i];
        // As renderMix, lane by lane: four steps on the line from the
        // previous input to this one.
        const __m128d x = _mm_add_pd(_mm_set_pd(static_cast<double>(inB), static_cast<double>(inA)), antiDenormal);
        const __m128d d = _mm_mul_pd(_mm_sub_pd(x, previous), q);
        const __m128d steps[4] = {_mm_add_pd(previous, d), _mm_add_pd(previous, _mm_mul_pd(two, d)),
                                  _mm_sub_pd(x, d), x};
        double y[2];
        _mm_storeu_pd(y, pair.tick4(steps));
        previous = x;
        // Dry plus a share of the difference: an input of 0.8, a filtered 0.4 and a mix of 0.25
        // give 0.7.
        const float a = inA + (static_cast<float>(y[0]) - inA) * mixA;
        const float b = inB + (static_cast<float>(y[1]) - inB) * mixB;
        outA[i] = a;
        mine[1][i] = a;
        outB[i] = b;
        others[1][i] = b;
    }
    pair.store();
    double last[2];
    _mm_storeu_pd(last, previous);
    // Only the left inputs are kept; renderFrames derives the right ones when the channels first
    // differ.
    previousLeft = last[0];
    second->previousLeft = last[1];
    return true;
#else
    (void)other;
    (void)mine;
    (void)others;
    (void)frames;
    return false;
#endif
}

bool DiodeFilterEffect::Voice::renderMixFour(VykPlugin::VykVoice* const others[3], float** const buffers[4],
                                             int frames) {
    Voice* voices[4] = {this, nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
        voices[k + 1] = dynamic_cast<Voice*>(others[k]);
        if (!voices[k + 1]) return false;
        // Compares each voice with those before it, this one included. A voice listed twice would
        // have its single ladder and glide advanced twice for one block.
        for (int j = 0; j <= k; ++j)
            if (voices[j] == voices[k + 1]) return false;
    }
    if (frames <= 0) return false;
    for (int k = 0; k < 4; ++k)
        if (!voices[k]->monoState || !Filter::channelsEqual(buffers[k], 0, frames)) return false;
    Corvane::Dsp::DiodeLadderFilter* ladders[4];
    double* previous[4];
    float* left[4];
    float* right[4];
    float mix[4];
    for (int k = 0; k < 4; ++k) voices[k]->followChanges();
    // A glide under way moves the coefficients within the block, at each
    // voice's runs: the four together run by run where their runs meet
    // (notes struck together), else two and two, or each voice alone.
    bool moving = false, runsMeet = true;
    // Only the first voice's run length is used below, so the others must match it. With 16, 16,
    // 16 and 12 frames to the next step, one voice would need new coefficients in the middle of a
    // run.
    for (int k = 0; k < 4; ++k) {
        moving = moving || voices[k]->glide.isMoving();
        runsMeet = runsMeet && voices[k]->glide.framesToStep() == glide.framesToStep();
    }
    if (moving && !runsMeet) return false;
    for (int k = 0; k < 4; ++k) {
        ladders[k] = &voices[k]->ladder;
        previous[k] = &voices[k]->previousLeft;
        left[k] = buffers[k][0];
        right[k] = buffers[k][1];
        mix[k] = Filter::unitClamp(voices[k]->getModulatedParameterValue(kDryWetParameter));
    }
    if (!moving) {
        if (!Corvane::Dsp::renderDiodeQuadWide(ladders, previous, left, right, mix, frames)) return false;
        // The glides advance only after a successful render. On false they are untouched, so a
        // fallback render can advance them itself without counting the frames twice.
        for (int k = 0; k < 4; ++k) voices[k]->glide.advance(frames);
        return true;
    }
    for (int offset = 0; offset < frames;) {
        // The last run may be cut short by the end of the block. All four glides advance by the
        // same n, so their runs go on meeting.
        const int n = std::min(frames - offset, glide.framesToStep());
        float resonance[4][Filter::VoiceGlide::kCoarseStepFrames];
        const float* resonances[4];
        float* leftRun[4];
        float* rightRun[4];
        // A resonance that holds for the run (the cutoff alone glides) is
        // set once, as every frame would set it again.
        bool rezHolds = true;
        for (int k = 0; k < 4; ++k) rezHolds = rezHolds && voices[k]->glide.holdsInRun(kGlideRez);
        for (int k = 0; k < 4; ++k) {
            if (rezHolds) {
                ladders[k]->setResonance(voices[k]->glide.value(kGlideRez));
            } else {
                voices[k]->glide.valuesIn(kGlideRez, n, resonance[k]);
                resonances[k] = resonance[k];
            }
            leftRun[k] = left[k] + offset;
            rightRun[k] = right[k] + offset;
            // The resonance is set here, outside applyGlide, so the remembered value no longer
            // describes the ladder. Resetting it makes applyGlide set the resonance again.
            voices[k]->appliedRez = -1.0f;
        }
        // Without AVX nothing is rendered, and only before the first run.
        if (!Corvane::Dsp::renderDiodeQuadWide(ladders, previous, leftRun, rightRun, mix, n,
                                               rezHolds ? nullptr : resonances))
            return false;
        // A true return marks the start of a new run, whose cutoff has to reach the ladder before
        // the next pass.
        for (int k = 0; k < 4; ++k)
            if (voices[k]->glide.advance(n)) voices[k]->applyGlide();
        offset += n;
    }
    return true;
}

bool DiodeFilterEffect::Voice::renderMix(float** inputs, float** outputs, int offset, int frames) {
    followChanges();
    // A share: outside 0..1 the nearer end.
    const float mix = Filter::unitClamp(getModulatedParameterValue(kDryWetParameter));
    while (frames > 0) {
        // With 40 frames to render, 6 left to the next step and steps of 16, a glide that keeps
        // moving gives runs of 6, 16, 16 and 2. Once it has arrived, the rest of the block is a
        // single run.
        const int n = glide.isMoving() ? std::min(frames, glide.framesToStep()) : frames;
        renderFrames(inputs, outputs, offset, n, mix);
        if (glide.advance(n)) applyGlide();
        offset += n;
        frames -= n;
    }
    return true;
}

void DiodeFilterEffect::Voice::renderFrames(float** inputs, float** outputs, int offset, int frames, float mix) {
    const double q = ladder.q;
    // A run of a glide (at most a step's frames): the cutoff's coefficients
    // are those of the run's start (applyGlide); the resonance, a feedback
    // and a gain, moves sample by sample.
    // A resonance that holds for the run is set once, as every frame would
    // set it again.
    const bool ramp = glide.isMoving() && !glide.holdsInRun(kGlideRez);
    if (glide.isMoving()) {
        appliedRez = -1.0f;
        if (!ramp) ladder.setResonance(glide.value(kGlideRez));
    }
    // Equal channels (a centred mono source) are filtered once while the
    // two channel states are the same; the first block whose channels
    // differ gives the right channel the left one's state and runs both.
    if (monoState && Filter::channelsEqual(inputs, offset, frames)) {
        for (int i = offset; i < offset + frames; ++i) {
            // The glide counts frames from the start of the run, not of the buffer, hence the
            // subtraction.
            if (ramp) ladder.setResonance(glide.valueIn(kGlideRez, i - offset));
            const float in = inputs[0][i];
            const double x = static_cast<double>(in) + kAntiDenormal;
            const double d = (x - previousLeft) * q;
            // For a q of 0.25, a previous input of 0 and an x of 1, the steps are 0.25, 0.5, 0.75
            // and 1. The last is x itself, which is where the next sample's line begins.
            const double steps[4] = {previousLeft + d, previousLeft + 2.0 * d, x - d, x};
            const double y = ladder.monoTick4(steps);
            previousLeft = x;
            const float out = in + (static_cast<float>(y) - in) * mix;
            outputs[0][i] = out;
            outputs[1][i] = out;
        }
        return;
    }
    if (monoState) {
        ladder.copyLeftStateToRight();
        // The left input was stored with the offset added and the right one needs it subtracted,
        // so they lie two offsets apart: a silent input is 1e-24 on the left and -1e-24 on the
        // right.
        previousRight = previousLeft - 2.0 * kAntiDenormal;
        // Equal channels later on do not bring mono back, since the two states may differ by then;
        // it returns with a reset of the ladder or with the sound of a voice that is still mono.
        monoState = false;
    }
    for (int i = offset; i < offset + frames; ++i) {
        if (ramp) ladder.setResonance(glide.valueIn(kGlideRez, i - offset));
        const float inLeft = inputs[0][i];
        const float inRight = inputs[1][i];
        const double xL = static_cast<double>(inLeft) + kAntiDenormal;
        const double xR = static_cast<double>(inRight) - kAntiDenormal;
        const double dL = (xL - previousLeft) * q;
        const double dR = (xR - previousRight) * q;
        // Four steps on the line from the previous input to this one; only
        // the last step's output is heard.
        const double stepsLeft[4] = {previousLeft + dL, previousLeft + 2.0 * dL, xL - dL, xL};
        const double stepsRight[4] = {previousRight + dR, previousRight + 2.0 * dR, xR - dR, xR};
        double l = 0.0, r = 0.0;
        ladder.stereoTick4(stepsLeft, stepsRight, l, r);
        // Kept with their offsets, so that the next sample's line starts exactly where this one
        // ended, also across runs and blocks.
        previousLeft = xL;
        previousRight = xR;
        outputs[0][i] = inLeft + (static_cast<float>(l) - inLeft) * mix;
        outputs[1][i] = inRight + (static_cast<float>(r) - inRight) * mix;
    }
}

}  // namespace Vyk

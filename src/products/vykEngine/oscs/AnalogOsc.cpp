/*
 * Renders the notes of an oscillator whose voices each run four detuned feedback sub-oscillators.
 * Parameter and pitch events write straight into the voice's oscillator state, and the pitch
 * factors meet in Voice::updateFrequencies, which needs the note ratio set at note-on. Voices are
 * rendered singly, in pairs or in fours; each way works on local copies of the DC blocker and gain
 * state and writes them back at the end, so a voice can change between the ways from block to
 * block. The quality flag latched at note-on decides which voices may share a pass.
 */
#include "src/products/vykEngine/oscs/AnalogOsc.h"

#include "patterns/Json.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include <algorithm>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vyk {
namespace Osc {

namespace {

// Entry i belongs to row kNumOscParameters + i, here and in kDefaults, so both tables have to
// follow the order of the parameter constants.
const char* const kNames[AnalogOsc::kNumParameters - VykOsc::kNumOscParameters] = {
    "Brightness", "Unison mode", "Unison detune", "Shape", "PW", "Sub", "Random Phase", "Gap",
};
const float kDefaults[AnalogOsc::kNumParameters - VykOsc::kNumOscParameters] = {
    0.5f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
};
// Indexed by unisonMode, whose clamp keeps it within 0 to 3. The last layout needs x at exactly 1:
// 0.34 gives 1, 0.99 still gives 2.
const char* const kUnisonModeTexts[4] = {"-.-.4", "-.1.3", "-.2.2", "1.1.2"};

bool isOwnRow(int index) { return index >= VykOsc::kNumOscParameters && index < AnalogOsc::kNumParameters; }

// int(3x), for x limited to 0..1.
int unisonMode(float x) { return static_cast<int>(3.0f * unitClamp(x)); }

// One sub-oscillator over the module's own Brightness, Shape, PW and Gap.
class AnalogPreview : public OscPreviewProvider {
public:
    // The values are computed once, here, after module and cycles are set, since compute() reads
    // both.
    AnalogPreview(const AnalogOsc* module, int count, int cycles)
        : OscPreviewProvider(count), module(module), cycles(cycles) {
        compute();
    }

protected:
    // Uses the module's parameter values, not a voice's modulated ones, and a single
    // sub-oscillator, so unison, detune and octave do not show in the picture.
    void compute() override {
        const std::size_t count = values.size();
        if (count == 0) return;
        Corvane::Dsp::AnalogFmSawSqrPWOscillator<float> osc;
        osc.feedbackAmount = previewBrightness(module->getParameter(AnalogOsc::kBrightnessParameter));
        osc.feedbackSquare = unitClamp(module->getParameter(AnalogOsc::kShapeParameter));
        osc.curve = unitClamp(module->getParameter(AnalogOsc::kPulseWidthParameter));
        osc.width = gapFactor(module->getParameter(AnalogOsc::kGapParameter));
        // A period spans 2 units of phase, so 2 cycles over 512 values need 4 / 512 = 0.0078125
        // per value. The cap takes over once a cycle would get fewer than 4 values, and fewer
        // cycles than asked for then fit.
        osc.increment = std::min(2.0f * static_cast<float>(cycles) / static_cast<float>(count), 0.5f);
        const bool hq = module->useHiQuality();
        // The first run lets the feedback settle; the second is kept.
        for (std::size_t i = 0; i < count; ++i) (void)(hq ? osc.tickHq() : osc.tick());
        for (std::size_t i = 0; i < count; ++i) values[i] = hq ? osc.tickHq() : osc.tick();
    }

private:
    const AnalogOsc* module;
    int cycles;
};

}  // namespace

const VykPluginInfo AnalogOsc::_pluginInfo{"@Anlg", "Analog Osc", "", 0x0a};

const char* const AnalogOsc::VykAnalogOscSettings::kLegacyDetuningKey = "legacyDetuning";
const char* const AnalogOsc::VykAnalogOscSettings::kHiqKey = "hiq";

// --- Module ---------------------------------------------------------------------------

AnalogOsc::AnalogOsc(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykOsc(registry, uid) {
    // getAnalogSettings casts the extension to this type unchecked, so no other type may be
    // installed in its place.
    getOscSettings().setExtension(std::make_unique<VykAnalogOscSettings>());
}

AnalogOsc::~AnalogOsc() = default;

std::string AnalogOsc::getPath() const { return _pluginInfo.tag; }

std::string AnalogOsc::getName() const { return _pluginInfo.name; }

const VykPluginInfo& AnalogOsc::getPluginInfo() const { return _pluginInfo; }

std::string AnalogOsc::getParameterName(int index) const {
    if (isOwnRow(index)) return kNames[index - kNumOscParameters];
    return VykOsc::getParameterName(index);
}

float AnalogOsc::getDefaultParameterValue(int index) const {
    if (isOwnRow(index)) return kDefaults[index - kNumOscParameters];
    return VykOsc::getDefaultParameterValue(index);
}

std::string AnalogOsc::getParameterDisplay(int index, float value) const {
    switch (index) {
    case kUnisonModeParameter:
        return kUnisonModeTexts[unisonMode(value)];
    case kSubParameter:
        return subOctaveDisplay(value);
    case kRandomPhaseParameter:
        return onOffValueDisplay(value);
    default:
        return VykOsc::getParameterDisplay(index, value);
    }
}

void AnalogOsc::render(float** inputs, float** outputs, int offset, int frames) {
    Corvane::InternalSynth::renderMix(inputs, outputs, offset, frames);
}

void AnalogOsc::updateSampleRate(float sampleRate) {
    // The base goes first because the voices do not get the rate passed in: each reads it back
    // from the module.
    VykOsc::updateSampleRate(sampleRate);
    forEachVoice([](VykVoice& voice) { static_cast<Voice&>(voice).followProcessingRate(); });
}

Corvane::IVoiceManager* AnalogOsc::createVoiceManager() { return newVoiceManager<Voice>(); }

Corvane::SampleProvider* AnalogOsc::getWaveformProvider(int index, int count, int cycles) {
    (void)index;
    return new AnalogPreview(this, count, cycles);
}

std::string AnalogOsc::getWaveformName(int index) {
    (void)index;
    return getProgramName();
}

int AnalogOsc::getNumWaveforms() { return 1; }

AnalogOsc::VykAnalogOscSettings& AnalogOsc::getAnalogSettings() const {
    return *static_cast<VykAnalogOscSettings*>(getOscSettings().getExtension());
}

bool AnalogOsc::useLegacyDetuning() const { return getAnalogSettings().legacyDetuning; }

bool AnalogOsc::useHiQuality() const { return getAnalogSettings().hiq; }

// --- Settings ---------------------------------------------------------------------------

void AnalogOsc::VykAnalogOscSettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kLegacyDetuningKey, legacyDetuning);
    Corvane::Json::set(state, kHiqKey, hiq);
}

// The reset makes a key that is absent fall back to its default instead of keeping the value from
// an earlier state.
bool AnalogOsc::VykAnalogOscSettings::setState(const picojson::value& state) {
    reset();
    Corvane::Json::read(state, kLegacyDetuningKey, legacyDetuning);
    Corvane::Json::read(state, kHiqKey, hiq);
    return true;
}

void AnalogOsc::VykAnalogOscSettings::reset() {
    legacyDetuning = true;
    hiq = false;
}

// --- Voice ------------------------------------------------------------------------------

AnalogOsc::Voice::Voice(Corvane::InternalSynth* module) : OscVoice(module) {
    // Without a module there is no rate to ask for, so 44100 stands in and the filter constants
    // are still usable.
    rate = module ? module->getOversampledSampleRate() : 44100.0f;
    dcBlocker.setRate(rate);
    brightness.setRate(rate);
}

AnalogOsc::Voice::~Voice() = default;

void AnalogOsc::Voice::followProcessingRate() {
    const float now = getModule()->getOversampledSampleRate();
    // The constants already belong to this rate, which makes the call cheap enough for each voice
    // start.
    if (now == rate) return;
    rate = now;
    dcBlocker.setRate(now);
    brightness.setRate(now);
    // The smoothing coefficient depends on the rate as well as on the parameter, so it is worked
    // out again from the voice's current modulated value and given to the four sub-oscillators.
    const float k = brightness.coefficient(getModulatedParameterValue(kBrightnessParameter));
    for (auto& sub : oscillator.oscillators) sub.feedbackAmount = k;
    // A note under way keeps its pitch in Hz.
    if (noteRatio != 0.0f) {
        // A ratio of 0 means no note-on has come since the voice started, so there is no pitch to
        // keep. Otherwise the ratio is frequency over rate: going from 44100 to 88200 halves it,
        // and the call below carries that into the increments.
        noteRatio = Osc::noteRatio(keyTrackedNote, now);
        oscFineTuneChanged(fineTuneRatio);
    }
}

// The ratio and octave are cleared before the base start because that start applies the
// parameters, and several of them recompute the increments. With the ratio at 0 these come out as
// 0, not as the previous note's pitch, until noteOn sets a new one. "Sub" then replaces the
// neutral octave factor.
void AnalogOsc::Voice::started() {
    followProcessingRate();
    dcBlocker.clear();
    noteRatio = 0.0f;
    octaveFactor = 1.0f;
    OscVoice::started();
}

// Shape, PW, Gap and Brightness are written directly into the four sub-oscillators, while the
// unison and octave rows also have to renew the increments, which are derived values.
void AnalogOsc::Voice::handleParameterChange(int index, float value) {
    auto& subs = oscillator.oscillators;
    switch (index) {
    case kBrightnessParameter: {
        const float k = brightness.coefficient(value);
        for (auto& sub : subs) sub.feedbackAmount = k;
        break;
    }
    case kUnisonModeParameter:
        oscillator.mode = unisonMode(value);
        // The mode only selects how the base increment is shared out among the sub-oscillators;
        // without this call the old layout would go on sounding.
        oscillator.updateFrequencies();
        break;
    case kUnisonDetuneParameter:
        updateDetuning(unitClamp(value));
        oscillator.updateFrequencies();
        break;
    case kShapeParameter:
        for (auto& sub : subs) sub.feedbackSquare = unitClamp(value);
        break;
    case kPulseWidthParameter:
        for (auto& sub : subs) sub.curve = unitClamp(value);
        break;
    case kSubParameter:
        octaveFactor = subOctaveFactor(value);
        // The fine tune itself has not changed; passing the stored ratio again is the way to
        // rebuild F with the new octave factor.
        oscFineTuneChanged(fineTuneRatio);
        break;
    case kRandomPhaseParameter:
        // Read from the module at note-on.
        break;
    case kGapParameter: {
        const float g = gapFactor(value);
        for (auto& sub : subs) sub.width = g;
        break;
    }
    default:
        OscVoice::handleParameterChange(index, value);
        break;
    }
}

// Sets the four detune ratios as two pairs of reciprocals, so each pair lies evenly around the
// pitch in musical terms. At x = 1 the legacy curve gives 1.005 and 1.010025, the other about
// 1.00498 and 1.01554; at x = 0.5 the outer ratios are about 1.00501 and 1.00389. At x = 0 every
// ratio is 1. The caller must run updateFrequencies afterwards for the ratios to take effect.
void AnalogOsc::Voice::updateDetuning(float x) {
    if (getAnalogModule()->useLegacyDetuning()) {
        const float b = 1.0f + 0.005f * x;
        oscillator.r1 = b;
        oscillator.r2 = 1.0f / b;
        oscillator.r3 = b * b;
        oscillator.r4 = 1.0f / (b * b);
    } else {
        const float xq = 0.25f * x;
        const float b = 1.0f + 0.0199122094f * xq;
        const float c = 1.0f + 4.0f * 0.0621653795f * xq * xq;
        oscillator.r1 = b;
        oscillator.r2 = 1.0f / b;
        oscillator.r3 = c;
        oscillator.r4 = 1.0f / c;
    }
}

void AnalogOsc::Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    AnalogOsc* module = getAnalogModule();
    // Latched for the whole note, so changing the setting does not switch the waveshaping under a
    // sounding voice.
    hiQuality = module->useHiQuality();
    OscVoice::noteOn(channel, note, velocity);
    // Any value other than exactly 0 turns random phases on. It is the module's value, so
    // modulation of this row in a voice has no effect.
    const bool randomPhase = module->getParameter(kRandomPhaseParameter) != 0.0f;
    // Each note starts from rest: a feedback state left by the voice's
    // previous note would make the note depend on which pooled voice plays
    // it, and so on where the host's blocks ended that note.
    for (auto& sub : oscillator.oscillators) {
        // Drawn anew for each sub-oscillator, so the four do not start aligned. With the option
        // off they all start at 0 and equal notes begin alike.
        sub.phase = randomPhase ? RandomGenerator::nextBipolar() : 0.0f;
        sub.y = 0.0f;
    }
    // Kept as a field because followProcessingRate needs the note number again when the rate
    // changes during the note.
    keyTrackedNote = getKeyTrackCorrectedNoteNum(note);
    noteRatio = Osc::noteRatio(keyTrackedNote, rate);
    // This gives the increments their first pitch since started() cleared the ratio, so it must
    // come after noteRatio is set.
    oscFineTuneChanged(fineTuneRatio);
}

void AnalogOsc::Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    OscVoice::noteOff(channel, note, velocity);
}

void AnalogOsc::Voice::updateFrequencies(float fineTune, float pitchShift, float portamento, float bend) {
    // The factors simply multiply, so their order does not matter. Note 69 at 44100 with the other
    // factors at 1 gives 440 / 44100, about 0.00998; a period of 2 units then takes about 200.5
    // samples, which is 220 Hz. One octave down halves F.
    oscillator.F = portamento * bend * pitchShift * noteRatio * fineTune * octaveFactor;
    oscillator.updateFrequencies();
}

// Like the three methods after it, this takes the factor that changed from its argument and the
// others from what the voice holds, then rebuilds the whole product. No factor is applied on top
// of an old F, so repeated changes do not build up rounding errors.
void AnalogOsc::Voice::oscFineTuneChanged(float ratio) {
    updateFrequencies(ratio, pitchShiftRatio, portaCurrent, getLayerBend());
}

void AnalogOsc::Voice::oscPitchShiftChanged(float ratio) {
    updateFrequencies(fineTuneRatio, ratio, portaCurrent, getLayerBend());
}

void AnalogOsc::Voice::updatePortamento(float ratio) {
    updateFrequencies(fineTuneRatio, pitchShiftRatio, ratio, getLayerBend());
}

void AnalogOsc::Voice::bendChanged(float ratio) { updateFrequencies(fineTuneRatio, pitchShiftRatio, portaCurrent, ratio); }

// For gains that stand still over the block. The quality is a template argument, which settles the
// choice of waveshaper outside the sample loop. The output is added to what the buffers already
// hold.
template <bool HiQuality>
void AnalogOsc::Voice::renderFrames(float* left, float* right, int frames, float leftGain, float rightGain) {
    // The four sub-oscillators run side by side; each sample goes through
    // the DC blocker and the gains in the same loop. The DC blocker runs on
    // a copy: stores to the outputs cannot touch it, so its state stays in
    // registers.
    DcBlocker blocker = dcBlocker;
    oscillator.renderTo<HiQuality>(frames, [&](int i, float s) {
        const float v = blocker.process(s);
        left[i] += leftGain * v;
        right[i] += rightGain * v;
    });
    // The copy has to go back, or the next block would start from an old filter state and click.
    dcBlocker = blocker;
}

// The gains step before they are used, so the first sample already has one step of the ramp. They
// are stored back at the end, letting a ramp longer than the block continue in the next one.
template <bool HiQuality>
void AnalogOsc::Voice::renderFramesRamped(float* left, float* right, int frames) {
    DcBlocker blocker = dcBlocker;
    Gains g = gains;
    oscillator.renderTo<HiQuality>(frames, [&](int i, float s) {
        const float v = blocker.process(s);
        g.next();
        left[i] += g.left * v;
        right[i] += g.right * v;
    });
    dcBlocker = blocker;
    gains = g;
}

template <bool HiQuality, bool Ramped>
void AnalogOsc::Voice::renderFramesWith(Voice& other, float** mine, float** others, int frames) {
    // As renderFrames (renderFramesRamped while a voice's gains move) for
    // each: one voice's serial feedback arithmetic runs while the other's
    // waits. A voice whose gains stand still keeps them through next().
    Gains g = gains, h = other.gains;
    DcBlocker blocker = dcBlocker;
    DcBlocker otherBlocker = other.dcBlocker;
    float* left = mine[0];
    float* right = mine[1];
    float* otherLeft = others[0];
    float* otherRight = others[1];
    auto emit = [&](int i, float s, float t) {
        const float v = blocker.process(s);
        const float w = otherBlocker.process(t);
        // Both voices step even if only one of them has a ramp under way, so one flag is enough
        // for the pair.
        if (Ramped) {
            g.next();
            h.next();
        }
        left[i] += g.left * v;
        right[i] += g.right * v;
        otherLeft[i] += h.left * w;
        otherRight[i] += h.right * w;
    };
    // Where the processor has AVX both oscillators run in one register, a
    // run at a time, and the DC blockers and gains follow.
    constexpr int kRun = 128;
    float mineRun[kRun], othersRun[kRun];
    for (int done = 0; done < frames;) {
        const int n = std::min(kRun, frames - done);
        if (!Corvane::Dsp::renderAnalogPairWide(oscillator, other.oscillator, HiQuality, mineRun, othersRun, n)) {
            Corvane::Dsp::AnalogFmSawSqrPWLayerOscillator<float>::renderPairTo<HiQuality>(
                oscillator, other.oscillator, frames - done, [&](int i, float s, float t) { emit(done + i, s, t); });
            // The fallback above renders everything that is left, not just one run, so the loop
            // must not go round again.
            break;
        }
        for (int i = 0; i < n; ++i) emit(done + i, mineRun[i], othersRun[i]);
        done += n;
    }
    // Both voices get their state back here, whichever path rendered them, so the next block may
    // render them apart.
    dcBlocker = blocker;
    other.dcBlocker = otherBlocker;
    gains = g;
    other.gains = h;
}

// Refuses a voice of another type, and also this voice itself: two local copies of one state would
// run side by side and the later write-back would overwrite the first. The quality must match
// because one template instance renders both.
bool AnalogOsc::Voice::renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) {
    auto* second = dynamic_cast<Voice*>(&other);
    if (!second || second == this || second->hiQuality != hiQuality) return false;
    // Gains that move go sample by sample, the two voices still together.
    aimGains();
    second->aimGains();
    if (frames <= 0) return true;
    // One moving ramp is enough to send the pair through the ramped loop; the steady loop reads
    // gains that do not change.
    const bool ramped = gainsMoving() || second->gainsMoving();
    if (hiQuality && ramped)
        renderFramesWith<true, true>(*second, mine, others, frames);
    else if (hiQuality)
        renderFramesWith<true, false>(*second, mine, others, frames);
    else if (ramped)
        renderFramesWith<false, true>(*second, mine, others, frames);
    else
        renderFramesWith<false, false>(*second, mine, others, frames);
    return true;
}

// Renders four different voices of equal quality, one per vector lane. Lane k belongs to voice k
// throughout, with this voice in lane 0 and others[k] in lane k + 1. A false result leaves the
// rendering of these voices to the caller.
bool AnalogOsc::Voice::renderMixFour(VykPlugin::VykVoice* const others[3], float** const buffers[4], int frames) {
#if !defined(__SSE2__)
    (void)others;
    (void)buffers;
    (void)frames;
    return false;
#else
    Voice* voices[4] = {this, nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
        // The cast gives null for a voice of another type and for a null pointer, and both are
        // refused.
        voices[k + 1] = dynamic_cast<Voice*>(others[k]);
        if (!voices[k + 1] || voices[k + 1]->hiQuality != hiQuality) return false;
        // Compares the new voice with each one accepted before it, this one included: for k = 2
        // these are voices 0, 1 and 2. A voice appearing twice would have its state advanced twice
        // from the same start.
        for (int j = 0; j <= k; ++j)
            if (voices[j] == voices[k + 1]) return false;
    }
    // Gains that move go sample by sample (renderFramesRamped's steps), the
    // four voices still together.
    bool ramped = false;
    for (Voice* voice : voices) {
        voice->aimGains();
        ramped = ramped || voice->gainsMoving();
    }
    if (frames <= 0) return true;
    Gains g[4];
    Corvane::Dsp::AnalogFmSawSqrPWLayerOscillator<float>* oscillators[4];
    for (int k = 0; k < 4; ++k) {
        // Working copies; the voices' own gains are replaced only after the last run.
        g[k] = voices[k]->gains;
        oscillators[k] = &voices[k]->oscillator;
    }
    const DcBlocker* const b[4] = {&voices[0]->dcBlocker, &voices[1]->dcBlocker, &voices[2]->dcBlocker,
                                   &voices[3]->dcBlocker};
    // The filter states of the four voices are turned from one struct per voice into one vector
    // per field. _mm_setr_ps puts its first argument in the lowest lane, matching the order in
    // which _mm_store_ps writes them out below.
    __m128 input = _mm_setr_ps(b[0]->previousInput, b[1]->previousInput, b[2]->previousInput, b[3]->previousInput);
    __m128 output =
        _mm_setr_ps(b[0]->previousOutput, b[1]->previousOutput, b[2]->previousOutput, b[3]->previousOutput);
    const __m128 r = _mm_setr_ps(b[0]->R, b[1]->R, b[2]->R, b[3]->R);
    // Keeps the recursive output from decaying into denormal numbers during silence, which many
    // processors handle slowly. The offset it leaves is far below anything audible.
    const __m128 tiny = _mm_set1_ps(1e-24f);
    // A run at a time: the four oscillators, then their DC blockers side by
    // side (each lane DcBlocker::process's operations in the same order) and
    // the gains, as renderFrames gives them.
    constexpr int kRun = 128;
    float runs[4][kRun];
    float* const out[4] = {runs[0], runs[1], runs[2], runs[3]};
    for (int done = 0; done < frames;) {
        // Runs limit the stack buffers to a fixed size whatever the block length: 300 frames go as
        // 128, 128 and 44.
        const int n = std::min(kRun, frames - done);
        // Without AVX nothing is rendered (the processor answers the same
        // for every run, so this is the first).
        if (!Corvane::Dsp::renderAnalogFourWide(oscillators, hiQuality, out, n)) return false;
        // The outputs advance by done, while the run buffers are filled from index 0 each time.
        float* const left0 = buffers[0][0] + done;
        float* const left1 = buffers[1][0] + done;
        float* const left2 = buffers[2][0] + done;
        float* const left3 = buffers[3][0] + done;
        float* const right0 = buffers[0][1] + done;
        float* const right1 = buffers[1][1] + done;
        float* const right2 = buffers[2][1] + done;
        float* const right3 = buffers[3][1] + done;
        alignas(16) float v[4];
        if (ramped) {
            for (int i = 0; i < n; ++i) {
                const __m128 in = _mm_setr_ps(runs[0][i], runs[1][i], runs[2][i], runs[3][i]);
                // y = R (y + x - previous x + tiny). A constant input cancels out in the
                // difference, so only the decaying y remains. Keep the order of the operations:
                // regrouping them would change the rounding and make a voice sound slightly
                // different here than when rendered alone.
                output = _mm_mul_ps(r, _mm_add_ps(_mm_sub_ps(_mm_add_ps(output, in), input), tiny));
                input = in;
                _mm_store_ps(v, output);
                // Stepped before use, as in renderFramesRamped, so a ramp gives the same values in
                // either path.
                for (Gains& each : g) each.next();
                left0[i] += g[0].left * v[0];
                right0[i] += g[0].right * v[0];
                left1[i] += g[1].left * v[1];
                right1[i] += g[1].right * v[1];
                left2[i] += g[2].left * v[2];
                right2[i] += g[2].right * v[2];
                left3[i] += g[3].left * v[3];
                right3[i] += g[3].right * v[3];
            }
        } else {
            // No ramp is under way, so the gains are read once for the run and the loop leaves out
            // the stepping.
            const float leftGain[4] = {g[0].left, g[1].left, g[2].left, g[3].left};
            const float rightGain[4] = {g[0].right, g[1].right, g[2].right, g[3].right};
            for (int i = 0; i < n; ++i) {
                const __m128 in = _mm_setr_ps(runs[0][i], runs[1][i], runs[2][i], runs[3][i]);
                output = _mm_mul_ps(r, _mm_add_ps(_mm_sub_ps(_mm_add_ps(output, in), input), tiny));
                input = in;
                _mm_store_ps(v, output);
                left0[i] += leftGain[0] * v[0];
                right0[i] += rightGain[0] * v[0];
                left1[i] += leftGain[1] * v[1];
                right1[i] += rightGain[1] * v[1];
                left2[i] += leftGain[2] * v[2];
                right2[i] += rightGain[2] * v[2];
                left3[i] += leftGain[3] * v[3];
                right3[i] += rightGain[3] * v[3];
            }
        }
        done += n;
    }
    // From here on the rendering is complete and the voices take over the results: the gains
    // directly, the filter states by unpacking the lanes again. R is not written back, as the loop
    // does not change it.
    for (int k = 0; k < 4; ++k) voices[k]->gains = g[k];
    alignas(16) float values[4];
    _mm_store_ps(values, input);
    for (int k = 0; k < 4; ++k) voices[k]->dcBlocker.previousInput = values[k];
    _mm_store_ps(values, output);
    for (int k = 0; k < 4; ++k) voices[k]->dcBlocker.previousOutput = values[k];
    return true;
#endif
}

// The path for a voice rendered alone. aimGains has to run before gainsMoving is asked, since it
// may start the ramp that the test looks for.
bool AnalogOsc::Voice::renderMix(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    aimGains();
    if (gainsMoving()) {
        if (hiQuality)
            renderFramesRamped<true>(outputs[0] + offset, outputs[1] + offset, frames);
        else
            renderFramesRamped<false>(outputs[0] + offset, outputs[1] + offset, frames);
        return true;
    }
    // Steady gains are passed by value, so the sample loop need not reload them from the voice
    // after each store to the outputs.
    const float leftGain = gains.left;
    const float rightGain = gains.right;
    if (hiQuality)
        renderFrames<true>(outputs[0] + offset, outputs[1] + offset, frames, leftGain, rightGain);
    else
        renderFrames<false>(outputs[0] + offset, outputs[1] + offset, frames, leftGain, rightGain);
    return true;
}

}  // namespace Osc
}  // namespace Vyk

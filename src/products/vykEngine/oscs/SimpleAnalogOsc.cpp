/*
 * Plays one feedback-FM oscillator per voice, optionally restarted by a silent master phase
 * counter, and computes a preview of the same waveform. Parameter changes reach a voice through
 * handleParameterChange(), which turns values into oscillator fields or frequency factors; the
 * factors meet in updateFrequencies(), which yields the master and slave increments. Rendering
 * copies the running state into locals, loops with quality and sync fixed as template arguments,
 * then writes the state back. started() has to precede noteOn(), because it zeroes the note ratio
 * that noteOn() fills in. The preview reads the module's own parameters, so modulation inside a
 * voice does not show in it.
 */
#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"

#include "patterns/Json.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Vyk {
namespace Osc {

namespace {

// Entry i belongs to parameter kNumOscParameters + i, so names and defaults must both stay in the
// order of the k...Parameter constants.
const char* const kNames[SimpleAnalogOsc::kNumParameters - VykOsc::kNumOscParameters] = {
    "Brightness", "Shape", "PW", "Sub", "Random Phase", "Slave Pitch", "Unused", "Master Sync", "Gap",
};
const float kDefaults[SimpleAnalogOsc::kNumParameters - VykOsc::kNumOscParameters] = {
    0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f,
};

// Guards the subtraction that indexes both tables: an index outside this range would read beyond
// them, so it goes to the base class instead.
bool isOwnRow(int index) { return index >= VykOsc::kNumOscParameters && index < SimpleAnalogOsc::kNumParameters; }

// The slave over the module's own Brightness, Shape, PW, Gap, Slave Pitch and
// Master Sync.
class SimpleAnalogPreview : public OscPreviewProvider {
public:
    // Keeps a plain pointer to the module, which must outlive the provider because reloadValues()
    // reads the parameters again.
    SimpleAnalogPreview(const SimpleAnalogOsc* module, int count, int cycles)
        : OscPreviewProvider(count), module(module), cycles(cycles) {
        // The call has to sit here and not in the base constructor, where compute() is still pure
        // virtual.
        compute();
    }

protected:
    void compute() override {
        const std::size_t count = values.size();
        if (count == 0) return;
        Corvane::Dsp::AnalogFmSawSqrPWOscillator<float> osc;
        osc.feedbackAmount = previewBrightness(module->getParameter(SimpleAnalogOsc::kBrightnessParameter));
        osc.feedbackSquare = unitClamp(module->getParameter(SimpleAnalogOsc::kShapeParameter));
        osc.curve = unitClamp(module->getParameter(SimpleAnalogOsc::kPulseWidthParameter));
        osc.width = gapFactor(module->getParameter(SimpleAnalogOsc::kGapParameter));
        // One period spans 2 units, so 2 cycles over 256 values give 4 / 256 = 0.015625 per value.
        // The cap of 0.5 leaves at least 4 values per period, so a high cycle count on a short
        // preview draws fewer cycles than asked.
        const float increment = std::min(2.0f * static_cast<float>(cycles) / static_cast<float>(count), 0.5f);
        osc.increment = increment;
        // Here the slave's increment is the given one and the master's is derived, the reverse of
        // a voice. At Slave Pitch 1 the master runs at an eighth of it, so one master period spans
        // 8 slave periods. With sync off the increment is 0, and the master stays at -1 and never
        // wraps.
        const float masterIncrement =
            module->getParameter(SimpleAnalogOsc::kMasterSyncParameter) >= 0.5f
                ? increment * std::pow(8.0f, -unitClamp(module->getParameter(SimpleAnalogOsc::kSlavePitchParameter)))
                : 0.0f;
        const bool hq = module->useHiQuality();
        // The slave alone lets the feedback settle; the synced run is kept.
        for (std::size_t i = 0; i < count; ++i) (void)(hq ? osc.tickHq() : osc.tick());
        float master = -1.0f;
        for (std::size_t i = 0; i < count; ++i) {
            master += masterIncrement;
            if (master > 1.0f) {
                master -= 2.0f;
                // Keeps the master's overshoot so the restart falls between samples: a master at
                // 1.01 wraps to -0.99, and with a slave increment of 0.04 the slave goes to -0.95.
                // Clearing y drops the feedback of the cut-off period.
                osc.phase = increment + master;
                osc.y = 0.0f;
            }
            values[i] = hq ? osc.tickHq() : osc.tick();
        }
    }

private:
    const SimpleAnalogOsc* module;
    int cycles;
};

}  // namespace

const VykPluginInfo SimpleAnalogOsc::_pluginInfo{"@SAnlg", "Analog Osc (Simple)", "", 0x0a};

const char* const SimpleAnalogOsc::VykSimpleAnalogOscSettings::kHiqKey = "hiq";

// --- Module ---------------------------------------------------------------------------

SimpleAnalogOsc::SimpleAnalogOsc(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykOsc(registry, uid) {
    // useHiQuality() casts the extension to this type without a check, so it has to be installed
    // before anything asks for the quality.
    getOscSettings().setExtension(std::make_unique<VykSimpleAnalogOscSettings>());
}

SimpleAnalogOsc::~SimpleAnalogOsc() = default;

std::string SimpleAnalogOsc::getPath() const { return _pluginInfo.tag; }

std::string SimpleAnalogOsc::getName() const { return _pluginInfo.name; }

const VykPluginInfo& SimpleAnalogOsc::getPluginInfo() const { return _pluginInfo; }

std::string SimpleAnalogOsc::getParameterName(int index) const {
    if (isOwnRow(index)) return kNames[index - kNumOscParameters];
    return VykOsc::getParameterName(index);
}

float SimpleAnalogOsc::getDefaultParameterValue(int index) const {
    if (isOwnRow(index)) return kDefaults[index - kNumOscParameters];
    return VykOsc::getDefaultParameterValue(index);
}

std::string SimpleAnalogOsc::getParameterDisplay(int index, float value) const {
    switch (index) {
    case kSubParameter:
        return subOctaveDisplay(value);
    case kRandomPhaseParameter:
    case kMasterSyncParameter:
        return onOffValueDisplay(value);
    default:
        return VykOsc::getParameterDisplay(index, value);
    }
}

void SimpleAnalogOsc::render(float** inputs, float** outputs, int offset, int frames) {
    Corvane::InternalSynth::renderMix(inputs, outputs, offset, frames);
}

void SimpleAnalogOsc::updateSampleRate(float sampleRate) {
    VykOsc::updateSampleRate(sampleRate);
    // The base call comes first because voices read the rate back from the module instead of
    // receiving it here. The cast holds because createVoiceManager() asks for this Voice type.
    forEachVoice([](VykVoice& voice) { static_cast<Voice&>(voice).followProcessingRate(); });
}

Corvane::IVoiceManager* SimpleAnalogOsc::createVoiceManager() { return newVoiceManager<Voice>(); }

Corvane::SampleProvider* SimpleAnalogOsc::getWaveformProvider(int index, int count, int cycles) {
    (void)index;
    // Nothing here keeps the pointer, so releasing the provider falls to the receiver. A negative
    // count throws from the base constructor.
    return new SimpleAnalogPreview(this, count, cycles);
}

std::string SimpleAnalogOsc::getWaveformName(int index) {
    (void)index;
    return getProgramName();
}

int SimpleAnalogOsc::getNumWaveforms() { return 1; }

bool SimpleAnalogOsc::useHiQuality() const {
    return static_cast<const VykSimpleAnalogOscSettings*>(getOscSettings().getExtension())->hiq;
}

// --- Settings ---------------------------------------------------------------------------

void SimpleAnalogOsc::VykSimpleAnalogOscSettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kHiqKey, hiq);
}

bool SimpleAnalogOsc::VykSimpleAnalogOscSettings::setState(const picojson::value& state) {
    reset();
    Corvane::Json::read(state, kHiqKey, hiq);
    return true;
}

void SimpleAnalogOsc::VykSimpleAnalogOscSettings::reset() { hiq = false; }

// --- Voice ------------------------------------------------------------------------------

SimpleAnalogOsc::Voice::Voice(Corvane::InternalSynth* module) : OscVoice(module) {
    // A voice built without a module falls back to 44100 Hz. The DC blocker needs a rate before
    // use: its R starts at 1, which would let a constant offset through, while 44100 Hz gives
    // about 0.9972.
    rate = module ? module->getOversampledSampleRate() : 44100.0f;
    dcBlocker.setRate(rate);
    brightness.setRate(rate);
}

SimpleAnalogOsc::Voice::~Voice() = default;

void SimpleAnalogOsc::Voice::followProcessingRate() {
    const float now = getModule()->getOversampledSampleRate();
    if (now == rate) return;
    rate = now;
    dcBlocker.setRate(now);
    brightness.setRate(now);
    // The coefficient depends on the cubic just set for the new rate, so it is recomputed after
    // it, from the modulated value to keep modulation in effect.
    slave.feedbackAmount = brightness.coefficient(getModulatedParameterValue(kBrightnessParameter));
    // A note under way keeps its pitch in Hz.
    if (noteRatio != 0.0f) {
        // A ratio of 0 marks a voice with no note since started(), whose stored note number is
        // stale. Otherwise the ratio is rebuilt: for note 69, going from 44100 to 88200 Hz halves
        // it from about 0.00998 to 0.00499. The Osc:: prefix is needed because the member of the
        // same name hides the function.
        noteRatio = Osc::noteRatio(keyTrackedNote, now);
        oscFineTuneChanged(fineTuneRatio);
    }
}

void SimpleAnalogOsc::Voice::started() {
    followProcessingRate();
    dcBlocker.clear();
    // These resets come before the base start, which applies the parameters; done afterwards they
    // would wipe the octave and sync it has just set. With the ratio at 0, increments computed
    // during that start are 0 as well.
    noteRatio = 0.0f;
    octaveFactor = 1.0f;
    masterPhase = -1.0f;
    masterIncrement = 0.0f;
    masterSync = false;
    OscVoice::started();
}

void SimpleAnalogOsc::Voice::handleParameterChange(int index, float value) {
    switch (index) {
    case kBrightnessParameter:
        slave.feedbackAmount = brightness.coefficient(value);
        break;
    case kShapeParameter:
        slave.feedbackSquare = unitClamp(value);
        break;
    case kPulseWidthParameter:
        slave.curve = unitClamp(value);
        break;
    case kSubParameter:
        // For example 0.5 gives int(1.5 + 0.5) = 2 octaves down, a factor of 0.25. The factor
        // scales the master, so both increments are recomputed.
        octaveFactor = subOctaveFactor(value);
        oscFineTuneChanged(fineTuneRatio);
        break;
    case kRandomPhaseParameter:  // read from the module at note-on
    case kUnusedOscParameter:
        break;
    case kSlavePitchParameter:
        // At 0.5 the ratio is 8^0.5, about 2.83 or one and a half octaves up. The master does not
        // depend on it, so only the slave increment is refreshed.
        slaveRatio = std::pow(8.0f, unitClamp(value));
        updateSlaveIncrement();
        break;
    case kMasterSyncParameter:
        // Takes effect at the next render call, which picks its loop by this flag. While sync is
        // off the master phase stands still, and it resumes from there when sync returns.
        masterSync = value >= 0.5f;
        break;
    case kGapParameter:
        slave.width = gapFactor(value);
        break;
    default:
        OscVoice::handleParameterChange(index, value);
        break;
    }
}

void SimpleAnalogOsc::Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    SimpleAnalogOsc* module = getSimpleModule();
    // Latched for the whole note, so changing the setting cannot switch the waveshaping of a note
    // already sounding.
    hiQuality = module->useHiQuality();
    OscVoice::noteOn(channel, note, velocity);
    slave.phase = module->getParameter(kRandomPhaseParameter) != 0.0f ? RandomGenerator::nextBipolar() : 0.0f;
    slave.y = 0.0f;
    // Stored and not just used, so that followProcessingRate() can rebuild the ratio when the rate
    // changes during the note.
    keyTrackedNote = getKeyTrackCorrectedNoteNum(note);
    noteRatio = Osc::noteRatio(keyTrackedNote, rate);
    oscFineTuneChanged(fineTuneRatio);
    // Starting both at the same phase lines up their periods, whether or not the start phase is
    // random.
    masterPhase = slave.phase;
}

void SimpleAnalogOsc::Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    OscVoice::noteOff(channel, note, velocity);
}

// The cap keeps at least 4 samples per slave period. Above it, raising Slave Pitch no longer
// changes the slave's speed.
void SimpleAnalogOsc::Voice::updateSlaveIncrement() { slave.increment = std::min(masterIncrement * slaveRatio, 0.5f); }

void SimpleAnalogOsc::Voice::updateFrequencies(float fineTune, float pitchShift, float portamento, float bend) {
    // The master is never capped: it only counts periods.
    masterIncrement = portamento * bend * pitchShift * noteRatio * fineTune * octaveFactor;
    updateSlaveIncrement();
}

// Like the three callbacks after it, passes on the factor that changed and takes the others from
// their current values. The argument is used for this calculation and not stored here.
void SimpleAnalogOsc::Voice::oscFineTuneChanged(float ratio) {
    updateFrequencies(ratio, pitchShiftRatio, portaCurrent, getLayerBend());
}

void SimpleAnalogOsc::Voice::oscPitchShiftChanged(float ratio) {
    updateFrequencies(fineTuneRatio, ratio, portaCurrent, getLayerBend());
}

void SimpleAnalogOsc::Voice::updatePortamento(float ratio) {
    updateFrequencies(fineTuneRatio, pitchShiftRatio, ratio, getLayerBend());
}

void SimpleAnalogOsc::Voice::bendChanged(float ratio) {
    updateFrequencies(fineTuneRatio, pitchShiftRatio, portaCurrent, ratio);
}

// Quality and sync are template arguments so that the sample loop does not test them. Samples are
// added to what the outputs already hold.
template <bool HiQuality, bool Sync>
void SimpleAnalogOsc::Voice::renderFrames(float* left, float* right, int frames, float leftGain, float rightGain) {
    // The loop runs on copies: stores to the outputs cannot touch them, so
    // the oscillator's state stays in registers.
    Running<HiQuality, Sync> run(*this);
    for (int i = 0; i < frames; ++i) {
        const float v = run.next();
        left[i] += leftGain * v;
        right[i] += rightGain * v;
    }
    // Without this the next block would start again from the old phase and filter history, with a
    // jump at the block edge.
    run.store(*this);
}

template <bool HiQuality, bool Sync>
void SimpleAnalogOsc::Voice::renderFramesRamped(float* left, float* right, int frames) {
    Running<HiQuality, Sync> run(*this);
    Gains g = gains;
    for (int i = 0; i < frames; ++i) {
        const float v = run.next();
        // Gains step before they are applied, so the first frame already has the first step of the
        // ramp.
        g.next();
        left[i] += g.left * v;
        right[i] += g.right * v;
    }
    run.store(*this);
    // Written back so that a ramp longer than this block continues in the next one.
    gains = g;
}

template <bool HiQuality, bool Sync, bool Ramped>
void SimpleAnalogOsc::Voice::renderFramesWith(Voice& other, float** mine, float** others, int frames) {
    // As renderFrames (renderFramesRamped while a voice's gains move) for
    // each, in one loop: one voice's serial feedback arithmetic runs while
    // the other's waits. A voice whose gains stand still keeps them through
    // next().
    Gains g = gains, h = other.gains;
    Running<HiQuality, Sync> a(*this), b(other);
    float* left = mine[0];
    float* right = mine[1];
    float* otherLeft = others[0];
    float* otherRight = others[1];
    for (int i = 0; i < frames; ++i) {
        const float v = a.next();
        const float w = b.next();
        if (Ramped) {
            g.next();
            h.next();
        }
        left[i] += g.left * v;
        right[i] += g.right * v;
        otherLeft[i] += h.left * w;
        otherRight[i] += h.right * w;
    }
    a.store(*this);
    b.store(other);
    gains = g;
    other.gains = h;
}

// Testing this voice's flags is enough, since renderMixTogether() has already rejected a partner
// whose flags differ.
template <bool Ramped>
void SimpleAnalogOsc::Voice::renderWith(Voice& other, float** mine, float** others, int frames) {
    if (hiQuality) {
        if (masterSync)
            renderFramesWith<true, true, Ramped>(other, mine, others, frames);
        else
            renderFramesWith<true, false, Ramped>(other, mine, others, frames);
    } else {
        if (masterSync)
            renderFramesWith<false, true, Ramped>(other, mine, others, frames);
        else
            renderFramesWith<false, false, Ramped>(other, mine, others, frames);
    }
}

bool SimpleAnalogOsc::Voice::renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) {
    auto* second = dynamic_cast<Voice*>(&other);
    // Refusal comes before any state changes, so the caller can still render the voices
    // separately. A voice paired with itself is refused too: it would be mixed twice from the same
    // start, and the two stores would overwrite each other.
    if (!second || second == this || second->hiQuality != hiQuality || second->masterSync != masterSync) return false;
    // Gains that move go sample by sample, the two voices still together.
    aimGains();
    second->aimGains();
    if (frames <= 0) return true;
    // One moving voice sends both through the ramped loop. The buffers are used from their first
    // frame, without the offset that renderMix() adds.
    if (gainsMoving() || second->gainsMoving())
        renderWith<true>(*second, mine, others, frames);
    else
        renderWith<false>(*second, mine, others, frames);
    return true;
}

bool SimpleAnalogOsc::Voice::renderMix(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    // Comes before the gainsMoving() test, whose answer selects the ramped or the constant-gain
    // loop for the whole block.
    aimGains();
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    if (gainsMoving()) {
        if (hiQuality) {
            if (masterSync)
                renderFramesRamped<true, true>(left, right, frames);
            else
                renderFramesRamped<true, false>(left, right, frames);
        } else {
            if (masterSync)
                renderFramesRamped<false, true>(left, right, frames);
            else
                renderFramesRamped<false, false>(left, right, frames);
        }
        return true;
    }
    const float leftGain = gains.left;
    const float rightGain = gains.right;
    if (hiQuality) {
        if (masterSync)
            renderFrames<true, true>(left, right, frames, leftGain, rightGain);
        else
            renderFrames<true, false>(left, right, frames, leftGain, rightGain);
    } else {
        if (masterSync)
            renderFrames<false, true>(left, right, frames, leftGain, rightGain);
        else
            renderFrames<false, false>(left, right, frames, leftGain, rightGain);
    }
    return true;
}

}  // namespace Osc
}  // namespace Vyk

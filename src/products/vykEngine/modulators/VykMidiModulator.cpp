/*
 * Maps a 0 to 127 MIDI number to a modulation value, and holds the settings, the voice base and
 * the curve preview around that mapping. A number is scaled to 0..1, stretched over the input
 * range, bent by the shaping curve and placed between Min and Max. Voices go through
 * floatToModValue(), while the preview calls shaperFunc() directly with its own copies of Min, Max
 * and Shape. The settings object supplies the input range to both, through derived floats that are
 * recomputed whenever setRange() runs.
 */
#include "src/products/vykEngine/modulators/VykMidiModulator.h"

#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/modulators/ShapingCurve.h"

#include "patterns/Json.h"

namespace Vyk {

namespace {

// Both tables are indexed by parameter number less kNumModulatorParameters, so their order must
// follow parameters 7, 8 and 9: index 9 reads entry 2, "Shape" with 0.5.
const char* const kOwnParameterNames[] = {"Min", "Max", "Shape"};
const float kOwnParameterDefaults[] = {0.0f, 1.0f, 0.5f};

bool isOwnParameter(int index) {
    // The upper bound is this class's count of 10, not the virtual getNumParameters(). Parameters
    // a derived class adds from 10 up therefore never index the three-entry tables.
    return index >= VykModulator::kNumModulatorParameters && index < VykMidiModulator::kNumParameters;
}

}  // namespace

// --- Settings ----------------------------------------------------------------------

VykMidiModulator::MidiModulatorSettings::MidiModulatorSettings() { reset(); }

void VykMidiModulator::MidiModulatorSettings::getState(picojson::value& state) {
    if (!state.is<picojson::object>()) state = Corvane::Json::emptyObject();
    Corvane::Json::set(state, "min", min);
    Corvane::Json::set(state, "max", max);
}

bool VykMidiModulator::MidiModulatorSettings::setState(const picojson::value& state) {
    if (!state.is<picojson::object>()) return false;
    // Starting from the defaults and not from the current range means that a key missing from the
    // state resets its end: loading only "min" 20 over a range of 40 to 80 gives 20 to 127.
    long long minimum = kDefaultMin;
    long long maximum = kDefaultMax;
    // Controller values: 0 to 127 each (the ends may be swapped).
    Corvane::Json::readInRange(state, "min", minimum, 0LL, StateRanges::kMaxMidiValue);
    Corvane::Json::readInRange(state, "max", maximum, 0LL, StateRanges::kMaxMidiValue);
    setRange(minimum, maximum);
    return true;
}

void VykMidiModulator::MidiModulatorSettings::reset() { setRange(kDefaultMin, kDefaultMax); }

void VykMidiModulator::MidiModulatorSettings::setRange(std::int64_t minimum, std::int64_t maximum) {
    // The two fields are public, but writing them directly leaves the derived floats stale:
    // isInClipRange() would see the new range and shaperFunc() the old one.
    min = minimum;
    max = maximum;
    update();
}

void VykMidiModulator::MidiModulatorSettings::update() {
    minNorm = static_cast<float>(min) / 127.0f;
    maxNorm = static_cast<float>(max) / 127.0f;
    // Equal bounds (min equal to max, or two huge numbers one float apart)
    // leave a step, where the range factor is never used: no division by 0.
    invRange = maxNorm == minNorm ? 1.0f : 1.0f / (maxNorm - minNorm);
}

// --- Module ------------------------------------------------------------------------

VykMidiModulator::VykMidiModulator(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykModulator(registry, uid), midiSettings(new MidiModulatorSettings()) {
    // The settings holder owns the object, and midiSettings is a typed view of the same one.
    // Putting another object into the holder later would leave midiSettings dangling.
    settings.reset(midiSettings);
}

VykMidiModulator::~VykMidiModulator() = default;

int VykMidiModulator::getNumParameters() const { return kNumParameters; }

std::string VykMidiModulator::getParameterName(int index) const {
    if (isOwnParameter(index)) return kOwnParameterNames[index - kNumModulatorParameters];
    return VykModulator::getParameterName(index);
}

float VykMidiModulator::getDefaultParameterValue(int index) const {
    if (isOwnParameter(index)) return kOwnParameterDefaults[index - kNumModulatorParameters];
    return VykModulator::getDefaultParameterValue(index);
}

void VykMidiModulator::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

void VykMidiModulator::settingsClosed() { notifySettingsChanged(); }

int VykMidiModulator::getNumWaveforms() { return 1; }

Corvane::SampleProvider* VykMidiModulator::getWaveformProvider(int index, int count, int cycles) {
    (void)index;
    return new CurvePreview(*this, count, cycles);
}

std::string VykMidiModulator::getWaveformName(int index) {
    (void)index;
    return getName();
}

float VykMidiModulator::shaperFunc(float x, float s) const {
    const MidiModulatorSettings& range = *midiSettings;
    float d;
    // The lower bound is tested first, so it wins when the bounds meet: with min and max both 64,
    // input 64 gives 0 and 65 gives 1. With 32 to 96, input 64 gives (64 - 32) / 64 = 0.5. Swapped
    // bounds never reach the last branch, so a negative invRange is not used.
    if (x <= range.minNorm)
        d = 0.0f;
    else if (x >= range.maxNorm)
        d = 1.0f;
    else
        d = (x - range.minNorm) * range.invRange;
    return shapingCurve(d, s);
}

float VykMidiModulator::floatToModValue(float x) const {
    const float minimum = getParameter(kMinParameter);
    const float maximum = getParameter(kMaxParameter);
    // Shape 0..1 becomes a curve amount of -1..1, with 0.5 giving 0. Min may lie above Max, which
    // turns the response round: Min 0.8, Max 0.2 and a shaped input of 0.5 give 0.8 - 0.3 = 0.5.
    const float s = 2.0f * getParameter(kShapeParameter) - 1.0f;
    return minimum + shaperFunc(x, s) * (maximum - minimum);
}

float VykMidiModulator::midiToModValue(std::uint8_t v) const {
    return floatToModValue(static_cast<float>(v) / 127.0f);
}

// Compares the integers and not the derived floats, both ends included. With swapped ends no
// number is in range, although shaperFunc() still yields a step.
bool VykMidiModulator::isInClipRange(int v) const { return midiSettings->min <= v && v <= midiSettings->max; }

float VykMidiModulator::getMinClipRange() const { return midiSettings->minNorm; }

float VykMidiModulator::getMaxClipRange() const { return midiSettings->maxNorm; }

// --- Voice -------------------------------------------------------------------------

VykMidiModulator::Voice::Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}

VykMidiModulator::Voice::~Voice() = default;

float VykMidiModulator::Voice::getModulationValue(int output) {
    (void)output;
    return value;
}

void VykMidiModulator::Voice::tick() {}

void VykMidiModulator::Voice::started() {
    ModulatorVoice::started();
    // Set after the frame's start, so a reused voice does not carry over the value of its previous
    // use.
    value = getMidiModulator()->floatToModValue(0.0f);
}

// --- Preview -----------------------------------------------------------------------

VykMidiModulator::CurvePreview::CurvePreview(const VykMidiModulator& module, int count, int cycles)
    : module(module),
      count(count > 0 ? count : 0),
      step(count > 0 ? static_cast<float>(cycles) / static_cast<float>(count) : 0.0f) {
    reloadValues();
}

std::uint64_t VykMidiModulator::CurvePreview::getNumberOfSamples() const { return static_cast<std::uint64_t>(count); }

float VykMidiModulator::CurvePreview::getSample(unsigned long i) const {
    if (i >= static_cast<unsigned long>(count)) return 0.0f;
    // The position is not wrapped, so more cycles do not repeat the curve: count 4 with 2 cycles
    // reads 0, 0.5, 1 and 1.5, and the last two both sit at the top. With 1 cycle the last
    // position is 0.75, short of 1.
    return minimum + (maximum - minimum) * module.shaperFunc(static_cast<float>(i) * step, shape);
}

int VykMidiModulator::CurvePreview::getValuesRange() const { return kRangeUnipolar; }

void VykMidiModulator::CurvePreview::reloadValues() {
    minimum = module.getParameter(kMinParameter);
    maximum = module.getParameter(kMaxParameter);
    // Must stay the same conversion as in floatToModValue(), or the drawn curve would differ from
    // what the voices produce.
    shape = 2.0f * module.getParameter(kShapeParameter) - 1.0f;
}

}  // namespace Vyk

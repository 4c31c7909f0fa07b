/*
 * Runs a phase-driven LFO with selectable shapes, together with its settings and a drawn preview.
 * "Shape" picks an entry from a configurable list of shape numbers, and that number selects the
 * waveform, its name and its start phase. The module turns speed, multiplier and tempo into a
 * phase step per control tick; each voice holds its own oscillator, advances it by that step and
 * scales the result to "Min".."Max" when it is read. The phase runs from -1 to 1, so a cycle is 2
 * long, which the step, the one-shot travel and the preview all rely on. The shape list is held in
 * atomics because voices may read it while the settings rewrite it.
 */
#include "src/products/vykEngine/modulators/VykLFO.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Vyk {

namespace {

const char* const kOwnParameterNames[] = {"Shape", "Min", "Max", "Speed", "Speed x", "Random Phase", "Retrigger"};
const float kOwnParameterDefaults[] = {0.0f, 0.0f, 1.0f, 0.25f, 0.5f, 0.0f, 0.0f};
// Indexed by shape number in the same order as _modes; a reordering of one needs the other to
// follow.
const float kDefaultStartPhases[VykLFO::kNumLfoShapes] = {-1.0f, -1.0f, 0.0f, -0.5f, -1.0f};
const char* const kMinFreqKey = "minFreq";
const char* const kMaxFreqKey = "maxFreq";
const char* const kStartPhasesKey = "startPhases";
const char* const kLegacyModeKey = "legacyMode";
const char* const kOneShotKey = "oneShot";
const char* const kShapesKey = "shapes";
const char* const kDefaultShapes = "[0, 1, 2, 3, 4]";
// What settings written before the list existed had: the four shapes of
// that time.
const char* const kShapesOfOlderSettings = "[1, 2, 3, 4]";

// Keeps the table lookups within rows 7 to 13; other indices go to the base class.
bool isOwnRow(int index) { return index >= VykModulator::kNumModulatorParameters && index < VykLFO::kNumParameters; }

std::string hertzDisplay(float hz) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f Hz", static_cast<double>(hz));
    return text;
}

}  // namespace

const VykPluginInfo VykLFO::_pluginInfo{"lLFO", "LFO", "LFOs", 0x1e};

const char* const VykLFO::VykLfoSettings::_modes[VykLFO::VykLfoSettings::kNumStartPhases] = {
    "Ramp Down", "Ramp Up", "Triangle", "Sine", "Square"};

// --- Settings ----------------------------------------------------------------------

VykLFO::VykLfoSettings::VykLfoSettings() {
    bind(kMinFreqKey, minFreq, 0.1f, 0.0f, StateRanges::kMaxModulationHz);
    bind(kMaxFreqKey, maxFreq, 20.0f, 0.0f, StateRanges::kMaxModulationHz);
    bind(kLegacyModeKey, legacyMode, false);
    bind(kOneShotKey, oneShot, false);
    bind(kShapesKey, shapes, kDefaultShapes);
    // The start phases are not bound like the fields above, so they get their defaults separately.
    // The shape text is bound, but voices read the parsed list, which setShapesText fills.
    restoreStartPhases();
    setShapesText(shapes);
}

void VykLFO::VykLfoSettings::getState(picojson::value& state) {
    ModulatorSettings::getState(state);
    picojson::array phases;
    for (float phase : startPhases) phases.push_back(Corvane::Json::number(phase));
    Corvane::Json::setMember(state, kStartPhasesKey, picojson::value(phases));
}

// Reads the start phases twice: the first pass stores nothing and throws on an entry that is not a
// number, while the old settings are still whole. The second pass stores them over fresh defaults,
// so slots the state does not mention never keep values from the previous settings.
bool VykLFO::VykLfoSettings::setState(const picojson::value& state) {
    // The start phases within -1..1, before any field changes.
    readStartPhases(state, false);
    const bool isObject = ModulatorSettings::setState(state);
    restoreStartPhases();
    if (isObject) {
        readStartPhases(state, true);
        // Replaces whatever the base class left in the field when the key is missing or not a
        // string; setShapesText below then turns the text into the list.
        if (!Corvane::Json::sanitycheck<std::string>(state, kShapesKey)) shapes = kShapesOfOlderSettings;
    }
    setShapesText(shapes);
    return isObject;
}

void VykLFO::VykLfoSettings::reset() {
    ModulatorSettings::reset();
    // Differs from the false bound in the constructor: after a reset the mode is on, and while it
    // is on setProgramState overrides "Speed x".
    legacyMode = true;
    restoreStartPhases();
    setShapesText(shapes);
}

void VykLFO::VykLfoSettings::restoreStartPhases() {
    std::copy(std::begin(kDefaultStartPhases), std::end(kDefaultStartPhases), startPhases.begin());
}

void VykLFO::VykLfoSettings::readStartPhases(const picojson::value& state, bool store) {
    const picojson::value* phases = Corvane::Json::find(state, kStartPhasesKey);
    if (!phases || !phases->is<picojson::array>()) return;
    const picojson::array& entries = phases->get<picojson::array>();
    // Fewer entries than shapes fill the last slots; more give their first
    // five.
    const std::size_t count = std::min(entries.size(), static_cast<std::size_t>(kNumStartPhases));
    // Four entries give first = 1: they land in slots 1 to 4 and slot 0 keeps its default of -1.
    // Six entries give first = 0, and the sixth is neither checked nor stored.
    const std::size_t first = static_cast<std::size_t>(kNumStartPhases) - count;
    for (std::size_t i = 0; i < count; ++i) {
        const picojson::value& entry = entries[i];
        double phase = 0.0;
        if (!Corvane::Json::numberOf(entry, phase))
            throw Corvane::Json::OutOfRange(kStartPhasesKey, Corvane::Json::describe(entry), "a number");
        // A phase past either end of the cycle starts at that end, as it
        // always has.
        phase = phase < -1.0 ? -1.0 : (phase > 1.0 ? 1.0 : phase);
        if (store) startPhases[first + i] = static_cast<float>(phase);
    }
}

// Turns the text into the list the voices read, then writes the accepted entries back as text.
// Entries that are not integers are dropped and those past kMaxShapes ignored: [3, "a", 1] becomes
// the list 3, 1. Text that does not parse to an array, or leaves no entry, gives 0 to 4. Callers
// pass the shapes field itself, so the text must be fully parsed before that field is assigned at
// the end.
void VykLFO::VykLfoSettings::setShapesText(const std::string& text) {
    std::array<std::int64_t, kMaxShapes> list{};
    int count = 0;
    picojson::value parsed;
    std::string error;
    if (Corvane::Json::parse(parsed, text, error) && parsed.is<picojson::array>()) {
        for (const picojson::value& entry : parsed.get<picojson::array>()) {
            if (count == kMaxShapes) break;
            if (Corvane::Json::isInteger(entry)) list[static_cast<std::size_t>(count++)] = entry.get<std::int64_t>();
        }
    }
    // "Shape", its display and the voices need an entry to pick.
    if (count == 0)
        for (std::int64_t shape = 0; shape < kNumStartPhases; ++shape) list[static_cast<std::size_t>(count++)] = shape;

    // The entries first, then the count: a voice reading meanwhile stays
    // within the array.
    for (std::size_t i = 0; i < list.size(); ++i) shapeList[i].store(list[i], std::memory_order_relaxed);
    // The release pairs with the acquire in getNumShapes: a reader that sees the new count also
    // sees the entries stored before it.
    numShapes.store(count, std::memory_order_release);

    picojson::array written;
    for (int i = 0; i < count; ++i) written.push_back(Corvane::Json::integer(list[static_cast<std::size_t>(i)]));
    shapes = Corvane::Json::serialize(picojson::value(written));
}

int VykLFO::VykLfoSettings::getNumShapes() const { return numShapes.load(std::memory_order_acquire); }

std::int64_t VykLFO::VykLfoSettings::getShape(int index) const {
    // Bounded again so that the clamp below has a valid range, with at least one entry, whatever
    // index comes in.
    const int count = std::clamp(getNumShapes(), 1, static_cast<int>(kMaxShapes));
    const int bounded = std::clamp(index, 0, count - 1);
    return shapeList[static_cast<std::size_t>(bounded)].load(std::memory_order_relaxed);
}

float VykLFO::VykLfoSettings::getStartPhase(int shape) const {
    // Shape numbers come from the settings text and need not name a known shape; such a shape
    // starts at phase 0, the middle of the cycle.
    if (shape < 0 || shape >= kNumStartPhases) return 0.0f;
    return startPhases[static_cast<std::size_t>(shape)];
}

void VykLFO::VykLfoSettings::setStartPhase(int shape, float phase) {
    if (shape < 0 || shape >= kNumStartPhases) return;
    // NaN is tested first because std::clamp would let it through.
    startPhases[static_cast<std::size_t>(shape)] = std::isnan(phase) ? 0.0f : std::clamp(phase, -1.0f, 1.0f);
}

// --- Module ------------------------------------------------------------------------

VykLFO::VykLFO(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykModulator(registry, uid), lfoSettings(new VykLfoSettings()) {
    // Ownership passes to the base class's settings; lfoSettings remains as the typed pointer to
    // the same object.
    settings.reset(lfoSettings);
}

VykLFO::~VykLFO() = default;

std::string VykLFO::getPath() const { return _pluginInfo.tag; }

std::string VykLFO::getName() const { return _pluginInfo.name; }

int VykLFO::getNumParameters() const { return kNumParameters; }

std::string VykLFO::getParameterName(int index) const {
    if (isOwnRow(index)) return kOwnParameterNames[index - kNumModulatorParameters];
    return VykModulator::getParameterName(index);
}

float VykLFO::getDefaultParameterValue(int index) const {
    if (isOwnRow(index)) return kOwnParameterDefaults[index - kNumModulatorParameters];
    return VykModulator::getDefaultParameterValue(index);
}

std::string VykLFO::getParameterDisplay(int index, float value) const {
    switch (index) {
        case kShapeParameter:
            return getShapeName(getLfoShape(value));
        case kSpeedParameter:
            return isSyncedToTempo() ? tempoSyncedValueDisplay(value) : hertzDisplay(getLfoBaseFrequency(value));
        case kSpeedMultiplierParameter:
            return speedMultiplierValueDisplay(value);
        case kRandomPhaseParameter:
        case kRetriggerParameter:
            return onOffValueDisplay(value);
        default:
            return VykModulator::getParameterDisplay(index, value);
    }
}

bool VykLFO::setProgramState(const picojson::value& state, bool wholeState) {
    const bool loaded = VykModulator::setProgramState(state, wholeState);
    // Has to follow the load, which would otherwise put the program's own "Speed x" back. A failed
    // load leaves the parameter alone.
    if (loaded && lfoSettings->legacyMode) setParameter(kSpeedMultiplierParameter, kLegacySpeedMultiplier);
    return loaded;
}

void VykLFO::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

Corvane::IVoiceManager* VykLFO::createVoiceManager() { return newVoiceManager<Voice>(); }

bool VykLFO::canBeSyncedToTempo() const { return true; }

const VykPluginInfo& VykLFO::getPluginInfo() const { return _pluginInfo; }

int VykLFO::getNumWaveforms() { return kNumLfoShapes; }

Corvane::SampleProvider* VykLFO::getWaveformProvider(int index, int count, int cycles) {
    (void)index;
    // The caller receives a new object. It keeps a pointer to this module and reads the parameters
    // through it, so the module must outlive it. The index plays no part: the shape drawn is the
    // one "Shape" selects.
    return new Preview(this, count, cycles);
}

std::string VykLFO::getWaveformName(int index) {
    if (index < 0 || index >= kNumLfoShapes) return std::string();
    return VykLfoSettings::_modes[index];
}

std::int32_t VykLFO::getLfoShape(float value) const {
    const int count = lfoSettings->getNumShapes();
    // Adding 0.5 before the cut to an integer rounds to the nearest entry. With five shapes, 0.3
    // gives 1.7 and picks entry 1, 0.4 gives 2.1 and picks entry 2, and 1.0 gives 4.5, which is
    // held to entry 4.
    const float position = static_cast<float>(count - 1) * value + 0.5f;
    // Values beyond 0..1 (and NaN) pick the nearer end of the list.
    const int index = position >= 1.0f ? static_cast<int>(std::min(position, static_cast<float>(count - 1))) : 0;
    const std::int64_t shape = lfoSettings->getShape(index);
    // A number no shape can have stays one (never wraps onto a shape).
    if (shape < std::numeric_limits<std::int32_t>::min() || shape > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(shape);
}

// With limits of 0.1 and 20 Hz, a value of 0.5 gives 0.1 + 19.9 * 0.0625, about 1.34 Hz. When
// synced, the limits have no effect.
float VykLFO::getLfoBaseFrequency(float value) const {
    if (isSyncedToTempo()) return tempoSyncedValueToFrequency(value);
    const float squared = value * value;
    return lfoSettings->minFreq + (lfoSettings->maxFreq - lfoSettings->minFreq) * squared * squared;
}

float VykLFO::getLfoInitialPhase(std::int32_t shape) const {
    // Any value other than exactly 0 selects a random start, drawn anew at each call; the shape's
    // start phase is then not used.
    if (getParameter(kRandomPhaseParameter) != 0.0f) return RandomGenerator::nextBipolar();
    return lfoSettings->getStartPhase(shape);
}

float VykLFO::getPhaseIncrement(float frequency, float multiplier) const {
    const float rate = getOversampledSampleRate();
    const float cycles = static_cast<float>(getControlRate()) * frequency * multiplier / rate;
    // A negative frequency (settings out of their sense) would run the
    // phase below -1, where nothing wraps it.
    if (!(cycles > 0.0f)) return 0.0f;
    // The factor 2 converts cycles to phase. With 64 frames per tick, 2 Hz, multiplier 1 and a
    // rate of 48000, cycles is 0.00267 and the step 0.00533, so a cycle takes 375 ticks. The cap
    // of half a cycle limits the step to 1.
    return 2.0f * std::min(cycles, 0.5f);
}

bool VykLFO::isOneShot() const { return lfoSettings->oneShot; }

int VykLFO::getNumLfoShapes() const { return lfoSettings->getNumShapes(); }

std::string VykLFO::getShapeName(std::int32_t shape) {
    if (shape >= 0 && shape < kNumLfoShapes) return VykLfoSettings::_modes[shape];
    // A number without a name is shown as it is, so a list entry of 7 reads "7".
    return std::to_string(shape);
}

// --- Preview -----------------------------------------------------------------------

VykLFO::Preview::Preview(const VykLFO* module, int count, int cycles)
    : ModulatorPreview(count), module(module), cycles(cycles) {
    compute();
}

// Draws from the module's unmodulated values; speed and start phase do not enter, so each cycle
// begins at phase -1. With no points the loop does not run and nothing is divided by zero.
void VykLFO::Preview::compute() {
    const std::int32_t shape = module->getLfoShape(module->getParameter(kShapeParameter));
    const float minimum = module->getParameter(kMinParameter);
    const float maximum = module->getParameter(kMaxParameter);
    const double count = static_cast<double>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // With 200 points and 2 cycles, point 150 lies at 1.5; its fraction 0.5 becomes phase 0.
        // The last point stays one step short of the final cycle's end.
        const double position = static_cast<double>(i) * cycles / count;
        const float phase = static_cast<float>(2.0 * (position - std::floor(position)) - 1.0);
        const float o = Lfo::shapeValue(shape, phase);
        // Stretches 0..1 to the display's -1..1, so 0.5 lies on the centre line.
        values[i] = 2.0f * (minimum + (maximum - minimum) * o) - 1.0f;
    }
}

// --- Voice -------------------------------------------------------------------------

VykLFO::Voice::Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}

VykLFO::Voice::~Voice() = default;

float VykLFO::Voice::getModulationValue(int output) {
    (void)output;
    // The limits are applied on reading, so they still act on a one-shot that has finished and
    // holds its last value.
    const float minimum = getModulatedParameterValue(kMinParameter);
    const float maximum = getModulatedParameterValue(kMaxParameter);
    return minimum + (maximum - minimum) * shapeValue;
}

void VykLFO::Voice::tick() {
    // A one-shot spends its travel before it moves and stops rather than step past the cycle's
    // end. From 2, a step of 0.5 allows four ticks, the last one reaching exactly 0; a step of
    // 0.75 allows two, since the third would leave -0.25. The last value then stays until
    // restartPhase.
    if (oneShot) {
        if (!(remainingTravel > 0.0f)) return;
        remainingTravel -= lfo.increment;
        if (remainingTravel < 0.0f) return;
    }
    shapeValue = lfo.tick();
}

void VykLFO::Voice::handleParameterChange(int index, float value) {
    switch (index) {
        case kShapeParameter:
            // Only the shape number changes: the phase runs on and the output follows at the next
            // tick that moves.
            lfo.shape = static_cast<Lfo::LfoShape>(getLFO()->getLfoShape(value));
            break;
        case kSpeedParameter:
            updateIncrement(value, getLFO()->getParameter(kSpeedMultiplierParameter));
            break;
        case kSpeedMultiplierParameter:
            updateIncrement(getModulatedParameterValue(kSpeedParameter), value);
            break;
        case kRetriggerParameter:
            // Acts on each reported value of 0.5 or more; no earlier value is remembered, so this
            // is not an edge detector.
            if (value >= 0.5f) restartPhase();
            break;
        default:
            // "Min", "Max" and "Random Phase" need no action here, as they are read where they are
            // used.
            if (index < kNumModulatorParameters) ModulatorVoice::handleParameterChange(index, value);
            break;
    }
}

void VykLFO::Voice::started() {
    // Goes first because restartPhase looks up the start phase by lfo.shape, which has to be
    // current by then.
    ModulatorVoice::started();
    restartPhase();
}

void VykLFO::Voice::tempoChanged(float bpm) {
    (void)bpm;
    // Only the step is recomputed; the frequency lookup takes account of tempo and sync by itself.
    updateIncrement(getModulatedParameterValue(kSpeedParameter), getLFO()->getParameter(kSpeedMultiplierParameter));
}

void VykLFO::Voice::tempoSyncChanged(bool synced) {
    (void)synced;
    updateIncrement(getModulatedParameterValue(kSpeedParameter), getLFO()->getParameter(kSpeedMultiplierParameter));
}

void VykLFO::Voice::restartPhase() {
    VykLFO* module = getLFO();
    lfo.phase = module->getLfoInitialPhase(lfo.shape);
    // Evaluated at once so that the voice gives the start phase's level before its first tick.
    shapeValue = lfo.value();
    // Copied once per start: a change of the setting reaches a sounding voice only at its next
    // restart. The travel of 2 is one full cycle wherever the phase begins.
    oneShot = module->isOneShot();
    remainingTravel = 2.0f;
}

// Leaves the phase and the remaining travel alone. As the travel is counted in phase and not in
// ticks, a one-shot whose speed changes midway still ends after one cycle.
void VykLFO::Voice::updateIncrement(float speed, float multiplier) {
    VykLFO* module = getLFO();
    lfo.increment =
        module->getPhaseIncrement(module->getLfoBaseFrequency(speed), module->speedMultiplierCoefficient(multiplier));
}

}  // namespace Vyk

/*
 * Gives the common rows of an oscillator module their names, defaults, display text and units, and
 * keeps its voices supplied with tuning ratios, a glide and output gains. Displays and voices call
 * the same conversion methods, which take their ranges from the module's single OscSettings
 * object. In a voice, noteOn sets up the glide and ratios silently, handleParameterChange
 * refreshes them and tells the concrete voice, and krateProcessing advances the glide. aimGains
 * must run before samples read the gains. Voices of one module share its last note, which each
 * noteOn reads and then replaces. Loading also adapts value lists written with another number of
 * common parameters.
 */
#include "src/products/vykEngine/VykOsc.h"

#include "src/products/vykEngine/StateRanges.h"

#include "patterns/Json.h"
#include "src/vstkit/audioDsp/PolynomialSine.h"
#include "src/vstkit/audioDsp/Units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vyk {

namespace {

// Indexed by parameter number. The three leading nulls are the module base's rows, so isOwnRow
// must be checked before a lookup: building a std::string from null is undefined.
const char* const kNames[VykOsc::kNumOscParameters] = {
    nullptr, nullptr, nullptr, "Level", "Pan", "Pitch", "Tune", "Pitch Shift", "Portamento", "Keytrack low", "Keytrack hi",
};
const float kDefaults[VykOsc::kNumOscParameters] = {0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f};

// Accepts 3 to 10 only, which also keeps negative and oversized indices out of kNames and
// kDefaults.
bool isOwnRow(int index) { return index >= VykOsc::kLevelParameter && index < VykOsc::kNumOscParameters; }

// Displays read a normalised value; anything outside 0..1 (NaN too) shows as
// the nearer end, so no conversion below can overflow.
double normalised(float value) {
    // Written as a negated comparison because every comparison with NaN is false: `value <= 0.0f`
    // would let NaN through to the integer casts.
    if (!(value > 0.0f)) return 0.0;
    if (value > 1.0f) return 1.0;
    return value;
}

// A semitone count from a range that settings may make as large as they
// like: the int range bounds it.
int clampToInt(double x) {
    // The negation brings NaN in here as well, where it becomes 0. Casting a double outside the
    // int range is undefined, so both ends are handled before the cast below.
    if (!(x > -2147483648.0)) return std::isnan(x) ? 0 : INT32_MIN;
    if (x > 2147483647.0) return INT32_MAX;
    // Truncates towards zero, so -3.7 gives -3. Callers that want rounding add their half
    // beforehand.
    return static_cast<int>(x);
}

// The argument's type picks the overload, so it has to match the pattern: a %d pattern needs an
// int argument, a %.1f pattern a double. Text beyond the buffer is cut by snprintf.
std::string format(const char* pattern, double value) {
    char text[48];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

std::string format(const char* pattern, int value) {
    char text[32];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

// The entry's "ncop" when it is an integer (`present`); another type counts
// as missing.
int64_t integerNcop(const picojson::value& state, bool& present) {
    // The result counts only when `present` is true; both callers test that first.
    long n = 0;
    present = Corvane::Json::read(state, VykOsc::kNumCommonOscParametersKey, n);
    return n;
}

}  // namespace

const char* const VykOsc::kKeyTrackValidKey = "keyTrackValid";
const char* const VykOsc::kNumCommonOscParametersKey = "ncop";

const char* const VykOsc::OscSettings::kTransposeRangeKey = "transposeRange";
const char* const VykOsc::OscSettings::kPitchRangeKey = "pitchRange";
const char* const VykOsc::OscSettings::kMaxPortaTimeKey = "maxPortaTime";
const char* const VykOsc::OscSettings::kGainBoostKey = "gainBoost";
const char* const VykOsc::OscSettings::kSkipRenderingIfZeroLevelKey = "skipRenderingIfZeroLevel";

// --- VykOsc -------------------------------------------------------------------

VykOsc::VykOsc(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykPlugin(registry, uid) {
    // getOscSettings casts to this type without a check, so whatever replaces this object must
    // still be an OscSettings.
    settings.reset(new OscSettings());
}

VykOsc::~VykOsc() = default;

void VykOsc::start(Corvane::LocalEvents* events) {
    VykPlugin::start(events);
    // Without this, the first note after a restart could glide in from a note of the previous run.
    lastNote = kNoNote;
}

void VykOsc::stop() { VykPlugin::stop(); }

std::string VykOsc::getParameterName(int index) const {
    if (isOwnRow(index)) return kNames[index];
    return VykPlugin::getParameterName(index);
}

float VykOsc::getDefaultParameterValue(int index) const {
    if (isOwnRow(index)) return kDefaults[index];
    return VykPlugin::getDefaultParameterValue(index);
}

bool VykOsc::isParameterBipolar(int index) const {
    // Relies on Pan, Pitch, Tune and Pitch Shift having consecutive numbers. The own rows left for
    // the next test are Level, Portamento and the two key-tracking ends.
    if (index >= kPanParameter && index <= kPitchShiftParameter) return true;
    if (isOwnRow(index)) return false;
    return VykPlugin::isParameterBipolar(index);
}

void VykOsc::quantizeParameterValue(int index, float& value) {
    if (index != kPitchParameter) return;
    const std::int64_t range = getOscSettings().transposeRange;
    // Without a positive range there is no semitone grid to snap to.
    if (range <= 0) return;
    // The full travel of the value covers 2R semitone steps. With R = 12, 0.53 x 24 + 0.5 = 13.22
    // truncates to 13, and 13 / 24 is stored, which getOscTransposeSemitones reads back as +1.
    const double steps = 2.0 * static_cast<double>(range);
    value = static_cast<float>(std::trunc(static_cast<double>(value) * steps + 0.5) / steps);
}

std::string VykOsc::getParameterDisplay(int index, float value) const {
    // Calls the internal plug-in by name, passing over the module base in between.
    if (!isOwnRow(index)) return Corvane::InternalPlugin::getParameterDisplay(index, value);
    const double x = normalised(value);
    switch (index) {
    case kLevelParameter:
        // A gain of zero has no finite decibel value, so it gets its own text before the
        // conversion.
        if (x == 0.0) return "-oo";
        return format("%.1f dB",
                      static_cast<double>(Corvane::Dsp::gainToDecibels(static_cast<float>(x) * getGainBoost())));
    case kPanParameter:
        return panValueDisplay(static_cast<float>(x));
    case kPitchParameter:
        return format("%d", getOscTransposeSemitones(static_cast<float>(x)));
    case kTuneParameter:
        // Rounds to 0..100 first and subtracts 50 afterwards, so the half is added to a number
        // that is never negative: 0.75 gives 75.5, then 75, then "+25". The width of 2 includes
        // the sign, hence "+0" at the centre.
        return format("%+02d", static_cast<int>(x * 100.0 + 0.5) - 50);
    case kPitchShiftParameter: {
        const double shift = static_cast<double>(getOscPitchShiftSemitones(static_cast<float>(x)));
        // The half follows the sign because clampToInt truncates towards zero: -2.6 becomes -3.1
        // and shows as -3. Adding +0.5 would show -2.
        return format("%d", clampToInt(shift >= 0.0 ? shift + 0.5 : shift - 0.5));
    }
    case kPortamentoParameter:
        if (x == 0.0) return "Off";
        return format("%d ms", getPortamentoMs(static_cast<float>(x)));
    default:  // the key-tracking ends
        // x lies within 0..1, so the rounded note is within 0..127 and fits the unsigned char; 0.5
        // gives 64.
        return midiNoteValueDisplay(static_cast<unsigned char>(static_cast<int>(x * 127.0 + 0.5)));
    }
}

ProcessingLevel VykOsc::getDefaultProcessingLevel() const { return kPerVoiceLevel; }

void VykOsc::getProgramState(picojson::value& state, bool wholeState) const {
    VykPlugin::getProgramState(state, wholeState);
    // setProgramState looks only for the presence of this key, not at its value.
    Corvane::Json::set(state, kKeyTrackValidKey, true);
    Corvane::Json::set(state, kNumCommonOscParametersKey, kNumCommonOscParameters);
}

bool VykOsc::setProgramState(const picojson::value& state, bool wholeState) {
    // The base reads first, since the two rows set below must have the last word over what the
    // entry holds. When it refuses, they are left alone.
    if (!VykPlugin::setProgramState(state, wholeState)) return false;
    if (!Corvane::Json::has(state, kKeyTrackValidKey)) {
        // Older writers kept other meanings in these two rows: full key
        // tracking is what those presets sounded like.
        setParameter(kKeytrackLowParameter, 0.0f);
        setParameter(kKeytrackHighParameter, 1.0f);
    }
    return true;
}

bool VykOsc::mustUpdateParametersForLegacyCompatibility(const std::vector<picojson::value>& values,
                                                        const picojson::value& state) {
    bool present = false;
    const int64_t ncop = integerNcop(state, present);
    // A missing or non-integer count is no reason to adapt by itself; the base then decides alone.
    if (present && ncop != kNumCommonOscParameters) return true;
    return VykPlugin::mustUpdateParametersForLegacyCompatibility(values, state);
}

void VykOsc::updateLegacyPresetParameters(std::vector<picojson::value>& values, const picojson::value& state) {
    // The base adapts the list first, so the size and indices below refer to the list as it leaves
    // it.
    VykPlugin::updateLegacyPresetParameters(values, state);
    bool present = false;
    const int64_t ncop = integerNcop(state, present);
    if (!present || ncop == kNumCommonOscParameters) return;
    const std::size_t size = values.size();
    // Example: a count of 6 gives first = 9 and two defaults at indices 9 and 10, so the writer's
    // own parameter at 9 moves to 11.
    if (ncop < kNumCommonOscParameters) {
        // Defaults for the common parameters the writer did not have, so its
        // own parameters move up to their present indices.
        const int64_t first = std::max<int64_t>(ncop, 0) + kNumCommonParameters;
        // A list that ends before that index gets its defaults at the end; an iterator past the
        // end would be undefined.
        const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(first), size);
        // A negative count is treated as 0 here and above, which limits the insertion to eight
        // entries.
        const std::size_t count = static_cast<std::size_t>(kNumCommonOscParameters - std::max<int64_t>(ncop, 0));
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), count,
                      picojson::value(std::string(kUseDefaultParameterValue)));
    } else {
        // A writer with more common parameters than these: its extra ones
        // follow ours and are dropped, so its own parameters move down.
        // ncop comes from the state: bounded by the values before any sum.
        const std::size_t at = std::min<std::size_t>(kNumOscParameters, size);
        // Signed, because a list shorter than three entries makes it negative; the next line then
        // stops at the end of the list. Example: a count of 10 with 20 values gives room = 17 and
        // end = 13, so entries 11 and 12 go and the old 13 becomes 11.
        const int64_t room = static_cast<int64_t>(size) - kNumCommonParameters;
        const std::size_t end = ncop >= room ? size : static_cast<std::size_t>(ncop + kNumCommonParameters);
        if (end > at)
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(at), values.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

bool VykOsc::canStartVoicesOnNoteOff() const { return false; }

// Truncation comes before the range is subtracted, while the number is still non-negative, so it
// rounds to the nearest semitone. With R = 12, 0.23 gives 6.02, then 6, then -6; subtracting first
// would give -5.98 and truncate to -5.
int VykOsc::getOscTransposeSemitones(float value) const {
    const double range = static_cast<double>(getOscSettings().transposeRange);
    return clampToInt(std::trunc(range * 2.0 * static_cast<double>(value) + 0.5) - range);
}

float VykOsc::getOscPitchShiftSemitones(float value) const {
    // Not rounded, so the shift is continuous: with P = 48, 0.75 gives +24 and 0.5 gives 0.
    return (2.0f * value - 1.0f) * static_cast<float>(getOscSettings().pitchRange);
}

int VykOsc::getPortamentoMs(float value) const {
    // Only exactly 0 turns the glide off. Just above it the time starts at one hundredth of the
    // maximum, about 4 ms with the default 400.
    if (value == 0.0f) return 0;
    return clampToInt(static_cast<double>((0.99f * value + 0.01f) * getOscSettings().maxPortaTime));
}

float VykOsc::getGainBoost() const { return getOscSettings().getGainBoostFactor(); }

bool VykOsc::dontRenderWhenZeroLevel() const { return getOscSettings().skipRenderingIfZeroLevel; }

VykOsc::OscSettings& VykOsc::getOscSettings() const { return *static_cast<OscSettings*>(settings.get()); }

// --- OscSettings ----------------------------------------------------------------

VykOsc::OscSettings::OscSettings() { init(); }

VykOsc::OscSettings::~OscSettings() = default;

void VykOsc::OscSettings::init() {
    transposeRange = 12;
    pitchRange = 48;
    maxPortaTime = 400.0f;
    skipRenderingIfZeroLevel = false;
    // Goes through the setter so that the cached factor returns to 1.0 along with the decibel
    // value.
    setGainBoost(0.0f);
}

void VykOsc::OscSettings::reset() {
    init();
    if (extension) extension->reset();
}

// gainBoost and gainBoostFactor must change together. Assigning the public gainBoost field
// directly would leave getGainBoostFactor, and so the voices, on the old factor.
void VykOsc::OscSettings::setGainBoost(float dB) {
    gainBoost = dB;
    gainBoostFactor = Corvane::Dsp::decibelsToGain(dB);
}

void VykOsc::OscSettings::setExtension(std::unique_ptr<VykPlugin::Settings> settings) {
    // Destroys the previous extension, so a pointer obtained earlier from getExtension no longer
    // holds.
    extension = std::move(settings);
}

void VykOsc::OscSettings::getState(picojson::value& state) {
    using Corvane::Json::set;
    set(state, kTransposeRangeKey, transposeRange);
    set(state, kPitchRangeKey, pitchRange);
    set(state, kMaxPortaTimeKey, maxPortaTime);
    set(state, kGainBoostKey, gainBoost);
    set(state, kSkipRenderingIfZeroLevelKey, skipRenderingIfZeroLevel);
    // Shares one flat object with the five keys above, so an extension's key names must differ
    // from them.
    if (extension) extension->getState(state);
}

bool VykOsc::OscSettings::setState(const picojson::value& state) {
    if (!state.is<picojson::object>()) return false;
    using Corvane::Json::readInRange;
    // Read whole before any field changes: a number out of its range leaves
    // the settings as they were.
    long long transpose = 0, pitch = 0;
    float porta = 0.0f, boost = 0.0f;
    // The transpose range divides "Pitch" into its semitones: at least one.
    // Past either end it plays as that end, as it always has.
    const bool hasTranspose =
        Corvane::Json::readClamped(state, kTransposeRangeKey, transpose, 1LL, StateRanges::kMaxSemitones);
    const bool hasPitch = readInRange(state, kPitchRangeKey, pitch, 0LL, StateRanges::kMaxSemitones);
    const bool hasPorta = readInRange(state, kMaxPortaTimeKey, porta, 0.0f, StateRanges::kMaxEnvelopeMs);
    const bool hasBoost = readInRange(state, kGainBoostKey, boost, StateRanges::kMinGainDb, StateRanges::kMaxGainDb);
    // Runs while this object's own fields are still untouched; its return value has no effect on
    // the result here.
    if (extension) extension->setState(state);
    // Keys absent from the state fall back to the defaults instead of keeping earlier values. It
    // has to precede the assignments below, which it would otherwise wipe out.
    init();
    if (hasTranspose) transposeRange = transpose;
    if (hasPitch) pitchRange = pitch;
    if (hasPorta) maxPortaTime = porta;
    setGainBoost(hasBoost ? boost : 0.0f);
    Corvane::Json::read(state, kSkipRenderingIfZeroLevelKey, skipRenderingIfZeroLevel);
    return true;
}

// --- ParentVoice ------------------------------------------------------------------

VykOsc::ParentVoice::~ParentVoice() = default;

// --- OscVoice ---------------------------------------------------------------------

VykOsc::OscVoice::OscVoice(Corvane::InternalSynth* module) : VykVoice(module) {}

VykOsc::OscVoice::~OscVoice() = default;

VykOsc::ParentVoice* VykOsc::OscVoice::getParentTuning() const {
    // Gives null both when there is no parent voice and when the parent does not implement
    // ParentVoice, so callers must handle null.
    return dynamic_cast<ParentVoice*>(parentVoice);
}

void VykOsc::OscVoice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    // The glide takes the note from the argument, as the module voice records it only in the last
    // call. No change callback runs here, so a concrete voice that keeps copies of the ratios must
    // fetch them through the getters.
    initPortamento(note);
    recomputeOscFineTune(false);
    recomputeOscPitchShift(false);
    VykVoice::noteOn(channel, note, velocity);
}

void VykOsc::OscVoice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    VykVoice::noteOff(channel, note, velocity);
}

void VykOsc::OscVoice::oscFineTuneChanged(float ratio) { (void)ratio; }

void VykOsc::OscVoice::oscPitchShiftChanged(float ratio) { (void)ratio; }

void VykOsc::OscVoice::updatePortamento(float ratio) { (void)ratio; }

void VykOsc::OscVoice::krateProcessing() {
    VykVoice::krateProcessing();
    if (portaRemaining > 0) {
        --portaRemaining;
        // Worked out from the target and the steps left rather than by adding up increments, so
        // rounding does not accumulate and the last step lands exactly on the target. From 0.5 in
        // 4 steps the increment is 0.125, giving 0.625, 0.75, 0.875 and 1.0.
        portaCurrent = portaTarget - static_cast<float>(portaRemaining) * portaIncrement;
        updatePortamento(portaCurrent);
    }
}

void VykOsc::OscVoice::handleParameterChange(int index, float value) {
    // The voice reads its modulated values, which already hold `value`.
    (void)value;
    switch (index) {
    case kPitchParameter:
    case kTuneParameter:
        recomputeOscFineTune(true);
        break;
    case kPitchShiftParameter:
        recomputeOscPitchShift(true);
        break;
    case kPortamentoParameter:
        // A glide under way keeps its course; one that has not moved yet
        // takes the new time from where it stands.
        if (portaTotalSteps != portaRemaining) break;
        // The counts are also equal, both 0, in a voice that began without a glide. Its ratio is
        // already 1.0, so the new steps run with an increment of 0 and its pitch does not move.
        portaTotalSteps = getPortamentoSteps();
        if (portaTotalSteps != 0) {
            portaRemaining = portaTotalSteps;
            portaIncrement = (1.0f - portaCurrent) / static_cast<float>(portaTotalSteps);
            portaTarget = 1.0f;
            updatePortamento(portaCurrent);
        } else {
            // With the time now 0, the voice jumps straight to its own pitch, and equal zero
            // counts let a later change of time be taken again.
            portaCurrent = portaTarget = 1.0f;
            portaIncrement = 0.0f;
            portaRemaining = 0;
            updatePortamento(1.0f);
        }
        break;
    default:
        break;
    }
}

void VykOsc::OscVoice::getOutputLevels(float& left, float& right) const {
    using Corvane::Dsp::polynomialSineApproximation;
    using Corvane::Dsp::sinePoly5Norm;
    const float gain = getModulatedParameterValue(kLevelParameter) * getOscModule()->getGainBoost();
    const float pan = getModulatedParameterValue(kPanParameter);
    // At the centre both sides get about 0.707 of the gain, so the summed power stays that of one
    // side at full pan. A level of 0.5 without boost then gives about 0.354 on each side.
    left = polynomialSineApproximation<sinePoly5Norm>(1.0f - pan) * gain;
    right = polynomialSineApproximation<sinePoly5Norm>(pan) * gain;
}

void VykOsc::OscVoice::started() {
    // Clears `primed`, so a reused voice takes its first gains at once instead of ramping from
    // those of its previous note.
    gains = Gains();
    VykVoice::started();
}

void VykOsc::OscVoice::aimGains() {
    float left = 0.0f, right = 0.0f;
    getOutputLevels(left, right);
    if (!gains.primed) {
        gains = Gains();
        gains.left = gains.targetLeft = left;
        gains.right = gains.targetRight = right;
        gains.primed = true;
        return;
    }
    // Compares with the targets, not the current gains: otherwise each call during a ramp would
    // start it afresh and stretch it.
    if (left == gains.targetLeft && right == gains.targetRight) return;
    const float rate = getModule()->getOversampledSampleRate();
    if (rate != rampRate) {
        rampRate = rate;
        // Recomputed only when the rate changes; 5 ms at 48000 Hz is 240 frames. The lower bound
        // of 1 keeps the divisions below away from zero.
        rampLength = std::max(1.0f, std::round(kGainRampMs * 0.001f * rate));
    }
    const float frames = rampLength;
    gains.targetLeft = left;
    gains.targetRight = right;
    // Measured from the current gains, so a new target in mid-ramp continues without a jump. From
    // 0.2 to 0.8 over 240 frames the step is 0.0025, and Gains::skip gives 0.8 - 239 x 0.0025 =
    // 0.2025 for the first sample.
    gains.stepLeft = (left - gains.left) / frames;
    gains.stepRight = (right - gains.right) / frames;
    gains.rampFrames = static_cast<std::int32_t>(frames);
}

bool VykOsc::OscVoice::skipRendering() const {
    // An exact comparison: a level modulated to anything other than 0, however small, is still
    // rendered.
    return getModulatedParameterValue(kLevelParameter) == 0.0f && getOscModule()->dontRenderWhenZeroLevel();
}

float VykOsc::OscVoice::getLayerBend() const {
    const ParentVoice* parent = getParentTuning();
    return parent ? parent->getLayerBend() : 1.0f;
}

float VykOsc::OscVoice::getKeyTrackCorrectedNoteNum(std::uint8_t note) const {
    const float low = getModulatedParameterValue(kKeytrackLowParameter);
    const float high = getModulatedParameterValue(kKeytrackHighParameter);
    // A straight line between the two ends. Low 1 and high 0 invert the keyboard, so note 60 gives
    // 67; equal ends give every key the same pitch.
    return 127.0f * low + static_cast<float>(note) * (high - low);
}

int VykOsc::OscVoice::getPortamentoSteps() const {
    const VykOsc* module = getOscModule();
    const int ms = module->getPortamentoMs(getModulatedParameterValue(kPortamentoParameter));
    // Sample rate times the inverse control rate is ticks per second. With 48000 Hz and an inverse
    // of 1/64 that is 0.75 ticks per ms, so 100 ms takes 75 steps. A time shorter than one tick
    // truncates to 0, which means no glide.
    const float ticksPerMs = module->getOversampledSampleRate() * module->getInvControlRate() * 0.001f;
    return clampToInt(static_cast<double>(static_cast<float>(ms) * ticksPerMs));
}

void VykOsc::OscVoice::initPortamento(std::uint8_t note) {
    VykOsc* module = getOscModule();
    portaTotalSteps = getPortamentoSteps();
    float from = 1.0f;
    // Must be read before setLastNote below replaces it. Going from note 57 to 69 starts at 0.5,
    // an octave under the new note.
    const std::uint8_t last = module->getLastNote();
    if (last != kNoNote && last != note && portaTotalSteps != 0) {
        // The ratio of the previous note's frequency to this one's; the
        // common 440 Hz factor cancels.
        from = Corvane::Dsp::semitonesToRatio(static_cast<float>(last) - 69.0f) /
               Corvane::Dsp::semitonesToRatio(static_cast<float>(note) - 69.0f);
    }
    portaCurrent = from;
    portaRemaining = portaTotalSteps;
    portaTarget = 1.0f;
    // A repeated note, or the first one after a start, still counts its steps down when a time is
    // set, but with an increment of 0 at ratio 1.0.
    portaIncrement = portaTotalSteps != 0 ? (1.0f - from) / static_cast<float>(portaTotalSteps) : 0.0f;
    module->setLastNote(note);
}

void VykOsc::OscVoice::recomputeOscFineTune(bool notify) {
    const VykOsc* module = getOscModule();
    // Pitch adds whole semitones and Tune at most half a semitone either way. With R = 12, a Pitch
    // of 0.75 and a centred Tune give +6 semitones, a ratio of about 1.414.
    float semitones = static_cast<float>(module->getOscTransposeSemitones(getModulatedParameterValue(kPitchParameter))) +
                      (getModulatedParameterValue(kTuneParameter) - 0.5f);
    // The parent's terms are read only at a recompute, so a change in them is not heard until this
    // runs again. The pitch-shift ratio below follows the same rule.
    if (const ParentVoice* parent = getParentTuning()) {
        semitones += parent->getInstrumentTransposeSemitones();
        semitones += parent->getGlobalTransposeSemitones() + parent->getGlobalFinetuneSemitones();
    }
    fineTuneRatio = std::exp2(semitones / 12.0f);
    if (notify) oscFineTuneChanged(fineTuneRatio);
}

float VykOsc::OscVoice::computePitchShiftRatio() const {
    float semitones = getOscModule()->getOscPitchShiftSemitones(getModulatedParameterValue(kPitchShiftParameter));
    if (const ParentVoice* parent = getParentTuning()) semitones += parent->getGlobalPitchShiftSemitones();
    // Twelve semitones double the ratio: with P = 48 and no parent, a value of 0.75 is +24
    // semitones, a ratio of 4.
    return std::exp2(semitones / 12.0f);
}

void VykOsc::OscVoice::recomputeOscPitchShift(bool notify) {
    pitchShiftRatio = computePitchShiftRatio();
    if (notify) oscPitchShiftChanged(pitchShiftRatio);
}

}  // namespace Vyk

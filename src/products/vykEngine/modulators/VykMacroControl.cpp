/*
 * Turns four parameters into four smoothed modulation outputs, with optional display values and an
 * optional script for each. The settings hold what the user configures per macro, and the module
 * reads them to show values, count steps and run scripts. In a voice, handleParameterChange only
 * records a target; tick moves the dezipper toward it and publishes the output that
 * getModulationValue hands out. A settings change goes through resetDezippers, which leaves new
 * poles and resting points for settle to apply at the next tick. Targets, poles and outputs are
 * atomics, while the dezippers themselves are changed only in tick and settle.
 */
#include "src/products/vykEngine/modulators/VykMacroControl.h"

#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/modulators/UserControls.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/StateScripts.h"

#include <cmath>
#include <string>

namespace Vyk {

namespace {

const char* const kMacroNames[VykMacroControl::kNumMacros] = {"V1", "V2", "V3", "V4"};

// The macro of a parameter index, or -1.
int macroOf(int index) {
    // Index 7 gives macro 0 and index 10 gives macro 3; 6 and 11 both give -1, which callers take
    // as a sign to use the base class.
    const int i = index - VykMacroControl::kFirstMacroParameter;
    return i >= 0 && i < VykMacroControl::kNumMacros ? i : -1;
}

// State keys count from 1 while macros count from 0: key('k', 0) is "k1" and key('t', 3) is "t4".
std::string key(char letter, int i) { return std::string(1, letter) + std::to_string(i + 1); }

// The getters return references, so an index outside the macros needs an object that outlives the
// call; these two serve as that empty answer.
const std::string kEmpty;
const picojson::array kNoDisplayList;

}  // namespace

const VykPluginInfo VykMacroControl::_pluginInfo{"lMAC", "Macro", "Utility", 0x1e};

// --- Settings ----------------------------------------------------------------------

VykMacroControl::VykMacroControlSettings::VykMacroControlSettings() { reset(); }

void VykMacroControl::VykMacroControlSettings::getState(picojson::value& state) {
    // A value of another kind is replaced, because the keys can only be set on an object.
    if (!state.is<picojson::object>()) state = Corvane::Json::emptyObject();
    for (int i = 0; i < kNumMacros; ++i) Corvane::Json::set(state, key('k', i), types[i]);
    for (int i = 0; i < kNumMacros; ++i) Corvane::Json::set(state, key('d', i), displayTexts[i]);
    for (int i = 0; i < kNumMacros; ++i) Corvane::Json::set(state, key('s', i), scripts[i]);
    for (int i = 0; i < kNumMacros; ++i) Corvane::Json::set(state, key('t', i), times[i]);
}

bool VykMacroControl::VykMacroControlSettings::setState(const picojson::value& state) {
    if (!state.is<picojson::object>()) return false;
    // The smoothing times within their range before anything changes.
    float read[kNumMacros] = {};
    // Remembers which times the state held, so that a missing one keeps the 0 that reset() gives
    // it below.
    bool given[kNumMacros] = {};
    for (int i = 0; i < kNumMacros; ++i)
        given[i] = Corvane::Json::readInRange(state, key('t', i), read[i], 0.0f, StateRanges::kMaxSmoothingMs);
    // Clears every macro first, so a key that is absent or of another type ends at its default and
    // not at the previous preset's value.
    reset();
    for (int i = 0; i < kNumMacros; ++i) {
        long long type = 0;
        if (Corvane::Json::read(state, key('k', i), type)) types[i] = type;
        Corvane::Json::read(state, key('d', i), displayTexts[i]);
        std::string script;
        // Goes through setScript and not straight into the array, so that the presence flag read
        // by hasScript stays in step with the text.
        if (Corvane::Json::read(state, key('s', i), script)) setScript(i, script);
        if (given[i]) times[i] = read[i];
        // The display text was read directly into its field above, which leaves the list stale
        // until it is rebuilt here.
        initDisplayArray(static_cast<unsigned long>(i));
    }
    // Must come after the loop and after reset(), since each setScript call sets this flag back to
    // false.
    fromContent = ContentStateScope::active();
    return true;
}

void VykMacroControl::VykMacroControlSettings::reset() {
    for (int i = 0; i < kNumMacros; ++i) {
        types[i] = 0;
        displayTexts[i].clear();
        setScript(i, std::string());
        times[i] = 0.0f;
        initDisplayArray(static_cast<unsigned long>(i));
    }
}

void VykMacroControl::VykMacroControlSettings::initDisplayArray(unsigned long i) {
    // The index is unsigned, so a negative int cast by a caller becomes a huge number and is
    // turned away by this single test.
    if (i >= static_cast<unsigned long>(kNumMacros)) return;
    picojson::array& list = displayLists[i];
    // Emptied before parsing, so a text that fails to parse leaves no values of the former text
    // behind.
    list.clear();
    if (displayTexts[i].empty()) return;
    picojson::value parsed;
    std::string error;
    // Not JSON, or JSON but no array: no display values, silently.
    if (Corvane::Json::parse(parsed, displayTexts[i], error) && parsed.is<picojson::array>())
        list = parsed.get<picojson::array>();
}

std::int64_t VykMacroControl::VykMacroControlSettings::getType(int i) const { return isMacro(i) ? types[i] : 0; }

void VykMacroControl::VykMacroControlSettings::setType(int i, std::int64_t type) {
    if (isMacro(i)) types[i] = type;
}

const std::string& VykMacroControl::VykMacroControlSettings::getDisplayText(int i) const {
    return isMacro(i) ? displayTexts[i] : kEmpty;
}

void VykMacroControl::VykMacroControlSettings::setDisplayText(int i, const std::string& text) {
    if (!isMacro(i)) return;
    displayTexts[i] = text;
    initDisplayArray(static_cast<unsigned long>(i));
}

const std::string& VykMacroControl::VykMacroControlSettings::getScript(int i) const {
    return isMacro(i) ? scripts[i] : kEmpty;
}

void VykMacroControl::VykMacroControlSettings::setScript(int i, const std::string& text) {
    if (!isMacro(i)) return;
    scripts[i] = text;
    // An atomic copy of "is there a script", so that a voice can ask without touching the string,
    // which may be changing on the UI thread.
    scriptPresent[i].store(!text.empty());
    fromContent = false;
}

bool VykMacroControl::VykMacroControlSettings::hasScript(int i) const {
    return isMacro(i) && scriptPresent[i].load();
}

float VykMacroControl::VykMacroControlSettings::getTime(int i) const { return isMacro(i) ? times[i] : 0.0f; }

void VykMacroControl::VykMacroControlSettings::setTime(int i, float milliseconds) {
    if (isMacro(i)) times[i] = milliseconds;
}

const picojson::array& VykMacroControl::VykMacroControlSettings::getDisplayList(int i) const {
    return isMacro(i) ? displayLists[i] : kNoDisplayList;
}

// --- Module ------------------------------------------------------------------------

VykMacroControl::VykMacroControl(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykModulator(registry, uid), macroSettings(new VykMacroControlSettings()), scriptCall(nullptr) {
    // The base class's settings pointer takes ownership; macroSettings stays as a typed view of
    // the same object and must not be deleted separately.
    settings.reset(macroSettings);
    // The callback receives the macro number that triggerOptionalScript posts, and looks up the
    // script only when it runs.
    scriptCall = new UiThreadCall([this](std::intptr_t i) { runOptionalScript(static_cast<int>(i)); });
}

VykMacroControl::~VykMacroControl() { UiThreadCall::release(scriptCall); }

std::string VykMacroControl::getPath() const { return _pluginInfo.tag; }

std::string VykMacroControl::getName() const { return _pluginInfo.name; }

int VykMacroControl::getNumParameters() const { return kNumParameters; }

std::string VykMacroControl::getParameterName(int index) const {
    const int i = macroOf(index);
    if (i >= 0) return kMacroNames[i];
    return VykModulator::getParameterName(index);
}

float VykMacroControl::getDefaultParameterValue(int index) const {
    if (macroOf(index) >= 0) return 0.0f;
    return VykModulator::getDefaultParameterValue(index);
}

bool VykMacroControl::isParameterBipolar(int index) const {
    const int i = macroOf(index);
    if (i >= 0) return macroSettings->getType(i) == kBipolarType;
    // Of the inherited parameters only the modulation amount asks the base class; the others
    // answer unipolar here.
    if (index == kModAmountParameter) return VykModulator::isParameterBipolar(index);
    return false;
}

std::string VykMacroControl::getParameterDisplay(int index, float value) const {
    const int i = macroOf(index);
    if (i >= 0) {
        const picojson::array& list = macroSettings->getDisplayList(i);
        if (!list.empty()) {
            const double n = static_cast<double>(list.size());
            // Rounds to the nearest entry, with an exact half going down. For n = 3, value 0.5
            // gives trunc(1.4999) = 1, and value 0.25 gives trunc(0.9999) = 0.
            const double position = std::trunc((n - 1.0) * static_cast<double>(value) + 0.4999);
            // A value outside 0..1 (or not a number) shows the nearer end of
            // the list instead of reading past it.
            std::size_t at = 0;
            // The comparisons are made on the double, before the cast, because converting a value
            // that size_t cannot hold is undefined. NaN fails both tests and leaves entry 0.
            if (position >= n - 1.0)
                at = list.size() - 1;
            else if (position > 0.0)
                at = static_cast<std::size_t>(position);
            const picojson::value& element = list[at];
            // An element that is neither an integer nor a string matches neither line and falls
            // through to the base display.
            if (Corvane::Json::isInteger(element)) return std::to_string(element.get<std::int64_t>());
            if (element.is<std::string>()) return element.get<std::string>();
        }
    }
    return VykModulator::getParameterDisplay(index, value);
}

void VykMacroControl::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

Corvane::IVoiceManager* VykMacroControl::createVoiceManager() { return newVoiceManager<Voice>(); }

const VykPluginInfo& VykMacroControl::getPluginInfo() const { return _pluginInfo; }

void VykMacroControl::settingsClosed() { notifySettingsChanged(); }

int VykMacroControl::getNumModulatorOutputs() const { return kNumMacros; }

std::string VykMacroControl::getModulatorOutputName(int output) const {
    if (output < 0 || output >= kNumMacros) return std::string();
    return getParameterName(kFirstMacroParameter + output);
}

bool VykMacroControl::canCustomizeModulatorOutputNames() const { return true; }

int VykMacroControl::getMacroControlType(int i) const { return static_cast<int>(macroSettings->getType(i)); }

int VykMacroControl::getMacroControlNumSteps(int i) const {
    const picojson::array& list = macroSettings->getDisplayList(i);
    // Steps are the gaps between entries: a list of 5 values gives 4 steps, and a list of one
    // value gives 0.
    return list.empty() ? kDefaultNumSteps : static_cast<int>(list.size() - 1);
}

float VykMacroControl::getDezipperSmoothingTime(int i) const { return macroSettings->getTime(i); }

void VykMacroControl::triggerOptionalScript(int i) {
    // Only a flag is read here: the text itself is read on the UI thread,
    // where the settings change.
    if (!macroSettings->hasScript(i)) return;
    scriptCall->post(getEvents(), i);
}

void VykMacroControl::runOptionalScript(int i) {
    PluginEvents* hub = getPluginEvents();
    if (!hub) return;
    // Takes a copy, because getScript returns a reference into the settings, and a running script
    // may lead to those being changed.
    std::string script = macroSettings->getScript(i);
    // The text may have been cleared between the request and this call, so the earlier hasScript
    // answer is not relied on.
    if (script.empty()) return;
    raiseStateScript(*hub, this, script, macroSettings->scriptsFromContent(), getUidRegistry(), false);
}

// --- Voice -------------------------------------------------------------------------

VykMacroControl::Voice::Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}

VykMacroControl::Voice::~Voice() = default;

float VykMacroControl::Voice::getModulationValue(int output) {
    if (output < 0 || output >= kNumMacros) return 0.0f;
    // A macro is a user's control: a target that glides what users change
    // asks what it was at the tick before.
    const Macro& macro = macros[output];
    return (UserControls::answerAsBefore() ? macro.before : macro.output).load(std::memory_order_relaxed);
}

void VykMacroControl::Voice::tick() {
    // Comes before the new targets are taken up: the dezipper first lands where the reset found
    // it, then glides to any value set since. The exchange clears the request in the same step, so
    // one reset settles once.
    if (settlePending.exchange(false)) settle();
    for (Macro& macro : macros) {
        // Copies ticked and not output, because handleParameterChange may overwrite output between
        // two ticks, and that value was never a tick's result.
        macro.before.store(macro.ticked.load(std::memory_order_relaxed), std::memory_order_relaxed);
        const float target = macro.target.load(std::memory_order_relaxed);
        if (target != macro.dezipper.target) macro.dezipper.setTarget(target);
        macro.output.store(macro.dezipper.next(), std::memory_order_relaxed);
        macro.ticked.store(macro.output.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

void VykMacroControl::Voice::started() {
    VykMacroControl* module = getMacroControl();
    // Gives the outputs a defined value before the base start passes in the parameters, since a
    // pooled voice still holds those of its last use.
    for (int i = 0; i < kNumMacros; ++i) macros[i].output.store(module->getDefaultModulationValue(i));
    ModulatorVoice::started();
    resetDezippers();
    // Nothing ticks this voice while it starts: settle now.
    settlePending.store(false);
    settle();
}

void VykMacroControl::Voice::pluginSettingsChanged() { resetDezippers(); }

void VykMacroControl::Voice::settleSmoothing() {
    // At the latest targets, and so is a reset's settle that no tick has
    // taken yet: from where the reset found them, it would glide to a
    // value set since.
    for (Macro& macro : macros) macro.settleAt.store(macro.target.load(std::memory_order_relaxed));
    settle();
    ModulatorVoice::settleSmoothing();
}

void VykMacroControl::Voice::handleParameterChange(int index, float value) {
    const int i = macroOf(index);
    if (i < 0) {
        ModulatorVoice::handleParameterChange(index, value);
        return;
    }
    Macro& macro = macros[i];
    macro.target.store(value, std::memory_order_relaxed);
    // Without smoothing the new value is readable at once, without waiting for a tick; the
    // dezipper itself catches up at the next one. With a pole other than 0, only tick moves the
    // output.
    if (macro.pole.load(std::memory_order_relaxed) == 0.0f) macro.output.store(value, std::memory_order_relaxed);
    // Tests the value and not a crossing of 0.5: going from 0.6 to 0.7 requests the script again.
    if (value >= 0.5f) getMacroControl()->triggerOptionalScript(i);
}

void VykMacroControl::Voice::resetDezippers() {
    VykMacroControl* module = getMacroControl();
    // Processing rate times the inverse of the frames per tick: at 48000 Hz and 32 frames per tick
    // this gives 1500 ticks per second. The pole depends on it, as the dezipper steps once per
    // tick.
    const float ticksPerSecond = module->getOversampledSampleRate() * module->getInvControlRate();
    for (int i = 0; i < kNumMacros; ++i)
        macros[i].pole.store(
            Corvane::Dsp::Dezipper<float>::poleFor(module->getDezipperSmoothingTime(i), ticksPerSecond));
    for (Macro& macro : macros) {
        const float target = macro.target.load();
        // Keeps the target of this moment apart from the live one, which may move again before the
        // next tick settles.
        macro.settleAt.store(target);
        macro.output.store(target);
    }
    // Raised last, so that a tick which sees the flag also sees the poles and resting points
    // stored above.
    settlePending.store(true);
}

void VykMacroControl::Voice::settle() {
    for (Macro& macro : macros) {
        // The pole goes in together with the jump, so a changed smoothing time never acts on a
        // glide already under way.
        macro.dezipper.setPole(macro.pole.load());
        macro.dezipper.jumpTo(macro.settleAt.load());
        macro.output.store(macro.dezipper.target);
        // What the targets take up as the sound starts is no move.
        macro.ticked.store(macro.dezipper.target);
        macro.before.store(macro.dezipper.target);
    }
}

bool VykMacroControl::isParameterInEffect(int index) const {
    // Outputs and macros share their numbers, so the parameter index less 7 can be compared
    // directly with a link's source index below.
    const int macro = index - kFirstMacroParameter;
    if (macro < 0 || macro >= kNumMacros) return VykModulator::isParameterInEffect(index);
    const Corvane::ModulationLinksModel& model = getLinksModel();
    // One enabled link is enough; disabled links are passed over, so a macro whose links are all
    // switched off counts as not in effect.
    for (uint64_t link = 0; link < model.getNumberOfLinks(); ++link)
        if (model.isEnabled(link) && model.getSourceIndex(link) == macro) return true;
    return false;
}

}  // namespace Vyk

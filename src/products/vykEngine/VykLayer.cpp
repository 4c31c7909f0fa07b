/*
 * Runs one layer: a set of oscillators, effects, modulators and MIDI players that share voices,
 * gains and settings. Seven stacks own the modules, sorted by kind and processing level, while two
 * editor lists hold the same effects and modulators a second time, in one order each, and own
 * nothing. A module that is added, loaded or moved must therefore end up in both its editor list
 * and the one owning stack that matches its level. Loading a program state checks it, silences the
 * layer, tears the modules down, rebuilds them and only then restores the bypass. The audio thread
 * uses the voices and modules meanwhile, so polyphony changes and module removals are handed over
 * between two of its blocks.
 */
#include "src/products/vykEngine/VykLayer.h"

#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/LayerInstrument.h"
#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/OscsStack.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayerVoice.h"
#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/VykMidiPlayersStack.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykPluginRack.h"
#include "src/products/vykEngine/modulators/UiThreadCall.h"
#include "src/vstkit/audioDsp/PolynomialSine.h"

#include "patterns/Json.h"
#include "patterns/ThreadIdentity.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace Vyk {

LayerInstrument::~LayerInstrument() = default;

// The base version runs the work at once on the calling thread. It does not wait for a block
// boundary by itself; an instrument that renders on another thread has to override it to give that
// guarantee.
void LayerInstrument::runBetweenBlocks(const std::function<void()>& work) { work(); }

const VykPluginInfo VykLayer::_pluginInfo{"@Layer", "Layer", "", 0};
const char* const VykLayer::kFactoryKey = "@VykLayer";
const char* const VykLayer::kName = "VykLayer";

const char* const VykLayer::kOscsKey = "oscs";
const char* const VykLayer::kMidiPlayersKey = "midiPlayers";
const char* const VykLayer::kFxsKey = "fxs";
const char* const VykLayer::kModsKey = "mods";
const char* const VykLayer::kMainEnvKey = "mainEnv";
const char* const VykLayer::kOscGlobalParametersKey = "oscGlobalParameters";
// These four keys are read by setProgramStateInternal and not written by getProgramState itself.
// The presence of "filters" or "gmods" also changes what "fxs" and "mods" mean in the same state,
// so they cannot be dropped from the reader one at a time.
const char* const VykLayer::kLegacyFiltersKey = "filters";
const char* const VykLayer::kLegacyGmodsKey = "gmods";
const char* const VykLayer::kLegacyPolyphonyKey = "polyphony";
const char* const VykLayer::kLegacyExclusiveZoneKey = "exclusiveZone";

namespace {

constexpr float kVuMeterWindowMs = 50.0f;

// The layer's gains for the default level (1) and pan (0.5).
float defaultGain() {
    return Corvane::Dsp::polynomialSineApproximation<Corvane::Dsp::sinePoly5Norm>(0.5f);
}

// Takes the leading integer and ignores what follows it: "12abc" gives 12. Text with no number at
// its start, or no text at all, returns false and leaves out untouched.
bool parseInt(const std::string& text, int& out) { return std::sscanf(text.c_str(), "%d", &out) == 1; }

template <class Rack, class F>
void forEachIn(Rack& rack, F f) {
    rack.applyToAllPlugins(f);
}

template <class Rack>
constexpr bool isModulatorStack(const Rack&) {
    // Answers from the static type alone; the rack passed in is not looked at. That lets a generic
    // walk over stacks of different types ask it of each one.
    return std::is_same<Rack, ModulatorsStack>::value;
}

// A copy of the rack's list, taken under its lock.
template <class Rack>
typename Rack::PluginList snapshot(Rack& rack) {
    // The lock covers the copying only. Callers may then append to racks or call into modules
    // without holding it, but the copy holds plain pointers and does not keep a module alive.
    Corvane::Mutex::ScopedLock guard(rack.getLock());
    return rack.getPlugins();
}

// Reads `entries` into one of the editor's lists and files every module read
// into the stack that owns it. The editor's lists own nothing: a refusal
// partway through (a number out of range) still files what was read before
// it, so that the layer's teardown frees it.
template <class Stack, class File>
void readFiled(Stack& list, const picojson::value& entries, File&& file) {
    try {
        list.setState(entries);
    } catch (...) {
        for (auto* module : snapshot(list)) file(module);
        throw;
    }
    for (auto* module : snapshot(list)) file(module);
}

}  // namespace

// --- Settings --------------------------------------------------------------------------

const char* const VykLayer::LayerSettings::kPolyphonyKey = "polyphony";
const char* const VykLayer::LayerSettings::kExclusiveZoneKey = "exclusiveZone";
const char* const VykLayer::LayerSettings::kGlobalPitchShiftRangeKey = "globalPitchShiftRange";
const char* const VykLayer::LayerSettings::kGlobalTransposeRangeKey = "globalTransposeRange";
const char* const VykLayer::LayerSettings::kAlwaysPlayingKey = "alwaysPlaying";
const char* const VykLayer::LayerSettings::kLevelDezipperTimeMsKey = "levelDezipperTimeMs";

VykLayer::LayerSettings::LayerSettings() = default;
VykLayer::LayerSettings::~LayerSettings() = default;

// Assigns a newly built object, so a field added to the type with a default is covered without a
// change here.
void VykLayer::LayerSettings::reset() { *this = LayerSettings(); }

void VykLayer::LayerSettings::getState(picojson::value& state) {
    // An object passed in keeps its other members; anything else is replaced by an empty object
    // first.
    if (!state.is<picojson::object>()) state = Corvane::Json::emptyObject();
    Corvane::Json::set(state, kPolyphonyKey, static_cast<std::int64_t>(polyphony));
    Corvane::Json::set(state, kExclusiveZoneKey, static_cast<std::int64_t>(exclusiveZone));
    Corvane::Json::set(state, kGlobalPitchShiftRangeKey, globalPitchShiftRange);
    Corvane::Json::set(state, kGlobalTransposeRangeKey, globalTransposeRange);
    Corvane::Json::set(state, kAlwaysPlayingKey, alwaysPlaying);
    Corvane::Json::set(state, kLevelDezipperTimeMsKey, levelDezipperTimeMs);
}

bool VykLayer::LayerSettings::setState(const picojson::value& state) {
    if (!state.is<picojson::object>()) return false;
    using Corvane::Json::readInRange;
    // Everything is read into a separate object that starts at the defaults and replaces the
    // current settings at the end. A missing key thus gives the default, not the value held
    // before, and a read that throws halfway leaves the settings as they were.
    LayerSettings read;
    long long integer = 0;
    if (readInRange(state, kPolyphonyKey, integer, 0LL, kMaxPolyphony))
        read.polyphony = static_cast<std::uint64_t>(integer);
    // Any integer is a zone: it is taken as 32 unsigned bits (applySettings).
    if (Corvane::Json::read(state, kExclusiveZoneKey, integer))
        read.exclusiveZone = static_cast<std::uint64_t>(integer);
    if (readInRange(state, kGlobalPitchShiftRangeKey, integer, 0LL, StateRanges::kMaxSemitones))
        read.globalPitchShiftRange = integer;
    if (readInRange(state, kGlobalTransposeRangeKey, integer, 0LL, StateRanges::kMaxSemitones))
        read.globalTransposeRange = integer;
    Corvane::Json::read(state, kAlwaysPlayingKey, read.alwaysPlaying);
    readInRange(state, kLevelDezipperTimeMsKey, read.levelDezipperTimeMs, 0.0f, StateRanges::kMaxSmoothingMs);
    *this = read;
    return true;
}

// --- Modulation processor -------------------------------------------------------------

VykLayer::VykLayerModulationProcessor::VykLayerModulationProcessor(VykLayer* layer) : layer(layer) {
    setNumParams(kNumLayerParameters);
}

VykLayer::VykLayerModulationProcessor::~VykLayerModulationProcessor() = default;

void VykLayer::VykLayerModulationProcessor::setModulatedParameterValue(int index, float value) {
    Corvane::ModulationTarget::setModulatedParameterValue(index, value);
}

// Modulations start from the value the layer itself holds, so moving the parameter shifts the
// modulated result with it.
float VykLayer::VykLayerModulationProcessor::getBaseParameterValue(int index) const {
    return layer->getParameter(index);
}

bool VykLayer::VykLayerModulationProcessor::isParameterBipolar(int index) const {
    return layer->isParameterBipolar(index);
}

// --- Construction ------------------------------------------------------------------------

VykLayer::VykLayer(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykPlugin(registry, uid),
      oscillators(new OscsStack(registry, this)),
      effectsUiStack(new EffectsStack(registry, this)),
      modulatorsUiStack(new ModulatorsStack(registry, this)),
      preFaderEffects(new EffectsStack(registry, this)),
      postFaderEffects(new EffectsStack(registry, this)),
      voiceEffects(new EffectsStack(registry, this)),
      voiceModulators(new ModulatorsStack(registry, this)),
      globalModulators(new ModulatorsStack(registry, this)),
      midiPlayers(new VykMidiPlayersStack(registry, this)),
      vuMeter(2, kVuMeterWindowMs) {
    // Until the first render the gains stand at those of the default level
    // and pan, so a new layer does not fade in from silence.
    levelDezipper.jumpTo(defaultGain());
    panDezipper.jumpTo(defaultGain());
    settings.reset(new LayerSettings());
    // Owned through a plain pointer: removeAllPlugins deletes it, except during a state load,
    // which sets it aside first.
    modulationProcessor = new VykLayerModulationProcessor(this);
    // raiseSoloChanged posts 1 or 0 to this call. The hub is looked up when the call arrives, not
    // when it was posted, so a layer that has no hub by then raises nothing.
    soloCall = new UiThreadCall([this](std::intptr_t soloed) {
        if (PluginEvents* hub = getPluginEvents())
            hub->layerSoloChanged.notify(this, PluginEvents::LayerSolo(this, soloed != 0));
    });
    // With no state given, the oscillator settings module starts out at its defaults; a state load
    // may later read into this same module.
    createLayerOscGlobalParametersPlugin(nullptr);
    // Remembers that the instrument's whole-state read made this layer. The first
    // setProgramStateInternal to get past its early refusals consumes the flag.
    freshFromStateRead = VykInstrument::readingWholeState();
    setInstanceName("Layer");
}

VykLayer::~VykLayer() {
    // A solo change still on its way to the UI thread is not raised.
    UiThreadCall::release(soloCall);
    // The stop takes the layer's handlers off the hub and releases the playing voices while the
    // stacks are still filled. Freeing the modules first would leave voices holding pointers to
    // deleted modules.
    if (isStarted()) stop();
    // The layer voices give their module voices back while the modules live.
    setVoiceManager(nullptr);
    removeAllPlugins(false);
}

// The one list of the stacks that own the layer's modules, in the order
// every walk over them takes.
template <class F>
void VykLayer::forEachOwningStack(F&& f) const {
    // The editor lists are left out on purpose: they repeat modules found here, and a walk that
    // included them would visit those modules twice. The oscillator settings module is in no
    // stack, so callers that need it reach it separately.
    f(*oscillators);
    f(*preFaderEffects);
    f(*postFaderEffects);
    f(*voiceEffects);
    f(*voiceModulators);
    f(*globalModulators);
    f(*midiPlayers);
}

template <class F>
void VykLayer::forEachOwningModule(F&& f) const {
    forEachOwningStack([&f](auto& stack) { stack.applyToAllPlugins(f); });
}

void VykLayer::followHostTempo(float bpm) {
    VykPlugin::followHostTempo(bpm);
    if (globalOscParameters) globalOscParameters->followHostTempo(bpm);
    forEachOwningModule([bpm](VykPlugin* module) { module->followHostTempo(bpm); });
}

void VykLayer::setCurrentInstrument(VykInstrument* instrument) {
    VykPlugin::setCurrentInstrument(instrument);
    if (globalOscParameters) globalOscParameters->setCurrentInstrument(instrument);
}

void VykLayer::adopt(VykPlugin* module) {
    // Null is accepted, so the add methods can pass on the result of a failed creation unchecked.
    if (module) module->setOwnerLayer(this);
}

void VykLayer::createLayerOscGlobalParametersPlugin(const picojson::value* state) {
    // The old module goes first, so the layer holds at most one. The new one is started before it
    // reads its state if the layer has a hub; otherwise start() starts it later.
    releaseGlobalOscParameters();
    auto* module = new LayerGlobalOscParameters(oscillators->getRegistry(), this);
    globalOscParameters = module;
    if (Corvane::LocalEvents* hub = getEvents()) module->start(hub);
    if (state) module->setState(*state);
}

void VykLayer::releaseGlobalOscParameters() {
    if (!globalOscParameters) return;
    LayerGlobalOscParameters* module = globalOscParameters;
    // The field is cleared before the teardown begins, so code that closing or stopping the module
    // calls back into finds no module rather than a half-stopped one.
    globalOscParameters = nullptr;
    module->closeEditor();
    module->stop();
    module->release();
}

// Empties the layer in one fixed order. With notify set, the uids are collected before the modules
// are freed, since only the modules can tell them, and announced at the end, when a listener finds
// the stacks already empty. keepOscSettings spares the oscillator settings module and leaves its
// uid out of the announcement.
void VykLayer::removeAllPlugins(bool notify, bool keepOscSettings) {
    std::vector<std::string> uids;
    if (notify) forEachOwningStack([&uids](auto& stack) { stack.collectUids(uids); });
    // Voices read this pointer as they start, so it is cleared before the modulator it points to
    // is freed.
    mainEnvelope = nullptr;
    forEachOwningStack([](auto& stack) { stack.clearPlugins(true, 0); });
    // The modules in these lists were freed with the owning stacks just above. Passing false only
    // empties the lists; true here would free each module a second time.
    effectsUiStack->clearPlugins(false, 0);
    modulatorsUiStack->clearPlugins(false, 0);

    // Deleting null does nothing, which is how setProgramStateInternal keeps the processor: it
    // sets the field to null before calling and puts the pointer back afterwards.
    delete modulationProcessor;
    modulationProcessor = nullptr;

    if (globalOscParameters && !keepOscSettings) {
        if (notify) uids.push_back(globalOscParameters->getUID());
        releaseGlobalOscParameters();
    }
    if (PluginEvents* hub = getPluginEvents()) {
        for (const std::string& uid : uids) hub->pluginRemoved.notify(this, uid);
    }
}

// --- Identity and parameters -----------------------------------------------------------

std::string VykLayer::getPath() const { return kFactoryKey; }
int VykLayer::getNumInputs() const { return 0; }
int VykLayer::getNumOutputs() const { return 2; }
std::string VykLayer::getName() const { return kName; }
int VykLayer::getNumParameters() const { return kNumLayerParameters; }
int VykLayer::canDo(char*) { return 0; }
const VykPluginInfo& VykLayer::getPluginInfo() const { return _pluginInfo; }
Corvane::VuMeterProvider* VykLayer::getVuMeterProvider() { return &vuMeter; }

std::string VykLayer::getParameterName(int index) const {
    switch (index) {
        case kLevelParameter: return "Level";
        case kPanParameter: return "Pan";
        case kSoloParameter: return "Solo";
        case kGlobalPitchParameter: return "Global Pitch";
        default: break;
    }
    // The layer's own names come first, so the switch wins over the common name for any index that
    // both could answer.
    if (index >= 0 && index < kNumCommonParameters) return VykPlugin::getParameterName(index);
    return "Unused";
}

float VykLayer::getDefaultParameterValue(int index) const {
    switch (index) {
        case kLevelParameter: return 1.0f;
        case kPanParameter: return 0.5f;
        case kGlobalPitchParameter: return 0.5f;
        default: break;
    }
    if (index >= 0 && index < kNumCommonParameters) return VykPlugin::getDefaultParameterValue(index);
    return 0.0f;
}

bool VykLayer::isParameterBipolar(int index) const { return index == kPanParameter; }

std::string VykLayer::getParameterDisplay(int index, float value) const {
    if (index != kPanParameter) return VykPlugin::getParameterDisplay(index, value);
    // The percentage is cut off, not rounded, and the text shows the left share before the right.
    // A value of 0.25 gives c = 25 and "75:25"; 0.5 gives "C"; 0.999 gives 99 and "01:99", so "R"
    // needs the full 1.0, while anything below 0.01 shows as "L".
    const int c = static_cast<int>(static_cast<double>(value) * 100.0);
    if (c == 0) return "L";
    if (c == 100) return "R";
    if (c == 50) return "C";
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", 100 - c, c);
    return text;
}

Corvane::ModulationTarget* VykLayer::getModulationTargetHandler(int which) {
    // Parameter 0 is modulated through the base class and the other common parameters not at all;
    // from kNumCommonParameters on, the layer's own processor answers. That processor is null
    // while a state load rebuilds the modules, so callers have to expect null there too.
    if (which == 0) return VykPlugin::getModulationTargetHandler(0);
    if (which < kNumCommonParameters) return nullptr;
    return modulationProcessor;
}

// --- Settings ------------------------------------------------------------------------------

VykLayer::LayerSettings& VykLayer::getLayerSettings() const { return static_cast<LayerSettings&>(*settings); }

std::uint64_t VykLayer::getPolyphony() const { return getLayerSettings().polyphony; }

void VykLayer::setPolyphony(std::uint64_t n) {
    // Stored before the modules are told, because ownerLayerPolyphonyChanged carries no number: a
    // module has to ask the layer for it.
    getLayerSettings().polyphony = n;
    const bool onAudioThread = Corvane::AudioThreadRunnableChecker()();
    // The modules of the voices size what they keep per voice by it (off the
    // audio thread: they may allocate).
    if (!onAudioThread) {
        for (VykEffect* effect : snapshot(*voiceEffects)) effect->ownerLayerPolyphonyChanged();
        // (The sampler sizes its pools of players by it.)
        for (VykOsc* osc : snapshot(*oscillators)) osc->ownerLayerPolyphonyChanged();
    }
    LayerVoiceManager* manager = getLayerVoiceManager();
    // Without a voice manager the count is simply kept in the settings.
    if (!manager) return;
    // The settings keep the full count; only the manager's is held to the kNumVoices voices that
    // were built. The limit is applied before the cast, so a huge unsigned count cannot turn
    // negative.
    const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(n, kNumVoices));
    // The audio thread plays notes through the manager and walks its parked
    // voices: the change is made between two of its blocks.
    auto apply = [this, manager, wanted] { applyPolyphony(*manager, wanted); };
    if (layerInstrument)
        layerInstrument->runBetweenBlocks(apply);
    else
        apply();
}

void VykLayer::applyPolyphony(LayerVoiceManager& manager, std::int64_t wanted) {
    // An unchanged count leaves the parked voices alone, so calling setPolyphony again with the
    // same number, as each state load may do, has no effect on them.
    if (wanted == manager.polyphony) return;
    manager.polyphony = wanted;
    // Parked voices are kept only for a polyphony of 1. Going from 1 to 8 lets them go; going from
    // 8 to 1 does not.
    if (wanted != 1) manager.releaseParkedVoices();
}

std::uint32_t VykLayer::getExclusiveZone() const { return static_cast<std::uint32_t>(getLayerSettings().exclusiveZone); }

void VykLayer::setExclusiveZone(std::uint32_t zone) { getLayerSettings().exclusiveZone = zone; }

bool VykLayer::isAlwaysPlaying() const { return getLayerSettings().alwaysPlaying; }

std::int64_t VykLayer::getGlobalPitchShiftRange() const { return getLayerSettings().globalPitchShiftRange; }

std::int64_t VykLayer::getGlobalTransposeRange() const { return getLayerSettings().globalTransposeRange; }

void VykLayer::applySettings() {
    LayerSettings& s = getLayerSettings();
    // Stores the number it already holds; the call is made for its other effect, passing the count
    // on to the modules and the voice manager.
    setPolyphony(s.polyphony);
    // Keeps the low 32 bits. A zone read as -1 is held as 64 one bits and becomes 4294967295 here,
    // which getState then writes as a positive number instead of -1.
    s.exclusiveZone = static_cast<std::uint32_t>(s.exclusiveZone);
    resetDezippers();
}

VykLayer::LayerVoiceManager* VykLayer::getLayerVoiceManager() const {
    return static_cast<LayerVoiceManager*>(getVoiceManager());
}

Corvane::IVoiceManager* VykLayer::createVoiceManager() {
    // All kNumVoices voices are made up front whatever the polyphony, so raising it later needs no
    // new voices. They are initialised in a second step, once the manager is complete.
    auto* manager = new LayerVoiceManager(getNumOutputs(), kNumVoices, this);
    manager->initVoices(this);
    return manager;
}

void VykLayer::fadeoutAllVoices() {
    LayerVoiceManager* manager = getLayerVoiceManager();
    if (!manager) return;
    for (int i = 0; i < manager->getNumPlayingVoices(); ++i) {
        auto* voice = static_cast<Voice*>(manager->getPlayingVoice(static_cast<std::size_t>(i)));
        // A voice whose fadeStep is already above 0 is fading and is passed over, so calling this
        // repeatedly does not begin its fade again.
        if (voice->fadeStep <= 0.0f) voice->startFadeout(Corvane::IVoiceWithFadeout::kQuickFadeFrames);
    }
}

// --- Lifecycle ----------------------------------------------------------------------------------

void VykLayer::start(Corvane::LocalEvents* hub) {
    // Without a hub nothing is started or counted, and the layer stays as it was.
    if (!hub) return;
    heldNotes = 0;
    noteOnCount = 0;
    VykPlugin::start(hub);
    if (globalOscParameters) globalOscParameters->start(hub);
    forEachOwningStack([hub](auto& stack) { stack.start(hub); });
    // The editor lists only learn the hub. Their modules were started through the owning stacks a
    // line earlier, and starting the lists as well would start each module twice.
    effectsUiStack->setEvents(hub);
    modulatorsUiStack->setEvents(hub);
    if (PluginEvents* engineHub = getPluginEvents()) {
        engineHub->removePluginRequested +=
            Poco::priorityDelegate(this, &VykLayer::onRemovePluginRequested, kRemovePluginPriority);
        engineHub->effectProcessingLevelChanged += Poco::delegate(this, &VykLayer::onEffectProcessingLevelChanged);
        engineHub->modulatorProcessingLevelChanged +=
            Poco::delegate(this, &VykLayer::onModulatorProcessingLevelChanged);
    }
    resetDezippers();
}

void VykLayer::stop() {
    // No hub means there is nothing to undo, so the handlers below are removed only from a layer
    // that has one.
    if (!getEvents()) return;
    if (PluginEvents* engineHub = getPluginEvents()) {
        engineHub->removePluginRequested -=
            Poco::priorityDelegate(this, &VykLayer::onRemovePluginRequested, kRemovePluginPriority);
        engineHub->effectProcessingLevelChanged -= Poco::delegate(this, &VykLayer::onEffectProcessingLevelChanged);
        engineHub->modulatorProcessingLevelChanged -=
            Poco::delegate(this, &VykLayer::onModulatorProcessingLevelChanged);
    }
    // The layer voices let their module voices go before the modules drop
    // their pools.
    if (Corvane::IVoiceManager* manager = getVoiceManager()) manager->releaseAllPlayingVoices(true);
    // The modulators stop first, before the modules their links drive; then
    // the other stacks in list order.
    voiceModulators->stop();
    globalModulators->stop();
    if (globalOscParameters) globalOscParameters->stop();
    // The walk covers all owning stacks, so the two modulator stacks, stopped above, are skipped
    // here.
    forEachOwningStack([](auto& stack) {
        if (!isModulatorStack(stack)) stack.stop();
    });
    effectsUiStack->setEvents(nullptr);
    modulatorsUiStack->setEvents(nullptr);
    // The base class goes last, the reverse of start, where it went first.
    VykPlugin::stop();
}

void VykLayer::updateSampleRate(float rate) {
    forEachOwningModule([rate](VykPlugin* module) { module->updateSampleRate(rate); });
    // The meter's window is set in milliseconds, so its length in frames follows the rate: 50 ms
    // is 2400 frames at 48000 Hz and 2205 at 44100 Hz.
    vuMeter.setSampleRate(rate);
}

void VykLayer::updateBlockSize(int frames) {
    forEachOwningModule([frames](VykPlugin* module) { module->updateBlockSize(frames); });
}

void VykLayer::setSealed(bool flag) {
    VykPlugin::setSealed(flag);
    // Per-voice modulators are never sealed.
    forEachOwningStack([this, flag](auto& stack) {
        // The stacks have different types, so they are told apart by address through a void
        // pointer. Only sealing makes the exception: with flag false every stack, the per-voice
        // modulators included, is unsealed.
        const bool sealed = flag && static_cast<const void*>(&stack) != voiceModulators.get();
        stack.applyToAllPlugins([sealed](VykPlugin* module) { module->setSealed(sealed); });
    });
}

void VykLayer::saveData(SaveFlags flags) { oscillators->savePluginData(flags); }

// --- State ----------------------------------------------------------------------------------------

void VykLayer::getProgramState(picojson::value& state, bool wholeState) const {
    VykPlugin::getProgramState(state, wholeState);
    picojson::value rack;
    static_cast<const Corvane::InternalPluginRack<VykOsc>&>(*oscillators).getState(rack);
    // The value is moved into the state and the same variable is filled again by the next
    // getState, so it must not be read in between.
    Corvane::Json::setMember(state, kOscsKey, std::move(rack));
    static_cast<const Corvane::InternalPluginRack<VykMidiPlayer>&>(*midiPlayers).getState(rack);
    Corvane::Json::setMember(state, kMidiPlayersKey, std::move(rack));
    // Effects and modulators are saved from the editor lists, which keeps the order shown there in
    // one array per kind. Which owning stack each belongs to is not written here; loading works it
    // out again from the module's processing level.
    static_cast<const EffectsStack&>(*effectsUiStack).getState(rack);
    Corvane::Json::setMember(state, kFxsKey, std::move(rack));
    static_cast<const Corvane::InternalPluginRack<VykModulator>&>(*modulatorsUiStack).getState(rack);
    Corvane::Json::setMember(state, kModsKey, std::move(rack));
    const VykModulator* envelope = mainEnvelope.load();
    // The envelope is saved by uid, or as an empty text when there is none, and is looked up among
    // the per-voice modulators on loading.
    Corvane::Json::set(state, kMainEnvKey, envelope ? envelope->getUID() : std::string());
    picojson::value global = Corvane::Json::emptyObject();
    if (globalOscParameters)
        static_cast<const Corvane::InternalPlugin*>(globalOscParameters)->getState(global);
    Corvane::Json::setMember(state, kOscGlobalParametersKey, std::move(global));
}

// Serves two kinds of load. A whole-state read keeps the uids as saved and neither silences the
// layer nor finalises its modulators here. A program load works on a copy with renewed uids and
// does both itself.
bool VykLayer::setProgramState(const picojson::value& state, bool wholeState) {
    // A program load renews every uid first: what is checked is what is
    // built.
    picojson::value copy;
    if (!wholeState) {
        copy = state;
        if (layerInstrument) layerInstrument->updateUids(copy);
    }
    // Refused before the layer is silenced or loses a module.
    const ProgramStateCheck check(*this, wholeState ? state : copy);
    // A refusal at this point leaves the layer playing as before, because nothing in it has been
    // touched yet.
    if (!check.refusal().empty()) return false;
    heldNotes = 0;
    if (wholeState) return setProgramStateInternal(state, true);
    shutup(false);
    const bool result = setProgramStateInternal(copy, false);
    finalizeModulatorsLoad();
    return result;
}

void VykLayer::restoreProgramState(const picojson::value& before) {
    // The modules come back under their own uids (the refused read took
    // every module down, so none of them is held).
    heldNotes = 0;
    shutup(false);
    setProgramStateInternal(before, false);
    finalizeModulatorsLoad();
}

void VykLayer::finalizeModulatorsLoad() {
    auto finalize = [](VykModulator* modulator) {
        modulator->notify(VykModulator::kNotifyFinalizeLoadState, nullptr);
    };
    // Sent after setProgramStateInternal has returned, not as each modulator is read, so a
    // modulator that handles it finds the other stacks already filled.
    forEachIn(*voiceModulators, finalize);
    forEachIn(*globalModulators, finalize);
}

void VykLayer::fileEffect(VykEffect* effect) {
    // The effect must not be null: adopt would accept that, the next line would not. Only the
    // owning stack is filled here; the editor list is up to the caller.
    adopt(effect);
    getStackForProcessingLevel(effect->getProcessingLevel()).appendPlugin(effect);
}

void VykLayer::fileModulator(VykModulator* modulator) {
    adopt(modulator);
    getModulatorStackForProcessingLevel(modulator->getProcessingLevel()).appendPlugin(modulator);
}

bool VykLayer::setProgramStateInternal(const picojson::value& state, bool wholeState) {
    // An entry that is not an object is refused before anything changes.
    if (!state.is<picojson::object>()) return false;

    // The layer is bypassed for the whole rebuild, and modulation of the bypass is switched off so
    // that no modulator can lift it halfway.
    setBypass(true);
    enableBypassModulations(false);

    if (!VykPlugin::setProgramState(state, wholeState)) {
        enableBypassModulations(true);
        return false;
    }
    // The bypass the entry asked for (or, for a program, the one the layer
    // keeps); the layer stays silent while its modules are rebuilt.
    const bool bypassAfterLoad = isBypassed();
    setBypass(true);

    // A layer that the instrument's read has just made reads its entry into
    // the oscillator settings module its constructor made (started with the
    // layer, nothing else has reached it): a new one would be the same
    // module, its pool of voices built a second time and the first freed,
    // in every load.
    const bool fresh = std::exchange(freshFromStateRead, false);
    // The module is kept only if all four conditions hold. The flag was cleared by the exchange
    // above, so a second load into the same layer builds a new settings module even during a
    // whole-state read.
    const bool keepOscSettings = wholeState && fresh && globalOscParameters && VykInstrument::readingWholeState();
    // Hidden from removeAllPlugins, which would delete it. While the field is null, setParameter
    // skips passing values on to the processor.
    VykLayerModulationProcessor* keptProcessor = modulationProcessor;
    modulationProcessor = nullptr;
    // Only a program load announces the removed uids; a whole-state read stays quiet.
    removeAllPlugins(!wholeState, keepOscSettings);
    modulationProcessor = keptProcessor;

    const picojson::value* global = Corvane::Json::find(state, kOscGlobalParametersKey);
    // An entry of the wrong type counts as missing: a new module then has its defaults, and a kept
    // one stays as its constructor left it.
    if (!global || !global->is<picojson::object>()) global = nullptr;
    if (!keepOscSettings)
        createLayerOscGlobalParametersPlugin(global);
    else if (global)
        globalOscParameters->setState(*global);

    const picojson::value* players = Corvane::Json::find(state, kMidiPlayersKey);
    if (players && players->is<picojson::array>()) {
        midiPlayers->setState(*players);
        // The rack creates the modules without telling them their layer, so each is adopted once
        // the list has been read.
        forEachIn(*midiPlayers, [this](VykMidiPlayer* player) { adopt(player); });
    }

    const picojson::value* oscs = Corvane::Json::find(state, kOscsKey);
    if (oscs && oscs->is<picojson::array>()) {
        oscillators->setState(*oscs);
        forEachIn(*oscillators, [this](VykOsc* osc) { adopt(osc); });
    }

    const picojson::value* fxs = Corvane::Json::find(state, kFxsKey);
    const picojson::value* filters = Corvane::Json::find(state, kLegacyFiltersKey);
    // "filters" marks the older layout, in which the key itself gives the level. In the current
    // one, "fxs" is read into the editor list and each effect is then filed by its own level.
    if (!filters) {
        if (fxs) readFiled(*effectsUiStack, *fxs, [this](VykEffect* effect) { fileEffect(effect); });
    } else {
        // Here the owning stacks are read first and the editor list is filled from them, filters
        // in front. With filters A and effects B and C, A is per voice, B and C are pre-fader, and
        // the editor list becomes A, B, C. Whatever was read is already owned, so a throw leaves
        // nothing unfiled.
        voiceEffects->setState(*filters);
        if (fxs) preFaderEffects->setState(*fxs);
        for (VykEffect* effect : snapshot(*voiceEffects)) {
            adopt(effect);
            effectsUiStack->appendPlugin(effect);
        }
        for (VykEffect* effect : snapshot(*preFaderEffects)) {
            adopt(effect);
            effectsUiStack->appendPlugin(effect);
        }
    }

    const picojson::value* mods = Corvane::Json::find(state, kModsKey);
    const picojson::value* gmods = Corvane::Json::find(state, kLegacyGmodsKey);
    if (!gmods) {
        if (mods && mods->is<picojson::array>())
            readFiled(*modulatorsUiStack, *mods, [this](VykModulator* modulator) { fileModulator(modulator); });
    } else {
        // The same older layout for modulators: "gmods" holds the global ones, and "mods" then
        // means per-voice ones only. In the editor list the per-voice ones come first.
        if (gmods->is<picojson::array>()) globalModulators->setState(*gmods);
        if (mods && mods->is<picojson::array>()) voiceModulators->setState(*mods);
        for (VykModulator* modulator : snapshot(*voiceModulators)) {
            adopt(modulator);
            modulatorsUiStack->appendPlugin(modulator);
        }
        for (VykModulator* modulator : snapshot(*globalModulators)) {
            adopt(modulator);
            modulatorsUiStack->appendPlugin(modulator);
        }
    }

    std::string envelopeUid;
    // Has to follow the filing of the modulators, as it searches their stack. Only a per-voice
    // modulator can be found; with the key missing, the envelope stays null from the teardown
    // above.
    if (Corvane::Json::read(state, kMainEnvKey, envelopeUid)) mainEnvelope = voiceModulators->findPluginByUID(envelopeUid);

    LayerSettings& s = getLayerSettings();
    long long integer = 0;
    if (Corvane::Json::readInRange(state, kLegacyPolyphonyKey, integer, 0LL, LayerSettings::kMaxPolyphony))
        s.polyphony = static_cast<std::uint64_t>(integer);
    if (Corvane::Json::read(state, kLegacyExclusiveZoneKey, integer))
        s.exclusiveZone = static_cast<std::uint64_t>(integer);
    // Called even when the state holds no polyphony of its own, because the modules built above
    // have not yet been told the count.
    setPolyphony(s.polyphony);
    s.exclusiveZone = static_cast<std::uint32_t>(s.exclusiveZone);
    resetDezippers();

    setBypass(bypassAfterLoad);
    enableBypassModulations(true);
    // The reset above ran with the layer bypassed; this one runs with the bypass state the layer
    // will play with.
    resetDezippers();
    return true;
}

// --- Module management ----------------------------------------------------------------------

EffectsStack& VykLayer::getStackForProcessingLevel(ProcessingLevel level) {
    // Every level other than these two goes to the post-fader stack, so a new level added to the
    // type would land there unless it gets a line here.
    if (level == kPreFaderLevel) return *preFaderEffects;
    if (level == kPerVoiceLevel) return *voiceEffects;
    return *postFaderEffects;
}

ModulatorsStack& VykLayer::getModulatorStackForProcessingLevel(ProcessingLevel level) {
    return level == kPerVoiceLevel ? *voiceModulators : *globalModulators;
}

VykOsc* VykLayer::addOsc(const std::string& path, const std::string& uid) {
    VykOsc* osc = oscillators->addPlugin(path, uid);
    adopt(osc);
    return osc;
}

VykMidiPlayer* VykLayer::addMidiPlayer(const std::string& path, const std::string& uid) {
    VykMidiPlayer* player = midiPlayers->addPlugin(path, uid);
    adopt(player);
    return player;
}

VykEffect* VykLayer::addEffect(const std::string& path, const std::string& uid) {
    VykEffect* effect = effectsUiStack->addPlugin(path, uid);
    if (!effect) return nullptr;
    // The editor list already holds the effect; this gives it an owner as well. Without it the
    // teardown would not free the effect.
    fileEffect(effect);
    return effect;
}

VykModulator* VykLayer::addModulator(const std::string& path, const std::string& uid) {
    VykModulator* modulator =
        PluginFactory::Modulators::instance().createPlugin(oscillators->getRegistry(), path, uid);
    if (!modulator) {
        reportUnknownModule(path);
        return nullptr;
    }
    // The level has to be set before fileModulator, which chooses the owning stack by it.
    modulator->setProcessingLevel(modulator->getDefaultProcessingLevel());
    // A layer that is not started has no hub to give; the modulator then waits in its stack and is
    // started together with it.
    if (Corvane::LocalEvents* hub = globalModulators->getEvents()) modulator->start(hub);
    modulatorsUiStack->appendPlugin(modulator);
    fileModulator(modulator);
    // The first suitable modulator becomes the main envelope and later ones do not displace it.
    // Once it has been removed, the next suitable one added takes its place.
    if (!mainEnvelope && modulator->canBeUsedAsLayerMasterEnv()) setLayerEnvelope(modulator);
    return modulator;
}

void VykLayer::setLayerEnvelope(VykModulator* modulator) {
    // Stored before the event is raised, so a listener that asks the layer sees the new envelope.
    mainEnvelope = modulator;
    if (PluginEvents* hub = getPluginEvents()) hub->layerEnvelopeChanged.notify(this, PluginEvents::LayerEnvelope(this, modulator));
}

void VykLayer::rebuildEffectsAndFilterStacksFromUiStack() {
    // Passing false empties the stacks without freeing the modules, which the editor list still
    // holds. Refilling from that list gives each stack the editor's order: pre-fader A, per-voice
    // B, pre-fader C becomes A, C in one stack and B in the other. An effect missing from the
    // editor list would be left without an owner.
    preFaderEffects->clearPlugins(false, 0);
    postFaderEffects->clearPlugins(false, 0);
    voiceEffects->clearPlugins(false, 0);
    for (VykEffect* effect : snapshot(*effectsUiStack)) fileEffect(effect);
}

void VykLayer::rebuildModulatorsAndGlobalModulatorsStacksFromUiStack() {
    voiceModulators->clearPlugins(false, 0);
    globalModulators->clearPlugins(false, 0);
    for (VykModulator* modulator : snapshot(*modulatorsUiStack)) fileModulator(modulator);
}

void VykLayer::onRemovePluginRequested(const void*, const std::string& uid) { removeModule(uid); }

void VykLayer::removeModule(const std::string& uid) {
    // Voices read the main envelope as they start: it is let go of before
    // the module leaves the stacks (whose walks the starts are part of).
    if (const VykModulator* envelope = mainEnvelope.load(); envelope && envelope->getUID() == uid)
        mainEnvelope.store(nullptr);
    VykPlugin* module = nullptr;
    // Taking a module out does not free it. The editor list that yields it shows its kind, and it
    // must leave its owning stack too, or that stack would keep a pointer to a deleted module.
    if (VykEffect* effect = effectsUiStack->takePlugin(uid)) {
        // The stacks are tried in turn until one gives the effect up, so the search does not
        // depend on the level the effect reports.
        if (!preFaderEffects->takePlugin(uid) && !postFaderEffects->takePlugin(uid)) voiceEffects->takePlugin(uid);
        module = effect;
    } else if (VykModulator* modulator = modulatorsUiStack->takePlugin(uid)) {
        if (!voiceModulators->takePlugin(uid)) globalModulators->takePlugin(uid);
        module = modulator;
    } else if (VykMidiPlayer* player = midiPlayers->takePlugin(uid)) {
        module = player;
    } else {
        module = oscillators->takePlugin(uid);
    }
    // A uid that belongs to no module of this layer ends here without effect.
    if (!module) return;
    // No walk reaches it now; the voices it plays in the layer's voices,
    // and the links of its voices, the audio thread lets go of between two
    // blocks.
    letGoBetweenBlocks({module});
    module->closeEditor();
    module->stop();
    delete module;
}

void VykLayer::onEffectProcessingLevelChanged(const void*, const PluginEvents::ProcessingLevelChange& change) {
    const std::string& uid = change.get<0>();
    const ProcessingLevel level = change.get<1>();
    VykEffect* effect = effectsUiStack->findPluginByUID(uid);
    // Nothing to do for an effect of another layer or one already at this level; going on would
    // move it from a stack to itself.
    if (!effect || effect->getProcessingLevel() == level) return;
    EffectsStack& from = getStackForProcessingLevel(effect->getProcessingLevel());
    EffectsStack& to = getStackForProcessingLevel(level);
    // The level is changed only after a successful move, since it is what names the stack the
    // effect sits in. The editor list is not touched, so the order shown there stays.
    if (from.moveToOtherRack(to, uid)) effect->setProcessingLevel(level);
}

void VykLayer::onModulatorProcessingLevelChanged(const void*, const PluginEvents::ProcessingLevelChange& change) {
    const std::string& uid = change.get<0>();
    const ProcessingLevel level = change.get<1>();
    ModulatorsStack& to = getModulatorStackForProcessingLevel(level);
    // There are only two modulator stacks, so the source is whichever is not the target. A
    // modulator already in the target is not found in the source, and nothing happens.
    ModulatorsStack& from = &to == voiceModulators.get() ? *globalModulators : *voiceModulators;
    if (VykModulator* modulator = from.moveToOtherRack(to, uid)) modulator->setProcessingLevel(level);
}

// --- Custom actions -----------------------------------------------------------------------------

namespace {

// Why a command's count is refused (outside 0 to max), or empty. (A zone
// needs none: any number taken as 32 unsigned bits is one.)
std::string outOfRange(const char* member, int n, long long max) {
    try {
        // The check reports by throwing, and its message becomes the command's answer. For a
        // polyphony, 0 still passes and -1 is refused.
        Corvane::Json::checkInRange(member, static_cast<long long>(n), 0LL, max);
    } catch (const Corvane::Json::OutOfRange& refused) {
        return refused.what();
    }
    return std::string();
}

}  // namespace

// An empty answer stands for a command carried out, or for a search that found nothing. An unknown
// action, a missing argument or a number that cannot be read falls through to the base class at
// the end.
std::string VykLayer::handleCustomAction(const std::string& action, const std::vector<std::string>& arguments) {
    if (action == "getPolyphony") {
        char text[32];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(getPolyphony()));
        return text;
    }
    if (action == "setPolyphony") {
        int n = 0;
        if (!arguments.empty() && parseInt(arguments[0], n)) {
            // A negative count changes nothing; the answer says why.
            const std::string refused = outOfRange(kLegacyPolyphonyKey, n, LayerSettings::kMaxPolyphony);
            if (!refused.empty()) return refused;
            setPolyphony(static_cast<std::uint64_t>(n));
            return std::string();
        }
    } else if (action == "solo") {
        if (!arguments.empty()) {
            // Only the exact text "0" switches solo off; "0.0" or "off" switch it on. Going
            // through setParameter makes the layer announce the change.
            setParameter(kSoloParameter, arguments[0] == "0" ? 0.0f : 1.0f);
            return std::string();
        }
    } else if (action == "findMidiPlayer") {
        if (!arguments.empty()) {
            VykMidiPlayer* player = midiPlayers->findPluginByPath(arguments[0]);
            return player ? player->getBracketedUid() : std::string();
        }
    } else if (action == "findOsc") {
        if (!arguments.empty()) {
            VykOsc* osc = oscillators->findPluginByPath(arguments[0]);
            return osc ? osc->getBracketedUid() : std::string();
        }
    } else if (action == "setExclusiveZone") {
        int n = 0;
        if (!arguments.empty() && parseInt(arguments[0], n)) {
            // The conversion wraps, so "-1" sets zone 4294967295.
            setExclusiveZone(static_cast<std::uint32_t>(n));
            return std::string();
        }
    }
    return VykPlugin::handleCustomAction(action, arguments);
}

// --- Solo ----------------------------------------------------------------------------------------

bool VykLayer::isSoloed() const { return getParameter(kSoloParameter) >= 0.5f; }

void VykLayer::setSolo(bool solo) {
    if (static_cast<int>(parameters.size()) <= kSoloParameter) return;
    // Calls the base class directly, so unlike setParameter it raises no solo event and passes
    // nothing to the modulation processor.
    VykPlugin::setParameter(kSoloParameter, solo ? 1.0f : 0.0f);
}

void VykLayer::raiseSoloChanged(bool soloed) {
    if (!getPluginEvents()) return;
    // The event itself is raised on the UI thread by the call made in the constructor, which reads
    // any number other than 0 as soloed.
    soloCall->post(getEvents(), soloed ? 1 : 0);
}

void VykLayer::setParameter(int index, float value) {
    if (index == kSoloParameter) {
        // Solo is on from 0.5 upwards, and the event follows that switch, not the raw value: 0.4
        // to 0.6 raises it, 0.6 to 0.9 does not.
        const bool before = isSoloed();
        VykPlugin::setParameter(index, value);
        const bool after = isSoloed();
        if (before != after) raiseSoloChanged(after);
    } else {
        VykPlugin::setParameter(index, value);
        if (index >= kNumLayerParameters) return;
    }
    // Negative indexes and a processor that is absent, as during a state load, end here. A
    // parameter with no modulation gets its plain value as the modulated one; one that is
    // modulated is left to its modulations, which start from getBaseParameterValue.
    if (index < 0 || !modulationProcessor) return;
    // What the parameter kept (a value that is not finite changes nothing,
    // one outside 0..1 is held to the nearer end).
    if (modulationProcessor->getNumModulations(index) == 0)
        modulationProcessor->setModulatedParameterValue(index, getParameter(index));
}

}  // namespace Vyk

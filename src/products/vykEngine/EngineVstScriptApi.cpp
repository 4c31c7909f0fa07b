// The engine's script API: the global "plugin" (this plug-in object) and its
// members. Everything here runs on the UI thread, inside calls from scripts;
// a native exception becomes a script error at the binding boundary, and
// nothing here touches the audio thread other than through the framework's
// own roads (host parameter changes, the MIDI generator, the oversampling
// change under the processing lock).

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/effects/ParallelEffectChain.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"

#include "platform/dukglue/dukglue.h"
#include "platform/vstgui/usergesture.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/RemoteFiles.h"
#include "src/products/vykEngine/ScriptApiSupport.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/VykPlugin.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/vstkit/Configuration.h"
#include "src/vstkit/ParametersDescription.h"
#include "xplatform/CrossPlatform.h"

#include <atomic>
#include <cmath>
#include <exception>

namespace Vyk {

namespace {

// The tag list as the instrument reads it from text (pieces between ';').
std::string joinTags(const std::vector<std::string>& tags) {
    // The separator goes in only once there is text before it, so {"bass", "warm"} gives
    // "bass;warm", a single tag gives itself and an empty list gives an empty string.
    std::string text;
    for (const std::string& tag : tags) {
        if (!text.empty()) text += ';';
        text += tag;
    }
    return text;
}

}  // namespace

// ---- Registration ---------------------------------------------------------------------------

namespace {

// Installed once at start-up, read by every instance's registration.
std::atomic<EngineVst::FrontEndScriptRegistration> frontEndScriptRegistration{nullptr};

}  // namespace

// The pointer is one for the whole process and is read when a heap is registered. A heap
// registered before this store does not gain the items afterwards, and a null pointer leaves them
// out.
void EngineVst::setFrontEndScriptRegistration(FrontEndScriptRegistration registration) {
    frontEndScriptRegistration.store(registration);
}

EngineVst::FrontEndScriptRegistration EngineVst::getFrontEndScriptRegistration() {
    return frontEndScriptRegistration.load();
}

// Fills this instance's own heap, editor items included. registerScriptApiIn does not undo what it
// had registered when it fails, so the clean-up through unregisterScripts belongs here.
void EngineVst::registerScriptApi() {
    duk_context* heap = getDuktapeContext();
    if (!heap) return;
    // Scripts would only trip over a half-made API.
    if (!registerScriptApiIn(heap, true)) unregisterScripts();
}

// Registers the members, the global object and the module classes in the given heap, which need
// not be this instance's own. It returns false when a std::exception stops it part way. What was
// registered by then stays in the heap, so the caller has to act on the result.
bool EngineVst::registerScriptApiIn(duk_context* heap, bool withEditorItems) {
    try {
        dukglue_register_property(heap, &EngineVst::scriptGetProgramName, &EngineVst::scriptSetProgramName,
                                  "programName");
        // Each such link names the base first and the derived class second. It lets an object of
        // the derived class be used where the base is expected, and its script object finds the
        // members registered on the base.
        dukglue_set_base_class<DukglueContextOwner, EngineVst>(heap);
        dukglue_set_base_class<VykPlugin, VykLayer>(heap);

        // Duktape needs two rounds to free an object that has a finaliser: the first runs the
        // finaliser, the second frees the object if it is still unreachable. One call would leave
        // such objects in the heap.
        duk_gc(heap, 0);
        duk_gc(heap, 0);
        // These are raw Duktape calls, and an error raised by one outside a protected call would
        // end in the heap's fatal error handler. With the global set to null, a script that reads
        // window gets null instead of a reference error.
        dukglue::detail::protectedRun(heap, [](duk_context* c) {
            duk_push_null(c);
            duk_put_global_string(c, "window");
        });

        dukglue_register_method(heap, &EngineVst::scriptGetParameterName, "getParameterName");
        dukglue_register_method(heap, &EngineVst::scriptIsParameterInEffect, "isParameterInEffect");
        dukglue_register_method(heap, &EngineVst::scriptSetParameter, "setParameter");
        dukglue_register_method(heap, &EngineVst::scriptEnableParameterAutomation, "enableParameterAutomation");
        dukglue_register_method(heap, &EngineVst::scriptIsParameterAutomationEnabled, "isParameterAutomationEnabled");
        dukglue_register_method(heap, &EngineVst::scriptSetParameterAutomated, "setParameterAutomated");
        dukglue_register_method(heap, &EngineVst::scriptGetParameter, "getParameter");
        dukglue_register_method(heap, &EngineVst::scriptInitParameterFromInstrument, "initParameterFromInstrument");
        dukglue_register_method(heap, &EngineVst::scriptLoadUserPreset, "loadUserPreset");
        dukglue_register_method(heap, &EngineVst::scriptLoadQuickSlotPreset, "loadQuickSlotPreset");
        dukglue_register_method(heap, &EngineVst::scriptSaveQuickSlotPreset, "saveQuickSlotPreset");
        dukglue_register_method(heap, &EngineVst::scriptGetQuickSlotPresetName, "getQuickSlotPresetName");
        dukglue_register_method(heap, &EngineVst::scriptGetConfigurationProperty, "getConfigurationProperty");
        dukglue_register_method(heap, &EngineVst::scriptSetConfigurationProperty, "setConfigurationProperty");
        // A null setter makes the property read-only for scripts. The other properties registered
        // without a setter work the same way.
        dukglue_register_property(heap, &EngineVst::scriptGetInstallDirectory, nullptr, "installDirectory");
        // The method is declared in DukglueContextOwner, so its pointer alone would name that
        // class. The explicit EngineVst puts createTimer among the plug-in object's own members.
        dukglue_register_method<EngineVst>(heap, &DukglueContextOwner::scriptCreateTimer, "createTimer");
        dukglue_register_method(heap, &EngineVst::scriptGetVersion, "getVersion");
        dukglue_register_method(heap, &EngineVst::scriptGetModule, "getModule");
        dukglue_register_method(heap, &EngineVst::scriptFindModules, "findModules");
        dukglue_register_method(heap, &EngineVst::scriptGetModulator, "getModulator");
        dukglue_register_method(heap, &EngineVst::scriptGetOscillator, "getOscillator");
        dukglue_register_method(heap, &EngineVst::scriptGetEffect, "getEffect");
        dukglue_register_method(heap, &EngineVst::scriptGetMidiPlayer, "getMidiPlayer");
        dukglue_register_method(heap, &EngineVst::scriptGetLayer, "getLayer");
        dukglue_register_method(heap, &EngineVst::scriptRemoveModule, "removeModule");
        dukglue_register_property(heap, &EngineVst::scriptIsFernlock, nullptr, "isFernlock");
        dukglue_register_method(heap, &EngineVst::scriptRandomizePreset, "randomizePreset");
        dukglue_register_method(heap, &EngineVst::scriptAddOscillator, "addOscillator");
        dukglue_register_method(heap, &EngineVst::scriptAddEffect, "addEffect");
        dukglue_register_method(heap, &EngineVst::scriptAddModulator, "addModulator");
        dukglue_register_method(heap, &EngineVst::scriptAddMidiPlayer, "addMidiPlayer");
        dukglue_register_method(heap, &EngineVst::scriptAddLayer, "addLayer");
        dukglue_register_property(heap, &EngineVst::scriptGetInstrumentTags, &EngineVst::scriptSetInstrumentTags,
                                  "tags");
        dukglue_register_property(heap, &EngineVst::scriptGetNumExpansions, nullptr, "numExpansions");
        dukglue_register_property(heap, &EngineVst::scriptGetNumUserInstruments, nullptr, "numUserInstruments");
        dukglue_register_method(heap, &EngineVst::scriptGetExpansion, "getExpansion");
        dukglue_register_method(heap, &EngineVst::scriptGetExpansionById, "getExpansionById");
        dukglue_register_method(heap, &EngineVst::scriptGetUserInstrument, "getUserInstrument");
        dukglue_register_method(heap, &EngineVst::scriptSaveUserPreset, "saveUserPreset");
        dukglue_register_method(heap, &EngineVst::scriptReloadUserInstruments, "reloadUserInstruments");
        dukglue_register_method(heap, &EngineVst::scriptCreateFilesystem, "createFilesystem");
        dukglue_register_method(heap, &EngineVst::scriptCreateZipFilesystem, "createZipFilesystem");
        dukglue_register_method(heap, &EngineVst::scriptDestroyFilesystem, "destroyFilesystem");
        dukglue_register_method(heap, &EngineVst::scriptSendMidiCC, "sendMidiCC");
        dukglue_register_method(heap, &EngineVst::scriptSendNoteOn, "sendNoteOn");
        dukglue_register_property(heap, &EngineVst::scriptGetOversampling, &EngineVst::scriptSetOversampling,
                                  "oversampling");
        dukglue_register_property(heap, &EngineVst::scriptGetCrossInstancesVoices, nullptr, "crossInstancesVoices");
        dukglue_register_property(heap, &EngineVst::scriptGetBendRangeDown, &EngineVst::scriptSetBendRangeDown,
                                  "bendRangeDown");
        dukglue_register_property(heap, &EngineVst::scriptGetBendRangeUp, &EngineVst::scriptSetBendRangeUp,
                                  "bendRangeUp");
        dukglue_register_method(heap, &EngineVst::scriptGetRemoteFile, "getRemoteFile");
        dukglue_register_property(heap, &EngineVst::scriptGetWantParametersNotifications,
                                  &EngineVst::scriptSetWantParametersNotifications, "wantParametersNotifications");
        dukglue_register_property(heap, &EngineVst::scriptGetStash, &EngineVst::scriptSetStash, "stash");
        dukglue_register_property(heap, &EngineVst::scriptIsPresetEdited, nullptr, "presetEdited");
        dukglue_register_method(heap, &EngineVst::scriptMarkPresetEdited, "markPresetEdited");

        // The global wraps this very object and not a copy, so a call on plugin runs the methods
        // below on the instance that registered the heap.
        dukglue_register_global(heap, this, "plugin");

        // Together with the link of VykLayer above, these let effects, modulators, oscillators and
        // MIDI players answer to what VykPlugin::registerScripts puts on the base. A new module
        // class that scripts can reach needs its own link here.
        dukglue_set_base_class<VykPlugin, VykEffect>(heap);
        dukglue_set_base_class<VykPlugin, VykModulator>(heap);
        dukglue_set_base_class<VykPlugin, VykOsc>(heap);
        dukglue_set_base_class<VykPlugin, VykMidiPlayer>(heap);
        VykPlugin::registerScripts(heap);
        VykModulator::registerScripts(heap);
        VykLayer::registerScripts(heap);
        VykExpansion::registerScripts(heap);
        FileSystem::registerScripts(heap);
        ParallelEffectChain::registerScripts(heap);
        Sampler::Engine::registerScripts(heap);
        // The pointer is loaded once into a local, so the null test and the call below see the
        // same value even if another thread stores a new one in between.
        if (FrontEndScriptRegistration registerItems = frontEndScriptRegistration.load(); withEditorItems && registerItems)
            registerItems(heap);

        PluginFactory::instance();

        // The parameter globals come from the project's table. Without a project they are left out
        // and the registration still counts as a success; without main content they are defined
        // with a null file system.
        if (project) {
            const VykExpansion* main = project->getMainContent();
            ScriptApi::defineParameterGlobals(heap, project->getParameters(), main ? main->getFileSystem() : nullptr);
        }
    } catch (const std::exception& e) {
        // The exception ends here as a log line and a false result; it does not reach the caller.
        const std::string message = std::string("Script API registration failed: ") + e.what();
        CrossPlatformLogMessage(message.c_str());
        return false;
    }
    return true;
}

// Takes back all that scripts hold through this object: the file systems they opened, then the
// state's scripts, then the base's own registrations. The base is called by its qualified name, as
// a plain call would enter this method again. It must also cope with a registration that stopped
// half way, since registerScriptApi calls it then.
void EngineVst::unregisterScripts() {
    scriptFileSystems.releaseAll();
    if (stateScripts) stateScripts->unregisterScripts();
    DukglueContextOwner::unregisterScripts();
}

// The wish is kept in two flags, one for the scripts a state carries and one for the others, and
// the caller decides which is read. If a state's script sets it to true, the editor's scripts
// still read their own value.
bool EngineVst::scriptGetWantParametersNotifications() const {
    return calledByStateScript() ? stateWantsParameters.load() : wantParametersNotifications.load();
}

void EngineVst::scriptSetWantParametersNotifications(bool want) {
    // The same choice of flag as in the getter, so a script reads back what it set, and a state's
    // script cannot switch off the notifications that the other scripts asked for.
    if (calledByStateScript())
        stateWantsParameters.store(want);
    else
        wantParametersNotifications = want;
}

// ---- Parameters -------------------------------------------------------------------------------

namespace {

// The bounds check for indices that come from scripts. With 10 parameters in the table, 0 to 9
// pass while -1 and 10 do not. Without a table no index passes; the null test has to come first,
// as the count is read through the same pointer.
bool isHostParameter(const Corvane::VstPlugin& plugin, int index) {
    const Corvane::ParametersDescription* table = plugin.getParametersDescription();
    return table && index >= 0 && index < table->getNumParameters();
}

// The value a script may give a host parameter: [0, 1]; false for NaN.
bool normalisedValue(float& value) {
    // NaN compares false with everything, so it would pass through both tests of the clamp
    // unchanged; it is refused first. The rest is changed in place: 1.7 becomes 1, -0.2 becomes 0,
    // and the infinities end at the nearer bound.
    if (std::isnan(value)) return false;
    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    return true;
}

}  // namespace

std::string EngineVst::scriptGetParameterName(int index) {
    // An empty name is the answer when there is no project or the index is negative; no script
    // error is raised.
    if (!project || index < 0) return {};
    return project->getParameters().getParameterName(index);
}

bool EngineVst::scriptIsParameterInEffect(int index) {
    // As the host's display says it ("-"): on the load the host reads.
    const Corvane::InternalPluginRegistry* registry = displayRegistry();
    if (!project || !registry || !isHostParameter(*this, index)) return false;
    return project->getParameters().isParameterInEffect(registry, index);
}

void EngineVst::scriptSetParameter(int index, float value) {
    // The order within the condition matters: normalisedValue clamps the value before the call
    // reads it. A script's setParameter(3, 1.5) arrives as 1.0, while an unknown index or NaN is
    // ignored without an error.
    if (isHostParameter(*this, index) && normalisedValue(value)) setParameter(index, value);
}

void EngineVst::scriptEnableParameterAutomation(int index, bool enable) { enableParameterAutomation(index, enable); }

bool EngineVst::scriptIsParameterAutomationEnabled(int index) {
    // An index outside the table is answered with false before canParameterBeAutomated sees it.
    return isHostParameter(*this, index) && canParameterBeAutomated(index);
}

void EngineVst::scriptSetParameterAutomated(int index, float value) {
    // The same filter as in scriptSetParameter, with the clamped value going to the automated
    // call. In VST 2 that is the call which also reports the change to the host, so that it can be
    // recorded.
    if (isHostParameter(*this, index) && normalisedValue(value)) setParameterAutomated(index, value);
}

// An unknown index reads as 0, which a script cannot tell from a parameter that stands at 0.
float EngineVst::scriptGetParameter(int index) { return isHostParameter(*this, index) ? getParameter(index) : 0.0f; }


void EngineVst::scriptInitParameterFromInstrument(int index) { initParameterFromInstrument(index); }

// ---- Presets, quick slots, configuration ---------------------------------------------------

std::string EngineVst::scriptGetProgramName() {
    const VykInstrument* instrument = getInstrument();
    return instrument ? instrument->getProgramName() : std::string();
}

namespace {

// A text past its bound is refused where a script sets it: the user is
// told, and the script gets an error naming the member.
void refuseIfBound(const std::string& member, const std::string& refused) {
    // An empty text means accepted, so callers can hand in the result of a refusing call directly.
    // Otherwise the throw leaves the caller too, and the assignment that follows the check there
    // does not run.
    if (refused.empty()) return;
    CrossPlatformAlert("Error", refused);
    throw DukglueError(member + ": " + refused);
}

}  // namespace

void EngineVst::scriptSetProgramName(const std::string& name) {
    VykInstrument* instrument = getInstrument();
    if (!instrument) return;
    // The bound is checked before anything changes, with the present name and the wanted one both
    // given. A refused name leaves the instrument as it was.
    refuseIfBound("programName", VykInstrument::refuseName(instrument, instrument->getProgramName(), name));
    // Setting the name it already has ends here, so a script that repeats the assignment does not
    // make the host refresh its display each time.
    if (name == instrument->getProgramName()) return;
    instrument->setProgramName(name);
    // The host shows the program's name: what it shows is out of date.
    updateDisplay();
}

void EngineVst::scriptLoadUserPreset(const std::string& name) {
    // The script only raises the request, with this object as the sender. It gets no result back
    // from this method, so a load that fails is not reported to it as a return value.
    getPluginEvents()->loadUserInstrumentState.notify(this, name);
}

void EngineVst::scriptLoadQuickSlotPreset(const std::string& slot) {
    getPluginEvents()->recallInstrumentInQuickSlot.notify(this, slot);
}

void EngineVst::scriptSaveQuickSlotPreset(const std::string& slot) {
    VykInstrument* instrument = getInstrument();
    // Taking the refusal also clears it. The result is dropped on purpose: a reason left by an
    // earlier save would otherwise be read below as the outcome of this one.
    if (instrument) instrument->takeQuickSlotRefusal();
    // The listeners do the storing inside this call. The reading of the refusal right after it
    // depends on that; with a deferred notification it would find nothing yet.
    getPluginEvents()->storeInstrumentInQuickSlot.notify(this, slot);
    // A slot past the configuration's quotas stores nothing: the script
    // hears why (the user has seen it in an alert).
    const std::string refused = instrument ? instrument->takeQuickSlotRefusal() : std::string();
    if (!refused.empty()) throw DukglueError("saveQuickSlotPreset: " + refused);
}

std::string EngineVst::scriptGetQuickSlotPresetName(const char* slot) {
    Corvane::Configuration* configuration = getConfiguration();
    // The slot's text is itself the configuration key under which the preset's name is found. No
    // configuration, a null slot or an unset key all give an empty string.
    return configuration && slot ? configuration->getString(slot, "") : std::string();
}

std::string EngineVst::scriptGetConfigurationProperty(const char* key, const char* defaultValue) {
    // A std::string must not be built from a null pointer, so a missing default becomes an empty
    // text here, as a null key does below.
    const std::string fallback = defaultValue ? defaultValue : "";
    Corvane::Configuration* configuration = getConfiguration();
    // What a quick slot holds is the user's sound, not a setting: scripts
    // recall it (loadQuickSlotPreset) but never read it.
    static const std::string stateSuffix = ".state";
    const std::string name = key ? key : "";
    // The length is tested first because the subtraction is unsigned and would wrap for a short
    // key. For "slot1.state", 11 characters less the suffix's 6 start the comparison at 5, it
    // matches, and the script gets its default back as if the key were not set. The comparison is
    // case-sensitive.
    if (name.size() >= stateSuffix.size() && name.compare(name.size() - stateSuffix.size(), std::string::npos, stateSuffix) == 0)
        return fallback;
    return configuration && key ? configuration->getString(key, fallback) : fallback;
}

void EngineVst::scriptSetConfigurationProperty(const char* key, const char* value) {
    Corvane::Configuration* configuration = getConfiguration();
    // A missing key or value, or no configuration, makes the call do nothing, without a script
    // error. A refused write does raise one, and it does so before setString, so the stored value
    // stays as it was.
    if (!configuration || !key || !value) return;
    const std::string refused = ScriptApi::refuseConfigurationWrite(*configuration, key, value);
    if (!refused.empty()) throw DukglueError(refused);
    configuration->setString(key, value);
}

std::string EngineVst::scriptGetInstallDirectory() { return getInstallDirectory(""); }

std::string EngineVst::scriptGetVersion() { return ScriptApi::kVersion; }

void EngineVst::scriptRandomizePreset(const std::string& group, float amount) {
    // The group and the amount travel as one argument and are read back in this order by
    // onRandomizePresetRequested. The amount scales the step of continuous parameters: from 0.9,
    // with a random 0.8 and an amount of 0.2, the sum 1.06 is held to 1. Switches and stepped
    // parameters are drawn anew whatever the amount is.
    getPluginEvents()->randomizePresetRequested.notify(this, PluginEvents::RandomizeRequest(group, amount));
}

std::vector<std::string> EngineVst::scriptGetInstrumentTags() {
    const VykInstrument* instrument = getInstrument();
    return instrument ? instrument->getTags() : std::vector<std::string>();
}

void EngineVst::scriptSetInstrumentTags(const std::vector<std::string>& tags) {
    VykInstrument* instrument = getInstrument();
    if (!instrument) return;
    // The new list replaces the old one as a whole, so the bound is given both totals: the bytes
    // the present tags take and the bytes the wanted ones would. A refusal throws before setTags,
    // and the old tags remain.
    std::size_t current = 0, wanted = 0;
    for (const std::string& tag : instrument->getTags()) current += VykInstrument::savedTextBytes(tag);
    for (const std::string& tag : tags) wanted += VykInstrument::savedTextBytes(tag);
    refuseIfBound("tags", VykInstrument::refuseText(instrument, "Tags whose texts take", current, wanted));
    instrument->setTags(joinTags(tags));
}

void EngineVst::scriptSaveUserPreset(const std::string& name) {
    VykInstrument* instrument = getInstrument();
    if (!instrument) return;
    // Only the editor's own save action replaces a preset of the user's:
    // the callback of the item that the user clicks or types on, run in this
    // heap (a state's has no saveUserPreset at all), itself and not a script it sets off, once per
    // gesture (VSTGUI::UserGesture::Act). Whatever runs inside a gesture
    // otherwise (a parameter's notification during a drag, a timer) only
    // saves new presets.
    const bool editorsOwnSave =
        dukglue_calling_heap() == getDuktapeContext() && VSTGUI::UserGesture::Act::take(dukglue_script_depth());
    // An empty name leaves the program's name as it is. A given one is set before the save and
    // stays set even if the save is then refused.
    if (!name.empty()) instrument->setProgramName(name);
    const std::string refused = instrument->saveUserProgram(editorsOwnSave);
    // The error is thrown directly and not through refuseIfBound, so this method shows no alert of
    // its own.
    if (!refused.empty()) throw DukglueError("saveUserPreset: " + refused);
}

void EngineVst::scriptReloadUserInstruments() {
    if (!project) return;
    // The list is read again before the change is announced, so that a listener which asks for the
    // user instruments gets the new ones.
    project->reloadUserInstruments();
    project->notifyContentChanged();
}

std::string EngineVst::scriptGetStash() {
    const VykInstrument* instrument = getInstrument();
    return instrument ? instrument->getStash() : std::string();
}

void EngineVst::scriptSetStash(const std::string& text) {
    // Without an instrument the text is dropped silently. Otherwise setStash takes the text and
    // returns its refusal in one call, empty when the text was accepted.
    VykInstrument* instrument = getInstrument();
    if (!instrument) return;
    // Bounded where it is set, so that the state that carries it can be
    // read again.
    refuseIfBound("stash", instrument->setStash(text));
}

// ---- Modules and layers ---------------------------------------------------------------------

namespace {

Corvane::InternalPluginRegistry* registryOf(VykInstrument* instrument) {
    // Null passes through, which lets the callers below hand over getInstrument() without a check
    // of their own.
    return instrument ? instrument->getPluginsRegistry() : nullptr;
}

// An instrument-level module takes the script's uid after its creation,
// unless another object holds that uid.
template <class Module>
Module* takeUid(Module* module, Corvane::InternalPluginRegistry* registry, const std::string& uid) {
    // Needed because the instrument's own add methods take just a type, whereas a layer's take the
    // uid along. If the uid is in use, freeUid gives an empty text and the module keeps the one it
    // was created with, so a script should read the uid back and not assume it. A null module
    // stays null.
    const std::string wanted = ScriptApi::freeUid(registry, uid);
    if (module && !wanted.empty()) module->setUID(wanted);
    return module;
}

// A script adds no module (or layer) past what a preset may hold: the state
// would not load again. Room is kept for the modules a new layer brings (it
// and its oscillator settings module), and for the texts they bring
// besides the uid the script gives.
void ensureRoomFor(const VykInstrument* instrument, const char* call, bool layer, const std::string& uid,
                   const std::string& type = std::string()) {
    // The function returns normally if there is room and throws otherwise, so callers run it
    // before they create anything. The bounds are tested in turn (layers, modules, convolvers,
    // texts) and the first one met is the one reported.
    constexpr size_t kModulesOfALayer = 2;
    // No instrument is not an error here; the callers return null in that case.
    if (!instrument) return;
    const VykInstrument::Counts counts = instrument->counts();
    const auto refuse = [&](const char* what, std::size_t most) {
        refuseIfBound(call, std::string("The preset holds as many ") + what + " as one may (" + std::to_string(most) +
                                "), so that it can be saved and read again.");
    };
    if (layer && instrument->getLayers().getNumPlugins() >= VykInstrument::kMaxLayers)
        refuse("layers", VykInstrument::kMaxLayers);
    // Counts what would be there afterwards. With one place left, an effect still fits, as the sum
    // equals the maximum, but a layer does not, as its two modules would exceed it by one.
    if (counts.modules + (layer ? kModulesOfALayer : 1) > VykInstrument::kMaxModules)
        refuse("modules", VykInstrument::kMaxModules);
    // Of the callers, scriptAddEffect alone passes a type. For the others it is empty and this
    // bound does not concern them.
    if (type == ConvolverEffect::_pluginInfo.tag && counts.convolvers + 1 > VykInstrument::kMaxConvolvers)
        refuse("convolution reverbs", VykInstrument::kMaxConvolvers);
    // A reserve for the texts a module brings by itself: one share for a single module, two for a
    // layer.
    const size_t brought = (layer ? kModulesOfALayer : 1) * VykInstrument::kNewModuleTextBytes;
    // A uid that is too long as a name is refused as such, which gives the script the more exact
    // reason. Otherwise the total of uid and reserve is tested; the current size passed is 0
    // because a new module replaces no earlier text, unlike the tags above.
    refuseIfBound(call, uid.size() > VykInstrument::kMaxNameBytes
                            ? VykInstrument::refuseName(instrument, std::string(), uid)
                            : VykInstrument::refuseText(instrument, "A module whose texts take", 0,
                                                        VykInstrument::savedTextBytes(uid) + brought));
}

}  // namespace

VykPlugin* EngineVst::scriptGetModule(const std::string& uid) {
    // The registry is fetched on each call. After a preset swap has put another instrument in
    // place, the same uid is therefore looked up among the new one's modules. The typed getters
    // below do the same, each for its own module class.
    return ScriptApi::findModule<VykPlugin>(registryOf(getInstrument()), uid);
}

std::vector<std::string> EngineVst::scriptFindModules(const std::string& pattern) {
    const Corvane::InternalPluginRegistry* registry = registryOf(getInstrument());
    return registry ? ScriptApi::findModules(*registry, pattern) : std::vector<std::string>();
}

VykModulator* EngineVst::scriptGetModulator(const std::string& uid) {
    return ScriptApi::findModule<VykModulator>(registryOf(getInstrument()), uid);
}

VykOsc* EngineVst::scriptGetOscillator(const std::string& uid) {
    return ScriptApi::findModule<VykOsc>(registryOf(getInstrument()), uid);
}

VykEffect* EngineVst::scriptGetEffect(const std::string& uid) {
    return ScriptApi::findModule<VykEffect>(registryOf(getInstrument()), uid);
}

VykMidiPlayer* EngineVst::scriptGetMidiPlayer(const std::string& uid) {
    return ScriptApi::findModule<VykMidiPlayer>(registryOf(getInstrument()), uid);
}

VykLayer* EngineVst::scriptGetLayer(const std::string& uid) {
    return ScriptApi::findModule<VykLayer>(registryOf(getInstrument()), uid);
}

void EngineVst::scriptRemoveModule(const std::string& uid) {
    // The removal is raised as a request for the listeners, so this method returns nothing about
    // whether a module with that uid existed.
    getPluginEvents()->removePluginRequested.notify(nullptr, uid);
}

VykOsc* EngineVst::scriptAddOscillator(const std::string& type, const std::string& uid, const std::string& layerUid) {
    // Throws before the layer is even looked up, so a refused call leaves the instrument
    // unchanged.
    ensureRoomFor(getInstrument(), "addOscillator", false, uid);
    Corvane::InternalPluginRegistry* registry = registryOf(getInstrument());
    VykLayer* layer = ScriptApi::findModule<VykLayer>(registry, layerUid);
    // An oscillator needs a layer: an empty or unknown layer uid gives null, with no fallback to
    // the instrument as the other add methods have.
    return layer ? layer->addOsc(type, ScriptApi::freeUid(registry, uid)) : nullptr;
}

VykEffect* EngineVst::scriptAddEffect(const std::string& type, const std::string& uid, const std::string& layerUid) {
    // The type goes along so that the separate bound on convolution reverbs is tested too.
    ensureRoomFor(getInstrument(), "addEffect", false, uid, type);
    VykInstrument* instrument = getInstrument();
    Corvane::InternalPluginRegistry* registry = registryOf(instrument);
    // An empty layer uid means the instrument's own effects. One that is given but not found
    // returns null below and does not fall back to the instrument, so a mistyped uid cannot put
    // the effect on the whole sound.
    if (!layerUid.empty()) {
        VykLayer* layer = ScriptApi::findModule<VykLayer>(registry, layerUid);
        return layer ? layer->addEffect(type, ScriptApi::freeUid(registry, uid)) : nullptr;
    }
    return instrument ? takeUid(instrument->addEffect(type), registry, uid) : nullptr;
}

VykModulator* EngineVst::scriptAddModulator(const std::string& type, const std::string& uid,
                                            const std::string& layerUid) {
    ensureRoomFor(getInstrument(), "addModulator", false, uid);
    VykInstrument* instrument = getInstrument();
    Corvane::InternalPluginRegistry* registry = registryOf(instrument);
    // The same two roads as for effects: a layer creates the modulator with its uid, while the
    // instrument creates it first and takeUid names it afterwards.
    if (!layerUid.empty()) {
        VykLayer* layer = ScriptApi::findModule<VykLayer>(registry, layerUid);
        return layer ? layer->addModulator(type, ScriptApi::freeUid(registry, uid)) : nullptr;
    }
    return instrument ? takeUid(instrument->addModulator(type), registry, uid) : nullptr;
}

VykMidiPlayer* EngineVst::scriptAddMidiPlayer(const std::string& type, const std::string& uid,
                                              const std::string& layerUid) {
    ensureRoomFor(getInstrument(), "addMidiPlayer", false, uid);
    VykInstrument* instrument = getInstrument();
    Corvane::InternalPluginRegistry* registry = registryOf(instrument);
    // As with effects and modulators, a layer that is named but not found gives null and no player
    // is added.
    if (!layerUid.empty()) {
        VykLayer* layer = ScriptApi::findModule<VykLayer>(registry, layerUid);
        return layer ? layer->addMidiPlayer(type, ScriptApi::freeUid(registry, uid)) : nullptr;
    }
    return instrument ? takeUid(instrument->addMidiPlayer(type), registry, uid) : nullptr;
}

VykLayer* EngineVst::scriptAddLayer(const std::string& /*type*/, const std::string& uid) {
    VykInstrument* instrument = getInstrument();
    // Tested before the room check, since that check lets a null instrument pass and the code
    // below uses the pointer directly.
    if (!instrument) return nullptr;
    ensureRoomFor(instrument, "addLayer", true, uid);
    const int index = instrument->addLayer();
    VykLayer* layer = nullptr;
    {
        VykInstrument::LayerStack::Units list = instrument->getLayers().units();
        // The sign is tested before the cast, as -1 would turn into a huge unsigned number. An
        // index that does not fit the list leaves the layer null, and takeUid passes that on to
        // the script.
        if (index >= 0 && static_cast<size_t>(index) < list.size()) layer = list[static_cast<size_t>(index)];
    }
    return takeUid(layer, registryOf(instrument), uid);
}

// ---- Content and files ---------------------------------------------------------------------

int EngineVst::scriptGetNumExpansions() { return project ? static_cast<int>(project->getExpansions().size()) : 0; }

int EngineVst::scriptGetNumUserInstruments() {
    return project ? static_cast<int>(project->getUserInstruments().size()) : 0;
}

VykExpansion* EngineVst::scriptGetExpansion(int index) {
    // A negative index is refused before the cast to an unsigned type below. The object handed out
    // is the project's own, not a copy.
    if (!project || index < 0) return nullptr;
    const std::vector<VykExpansion*>& expansions = project->getExpansions();
    return static_cast<size_t>(index) < expansions.size() ? expansions[static_cast<size_t>(index)] : nullptr;
}

VykExpansion* EngineVst::scriptGetExpansionById(const std::string& id) {
    if (!project) return nullptr;
    for (VykExpansion* expansion : project->getExpansions()) {
        // The first expansion with this id wins, and null entries in the list are passed over. An
        // unknown id gives null.
        if (expansion && expansion->getId() == id) return expansion;
    }
    return nullptr;
}

const char* EngineVst::scriptGetUserInstrument(int index) {
    if (!project || index < 0) return nullptr;
    const std::vector<std::string>& names = project->getUserInstruments();
    // The pointer leads into the project's own string and holds only as long as the list is
    // unchanged. That is enough here, as Duktape copies the text when it is pushed; a null pointer
    // becomes null in the script.
    return static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)].c_str() : nullptr;
}

// Scripts open file systems on the content only: the rest of the user
// folder (presets, configuration, log) is the user's.
FileSystem* EngineVst::scriptCreateFilesystem(const std::string& path) {
    // The content paths are handed over as the places the script may open. The object stays with
    // scriptFileSystems until the script destroys it or unregisterScripts releases all of them.
    return project ? scriptFileSystems.create(path, project->getContentPaths()) : nullptr;
}

FileSystem* EngineVst::scriptCreateZipFilesystem(const std::string& path) {
    return project ? scriptFileSystems.createZip(path, project->getContentPaths()) : nullptr;
}

void EngineVst::scriptDestroyFilesystem(FileSystem* fileSystem) { scriptFileSystems.destroy(fileSystem); }

std::string EngineVst::scriptGetRemoteFile(const std::string& url) {
    if (!project) return std::string();
    return ScriptApi::fetchRemoteFile(url, project->getUserFileSystem(), project->getContentPaths(),
                                      getConfiguration());
}

// ---- MIDI and engine settings ---------------------------------------------------------------

void EngineVst::scriptSendMidiCC(unsigned char channel, unsigned char controller, unsigned char value) {
    // The three bytes are packed in the order channel, number, value, as for the note-on below,
    // and go out as a request to the listeners with no sender named.
    getEvents()->addMidiCCRequested.notify(nullptr, ScriptApi::midiRequest(channel, controller, value));
}

void EngineVst::scriptSendNoteOn(unsigned char channel, unsigned char note, unsigned char velocity) {
    getEvents()->addNoteOnRequested.notify(nullptr, ScriptApi::midiRequest(channel, note, velocity));
}

// The number is a count of decimator stages, the same unit the setter takes, and not a sampling
// rate factor.
int EngineVst::scriptGetOversampling() { return getNumDecimators(); }

void EngineVst::scriptSetOversampling(int stages) { setOversampleNumDecimators(stages); }

// The counter is a static member, so every instance in the process reports the same figure. It is
// a snapshot that may change right after the load.
int EngineVst::scriptGetCrossInstancesVoices() { return VykInstrument::_crossInstancesNotesCount.load(); }

int EngineVst::scriptGetBendRangeDown() {
    const VykInstrument* instrument = getInstrument();
    return instrument ? instrument->getPitchBendRangeDown() : 0;
}

namespace {

// A bend range a script sets: semitones within the instrument's range (a
// fraction is dropped, as it always was).
int bendRangeOf(const char* member, double semitones) {
    // The range is tested on the number as given, before the fraction is dropped: 2.7 becomes 2,
    // but -0.5 is refused and not rounded up to 0. The test also has to precede the cast, since
    // converting a double that does not fit an int is undefined.
    ScriptApi::refuseOutOfRange(member, semitones, 0.0, static_cast<double>(StateRanges::kMaxSemitones));
    return static_cast<int>(semitones);
}

}  // namespace

void EngineVst::scriptSetBendRangeDown(double semitones) {
    // Checked before the instrument is looked up, so a value out of range is an error for the
    // script even when there is no instrument to set it on.
    const int range = bendRangeOf("bendRangeDown", semitones);
    if (VykInstrument* instrument = getInstrument())
        instrument->setPitchBendRanges(instrument->getPitchBendRangeUp(), range);
}

int EngineVst::scriptGetBendRangeUp() {
    const VykInstrument* instrument = getInstrument();
    return instrument ? instrument->getPitchBendRangeUp() : 0;
}

void EngineVst::scriptSetBendRangeUp(double semitones) {
    const int range = bendRangeOf("bendRangeUp", semitones);
    // Both ranges are set in one call, up first and down second. The one that is not being changed
    // is read back from the instrument and passed along, or it would be lost.
    if (VykInstrument* instrument = getInstrument())
        instrument->setPitchBendRanges(range, instrument->getPitchBendRangeDown());
}

}  // namespace Vyk

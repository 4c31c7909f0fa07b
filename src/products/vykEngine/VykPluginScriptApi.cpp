// The script members of the modules: every module (VykPlugin), the
// modulators and the layers. Everything here runs on the UI thread inside
// calls from scripts. Every index a script passes is checked against its
// count first: outside it, a setter does nothing and a getter answers a
// neutral value (0, false, the empty text, null). Names that become paths
// (panel presets) go through the content and user file systems, which keep
// every name inside their root.

#include "src/products/vykEngine/VykPlugin.h"

#include "patterns/Json.h"
#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/OscsStack.h"
#include "src/products/vykEngine/ScriptApiSupport.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykKeys.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykMidiPlayersStack.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/IVoiceManager.h"
#include "src/vstkit/ModulationLinksModel.h"
#include "src/vstkit/VstPlugin.h"
#include "xplatform/CrossPlatform.h"

#include <limits>

namespace Vyk {

namespace {

// Null without a project or without main content. The panel preset members below hand that null on
// as it is, so the functions that list and load presets receive it.
FileSystem* mainContentFileSystem(const VykProject* project) {
    const VykExpansion* main = project ? project->getMainContent() : nullptr;
    return main ? main->getFileSystem() : nullptr;
}

FileSystem* userFileSystem(const VykProject* project) { return project ? project->getUserFileSystem() : nullptr; }

// A text past its bound is refused where a script sets it: the user is
// told, and the script gets an error naming the member.
void refuseIfBound(const char* member, const std::string& refused) {
    // An empty text means "accepted", which lets callers pass the answer of a VykInstrument check
    // straight in. Otherwise the throw leaves the calling member, so each setter has to call this
    // before it changes anything. For the member "stash" the script's error reads "stash: "
    // followed by the refusal.
    if (refused.empty()) return;
    CrossPlatformAlert("Error", refused);
    throw DukglueError(std::string(member) + ": " + refused);
}

}  // namespace

// ---- Module members ---------------------------------------------------------------------

void VykPlugin::registerScripts(duk_context* heap) {
    // The quoted names are what scripts use. Changing one breaks scripts that call it, while the
    // C++ method behind it can be renamed freely.
    dukglue_register_method(heap, &VykPlugin::scriptForget, "forget");
    dukglue_register_property(heap, &VykPlugin::scriptGetUID, &VykPlugin::scriptSetUID, "uid");
    dukglue_register_property(heap, &VykPlugin::scriptGetProcessingLevel, &VykPlugin::scriptSetProcessingLevel,
                              "processingLevel");
    dukglue_register_property(heap, &VykPlugin::scriptGetInstanceName, &VykPlugin::scriptSetInstanceName,
                              "instanceName");
    // A null setter makes the property read-only for scripts. Name and key come from the class's
    // constant record, so there is nothing per module to set.
    dukglue_register_property(heap, &VykPlugin::scriptGetPluginName, nullptr, "pluginName");
    dukglue_register_property(heap, &VykPlugin::scriptGetPluginKey, nullptr, "pluginKey");
    dukglue_register_property(heap, &VykPlugin::scriptIsBypassed, &VykPlugin::scriptBypass, "bypassed");
    dukglue_register_method(heap, &VykPlugin::scriptSetParameter, "setParameter");
    dukglue_register_method(heap, &VykPlugin::scriptGetParameter, "getParameter");
    dukglue_register_method(heap, &VykPlugin::scriptGetParameterName, "getParameterName");
    dukglue_register_method(heap, &VykPlugin::scriptGetParameterDisplay, "getParameterDisplay");
    dukglue_register_method(heap, &VykPlugin::scriptGetModulatedParameter, "getModulatedParameter");
    dukglue_register_method(heap, &VykPlugin::scriptGetNumPresetParameters, "getNumPresetParameters");
    dukglue_register_method(heap, &VykPlugin::scriptGetPresetParametersName, "getPresetParametersName");
    dukglue_register_property(heap, &VykPlugin::scriptGetCurrentPresetParameters,
                              &VykPlugin::scriptApplyPresetParameters, "presetParameters");
    dukglue_register_property(heap, &VykPlugin::scriptGetSettings, &VykPlugin::scriptApplySettings, "settings");
    dukglue_register_method(heap, &VykPlugin::scriptGetLayer, "getLayer");
    dukglue_register_method(heap, &VykPlugin::scriptGetPanelPresets, "getPanelPresets");
    dukglue_register_method(heap, &VykPlugin::scriptSetPanelPreset, "setPanelPreset");
    dukglue_register_method(heap, &VykPlugin::scriptGetUserPanelPresets, "getUserPanelPresets");
    dukglue_register_method(heap, &VykPlugin::scriptSetUserPanelPreset, "setUserPanelPreset");
    dukglue_register_method(heap, &VykPlugin::scriptSaveUserPanelPreset, "saveUserPanelPreset");
    dukglue_register_method(heap, &VykPlugin::scriptGetPanelPresetName, "getPanelPresetName");
    // The same getter as getPanelPresetName() above, here as a property that can also be assigned.
    dukglue_register_property(heap, &VykPlugin::scriptGetPanelPresetName, &VykPlugin::scriptSetPanelPresetName,
                              "presetName");
    dukglue_register_method(heap, &VykPlugin::scriptGetProgramState, "getProgramState");
    dukglue_register_method(heap, &VykPlugin::scriptSetProgramState, "setProgramState");
    dukglue_register_method(heap, &VykPlugin::scriptGetChildModules, "getChildModules");
    dukglue_register_property(heap, &VykPlugin::scriptGetStash, &VykPlugin::scriptSetStash, "stash");
}

void VykPlugin::scriptForget() {
    // A module that is not started has no instance heap to leave.
    if (!events) return;
    // The script heap belongs to the main plugin when that is a DukglueContextOwner. With any
    // other kind of main plugin the cast gives null and there is nothing to invalidate.
    if (auto* heapOwner = dynamic_cast<DukglueContextOwner*>(events->mainVst)) {
        heapOwner->invalidateScriptObject(this);
        // The dynamic_cast to void gives the address of the complete object. With multiple
        // inheritance it can differ from the VykPlugin address passed above, so a script object
        // recorded under either address is invalidated.
        heapOwner->invalidateScriptObject(dynamic_cast<const void*>(this));
    }
}

std::string VykPlugin::scriptGetUID() const { return getUID(); }

// An empty uid is ignored without an error. Any other is first put to the instrument, and a
// refusal throws before modifyUID() runs, so the module keeps its old uid.
void VykPlugin::scriptSetUID(const std::string& uid) {
    if (uid.empty()) return;
    refuseIfBound("uid", VykInstrument::refuseRename(getCurrentInstrument(), *this, uid));
    modifyUID(uid);
}

int VykPlugin::scriptGetProcessingLevel() const { return static_cast<int>(processingLevel); }

std::string VykPlugin::scriptGetInstanceName() const { return getInstanceName(); }

void VykPlugin::scriptSetInstanceName(const std::string& name) {
    // The present name goes along with the new one, so the check can weigh the change rather than
    // the new name alone.
    refuseIfBound("instanceName", VykInstrument::refuseName(getCurrentInstrument(), getInstanceName(), name));
    setInstanceName(name);
}

std::string VykPlugin::scriptGetPluginName() const { return getPluginInfo().name; }

std::string VykPlugin::scriptGetPluginKey() const { return getPluginInfo().tag; }

bool VykPlugin::scriptIsBypassed() const { return isBypassed(); }

// The parameter has the opposite sense of the script property: bypassed = true writes 0.0,
// bypassed = false writes 1.0. Going through setParameter() makes this the same change as setting
// the parameter itself.
void VykPlugin::scriptBypass(bool bypass) { setParameter(kBypassParameter, bypass ? 0.0f : 1.0f); }

// The one range check behind the parameter members. With 12 parameters, 0 to 11 pass, while -1 and
// 12 do not.
bool VykPlugin::isScriptParameter(int index) const { return index >= 0 && index < getNumParameters(); }

void VykPlugin::scriptSetParameter(int index, float value) {
    if (isScriptParameter(index)) setParameter(index, value);
}

float VykPlugin::scriptGetParameter(int index) { return isScriptParameter(index) ? getParameter(index) : 0.0f; }

std::string VykPlugin::scriptGetParameterName(int index) {
    return isScriptParameter(index) ? getParameterName(index) : std::string();
}

std::string VykPlugin::scriptGetParameterDisplay(int index, float value) {
    return isScriptParameter(index) ? getParameterDisplay(index, value) : std::string();
}

// Answers with the value in the first playing voice, whatever the other voices hold. With no voice
// playing, or when that voice is not a VykVoice, the module's own unmodulated parameter value is
// returned instead.
float VykPlugin::scriptGetModulatedParameter(int index) {
    if (!isScriptParameter(index)) return 0.0f;
    Corvane::IVoiceManager* manager = getVoiceManager();
    if (manager && manager->getNumPlayingVoices() > 0) {
        if (auto* voice = dynamic_cast<VykVoice*>(manager->getPlayingVoice(0)))
            return voice->getModulatedParameterValue(index);
    }
    return getParameter(index);
}

int VykPlugin::scriptGetNumPresetParameters() {
    const std::size_t n = getNumPresetParameters();
    // Scripts get an int, so a larger count is held at the greatest int rather than turning
    // negative in the cast.
    return n > std::size_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : static_cast<int>(n);
}

std::string VykPlugin::scriptGetPresetParametersName(int index) {
    // Checked against the clamped count, so the indices accepted here are exactly those a script
    // can count to. The sign is tested before the cast to size_t, where -1 would become a huge
    // index.
    if (index < 0 || index >= scriptGetNumPresetParameters()) return std::string();
    return getPresetParametersName(static_cast<std::size_t>(index));
}

int VykPlugin::scriptGetCurrentPresetParameters() { return getCurrentPresetParameters(); }

void VykPlugin::scriptApplyPresetParameters(int index) {
    if (index < 0 || index >= scriptGetNumPresetParameters()) return;
    applyPresetParameters(static_cast<std::size_t>(index));
}

std::string VykPlugin::scriptGetSettings() { return settings ? settings->getState() : std::string(); }

void VykPlugin::scriptApplySettings(const std::string& text) {
    // A module without settings ignores the text silently, just as its getter answers with an
    // empty one.
    if (!settings) return;
    // The length is checked before parsing, so an oversized text costs no parse and no memory for
    // its values.
    refuseIfBound("settings",
                  VykInstrument::refuseEntryText("A settings text", text, VykInstrument::kMaxSettingsBytes));
    // Its texts count as the module's settings texts do.
    picojson::value given;
    std::string error;
    // A text that sets nothing says why, rather than leaving the script to
    // believe it took.
    if (!Corvane::Json::parse(given, text, error))
        refuseIfBound("settings", "A settings text does not parse (" + error + "). The settings stay as they were.");
    // Text such as 42 or [1] is valid JSON and gets past the parse, but has no members to apply,
    // so it is refused here.
    if (!given.is<picojson::object>())
        refuseIfBound("settings", "A settings text is a JSON object, not " + Corvane::Json::toStr(given) +
                                      ". The settings stay as they were.");
    {
        // Wraps the settings under the key they have in a module's entry, because stateTextBytes()
        // counts the texts of such an entry. Both the present and the given settings are measured
        // this way, so the two numbers compare like with like.
        const auto textsOf = [](picojson::value settingsState) {
            picojson::value entry = Corvane::Json::emptyObject();
            Corvane::Json::setMember(entry, key_pluginSettings, std::move(settingsState));
            return VykInstrument::stateTextBytes(entry);
        };
        // The given settings take the place of the present ones, so the check gets both sizes:
        // what the module's settings texts take now and what they would take afterwards.
        picojson::value current = Corvane::Json::emptyObject();
        settings->getState(current);
        refuseIfBound("settings", VykInstrument::refuseText(getCurrentInstrument(), "A settings text whose texts take",
                                                            textsOf(current), textsOf(given)));
    }
    // A text that holds a number out of its range applies nothing.
    picojson::value before = Corvane::Json::emptyObject();
    // Taken before setState(), which can throw after some members have already been applied.
    // Without this copy the earlier members would keep their new values.
    settings->getState(before);
    try {
        // False means the settings did not take the text. The script gets no error then, and no
        // change is announced.
        if (!settings->setState(given)) return;
    } catch (const Corvane::Json::OutOfRange& refused) {
        // The old settings go back first, because refuseIfBound() throws and nothing after it
        // would run.
        settings->setState(before);
        refuseIfBound("settings", std::string("A settings text was refused: ") + refused.what() +
                                      ". The settings stay as they were.");
    }
    // Reached only when setState() returned true, so a refused text announces no change.
    notifySettingsChanged();
}

VykLayer* VykPlugin::scriptGetLayer() { return ownerLayer; }

// Lists from the main content's file system. The "user" members further down do the same on the
// user's file system, so the two sets of presets stay apart.
std::vector<std::string> VykPlugin::scriptGetPanelPresets(const std::string& folder) {
    return getPanelPresetsFromFilesystem(folder, mainContentFileSystem(project));
}

void VykPlugin::scriptSetPanelPreset(const std::string& name) { loadPanelPreset(name, mainContentFileSystem(project)); }

std::vector<std::string> VykPlugin::scriptGetUserPanelPresets(const std::string& folder) {
    return getPanelPresetsFromFilesystem(folder, userFileSystem(project));
}

void VykPlugin::scriptSetUserPanelPreset(const std::string& name) { loadPanelPreset(name, userFileSystem(project)); }

// Saving goes to the user's file system. There is no matching member that writes into the main
// content.
void VykPlugin::scriptSaveUserPanelPreset(const std::string& folder) {
    savePanelPresetToFilesystem(folder, userFileSystem(project));
}

// The panel preset name is the module's program name. The setter below writes that same name, so
// there is no second copy to keep in step.
std::string VykPlugin::scriptGetPanelPresetName() { return getProgramName(); }

void VykPlugin::scriptSetPanelPresetName(const std::string& name) {
    refuseIfBound("presetName", VykInstrument::refuseName(getCurrentInstrument(), getProgramName(), name));
    setProgramName(name);
}

std::string VykPlugin::scriptGetProgramState() {
    // Starts as an empty object rather than a JSON null, so getProgramState() has an object to put
    // its members in.
    picojson::value state(picojson::object{});
    getProgramState(state, false);
    return Corvane::Json::serialize(state);
}

void VykPlugin::scriptSetProgramState(const std::string& text) {
    // Bounded before it is parsed, then by what it holds: past either,
    // nothing of it is applied.
    refuseIfBound("setProgramState",
                  VykInstrument::refuseEntryText("A module state", text, VykInstrument::kMaxProgramStateBytes));
    picojson::value state;
    std::string error;
    if (!Corvane::Json::parse(state, text, error)) {
        // The refusal on the next line has a text of its own and therefore throws, so the code
        // below sees a parsed state only.
        setProgramState(text);  // tells the parse error as ever
        refuseIfBound("setProgramState", "A module state does not parse (" + error + "). The module stays as it was.");
    }
    // The module checks what it would build, as it would build it, and
    // refuses it whole; the script hears why.
    const RefusalHeard refused;
    std::string refusal;
    applyProgramState(state, refusal);
    // A refusal can come back in two ways: heard by the object above, or written into the text
    // passed to applyProgramState(). The heard one is looked at first and throws, so the script
    // gets a single error even when both are filled.
    refuseIfBound("setProgramState", refused.reason());
    if (!refusal.empty())
        refuseIfBound("setProgramState", "A module state was refused: " + refusal + ". The module stays as it was.");
}

// Searches the whole uid registry, not a rack, so the uids come in the order of the registry's
// map. An empty name matches every child. Otherwise the instance name must be equal, and several
// children with the same name are all returned.
std::vector<std::string> VykPlugin::scriptGetChildModules(const std::string& name) {
    std::vector<std::string> uids;
    if (!uidRegistry) return uids;
    for (const auto& entry : uidRegistry->map()) {
        // The registry can hold entries that are not modules. The cast gives null for those and
        // they are skipped, as is this module itself.
        const auto* module = dynamic_cast<const VykPlugin*>(entry.second);
        if (!module || module == this) continue;
        // A child is a member of this group or this module's custom feedback module.
        if (module->getParentModule() != this && module->getFeedbackHost() != this) continue;
        if (!name.empty() && module->getInstanceName() != name) continue;
        uids.push_back(entry.first);
    }
    return uids;
}

std::string VykPlugin::scriptGetStash() { return stash; }

void VykPlugin::scriptSetStash(const std::string& text) {
    // Bounded where it is set, so that the state that carries it can be
    // read again.
    refuseIfBound("stash", VykInstrument::refuseText(getCurrentInstrument(), "A stash",
                                                     VykInstrument::savedTextBytes(stash),
                                                     VykInstrument::savedTextBytes(text)));
    stash = text;
}

// ---- Modulator members ------------------------------------------------------------------

void VykModulator::registerScripts(duk_context* heap) {
    // The script name leaves out a word: what scripts read as the modulator's output is its
    // graphic output.
    dukglue_register_method(heap, &VykModulator::scriptGetModulatorGraphicOutput, "getModulatorOutput");
    dukglue_register_property(heap, &VykModulator::scriptGetModulatorNumLinks, nullptr, "numLinks");
    dukglue_register_method(heap, &VykModulator::scriptEnableLink, "enableLink");
    dukglue_register_method(heap, &VykModulator::scriptIsLinkEnabled, "isLinkEnabled");
    dukglue_register_method(heap, &VykModulator::scriptGetModulatorAmount, "getLinkAmount");
    dukglue_register_method(heap, &VykModulator::scriptSetModulatorAmount, "setLinkAmount");
    dukglue_register_method(heap, &VykModulator::scriptGetLinkSource, "getLinkSource");
    dukglue_register_method(heap, &VykModulator::scriptGetLinkTarget, "getLinkTarget");
    dukglue_register_method(heap, &VykModulator::scriptGetLinkTargetParameter, "getLinkTargetParameter");
    dukglue_register_method(heap, &VykModulator::scriptGetLinkMin, "getLinkMin");
    dukglue_register_method(heap, &VykModulator::scriptGetLinkMax, "getLinkMax");
    dukglue_register_method(heap, &VykModulator::scriptSetLinkMin, "setLinkMin");
    dukglue_register_method(heap, &VykModulator::scriptSetLinkMax, "setLinkMax");
    dukglue_register_method(heap, &VykModulator::scriptSetLinkRange, "setLinkRange");
    dukglue_register_method(heap, &VykModulator::scriptCreateLink, "createLink");
    dukglue_register_method(heap, &VykModulator::scriptRemoveLink, "removeLink");
    dukglue_register_method(heap, &VykModulator::scriptGetOutputName, "getOutputName");
}

bool VykModulator::isScriptLink(int link) const {
    // The sign is tested first because the cast would turn a negative index into a huge one. With
    // 3 links, 0 to 2 pass.
    return link >= 0 && static_cast<std::uint64_t>(link) < links.getNumberOfLinks();
}

bool VykModulator::isScriptOutput(int output) const { return output >= 0 && output < getNumModulatorOutputs(); }

float VykModulator::scriptGetModulatorGraphicOutput(int output) {
    return isScriptOutput(output) ? getModulatorGraphicOutput(output) : 0.0f;
}

int VykModulator::scriptGetModulatorNumLinks() {
    const std::uint64_t n = links.getNumberOfLinks();
    return n > std::uint64_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : static_cast<int>(n);
}

void VykModulator::scriptEnableLink(int link, bool enabled) {
    if (isScriptLink(link)) enableLink(link, enabled);
}

// The order of the two tests matters: links is asked only once the index is known to exist.
bool VykModulator::scriptIsLinkEnabled(int link) { return isScriptLink(link) && links.isEnabled(link); }

float VykModulator::scriptGetModulatorAmount(int link) { return isScriptLink(link) ? links.getAmount(link) : 0.0f; }

namespace {

// A link's amount or end a script sets: any finite number.
void refuseUnlessFinite(const char* member, float value) {
    // The bounds are the lowest and highest finite float, so an infinity falls outside them while
    // ordinary numbers of any size pass.
    ScriptApi::refuseOutOfRange(member, value, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

}  // namespace

void VykModulator::scriptSetModulatorAmount(int link, float amount) {
    // The number is checked before the index, so a bad amount is reported even for a link that
    // does not exist. A good amount for such a link does nothing.
    refuseUnlessFinite("setLinkAmount", amount);
    if (isScriptLink(link)) setLinkAmount(link, amount);
}

int VykModulator::scriptGetLinkSource(int link) {
    // The 0 for a link that does not exist is also a valid source index, so a script has to
    // compare its index with numLinks to tell the two apart.
    return isScriptLink(link) ? static_cast<int>(links.getSourceIndex(link)) : 0;
}

std::string VykModulator::scriptGetLinkTarget(int link) {
    return isScriptLink(link) ? links.getTargetUID(link) : std::string();
}

int VykModulator::scriptGetLinkTargetParameter(int link) {
    // As with the source, 0 can mean the first parameter or no such link.
    return isScriptLink(link) ? static_cast<int>(links.getTargetParameter(link)) : 0;
}

float VykModulator::scriptGetLinkMin(int link) { return isScriptLink(link) ? links.getMin(link) : 0.0f; }

float VykModulator::scriptGetLinkMax(int link) { return isScriptLink(link) ? links.getMax(link) : 0.0f; }

void VykModulator::scriptSetLinkMin(int link, float minimum) {
    refuseUnlessFinite("setLinkMin", minimum);
    if (isScriptLink(link)) setLinkMin(link, minimum);
}

void VykModulator::scriptSetLinkMax(int link, float maximum) {
    refuseUnlessFinite("setLinkMax", maximum);
    if (isScriptLink(link)) setLinkMax(link, maximum);
}

void VykModulator::scriptSetLinkRange(int link, float minimum, float maximum) {
    refuseUnlessFinite("setLinkRange", minimum);
    // Both ends are checked before either is written, so a bad maximum cannot leave the link with
    // a new minimum and its old maximum.
    refuseUnlessFinite("setLinkRange", maximum);
    if (!isScriptLink(link)) return;
    // Written straight to the links rather than through setLinkMin() and setLinkMax(), so that one
    // update follows when both ends are in place.
    links.setMin(link, minimum);
    links.setMax(link, maximum);
    modulationLinkPropertiesUpdated(link);
}

// Returns the number of links after the request, or -1 when there is no hub, no module has that
// uid, or the output or parameter is out of range. The return value is a count, not the new link's
// index. Reaching a bound of the preset throws instead of returning -1.
int VykModulator::scriptCreateLink(int output, const std::string& targetUid, int parameter) {
    // The link is not added here but asked for through the hub's event, so a modulator without a
    // hub cannot create one.
    PluginEvents* hub = getPluginEvents();
    if (!hub) return -1;
    VykPlugin* target = findModule(targetUid);
    if (!target) return -1;
    // Outside the source's outputs or the target's parameters no link can
    // carry anything.
    if (!isScriptOutput(output) || parameter < 0 || parameter >= target->getNumParameters()) return -1;
    // No more links than a state may hold, and the uid each names counts
    // with the preset's texts: the state would not load again.
    if (const VykInstrument* instrument = getCurrentInstrument()) {
        // The test is "at least", because the request would add one more: with kMaxLinks - 1 links
        // the last one still passes, with kMaxLinks it is refused. The count covers the
        // instrument, not this modulator alone.
        if (instrument->linkCount() >= VykInstrument::kMaxLinks)
            refuseIfBound("createLink", "A link was refused: the modulators of one preset hold at most " +
                                            std::to_string(VykInstrument::kMaxLinks) +
                                            " links together, so that the preset can be saved and read again.");
        // A new link replaces no text, so the present size is given as 0 and the target's uid
        // counts in full.
        refuseIfBound("createLink", VykInstrument::refuseText(instrument, "A link whose uid takes", 0,
                                                              VykInstrument::savedTextBytes(target->getUID())));
    }
    // Notified after all checks, since a refusal above throws and must leave no link behind. The
    // count on the next line is read afterwards so that it can include the new link.
    hub->addModulationLink.notify(this, PluginEvents::ModulationLinkRequest(this, target, parameter, output));
    return scriptGetModulatorNumLinks();
}

void VykModulator::scriptRemoveLink(int link) {
    PluginEvents* hub = getPluginEvents();
    if (!hub || !isScriptLink(link)) return;
    // The link is named by its index at this moment. A script that removes several should go from
    // the highest index down, or read numLinks again, as later links may move.
    hub->removeModulationLink.notify(this, PluginEvents::ModulationLinkIndex(this, static_cast<unsigned>(link)));
}

std::string VykModulator::scriptGetOutputName(int output) {
    if (!isScriptOutput(output)) return std::string();
    // The list of custom names may be shorter than the number of outputs, and an entry may be
    // empty. Both cases fall back to the built-in name: with one custom name, output 2 gets the
    // module's own.
    if (canCustomizeModulatorOutputNames() && static_cast<std::size_t>(output) < customOutputNames.size() &&
        !customOutputNames[static_cast<std::size_t>(output)].empty())
        return customOutputNames[static_cast<std::size_t>(output)];
    return getModulatorOutputName(output);
}

void VykModulator::scriptSetProcessingLevel(int level) {
    // Only the three levels exist; a wider number must not wrap onto one.
    if (level < kPerVoiceLevel || level > kPostFaderLevel) return;
    PluginEvents* hub = getPluginEvents();
    if (!hub) return;
    // The level is not stored here. The change is announced with this modulator's uid and left to
    // whoever listens on the hub, so without a hub the call has no effect.
    hub->modulatorProcessingLevelChanged.notify(
        this, PluginEvents::ProcessingLevelChange(getUID(), static_cast<ProcessingLevel>(level)));
}

// ---- Layer members ----------------------------------------------------------------------

void VykLayer::registerScripts(duk_context* heap) {
    // Gives layers the members registered for VykPlugin, so scripts can use uid or setParameter()
    // on a layer without registering them again.
    dukglue_set_base_class<VykPlugin, VykLayer>(heap);
    dukglue_register_property(heap, &VykLayer::scriptGetPolyphony, &VykLayer::scriptSetPolyphony, "polyphony");
    dukglue_register_property(heap, &VykLayer::scriptGetExclusiveZone, &VykLayer::scriptSetExclusiveZone,
                              "exclusiveZone");
    dukglue_register_property(heap, &VykLayer::scriptGetLayerEnvelope, nullptr, "layerEnvelope");
    dukglue_register_method(heap, &VykLayer::scriptGetModuleByName, "getModuleByName");
}

int VykLayer::scriptGetPolyphony() {
    const std::uint64_t n = getPolyphony();
    return n > std::uint64_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : static_cast<int>(n);
}

void VykLayer::scriptSetPolyphony(double voices) {
    // The number arrives as a double so that the range is checked on what the script wrote, before
    // any conversion. A fraction within the range is then cut off by the cast: 3.7 voices become
    // 3.
    ScriptApi::refuseOutOfRange("polyphony", voices, 0.0, static_cast<double>(LayerSettings::kMaxPolyphony));
    setPolyphony(static_cast<std::uint64_t>(voices));
}

unsigned VykLayer::scriptGetExclusiveZone() { return getExclusiveZone(); }

void VykLayer::scriptSetExclusiveZone(double zone) {
    // Checked before the cast to 32 bits, because converting a negative or too large double to an
    // unsigned integer is undefined in C++.
    ScriptApi::refuseOutOfRange("exclusiveZone", zone, 0.0, static_cast<double>(LayerSettings::kMaxExclusiveZone));
    setExclusiveZone(static_cast<std::uint32_t>(zone));
}

VykPlugin* VykLayer::scriptGetLayerEnvelope() { return getLayerEnvelope(); }

// The first match wins, in the order written: oscillators, voice, pre-fader and post-fader
// effects, voice and global modulators, then MIDI players. If an effect and a modulator share a
// name, the effect is returned, so reordering these lines changes what existing scripts get.
VykPlugin* VykLayer::scriptGetModuleByName(const std::string& name) {
    if (VykPlugin* m = getOscillators().findPluginByInstanceName(name)) return m;
    if (VykPlugin* m = getVoiceEffects().findPluginByInstanceName(name)) return m;
    if (VykPlugin* m = getPreFaderEffects().findPluginByInstanceName(name)) return m;
    if (VykPlugin* m = getPostFaderEffects().findPluginByInstanceName(name)) return m;
    if (VykPlugin* m = getVoiceModulators().findPluginByInstanceName(name)) return m;
    if (VykPlugin* m = getGlobalModulators().findPluginByInstanceName(name)) return m;
    return getMidiPlayers().findPluginByInstanceName(name);
}

}  // namespace Vyk

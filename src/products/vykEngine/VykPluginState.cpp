// The module entry, preset-parameter sets and panel presets of the module
// base.

#include "patterns/CaughtFailure.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/TempoSyncDivisionsManager.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykKeys.h"
#include "src/products/vykEngine/VykPlugin.h"
#include "src/products/vykEngine/VykPluginRack.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/VstPlugin.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace Vyk {

namespace {

constexpr const char* kPanelPresetsFolder = "panelPresets/";
constexpr long kCommonParameterCount = VykPlugin::kNumCommonParameters;

// "ncpp" of an entry written by an older version, when it says the writer
// had another number of common parameters than this one.
bool legacyCommonParameterCount(const picojson::value& state, long& count) {
    return Corvane::Json::read(state, key_ncpp, count) && count != kCommonParameterCount;
}

}  // namespace

// --- Writing -------------------------------------------------------------------------

void VykPlugin::getProgramState(picojson::value& state, bool wholeState) const {
    Corvane::InternalSynth::getProgramState(state, wholeState);
    if (currentPresetParameters != -1) Corvane::Json::set(state, key_currentPresetParameters, currentPresetParameters);
    if (settings) {
        picojson::value settingsState = Corvane::Json::emptyObject();
        settings->getState(settingsState);
        Corvane::Json::setMember(state, key_pluginSettings, std::move(settingsState));
    }
    if (customFeedbackPlugin) {
        picojson::value feedbackState = Corvane::Json::emptyObject();
        static_cast<const Corvane::InternalPlugin*>(customFeedbackPlugin)->getState(feedbackState);
        Corvane::Json::setMember(state, key_customFeedbackPlugin, std::move(feedbackState));
    }
    if (!stash.empty()) Corvane::Json::set(state, key_stash, stash);
}

void VykPlugin::getState(picojson::value& state) const {
    Corvane::InternalSynth::getState(state);
    Corvane::Json::set(state, key_isSealed, sealed);
    Corvane::Json::set(state, key_processingLevel, static_cast<int>(processingLevel));
    if (tempoDivisions) {
        picojson::value rates = Corvane::Json::emptyArray();
        tempoDivisions->toJson(rates);
        Corvane::Json::setMember(state, key_timeDivManager, std::move(rates));
    }
}

std::size_t VykPlugin::savedTextBytes() const {
    std::size_t bytes = VykInstrument::savedTextBytes(getUID()) + VykInstrument::savedTextBytes(getInstanceName()) +
                        VykInstrument::savedTextBytes(getProgramName()) + VykInstrument::savedTextBytes(stash);
    if (settings) {
        picojson::value settingsState = Corvane::Json::emptyObject();
        settings->getState(settingsState);
        picojson::value entry = Corvane::Json::emptyObject();
        Corvane::Json::setMember(entry, key_pluginSettings, std::move(settingsState));
        bytes += VykInstrument::stateTextBytes(entry);
    }
    return bytes;
}

std::string VykPlugin::refuseProgramState(const picojson::value& state) const {
    // What the entry replaces: this module's texts and its feedback module's.
    std::size_t current = savedTextBytes();
    if (customFeedbackPlugin) current += customFeedbackPlugin->savedTextBytes();
    const std::string texts = VykInstrument::refuseProgramState(getCurrentInstrument(), state, current);
    if (!texts.empty()) return texts;
    return VykInstrument::refuseStructure(getCurrentInstrument(), *this, state);
}

namespace {

// Program states checked whole and being applied on this thread.
thread_local int checkedProgramStates = 0;
// Where a refusal goes instead of an alert, or null.
thread_local VykPlugin::RefusalHeard* refusalHeard = nullptr;

}  // namespace

bool VykPlugin::ProgramStateCheck::outermost() {
    return !VykInstrument::readingWholeState() && checkedProgramStates == 0;
}

VykPlugin::ProgramStateCheck::ProgramStateCheck(const VykPlugin& module, const picojson::value& state) {
    // A whole instrument state brings its bounds checked with it; a module
    // read inside a program state was checked with it.
    if (!outermost()) return;
    why = module.refuseProgramState(state);
    if (!why.empty()) {
        if (!refusalHeard)
            CrossPlatformAlert("Error", why);
        else if (refusalHeard->heard.empty())
            refusalHeard->heard = why;
        return;
    }
    ++checkedProgramStates;
    entered = true;
}

VykPlugin::ProgramStateCheck::~ProgramStateCheck() {
    if (entered) --checkedProgramStates;
}

namespace {

// What a module reads back after a refusal was checked when it was built:
// it is neither checked again nor given fresh uids.
struct CheckedAlready {
    CheckedAlready() { ++checkedProgramStates; }
    ~CheckedAlready() { --checkedProgramStates; }
    CheckedAlready(const CheckedAlready&) = delete;
    CheckedAlready& operator=(const CheckedAlready&) = delete;
};

}  // namespace

VykPlugin::RefusalHeard::RefusalHeard() : outer(refusalHeard) { refusalHeard = this; }

VykPlugin::RefusalHeard::~RefusalHeard() { refusalHeard = outer; }

// --- Reading -------------------------------------------------------------------------

bool VykPlugin::setState(const picojson::value& state) {
    // A value that the base refuses (not an object, no uid) changes nothing
    // here either.
    if (!Corvane::InternalSynth::setState(state)) return false;
    delete tempoDivisions;
    tempoDivisions = nullptr;
    const picojson::value* rates = Corvane::Json::find(state, key_timeDivManager);
    if (rates && rates->is<picojson::array>()) {
        tempoDivisions = new TempoSyncDivisionsManager();
        tempoDivisions->fromJson(*rates);
    }
    bool sealedFlag = false;
    Corvane::Json::read(state, key_isSealed, sealedFlag);
    sealed = sealedFlag;
    int level = getDefaultProcessingLevel();
    Corvane::Json::read(state, key_processingLevel, level);
    // Only the three levels exist; another number keeps the class default.
    if (level < kPerVoiceLevel || level > kPostFaderLevel) level = getDefaultProcessingLevel();
    if (static_cast<ProcessingLevel>(level) != processingLevel) setProcessingLevel(static_cast<ProcessingLevel>(level));
    return true;
}

bool VykPlugin::setProgramState(const picojson::value& state, bool wholeState) {
    try {
        return readProgramState(state, wholeState);
    } catch (Corvane::Json::OutOfRange& refused) {
        // Named by the innermost module that holds it.
        refused.within("the module \"" + getUID() + "\" (" + getPath() + ")");
        throw;
    }
}

bool VykPlugin::applyProgramState(const picojson::value& state, std::string& refusal) {
    refusal.clear();
    picojson::value before = Corvane::Json::emptyObject();
    getProgramState(before, false);
    try {
        return setProgramState(state, false);
    } catch (const Corvane::Json::OutOfRange& refused) {
        refusal = refused.what();
    }
    // Back to what it held: every number of it is within its range, and it
    // fitted the bounds; its feedback module keeps its uids.
    const CheckedAlready restoring;
    restoreProgramState(before);
    return false;
}

void VykPlugin::restoreProgramState(const picojson::value& before) { setProgramState(before, false); }

bool VykPlugin::readProgramState(const picojson::value& given, bool wholeState) {
    if (!given.is<picojson::object>()) return false;

    picojson::value renewed;
    const picojson::value& state = withFreshFeedbackUids(given, wholeState, renewed);

    // A program state that a script or a panel preset hands the module is
    // bounded as a script's texts and adds are (nothing of it applies past
    // them).
    const ProgramStateCheck check(*this, state);
    if (!check.refusal().empty()) return false;
    std::string text;
    Corvane::Json::read(state, key_stash, text);
    stash = text;

    setCustomFeedbackPlugin(nullptr);
    if (const picojson::value* feedbackState = Corvane::Json::find(state, key_customFeedbackPlugin))
        readCustomFeedbackPlugin(*feedbackState);

    const float bypassParameter = getParameter(kBypassParameter);

    int presetParameters = -1;
    Corvane::Json::readInRange(state, key_currentPresetParameters, presetParameters, -1, INT_MAX);
    currentPresetParameters = presetParameters;

    if (settings) readSettings(state);

    const bool result = Corvane::InternalSynth::setProgramState(state, wholeState);

    // A program load keeps the module's bypass as it was.
    if (!wholeState) setParameter(kBypassParameter, bypassParameter);

    if (settings && getVoiceManager()) notifySettingsChanged();

    std::string script;
    if (Corvane::Json::read(state, key_js, script)) {
        // The content's own presets run their scripts with the content's;
        // any other state's script runs apart (StateScripts.h).
        if (PluginEvents* hub = getPluginEvents())
            raiseStateScript(*hub, hub, script, ContentStateScope::active(), uidRegistry, true);
    }

    if (getVoiceManager()) notifyStateLoaded();
    return result;
}

const picojson::value& VykPlugin::withFreshFeedbackUids(const picojson::value& state, bool wholeState,
                                                        picojson::value& renewed) const {
    // A program load makes a new feedback module, with fresh uids as a
    // layer's and a group's new modules get: one of the uids it names may
    // be another module's. Inside a layer's or a group's program state they
    // are fresh already.
    if (wholeState || !currentInstrument || !ProgramStateCheck::outermost() ||
        !Corvane::Json::has(state, key_customFeedbackPlugin))
        return state;
    renewed = state;
    currentInstrument->updateUids(renewed.get<picojson::object>()[key_customFeedbackPlugin]);
    return renewed;
}

void VykPlugin::readCustomFeedbackPlugin(const picojson::value& state) {
    if (!state.is<picojson::object>()) return;
    std::string path;
    std::string uid;
    Corvane::Json::read(state, "path", path);
    Corvane::Json::read(state, "uid", uid);
    // Feedback modules are effects; a class the factory does not know gives
    // none.
    VykPlugin* plugin = PluginFactory::Effects::instance().createPlugin(uidRegistry, path, uid);
    if (!plugin) {
        reportUnknownModule(path);
        return;
    }
    setCustomFeedbackPlugin(plugin);
    plugin->setState(state);
    notifyCustomFeedbackPluginChanged();
}

void VykPlugin::readSettings(const picojson::value& state) {
    // A number out of its range leaves the settings as they were.
    picojson::value before = Corvane::Json::emptyObject();
    settings->getState(before);
    try {
        applySettings(state);
    } catch (const Corvane::Json::OutOfRange&) {
        settings->setState(before);
        throw;
    }
}

void VykPlugin::applySettings(const picojson::value& state) {
    static const picojson::value kNoOverride;
    const picojson::value& override = project ? project->getOverriddenSettings(getPluginInfo().tag) : kNoOverride;
    const picojson::value* saved = Corvane::Json::find(state, key_pluginSettings);
    if (saved && !saved->is<picojson::object>()) saved = nullptr;
    const bool hasOverride = override.is<picojson::object>();

    if (!hasOverride) {
        if (saved)
            settings->setState(*saved);
        else
            settings->reset();
        return;
    }
    if (!saved) {
        settings->setState(override);
        return;
    }
    // The description's override wins member by member.
    picojson::value merged = *saved;
    for (const auto& member : override.get<picojson::object>()) Corvane::Json::setMember(merged, member.first, member.second);
    settings->setState(merged);
}

// --- Parameter lists -------------------------------------------------------------------

void VykPlugin::setParametersFromState(const std::vector<picojson::value>& values, const picojson::value& state) {
    std::size_t applied = values.size();
    if (mustUpdateParametersForLegacyCompatibility(values, state)) {
        std::vector<picojson::value> adapted(values);
        updateLegacyPresetParameters(adapted, state);
        applied = adapted.size();
        Corvane::InternalSynth::setParametersFromState(adapted, state);
    } else {
        Corvane::InternalSynth::setParametersFromState(values, state);
    }
    const int count = getNumParameters();
    for (int i = applied > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(applied); i < count; ++i)
        setParameter(i, getDefaultParameterValue(i));
}

bool VykPlugin::mustUpdateParametersForLegacyCompatibility(const std::vector<picojson::value>& values,
                                                           const picojson::value& state) {
    (void)values;
    long count = 0;
    return legacyCommonParameterCount(state, count);
}

void VykPlugin::updateLegacyPresetParameters(std::vector<picojson::value>& values, const picojson::value& state) {
    long count = 0;
    if (!legacyCommonParameterCount(state, count)) return;
    // A writer with more common parameters than this version, or a negative
    // count, cannot be adapted by insertion: the list stays as it is.
    if (count < 0 || count > kCommonParameterCount) return;
    const std::size_t position = std::min(static_cast<std::size_t>(count), values.size());
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(position),
                  static_cast<std::size_t>(kCommonParameterCount - count),
                  picojson::value(std::string(Corvane::InternalPlugin::kUseDefaultParameterValue)));
}

// --- Preset-parameter sets --------------------------------------------------------------

std::size_t VykPlugin::getNumPresetParameters() const { return 0; }

std::string VykPlugin::getPresetParametersName(std::size_t index) const {
    (void)index;
    return std::string();
}

std::string VykPlugin::getPresetParameters(std::size_t index) const {
    (void)index;
    return std::string();
}

void VykPlugin::applyPresetParameters(std::size_t index) {
    const std::string text = getPresetParameters(index);
    picojson::value set;
    std::string error;
    if (!text.empty() && Corvane::Json::parse(set, text, error)) {
        currentPresetParameters = index > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(index);
        const picojson::value* values = Corvane::Json::find(set, key_parameters);
        if (values && values->is<picojson::array>()) {
            setParametersFromState(values->get<picojson::array>(), set);
            setProgramName(getPresetParametersName(index));
        }
    }
    refreshEditor();
}

// --- Panel presets ------------------------------------------------------------------------

std::string VykPlugin::panelPresetsFolder(const std::string& folder) const {
    return kPanelPresetsFolder + getPluginInfo().tag + "/" + folder;
}

std::vector<std::string> VykPlugin::getPanelPresetsFromFilesystem(const std::string& folder,
                                                                  FileSystem* fileSystem) const {
    std::vector<std::string> names;
    if (!fileSystem) return names;
    const std::string suffix = "." + key_json;
    fileSystem->enumerate(
        [&names, &suffix](const std::string& path) {
            if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
                return;
            std::string name = path.substr(0, path.size() - suffix.size());
            for (char& c : name)
                if (c == '\\') c = '/';
            names.push_back(name);
        },
        panelPresetsFolder(folder), -1);
    return names;
}

bool VykPlugin::savePanelPresetToFilesystem(const std::string& folder, FileSystem* fileSystem) const {
    if (!fileSystem) return false;
    const std::string base = panelPresetsFolder(folder);
    fileSystem->createDirectory(base);
    picojson::value state = Corvane::Json::emptyObject();
    getProgramState(state, false);
    return fileSystem->saveString(base + "/" + getProgramName() + "." + key_json, Corvane::Json::serialize(state));
}

// The instrument lock is taken only when the module has an instrument: the
// analysis cannot follow a lock held on a condition.
bool VykPlugin::loadPanelPreset(const std::string& name, FileSystem* fileSystem) NO_THREAD_SAFETY_ANALYSIS {
    // The instance's scripts hear of the load before and after it, outside
    // the instrument lock; their failures are logged and go no further.
    auto* heapOwner = events ? dynamic_cast<DukglueContextOwner*>(events->mainVst) : nullptr;
    auto callScripts = [&](const char* method) {
        if (!heapOwner) return;
        try {
            heapOwner->callScriptMethod(method, getUID());
        } catch (...) {
            Corvane::logCaughtFailure("A script's panel preset callback");
        }
    };
    callScripts("beforePanelPresetChanged");
    bool loaded = false;
    if (fileSystem) {
        const std::string text = fileSystem->loadToString(panelPresetsFolder(name) + "." + key_json);
        // The load may replace a custom feedback module whose voices the
        // audio thread renders: it runs under the instrument lock, which the
        // audio thread only tries (its MIDI waits for the next block).
        VykInstrument* instrument = getCurrentInstrument();
        if (instrument) instrument->lock();
        std::string refusal;
        try {
            picojson::value state;
            std::string error;
            if (Corvane::Json::parse(state, text, error))
                loaded = applyProgramState(state, refusal);
            else
                loaded = setProgramState(text);  // tells the parse error as ever
        } catch (...) {
            if (instrument) instrument->unlock();
            throw;
        }
        if (instrument) instrument->unlock();
        if (!refusal.empty())
            CrossPlatformAlert(
                "Error", "The panel preset \"" + name + "\" was refused: " + refusal + ". The module stays as it was.");
    }
    callScripts("whenPanelPresetChanged");
    refreshEditor();
    return loaded;
}

}  // namespace Vyk

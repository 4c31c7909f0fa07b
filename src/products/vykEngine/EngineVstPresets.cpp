// The engine plug-in object's preset loads: the hot swap of a spare
// instrument in place of the sounding one, the load in place, the loaded
// notification and the script callbacks that follow it, and the randomiser
// of host parameters.
//
// Lock order: the processing lock, then the fading lock. The fading lock
// also guards the instrument pool: the audio block gives faded instruments
// back to it under that lock, so the UI thread takes a spare under it too.

#include "src/products/vykEngine/EngineVst.h"

#include "patterns/CaughtFailure.h"
#include "patterns/Json.h"
#include "platform/dukglue/dukglue.h"
#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Path.h>

#include <algorithm>
#include <optional>
#include <string>

namespace Vyk {

namespace {

// Holds an event back (its raises are dropped) until released.
class HeldEvent {
public:
    explicit HeldEvent(Poco::BasicEvent<void*>& event) : _event(event) { _event.disable(); }
    ~HeldEvent() { _event.enable(); }
    HeldEvent(const HeldEvent&) = delete;
    HeldEvent& operator=(const HeldEvent&) = delete;

private:
    Poco::BasicEvent<void*>& _event;
};

// The preset's name without folders and extension: "Leads/Big.vykp" and
// "Leads\Big.vykp" give "Big".
std::string presetBaseName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return Poco::Path(name, Poco::Path::PATH_UNIX).getBaseName();
}

}  // namespace

bool EngineVst::applyLoad(VykInstrument* instrument, const std::function<bool(VykInstrument*)>& load,
                          VykInstrument*& loaded, bool holdInPlace) {
    loaded = instrument;
    // What takes long to read and process (impulses) loads on the modules'
    // own threads, and the UI thread is given back at once; an offline
    // render has it all before its next block.
    std::optional<BackgroundContentLoads> background;
    if (!isRenderingOffline()) background.emplace();
    // The instrument announces its own loads; listeners get one
    // announcement, after the exchange.
    std::optional<HeldEvent> held;
    held.emplace(getPluginEvents()->instrumentStateLoaded);

    Corvane::InternalPlugin* spare = nullptr;
    if (!instrument->isSilent()) {
        Corvane::Mutex::ScopedLock fading(fadingLock);
        spare = pluginsPool->get();
    }
    VykInstrument* next = dynamic_cast<VykInstrument*>(spare);
    if (spare && !next) {
        Corvane::Mutex::ScopedLock fading(fadingLock);
        pluginsPool->put(spare);
    }
    if (!next) {
        if (!holdInPlace) held.reset();
        return load(instrument);
    }

    // The spare loads while the sounding instrument goes on exactly as
    // before (still current, no fade armed, its note-ons still played); only
    // a spare that took the state replaces it.
    pendingInstrument.store(next, std::memory_order_release);
    const bool applied = load(next);
    if (applied) {
        next->setPassThrough(!pluginDescription->isSynth());
        {
            Corvane::Mutex::ScopedLock processing(processingLock);
            Corvane::Mutex::ScopedLock fading(fadingLock);
            // The old instrument arms its fade-out between two blocks; it
            // plays out what it holds and then ramps down.
            instrument->makePrimary(false);
            Corvane::InternalPlugin* old = rootPlugin;
            replaceRootPlugin(next);
            // It plays its notes from the first block it renders; the hub
            // hears of it below.
            next->playAsPrimary();
            pendingInstrument.store(nullptr, std::memory_order_release);
            // With eight instruments, one current, at most seven fade; one
            // that found no room would be lost to the pool.
            if (old && !fadingPlugins.add(old)) pluginsPool->put(old);
        }
        next->makePrimary(true);
        loaded = next;
    } else {
        // Nothing was loaded: the sounding instrument stays current and was
        // never told otherwise.
        pendingInstrument.store(nullptr, std::memory_order_release);
        Corvane::Mutex::ScopedLock fading(fadingLock);
        pluginsPool->put(next);
    }
    return applied;
}

bool EngineVst::loadInstrumentState(const std::string& name, const VykExpansion* expansion, bool quickSlot) {
    VykInstrument* instrument = getInstrument();
    if (!instrument) return false;
    PluginEvents* hub = getPluginEvents();
    // What one load meets on several roads (a missing sample looked up by
    // the regions, the player set and the editor) is told once.
    Corvane::AlertOnceScope once;

    VykInstrument* loaded = instrument;
    std::string reason;
    const bool applied = applyLoad(
        instrument,
        [&](VykInstrument* target) {
            if (!target->loadInstrumentState(name, expansion, quickSlot)) {
                reason = target->getReadError();
                return false;
            }
            target->setProgramName(presetBaseName(name));
            return true;
        },
        loaded, true);

    if (!applied) {
        std::string file = name;
        std::replace(file.begin(), file.end(), '\\', '/');
        if (!quickSlot) file = "presets/" + file;
        std::string message = "The preset \"" + file + "\" could not be loaded" + (reason.empty() ? "." : ": " + reason);
        // Without it the instrument would stay silent, with no sound at all
        // until a preset is chosen by hand.
        if (loadingInitialPreset && !instrument->isLoaded() && loadPlainSound())
            message += "\nA plain sound plays instead.";
        CrossPlatformAlert(VykProject::kAlertTitle, message);
        return false;
    }
    // A preset chosen after a host state was refused is what the host saves
    // from now on; the initial preset loading by itself is not.
    if (!loadingInitialPreset) unreadChunk.clear();
    void* nothing = nullptr;
    hub->instrumentStateLoaded.notify(getCurrentInstrument(), nothing);
    updateDisplay();
    return true;
}

namespace {

// The plain sound: one layer with an analog oscillator and its envelope,
// named as the content's presets name their modules, so that the host
// parameters reach them.
const char* const kPlainSound = R"({
    "path": "@VykInstrument", "uid": "Instrument", "parameters": [0.8, 0.5, 0.5, 0, 0, 0, 1],
    "fxs": {"a": []}, "mods": [], "midiPlayers": [], "fxBuses": [],
    "layers": [{
        "path": "@VykLayer", "uid": "layer1", "mainEnv": "ampEnv",
        "fxs": {"a": []}, "midiPlayers": [],
        "oscs": [{"path": "@Anlg", "uid": "osc1", "processingLevel": 0}],
        "mods": [{"path": "@ADSR", "uid": "ampEnv", "processingLevel": 0,
                  "parameters": [1, 0, 0, 1, 0, 0, 0, 0.05, 0, 0.5, 0.8, 0.25, 0.5, 0.5, 0, 0]}]
    }]
})";

}  // namespace

bool EngineVst::loadPlainSound() {
    VykInstrument* instrument = getInstrument();
    if (!instrument) return false;
    picojson::value state;
    std::string error;
    if (!Corvane::Json::parse(state, kPlainSound, error)) return false;
    // Whatever template versions the content accepts, the plain sound is one.
    const picojson::value& versions = pluginDescription->getCustomOption(VykInstrument::kCompatibleTemplateVersionsOption);
    if (versions.is<picojson::array>() && !versions.get<picojson::array>().empty() &&
        versions.get<picojson::array>().front().is<std::string>())
        Corvane::Json::set(state, VykInstrument::kTemplateVersionKey, versions.get<picojson::array>().front().get<std::string>());
    VykInstrument* loaded = instrument;
    const bool applied = applyLoad(
        instrument,
        [&](VykInstrument* target) {
            if (!target->setState(state)) return false;
            target->setProgramName("Plain Sound");
            return true;
        },
        loaded, true);
    if (!applied) return false;
    void* nothing = nullptr;
    getPluginEvents()->instrumentStateLoaded.notify(getCurrentInstrument(), nothing);
    updateDisplay();
    return true;
}

void EngineVst::onInstrumentStateLoaded(const void* /*sender*/, void*& /*argument*/) {
    VykInstrument* instrument = getInstrument();
    if (!instrument) return;
    instrument->lock();
    // The instance's scripts, then a state's (StateScripts.h).
    for (duk_context* heap : {getDuktapeContext(), stateScripts ? stateScripts->getDuktapeContext() : nullptr}) {
        if (!heap) continue;
        try {
            const DukglueScriptName scriptName("whenPresetChanged");
            const Corvane::AlertSourceScope alerts(dynamic_cast<const void*>(this));
            dukglue_pcall_method<void>(heap, static_cast<DukglueContextOwner*>(this), "whenPresetChanged");
        } catch (...) {
            Corvane::logCaughtFailure("The script's whenPresetChanged");
        }
    }
    instrument->unlock();
}

void EngineVst::onMidiPadLearnedNoteChanged(const void* /*sender*/, const std::string& pad) {
    for (duk_context* heap : {getDuktapeContext(), stateScripts ? stateScripts->getDuktapeContext() : nullptr}) {
        if (!heap) continue;
        try {
            const DukglueScriptName scriptName("whenPadLearned");
            const Corvane::AlertSourceScope alerts(dynamic_cast<const void*>(this));
            dukglue_pcall_method<void>(heap, static_cast<DukglueContextOwner*>(this), "whenPadLearned", pad);
        } catch (...) {
            Corvane::logCaughtFailure("The script's whenPadLearned");
        }
    }
}

void EngineVst::onRandomizePresetRequested(const void* /*sender*/, const PluginEvents::RandomizeRequest& request) {
    if (!project) return;
    const VykProject::Parameters& table = project->getParameters();
    const std::string& group = request.get<0>();
    const float amount = request.get<1>();
    const int count = table.getNumParameters();
    for (int i = 0; i < count; ++i) {
        if (!table.getMapping(i) || !table.matchesRandomizerGroup(i, group)) continue;
        const float current = getParameter(i);
        const float r = RandomGenerator::nextBipolar();
        VstParameterProperties properties{};
        float value;
        if (!table.getParameterProperties(i, &properties)) {
            value = std::min(1.0f, std::max(0.0f, current + r * amount));
        } else if (properties.flags & kVstParameterIsSwitch) {
            value = r >= 0.5f ? 1.0f : 0.0f;
        } else if ((properties.flags & kVstParameterUsesFloatStep) && properties.stepFloat > 0.0f) {
            const float step = properties.stepFloat;
            value = step * static_cast<float>(static_cast<int>(r / step + 0.5f));
        } else {
            value = std::min(1.0f, std::max(0.0f, current + r * amount));
        }
        setParameter(i, value);
    }
}

}  // namespace Vyk

// The engine plug-in object's preset loads: the hot swap of a spare
// instrument in place of the sounding one, the load in place, the loaded
// notification and the script callbacks that follow it, and the randomiser
// of host parameters.
//
// No load takes a lock that a block waits for: the spare comes from the
// pool (the UI thread's alone; the block leaves faded instruments in the
// fading list for it) or from the fading list, and the swap publishes it
// as the plug-in's root (VstPlugin::publishRootPlugin). The UI thread waits
// for a block only when it takes back an instrument the block under way may
// still render.

#include "src/products/vykEngine/EngineVst.h"

#include "patterns/CaughtFailure.h"
#include "patterns/Json.h"
#include "platform/dukglue/dukglue.h"
#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykPluginRack.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/vstkit/MainTimer.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Path.h>
#include <picojson.h>

#include <algorithm>
#include <cstdint>
#include <limits>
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

}  // namespace

std::string EngineVst::presetBaseName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return Poco::Path(name, Poco::Path::PATH_UNIX).getBaseName();
}

bool EngineVst::applyLoad(const std::function<bool(VykInstrument*)>& load, bool holdInPlace, bool currentAsSender,
                          bool refreshHost) {
    VykInstrument* instrument = getInstrument();
    if (!instrument) return false;
    // A spare that waits for its content plays nowhere yet: a load that
    // follows goes into it, and it takes the current instrument's place
    // once this one's content is in.
    const bool intoWaitingSpare = waitingLoad && waitingLoad->swap && waitingLoad->instrument == instrument;

    // An instrument that plays notes is never loaded in place, silent or
    // not: its lock held for the load and then its content awaited, the
    // notes struck meanwhile would wait (late) or be given up. A spare
    // loads instead while it plays on; with none free, a fading instrument
    // is cut short for it.
    Corvane::InternalPlugin* spare = nullptr;
    if (!intoWaitingSpare && instrument->isReady()) {
        reclaimFadedPlugins();
        spare = pluginsPool->get();
        if (!spare) spare = takeFadingInstrument();
    }
    VykInstrument* next = dynamic_cast<VykInstrument*>(spare);
    if (spare && !next) pluginsPool->put(spare);
    VykInstrument* target = next ? next : instrument;
    const bool swap = intoWaitingSpare || next;
    // The load's place among the host's acts (the call that asked for it,
    // or the open for the initial preset): the changes requested before it
    // never reach the modules after it; those set since reach the
    // instrument that loads.
    std::vector<std::uint32_t> stamps;
    std::vector<std::size_t> dropped;
    if (project) {
        VykProject::Parameters& table = project->getParameters();
        stamps = loadOrder ? *loadOrder : table.setStamps();
        dropped = table.dropRequestsBefore(stamps);
    }

    bool applied = false;
    // The scripts the load's modules carry are this load's state's: they run
    // only once it is applied, and then nothing of the state before runs.
    struct StateLoad {
        EngineVst& engine;
        const unsigned load;
        bool ended = false;
        void end(bool applied) {
            if (!ended) engine.endStateLoad(load, applied);
            ended = true;
        }
        ~StateLoad() { end(false); }
    } stateLoad{*this, beginStateLoad()};
    {
        // What takes long to read and prepare (samples, impulses) loads on
        // loading threads, and the UI thread is given back at once; an
        // offline render has it all before its next block.
        std::optional<BackgroundContentLoads> background;
        if (!isRenderingOffline()) background.emplace(target->contentArrivalNotice());
        // The instrument announces its own loads; listeners get one
        // announcement, once the load is in place.
        std::optional<HeldEvent> held;
        if (swap || holdInPlace) held.emplace(getPluginEvents()->instrumentStateLoaded);
        // The spare loads while the sounding instrument goes on exactly as
        // before (still current, no fade armed, its note-ons still played).
        if (next) pendingInstrument.store(next, std::memory_order_release);
        std::optional<VykProject::Parameters::LoadOrigin> origin;
        if (project) origin.emplace(project->getParameters(), stamps);
        applied = load(target);
    }
    // Before the load is announced: the state before hears nothing of it.
    stateLoad.end(applied);
    if (!applied) {
        // Nothing replaced what was set before: it reaches the modules.
        if (project) project->getParameters().requestAgain(dropped);
        if (next) {
            // Nothing was loaded: the sounding instrument stays current and
            // was never told otherwise.
            pendingInstrument.store(nullptr, std::memory_order_release);
            pluginsPool->put(next);
        }
        applyRequestsWhereNoBlockRenders();
        return false;
    }
    // What the sound is made from now: what this load gave, unedited.
    presetEdits.loaded(target->getAsLoaded().values);
    // The last load made: the initial preset no longer comes by itself.
    if (!loadingInitialPreset) {
        initialPresetPending.store(false);
        if (Corvane::MainTimer* timer = *Corvane::MainTimer::getInstancePtr(true))
            timer->removeCall(initialPresetCall, false);
    }
    WaitingLoad waiting;
    waiting.instrument = target;
    waiting.swap = swap;
    waiting.engineAnnounces = swap || holdInPlace;
    waiting.currentAsSender = currentAsSender;
    waiting.stamps = std::move(stamps);
    waitingLoad = std::move(waiting);
    loadWaiting.store(true, std::memory_order_release);
    const bool awaitsContent = target->isAwaitingContent();
    if (!awaitsContent) finishLoad();
    // What the host reads is the load's from now on, whether or not its
    // content is in yet.
    if (refreshHost) updateDisplay();
    // The editor shows it too, without waiting for the content.
    if (awaitsContent) {
        void* nothing = nullptr;
        getPluginEvents()->instrumentStateAwaitsContent.notify(nullptr, nothing);
    }
    return true;
}

Corvane::InternalPlugin* EngineVst::takeFadingInstrument() {
    // The one nearest the end of its fade; of those as near, the one swapped
    // out first (when none has begun, they all hold notes: the oldest). One
    // that no block has begun to fade yet (just swapped out) has all of its
    // fade ahead.
    int chosen = -1;
    std::int32_t least = 0;
    Corvane::InternalPlugin* taken = nullptr;
    for (int i = 0; i < Corvane::FadingPlugins::kCapacity; ++i) {
        Corvane::InternalPlugin* fading = fadingPlugins.at(i);
        if (!fading) continue;
        const auto* instrument = dynamic_cast<const VykInstrument*>(fading);
        std::int32_t remaining = 0;
        if (instrument)
            remaining = instrument->isPrimary() ? std::numeric_limits<std::int32_t>::max()
                                                : instrument->getFadeRemaining();
        if (chosen < 0 || remaining < least ||
            (remaining == least && fadingPlugins.addedWhen(i) < fadingPlugins.addedWhen(chosen))) {
            chosen = i;
            least = remaining;
            taken = fading;
        }
    }
    if (chosen < 0 || !fadingPlugins.take(chosen, taken)) return nullptr;
    // Its sound ends here; the block under way may still be rendering it.
    waitForBlockUnderWay();
    return taken;
}

void EngineVst::finishLoad() {
    if (!waitingLoad) return;
    const WaitingLoad done = std::move(*waitingLoad);
    waitingLoad.reset();
    loadWaiting.store(false, std::memory_order_release);
    VykInstrument* next = done.instrument;
    if (done.swap) {
        next->setPassThrough(!pluginDescription->isSynth());
        // The old instrument leaves the hub now; it turns into a spare in
        // the first block that renders it as a fading one, where it plays
        // out what it holds and then ramps down.
        if (VykInstrument* sounding = getCurrentInstrument()) sounding->handOver();
        // It plays its notes from the first block it renders; the hub hears
        // of it below.
        next->playAsPrimary();
        publishRootPlugin(next);
        pendingInstrument.store(nullptr, std::memory_order_release);
        next->makePrimary(true);
    }
    // What was set since the load was made reaches the instrument that now
    // plays it (the one before may have taken it meanwhile), over the load.
    if (project) project->getParameters().requestSetSince(done.stamps);
    applyRequestsWhereNoBlockRenders();
    if (done.engineAnnounces) {
        void* nothing = nullptr;
        getPluginEvents()->instrumentStateLoaded.notify(done.currentAsSender ? getCurrentInstrument() : nullptr,
                                                       nothing);
    }
}

void EngineVst::finishLoadWaitingForContent() {
    if (!waitingLoad) return;
    // Its content in place, the instrument says so and finishLoad follows.
    waitingLoad->instrument->waitForContent();
}

void EngineVst::onInstrumentContentArrived(const void* /*sender*/, VykInstrument*& instrument) {
    if (waitingLoad && waitingLoad->instrument == instrument) finishLoad();
}

bool EngineVst::loadInstrumentState(const std::string& name, const VykExpansion* expansion, bool quickSlot) {
    VykInstrument* instrument = getInstrument();
    if (!instrument) return false;
    // What one load meets on several roads (a missing sample looked up by
    // the regions, the player set and the editor) is told once.
    Corvane::AlertOnceScope once;

    std::string reason;
    const bool applied = applyLoad(
        [&](VykInstrument* target) {
            if (!target->loadInstrumentState(name, expansion, quickSlot)) {
                reason = target->getReadError();
                return false;
            }
            target->setProgramName(presetBaseName(name));
            return true;
        },
        true, true, true);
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
    // from now on; the initial preset loading by itself is not. A preset
    // chosen before the initial preset came by itself is a later act than
    // it (it sits at the open): it never comes after.
    if (!loadingInitialPreset) {
        initialPresetPending.store(false);
        unreadChunk.clear();
        unreadChunkStandsFor.reset();
    }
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
    const bool applied = applyLoad(
        [&](VykInstrument* target) {
            if (!target->setState(state)) return false;
            target->setProgramName("Plain Sound");
            return true;
        },
        true, true, true);
    return applied;
}

void EngineVst::onInstrumentStateLoaded(const void* /*sender*/, void*& /*argument*/) {
    VykInstrument* instrument = getInstrument();
    if (!instrument) return;
    // Not under the instrument's lock: the instrument may play already,
    // and a block that found it held would give no sound. What the script
    // changes reaches the instrument as any script's does.
    if (duk_context* heap = getDuktapeContext()) {
        try {
            const DukglueScriptName scriptName("whenPresetChanged");
            const Corvane::AlertSourceScope alerts(dynamic_cast<const void*>(this));
            dukglue_pcall_method<void>(heap, static_cast<DukglueContextOwner*>(this), "whenPresetChanged");
        } catch (...) {
            Corvane::logCaughtFailure("The script's whenPresetChanged");
        }
    }
    // A state's at the UI timer's next script work, never inside the host's
    // call that loaded (StateScripts.h).
    if (stateScripts) stateScripts->queueCall("plugin.whenPresetChanged", "");
    // The preset that loaded by itself after a refused host state, as the
    // instance's scripts left it: what the refused state stands for from
    // now on.
    if (!unreadChunk.empty() && !unreadChunkStandsFor && instrument->isLoaded()) unreadChunkStandsFor = stateForHost();
}

void EngineVst::onMidiPadLearnedNoteChanged(const void* /*sender*/, const std::string& pad) {
    if (duk_context* heap = getDuktapeContext()) {
        try {
            const DukglueScriptName scriptName("whenPadLearned");
            const Corvane::AlertSourceScope alerts(dynamic_cast<const void*>(this));
            dukglue_pcall_method<void>(heap, static_cast<DukglueContextOwner*>(this), "whenPadLearned", pad);
        } catch (...) {
            Corvane::logCaughtFailure("The script's whenPadLearned");
        }
    }
    if (stateScripts) stateScripts->queueCall("plugin.whenPadLearned", picojson::value(pad).serialize());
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

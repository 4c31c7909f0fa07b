#include "src/products/vykEngine/EngineVst.h"

#include "patterns/CaughtFailure.h"
#include "patterns/Json.h"
#include "platform/dukglue/dukglue.h"
#include "platform/vst2/aeffeditor.h"
#include "platform/vstgui/runloop.h"
#include "src/products/vykEngine/EngineContent.h"
#include "src/products/vykEngine/EngineVstDescriptions.h"
#include "src/products/vykEngine/MissingContentEditor.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/RemoteFiles.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/MainTimer.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/VstEditor.h"
#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Delegate.h>
#include <Poco/Path.h>
#include <Poco/PriorityDelegate.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Vyk {

const char* const EngineVst::kInstrumentName = "Instrument";
const char* const EngineVst::kCompanionHostCanDo = "isVykHost";
const char* const EngineVst::kScriptsFolder = "scripts/";
const char* const EngineVst::kLogFileName = "Plumrose 2.log";

namespace {

// The process-wide descriptions, fetched (and, on first use, read from the
// main content) in this order: the plug-in description, then the parameter
// description. Their alerts and the singletons belong to the UI thread.
EngineVst::Descriptions fetchDescriptions() {
    VSTGUI::UIContext::Guard ui;
    // Before anything can go wrong: from here on every alert and every
    // logged failure also lands in the log file of the user's folder.
    CrossPlatformSetLogFile(engineUserDirectory() + EngineVst::kLogFileName);
    EngineVst::Descriptions fetched;
    fetched.description = *EngineVst::Description::getInstancePtr();
    fetched.parameters = *EngineVst::Parameters::getInstancePtr();
    return fetched;
}

// How often the streaming underruns are looked at (the log still gets at
// most a line a minute).
constexpr unsigned int kUnderrunLogPollMs = 1000;

// The initial-preset call runs on every tick: it loads once its delay has
// passed, or at once when a block asked for it.
constexpr unsigned int kEveryTick = 0;

void removeTimedCall(const Corvane::Delegate<EngineVst, void*>& call) {
    if (Corvane::MainTimer* timer = *Corvane::MainTimer::getInstancePtr(true)) timer->removeCall(call, false);
}

// Whether a state text holds no state: at most 2 characters, or an object
// with nothing but blanks between its braces (what an instrument without a
// preset writes, "{", two newlines, "}").
bool isEmptyState(const std::string& text) {
    if (text.size() <= 2) return true;
    const size_t open = text.find_first_not_of(" \t\r\n");
    if (open == std::string::npos || text[open] != '{') return false;
    const size_t close = text.find_first_not_of(" \t\r\n", open + 1);
    return close != std::string::npos && text[close] == '}' &&
           text.find_first_not_of(" \t\r\n", close + 1) == std::string::npos;
}

}  // namespace

namespace {
std::atomic<EngineVst::EditorFactory> editorFactory{nullptr};
}  // namespace

void EngineVst::setEditorFactory(EditorFactory factory) { editorFactory.store(factory); }

EngineVst::EditorFactory EngineVst::getEditorFactory() { return editorFactory.load(); }

// ---- Construction and destruction ------------------------------------------------------

EngineVst::EngineVst(audioMasterCallback audioMaster) : EngineVst(audioMaster, fetchDescriptions()) {}

EngineVst::EngineVst(audioMasterCallback audioMaster, const Descriptions& descriptions)
    : DukglueContextOwner(),
      Corvane::VstPlugin(audioMaster, new PluginEvents(this), descriptions.description, descriptions.parameters,
                         nullptr),
      initialPresetCall(this, &EngineVst::delayedLoadInitialPreset),
      localEditorIdleCall(this, &EngineVst::localEditorIdle),
      underrunLogCall(this, &EngineVst::logStreamingUnderruns),
      scriptNoticesCall(this, &EngineVst::deliverScriptNotices) {
    // The framework half has found no content: its alerts have been shown,
    // and the instance stays inert. A host still sees the editor it will
    // have once the content is there (hosts keep what a scan found), of the
    // description's size, which tells what is missing and how to install it.
    if (isInert()) {
        if (!pluginDescription->getName().empty()) {
            VSTGUI::UIContext::Guard ui;
            const auto* engineDescription = dynamic_cast<const Description*>(pluginDescription);
            new MissingContentEditor(this, engineDescription ? engineDescription->getContentFault() : std::string());
        }
        return;
    }
    VSTGUI::UIContext::Guard ui;
    PluginFactory::instance();
    subscribe();
    // The product's editor when it installed one, else the framework's.
    try {
        setEditor(nullptr);
        if (EditorFactory factory = getEditorFactory())
            factory(this);  // registers itself as the editor
        else
            new Corvane::VstEditor(this);
    } catch (...) {
        Corvane::logCaughtFailure("Building the editor");
        setEditor(nullptr);
    }
}

EngineVst::~EngineVst() {
    VSTGUI::UIContext::Guard ui;
    // Nothing the timer holds may reach this object any more.
    initialPresetPending.store(false);
    removeTimedCalls();

    releaseInstruments();
    if (subscribed) unsubscribe();
    project.reset();
    // Before the framework's half goes: nothing may reach the states' heap
    // through this object any more.
    stateScripts.reset();
    Corvane::forgetAlertSource(dynamic_cast<const void*>(this));
}

void EngineVst::releaseInstruments() {
    // A spare that waited for its content goes back unplayed.
    waitingLoad.reset();
    loadWaiting.store(false, std::memory_order_release);
    if (Corvane::InternalPlugin* waiting = pendingInstrument.exchange(nullptr)) pluginsPool->put(waiting);
    if (Corvane::InternalPlugin* current = getRootPlugin()) {
        if (VykInstrument* instrument = dynamic_cast<VykInstrument*>(current)) instrument->makePrimary(false);
        setRootPlugin(nullptr);
        pluginsPool->put(current);
    }
    clearFadingPlugins();
    initialPresetAsRead.reset();
    // Every instrument is free now; each was started when playback began.
    for (size_t i = 0; i < pluginsPool->freeCount(); ++i) {
        Corvane::InternalPlugin* instrument = pluginsPool->at(i);
        if (instrument && instrument->isStarted()) instrument->stop();
    }
}

void EngineVst::tendFreePlugins() {
    if (!pluginsPool) return;
    // The pool's free instruments are taken and given back only in the UI
    // context, and no block renders them.
    for (size_t i = 0; i < pluginsPool->freeCount(); ++i) {
        auto* instrument = dynamic_cast<VykInstrument*>(pluginsPool->at(i));
        if (instrument && instrument->holdsContent()) {
            instrument->releaseContent();
            return;
        }
    }
}

std::size_t EngineVst::instrumentsHoldingContent() const {
    std::size_t holding = 0;
    if (!pluginsPool) return holding;
    for (size_t i = 0; i < pluginsPool->capacity(); ++i) {
        const auto* instrument = dynamic_cast<const VykInstrument*>(pluginsPool->at(i));
        if (instrument && instrument->holdsContent()) ++holding;
    }
    return holding;
}

void EngineVst::subscribe() {
    PluginEvents* hub = getPluginEvents();
    hub->executeJavascript += Poco::delegate(this, &EngineVst::onExecuteJavascript);
    hub->executeStateJavascript += Poco::delegate(this, &EngineVst::onExecuteStateJavascript);
    hub->loadInstrumentState += Poco::priorityDelegate(this, &EngineVst::onLoadInstrumentState, 0);
    hub->loadUserInstrumentState += Poco::priorityDelegate(this, &EngineVst::onLoadUserInstrumentState, 0);
    hub->recallInstrumentInQuickSlot += Poco::delegate(this, &EngineVst::onRecallInstrumentInQuickSlot);
    hub->instrumentStateLoaded += Poco::delegate(this, &EngineVst::onInstrumentStateLoaded);
    hub->instrumentContentArrived += Poco::delegate(this, &EngineVst::onInstrumentContentArrived);
    hub->randomizePresetRequested += Poco::delegate(this, &EngineVst::onRandomizePresetRequested);
    hub->midiPadLearnedNoteChanged += Poco::delegate(this, &EngineVst::onMidiPadLearnedNoteChanged);
    hub->instrumentStructureChanged += Poco::delegate(this, &EngineVst::onInstrumentStructureChanged);
    subscribed = true;
}

void EngineVst::unsubscribe() {
    PluginEvents* hub = getPluginEvents();
    hub->executeJavascript -= Poco::delegate(this, &EngineVst::onExecuteJavascript);
    hub->executeStateJavascript -= Poco::delegate(this, &EngineVst::onExecuteStateJavascript);
    hub->loadInstrumentState -= Poco::priorityDelegate(this, &EngineVst::onLoadInstrumentState, 0);
    hub->loadUserInstrumentState -= Poco::priorityDelegate(this, &EngineVst::onLoadUserInstrumentState, 0);
    hub->recallInstrumentInQuickSlot -= Poco::delegate(this, &EngineVst::onRecallInstrumentInQuickSlot);
    hub->instrumentStateLoaded -= Poco::delegate(this, &EngineVst::onInstrumentStateLoaded);
    hub->instrumentContentArrived -= Poco::delegate(this, &EngineVst::onInstrumentContentArrived);
    hub->randomizePresetRequested -= Poco::delegate(this, &EngineVst::onRandomizePresetRequested);
    hub->midiPadLearnedNoteChanged -= Poco::delegate(this, &EngineVst::onMidiPadLearnedNoteChanged);
    hub->instrumentStructureChanged -= Poco::delegate(this, &EngineVst::onInstrumentStructureChanged);
    subscribed = false;
}

PluginEvents* EngineVst::getPluginEvents() const { return static_cast<PluginEvents*>(getEvents()); }

// ---- Open and close ---------------------------------------------------------------------

void EngineVst::open() {
    // An inert instance builds nothing; a second open would build everything
    // twice.
    if (isInert() || project) return;
    startPlayback();
    registerScripts();
}

void EngineVst::startPlayback() {
    const float rateBefore = sampleRate;
    const float hostRate = static_cast<float>(updateSampleRate());
    const VstInt32 hostBlockSize = updateBlockSize();
    // The setters act on a change only: from 0 both take effect even when
    // the host's values are the ones already stored. A rate the host answers
    // that is not sane is refused (with its alert): the rate set before
    // stays.
    sampleRate = 0.0f;
    setSampleRate(hostRate);
    if (sampleRate == 0.0f) setSampleRate(isSaneSampleRate(rateBefore) ? rateBefore : 44100.0f);
    blockSize = 0;
    setBlockSize(hostBlockSize);

    project.reset(new VykProject(getPluginEvents()));
    project->loadProject();
    beginEditForwardMode = true;
    DukglueContextOwner::_alertsTitle = pluginDescription->getName();

    pluginsPool->initPool<PooledInstrument>(std::string(kInstrumentName));
    for (size_t i = 0; i < pluginsPool->capacity(); ++i) {
        if (Corvane::InternalPlugin* instrument = pluginsPool->at(i)) instrument->start(getEvents());
    }

    if (Corvane::InternalPlugin* first = pluginsPool->get()) {
        setRootPlugin(first);
        if (VykInstrument* instrument = dynamic_cast<VykInstrument*>(first)) {
            instrument->makePrimary(true);
            // Not a synth: with nothing to play, the inputs pass through.
            instrument->setPassThrough(!pluginDescription->isSynth());
        }
    }

    // What a host reads at once (a host may take it as each parameter's
    // default, and set it back to that): what the initial preset gives each
    // parameter, until a state comes. The instrument's modules take the
    // table's defaults (the preset keeps those it does not set); a preset
    // that cannot be read leaves the host those.
    if (VykInstrument* current = getCurrentInstrument()) {
        VykProject::Parameters& table = project->getParameters();
        std::vector<float> defaults;
        for (int i = 0; i < table.getNumMappings(); ++i)
            defaults.push_back(table.getDefaultParameterValue(current->getPluginsRegistry(), i));
        {
            Corvane::Mutex::ScopedLock processing(processingLock);
            table.applyValues(current->getPluginsRegistry(), defaults);
        }
        const std::vector<float> values = initialPresetValues(*current);
        presetEdits.loaded(values.empty() ? defaults : values);
        if (!values.empty()) {
            table.holdValues(values);
            // A value a host sets before the preset arrives reads back as
            // the preset's modules will keep it.
            table.resolveTargets(initialPresetAsRead->getPluginsRegistry());
        }
    }
    // The initial preset's place among the host's acts, however late it
    // arrives: what is set from here on stays over it.
    openOrder = project->getParameters().setStamps();

    initialPresetScheduledAt = VSTGUI::RunLoop::now();
    initialPresetAsked.store(false);
    initialPresetPending.store(true);
    Corvane::MainTimer::instance().scheduleCall(initialPresetCall, kEveryTick, "", nullptr);
    Corvane::MainTimer::instance().scheduleCall(underrunLogCall, kUnderrunLogPollMs, "", nullptr);
    Corvane::MainTimer::instance().scheduleCall(scriptNoticesCall, 0, "", nullptr,
                                                Corvane::MainTimer::Kind::Script);
}

std::vector<float> EngineVst::initialPresetValues(const VykInstrument& loading) {
    const std::string name = project->initialPresetName();
    if (name.empty()) return {};
    return presetValuesReadApart(name, project->getMainContent(), loading, &initialPresetAsRead);
}

std::vector<float> EngineVst::presetValuesReadApart(const std::string& name, const VykExpansion* expansion,
                                                    const VykInstrument& loading,
                                                    std::unique_ptr<VykInstrument>* kept) {
    std::vector<float> values;
    // The preset is read apart into an instrument of its own that is never
    // started: without a hub or a project nothing of it plays, reads
    // samples or impulses, or runs a script, and its modules hold what the
    // file sets (parameters and link rows); the host values are read back
    // from them as from a loaded preset. It starts from the parameters of
    // the instrument that loads the preset, which keeps those the preset
    // does not set. A file that does not load gives nothing here (its load
    // tells why).
    const Corvane::InternalPlugin::ReadApart apart;
    auto reading = std::make_unique<VykInstrument>(kInstrumentName);
    std::vector<picojson::value> own;
    for (int i = 0; i < loading.getNumParameters(); ++i) own.emplace_back(static_cast<double>(loading.getParameter(i)));
    reading->setParametersFromState(own, picojson::value());
    if (!reading->loadInstrumentState(name, expansion, false)) return values;
    reading->setProgramName(presetBaseName(name));
    const VykProject::Parameters& table = project->getParameters();
    for (int i = 0; i < table.getNumMappings(); ++i)
        values.push_back(table.getParameterFromInstrument(reading->getPluginsRegistry(), i));
    if (kept) *kept = std::move(reading);
    return values;
}

void EngineVst::takeWhatTheHostStateWasMadeFrom() {
    const VykInstrument* loaded = getInstrument();
    if (!project || !loaded) return;
    const bool flagged = loaded->getAsLoaded().otherwise;
    // The content preset the state is named after: what a click on its
    // name brings back. A state named after none (a user preset, a name
    // given by hand) was made from itself.
    const std::string named = loaded->getProgramName();
    for (const VykExpansion* expansion : project->getExpansions()) {
        if (!expansion) continue;
        for (const std::string& preset : expansion->getPresets()) {
            if (presetBaseName(preset) != named) continue;
            std::unique_ptr<VykInstrument> read;
            std::vector<float> values = presetValuesReadApart(preset, expansion, *loaded, &read);
            const bool otherwise =
                read ? PresetEdits::editedOtherwiseSince(flagged, *loaded->getPluginsRegistry(), *read->getPluginsRegistry())
                     : flagged;
            presetEdits.restored(std::move(values), otherwise);
            return;
        }
    }
    presetEdits.restored({}, flagged);
}

bool EngineVst::isPresetEdited() {
    const Corvane::ParametersDescription* table = getParametersDescription();
    return presetEdits.isEdited(table ? table->getNumParameters() : 0, [this](int i) { return getParameter(i); });
}

void EngineVst::removeTimedCalls() {
    removeTimedCall(initialPresetCall);
    removeTimedCall(localEditorIdleCall);
    removeTimedCall(underrunLogCall);
    removeTimedCall(scriptNoticesCall);
}

bool EngineVst::logStreamingUnderruns(void*& /*data*/) {
    SampleStreamer::logUnderruns(static_cast<uint64_t>(CrossPlatformTimeMs()));
    // The alerts that a storm of them held back reach the log as their count.
    Corvane::flushAlertCounts();
    return true;
}

void EngineVst::close() {
    // First: while a script of this instance that let this call in unwinds,
    // the timer's other calls go on, and none may reach this instance.
    removeTimedCalls();
    unregisterScripts();
    if (subscribed) unsubscribe();
}

// ---- Scripts ------------------------------------------------------------------------------

void EngineVst::registerScripts() {
    if (stateScripts) stateScripts->unregisterScripts();
    DukglueContextOwner::registerScripts();
    registerScriptApi();
    if (!getDuktapeContext()) return;
    if (!stateScripts) stateScripts = std::make_unique<StateScripts>(*this);
    wantParametersNotifications = false;
    if (!project) return;
    // A copy: what the scripts do must not move the walk.
    const std::vector<VykExpansion*> expansions = project->getExpansions();
    // The scripts of the load share one time for the network, and one
    // time in all (each file still has its own budget within it).
    const ScriptApi::RequestBudget::LoadScope load;
    const DukglueLoadScope scriptLoad;
    for (const VykExpansion* expansion : expansions)
        runAllScriptsInFolder(expansion->getFileSystem(), kScriptsFolder, false);
}

void EngineVst::onExecuteJavascript(const void* sender, std::string& text) {
    // What a state's script sets off stays with it; the engine's own
    // notifications are the instance's (notifyScripts reaches both heaps).
    if (sender != this && calledByStateScript()) {
        text = stateScripts->run(text, false);
        return;
    }
    if (!getDuktapeContext()) return;
    text = run(text, false);
}

void EngineVst::onExecuteStateJavascript(const void* /*sender*/, PluginEvents::StateScript& script) {
    if (!stateScripts || !getDuktapeContext()) return;
    // A script of a state that is no longer (or never was) the one loaded
    // never runs: neither one queued before another state came, nor one of
    // a load that failed, nor a macro's of an instrument fading out.
    if (script.state != loadedState || !isLoadedRegistry(script.registry)) return;
    stateScripts->queueScript(script.text);
}

bool EngineVst::isLoadedRegistry(const void* registry) {
    if (!registry) return true;
    // While a loaded state waits for its content, the instrument that still
    // sounds is the state's before.
    const VykInstrument* instrument = getInstrument();
    return instrument && static_cast<const void*>(instrument->getPluginsRegistry()) == registry;
}

unsigned EngineVst::beginStateLoad() {
    const unsigned load = ++stateLoadsBegun;
    stateLoadsUnderWay.push_back(load);
    getPluginEvents()->scriptsState.store(load);
    return load;
}

void EngineVst::endStateLoad(unsigned load, bool applied) {
    stateLoadsUnderWay.erase(std::remove(stateLoadsUnderWay.begin(), stateLoadsUnderWay.end(), load),
                             stateLoadsUnderWay.end());
    if (applied) {
        // Another state: the one before ends with all it holds.
        loadedState = load;
        if (stateScripts) stateScripts->endLife();
    }
    getPluginEvents()->scriptsState.store(stateLoadsUnderWay.empty() ? loadedState : stateLoadsUnderWay.back());
}

bool EngineVst::calledByStateScript() const {
    duk_context* caller = dukglue_calling_heap();
    return caller && stateScripts && caller == stateScripts->getDuktapeContext();
}

DukglueContextOwner* EngineVst::heapOwnerFor(duk_context* heap) {
    if (heap && stateScripts && heap == stateScripts->getDuktapeContext()) return stateScripts.get();
    return this;
}

void EngineVst::invalidateScriptObject(const void* object) noexcept {
    DukglueContextOwner::invalidateScriptObject(object);
    if (stateScripts) stateScripts->invalidateScriptObject(object);
}

void EngineVst::notifyScripts(const std::string& name, const std::string& arguments, bool mayLetHostCallsIn) {
    if (duk_context* heap = getDuktapeContext()) {
        const DukglueYieldable yieldable(mayLetHostCallsIn ? heap : nullptr);
        std::string script = name + "(" + arguments + ")";
        getPluginEvents()->executeJavascript.notify(this, script);
    }
    // Never inside the call that notifies (a host's, maybe): at the UI
    // timer's next script work.
    if (stateScripts) stateScripts->queueCall(name, arguments);
}

// ---- Host calls -------------------------------------------------------------------------

Poco::Path EngineVst::getInstallPath() {
    Poco::Path path(engineInstallDirectory());
    path.makeDirectory();
    return path;
}

::KeyboardState* EngineVst::getKeyboardState() {
    PooledInstrument* current = dynamic_cast<PooledInstrument*>(getRootPlugin());
    return current ? current->getKeyboardState() : nullptr;
}

float EngineVst::getModWheel() {
    PooledInstrument* current = dynamic_cast<PooledInstrument*>(getRootPlugin());
    return current ? current->keyboardState.modWheel.load(std::memory_order_relaxed) : 0.0f;
}

float EngineVst::getPitchBend() {
    PooledInstrument* current = dynamic_cast<PooledInstrument*>(getRootPlugin());
    return current ? current->keyboardState.pitchBend.load(std::memory_order_relaxed) : 0.5f;
}

void EngineVst::beforeBlock() {
    const VykInstrument* current = getCurrentInstrument();
    const bool unready = !current || !current->isReady();
    const bool waiting = loadWaiting.load(std::memory_order_acquire);
    // The common block asks the host nothing more.
    if (!waiting && !unready) return;
    if (getCurrentProcessLevel() != kVstProcessLevelOffline) {
        // A block in real time never waits: the UI timer's next tick loads
        // the initial preset, and the instrument keeps the block's notes
        // until then.
        if (unready && initialPresetPending.load()) initialPresetAsked.store(true);
        return;
    }
    // Offline nothing is late: the block waits for the UI context, where
    // every load runs, so that a load another thread has under way (the
    // editor's opening loads the initial preset) is done first; then the
    // initial preset is loaded here if nothing loaded it, and a load's
    // content is waited for, so that the block plays the preset whole. The
    // first block says it renders offline before it loads: the content is
    // read at once, not on loading threads.
    renderingOffline.store(true, std::memory_order_relaxed);
    VSTGUI::UIContext::Guard ui;
    const VykInstrument* now = getInstrument();
    if (initialPresetPending.load() && now && !now->isReady()) loadInitialPresetKeepingUnreadChunk(true);
    finishLoadWaitingForContent();
}

void EngineVst::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
    try {
        if (frames > 0 && !insideBlock()) beforeBlock();
        Corvane::VstPlugin::processReplacing(inputs, outputs, frames);
    } catch (...) {
        // A failing block must never reach the host; what it left in the
        // outputs is unfinished, so the host gets silence.
        const int channels = cEffect.numOutputs;
        for (int c = 0; c < channels && outputs && frames > 0; ++c)
            if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
        Corvane::logCaughtFailure("Rendering the plug-in's block");
    }
}

VstIntPtr EngineVst::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (index != kInstallDirectoryQuery || value != kInstallDirectoryVersion)
        return Corvane::VstPlugin::vendorSpecific(index, value, ptr, opt);
    if (!ptr) return 0;
    size_t size = kInstallDirectoryAnswerSize;
    if (opt >= 1.0f && opt < static_cast<float>(kInstallDirectoryAnswerSize)) size = static_cast<size_t>(opt);
    const std::string directory = getInstallDirectory(std::string());
    vstCopyString(static_cast<char*>(ptr), directory.c_str(), size);
    return kEngineAcknowledge;
}

// ---- Editor hooks -----------------------------------------------------------------------

bool EngineVst::editorOpen(void* window) {
    if (isAax()) {
        // The wrapper may have queued work for the UI thread that the editor
        // must see done. The drain is scheduled again even when draining
        // failed, or the queue would stop for good; a failure is logged and
        // the editor opens all the same.
        Corvane::GlobalEventsQueue& queue = Corvane::GlobalEventsQueue::instance();
        try {
            queue.suspend();
        } catch (...) {
            Corvane::logCaughtFailure("Draining the UI queue before the editor opens");
        }
        try {
            queue.resume();
        } catch (...) {
            Corvane::logCaughtFailure("Scheduling the UI queue's drain again");
        }
    }
    Corvane::Mutex::ScopedLock lock(programLock);
    const VykInstrument* instrument = getInstrument();
    if (instrument && !instrument->isLoaded()) loadInitialPresetKeepingUnreadChunk(true);
    return Corvane::VstPlugin::editorOpen(window);
}

void EngineVst::afterEditorOpen() {
    Corvane::VstPlugin::afterEditorOpen();
    if (canHostDo(kCompanionHostCanDo) != 0) {
        Corvane::MainTimer& timer = Corvane::MainTimer::instance();
        // One idle call however often the editor opens.
        timer.removeCall(localEditorIdleCall, false);
        timer.scheduleCall(localEditorIdleCall, kLocalEditorIdleMs, "", nullptr);
    }
}

void EngineVst::beforeEditorClose() {
    Corvane::VstPlugin::beforeEditorClose();
    removeTimedCall(localEditorIdleCall);
}

bool EngineVst::localEditorIdle(void*& /*data*/) {
    if (!editor) return false;
    editor->idle();
    return true;
}

// ---- Programs and chunks ------------------------------------------------------------------

std::string EngineVst::stateForHost() {
    settleWhatTheHostReads();
    const VykInstrument* loaded = loadTheHostReads();
    if (!project || !loaded || !loaded->isLoaded()) return _defaultChunkContents;
    const VykProject::Parameters& table = project->getParameters();
    // Taken before the modules are read: a value a block gives them
    // meanwhile is in one or the other.
    const std::vector<std::pair<int, float>> waiting = table.unappliedValues();
    picojson::value state = Corvane::Json::emptyObject();
    loaded->getState(state);
    // The initial preset as read has no project: the versions a state of
    // this plug-in carries are its own.
    if (loaded == initialPresetAsRead.get() && pluginDescription) {
        Corvane::Json::set(state, VykInstrument::kPluginVersionKey, static_cast<long>(pluginDescription->getVendorVersion()));
        Corvane::Json::set(state, VykInstrument::kPatchFormatVersionKey,
                           static_cast<long>(pluginDescription->getPatchFormatVersion()));
    }
    table.layOver(state, waiting, loaded->getPluginsRegistry());
    // Written only when set, so that a state unchanged otherwise reads as
    // it did; a build that does not know the key passes it by.
    presetEdits.writeTo(state);
    const std::string text = Corvane::Json::serialize(state);
    return isEmptyState(text) ? std::string(_defaultChunkContents) : text;
}

VstInt32 EngineVst::getChunk(void** data, bool /*isPreset*/) {
    // A refused state stands for what played when it was refused (or what
    // loaded by itself after it) only while that still plays unchanged: at
    // the first change the host saves what plays, so that the sound and
    // its edits are not lost to a state nothing can read.
    if (!unreadChunk.empty() && unreadChunkStandsFor && stateForHost() != *unreadChunkStandsFor) {
        unreadChunk.clear();
        unreadChunkStandsFor.reset();
    }
    VstInt32 size = Corvane::VstPlugin::getChunk(data, false);
    if (!unreadChunk.empty()) {
        chunkText = unreadChunk;
        if (data) *data = &chunkText[0];
        return static_cast<VstInt32>(chunkText.size());
    }
    // An empty state is never handed to the host: the default text stands
    // for it, and brings the initial preset back when it is restored.
    if (chunkText != _defaultChunkContents && isEmptyState(chunkText)) {
        chunkText = _defaultChunkContents;
        if (data) *data = &chunkText[0];
        size = static_cast<VstInt32>(chunkText.size());
    }
    // What the host saves is always what plays, with every change: never an
    // older state, never the default text. The bounds on what a state holds
    // (VykInstrument::kMaxTextBytes and the others) keep it one that loads
    // again; should it not, that is said, once for each reason.
    if (chunkText != _defaultChunkContents) {
        const std::string unreadable = VykInstrument::unreadableBecause(chunkText);
        if (unreadable.empty()) {
            toldUnreadable.clear();
        } else if (toldUnreadable != unreadable) {
            toldUnreadable = unreadable;
            CrossPlatformAlert("Error", "The instrument's state could not be loaded again (" + unreadable +
                                            "): the host saves it as it is, with every change.");
        }
    }
    return size;
}

VstInt32 EngineVst::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
    // Too large to be a state: refused before a copy of it is made (a
    // hostile host's 100 MB would otherwise be copied several times).
    if (byteSize > 0 && static_cast<std::size_t>(byteSize) > VykInstrument::kMaxStateBytes && !isClosing()) {
        CrossPlatformAlert("Error", "This preset cannot be read: it is larger than " +
                                        std::to_string(VykInstrument::kMaxStateBytes >> 20) + " MB");
        return -1;
    }
    // The initial-preset call stays until a state is applied (loadProgram):
    // a state that is refused must not leave the instance silent.
    return Corvane::VstPlugin::setChunk(data, byteSize, isPreset);
}

bool EngineVst::loadProgram(const std::string& text) {
    Corvane::Mutex::ScopedLock lock(programLock);
    // A fault the state meets on several roads is told once.
    Corvane::AlertOnceScope once;
    // A chunk stored off the UI thread takes its place at the call that
    // stored it; any other at this call.
    std::optional<std::vector<std::uint32_t>> order;
    order.swap(takenChunkOrder);
    const std::vector<std::uint32_t>* const outerOrder = loadOrder;
    loadOrder = order ? &*order : nullptr;
    struct RestoreOrder {
        const std::vector<std::uint32_t>*& order;
        const std::vector<std::uint32_t>* outer;
        ~RestoreOrder() { order = outer; }
    } restore{loadOrder, outerOrder};
    if (text == _defaultChunkContents || isEmptyState(text)) {
        unreadChunk.clear();
        unreadChunkStandsFor.reset();
        initialPresetPending.store(false);
        removeTimedCall(initialPresetCall);
        loadInitialPresetKeepingUnreadChunk(false);
        return true;
    }
    VykInstrument* instrument = getInstrument();
    bool applied = false;
    if (!instrument) {
        Corvane::InternalPlugin* current = getRootPlugin();
        applied = current ? current->setState(text) : false;
    } else {
        std::string reason;
        // In place the instrument announces its state itself; into a spare,
        // one announcement with no sender once the spare is current.
        applied = applyLoad(
            [&](VykInstrument* target) {
                if (target->setHostState(text)) return true;
                reason = target->getReadError();
                return false;
            },
            false, false, false);
        if (!applied) {
            // The host restores its session without asking: a state it saved
            // that cannot be used is told, and nothing of the instrument is
            // lost to it.
            CrossPlatformAlert(VykProject::kAlertTitle,
                               "The state the host saved for this instrument cannot be used: " + reason +
                                   (instrument->isLoaded() ? ". The instrument plays on as it was."
                                                           : ". The instrument starts with its initial preset."));
        }
    }
    if (applied) {
        initialPresetPending.store(false);
        removeTimedCall(initialPresetCall);
        unreadChunk.clear();
        unreadChunkStandsFor.reset();
        takeWhatTheHostStateWasMadeFrom();
    } else {
        // The host's chunk is taken, not copied, where it may be (up to 16
        // MB): `text` is not read past here.
        if (std::string* chunk = chunkToTake(text))
            unreadChunk.swap(*chunk);
        else
            unreadChunk = text;
        // What it stands for: what plays now, or, with nothing loaded yet,
        // the preset that loads by itself next (taken when it is announced).
        const VykInstrument* playing = getInstrument();
        if (playing && playing->isLoaded())
            unreadChunkStandsFor = stateForHost();
        else
            unreadChunkStandsFor.reset();
    }
    return applied;
}

bool EngineVst::loadDefaultProgram() {
    initialPresetPending.store(false);
    removeTimedCall(initialPresetCall);
    loadInitialPresetKeepingUnreadChunk(false);
    return true;
}

bool EngineVst::delayedLoadInitialPreset(void*& /*data*/) {
    // Something loaded first (a preset chosen since the open): the call
    // has nothing left to do.
    if (!initialPresetPending.load()) return false;
    const int64_t elapsedMs = (VSTGUI::RunLoop::now() - initialPresetScheduledAt) / 1000;
    if (!initialPresetAsked.load() && elapsedMs < int64_t(kInitialPresetDelayMs)) return true;
    initialPresetPending.store(false);
    loadInitialPresetKeepingUnreadChunk(true);
    return false;
}

void EngineVst::loadInitialPresetKeepingUnreadChunk(bool atOpen) {
    if (!project) return;
    // Whichever road brings it (the timer, the editor, an offline block),
    // the initial preset sits at the open; as a host's act (a default
    // state, a program change) it sits where that act was made.
    initialPresetPending.store(false);
    removeTimedCall(initialPresetCall);
    const std::vector<std::uint32_t>* const outerOrder = loadOrder;
    if (atOpen) loadOrder = &openOrder;
    loadingInitialPreset = true;
    try {
        project->loadInitialPreset();
    } catch (...) {
        loadingInitialPreset = false;
        loadOrder = outerOrder;
        throw;
    }
    loadingInitialPreset = false;
    loadOrder = outerOrder;
}

void EngineVst::getProgramName(char* name) {
    if (!name) return;
    // The last load made, also while it waits for its content.
    const VykInstrument* instrument = loadTheHostReads();
    if (!instrument || !instrument->isLoaded()) {
        Corvane::VstPlugin::getProgramName(name);
        return;
    }
    vstCopyString(name, instrument->getProgramName().c_str(), kVstMaxProgNameLen);
}

void EngineVst::chunkStoredForLater() {
    if (project) storedChunkOrder = project->getParameters().setStamps();
}

void EngineVst::storedChunkTaken() {
    takenChunkOrder = std::move(storedChunkOrder);
    storedChunkOrder.clear();
}

// ---- Instruments and presets ------------------------------------------------------------

VykInstrument* EngineVst::getInstrument() {
    Corvane::InternalPlugin* pending = pendingInstrument.load(std::memory_order_acquire);
    return dynamic_cast<VykInstrument*>(pending ? pending : getRootPlugin());
}

const VykInstrument* EngineVst::getInstrument() const {
    const Corvane::InternalPlugin* pending = pendingInstrument.load(std::memory_order_acquire);
    return dynamic_cast<const VykInstrument*>(pending ? pending : getRootPlugin());
}

VykInstrument* EngineVst::getCurrentInstrument() const { return dynamic_cast<VykInstrument*>(getRootPlugin()); }

Corvane::InternalPlugin* EngineVst::findInternalPlugin(const std::string& uniqueId) {
    VykInstrument* current = getCurrentInstrument();
    return current ? current->getPluginsRegistry()->find(uniqueId) : nullptr;
}

const Corvane::InternalPlugin* EngineVst::findInternalPlugin(const std::string& uniqueId) const {
    const VykInstrument* current = getCurrentInstrument();
    return current ? current->getPluginsRegistry()->find(uniqueId) : nullptr;
}

void EngineVst::onLoadInstrumentState(const void* /*sender*/, const PluginEvents::PresetLocation& location) {
    loadInstrumentState(location.get<1>(), location.get<0>(), false);
}

void EngineVst::onLoadUserInstrumentState(const void* /*sender*/, const std::string& name) {
    loadInstrumentState(name, nullptr, false);
}

void EngineVst::onRecallInstrumentInQuickSlot(const void* /*sender*/, const std::string& slot) {
    loadInstrumentState(slot, nullptr, true);
}

}  // namespace Vyk

// The plug-in object: construction and destruction, the host's lifecycle
// calls, rate, block size, oversampling and tempo, and the answers to the
// host's information queries. The audio block is in VstPluginAudio.cpp,
// parameters, programs and the state chunk in VstPluginParameters.cpp.
#include "src/vstkit/VstPlugin.h"

#include "platform/ImageTeardown.h"
#include "platform/vst2/aeffeditor.h"
#include "src/vstkit/VstEditor.h"
#include "platform/vstgui/runloop.h"
#include "src/vstkit/Configuration.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/vstkit/MainTimer.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/PluginDescription.h"
#include "patterns/CaughtFailure.h"
#include "src/vstkit/VuMeterProvider.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace Corvane {

// ---- What the units read of the plug-in object (VstPluginAccess.h) --------------

namespace VstPluginAccess {

float processingSampleRate(VstPlugin& plugin) {
    return plugin.getSampleRate() * static_cast<float>(plugin.getOversamplingFactor());
}

unsigned int processingBlockSize(VstPlugin& plugin) {
    return hostBlockSize(plugin) * static_cast<unsigned int>(plugin.getOversamplingFactor());
}

unsigned int hostBlockSize(VstPlugin& plugin) {
    const VstInt32 frames = plugin.getBlockSize();
    return frames > 0 ? static_cast<unsigned int>(frames) : 0u;
}

float tempo(VstPlugin& plugin) { return plugin.getTempo(); }

float invTempo(VstPlugin& plugin) { return plugin.getInvTempo(); }

bool renderingOffline(VstPlugin& plugin) { return plugin.isRenderingOffline(); }

audioMasterCallback hostCallback(VstPlugin& plugin) { return plugin.getHostCallback(); }

}  // namespace VstPluginAccess

// ---- Construction -----------------------------------------------------------------

const char* const VstPlugin::_defaultChunkContents =
    "{\"isDummy\":true, \"unused\":\"----------------------------------------\"}";

namespace {

// Stand-ins for a description that was not given: everything at its default
// (an empty name, so the instance is inert; no parameters).
// They are shared by every instance made without one, so they outlive the
// instances: released when the library goes (unloaded, or at exit) unless
// an instance is still alive then.
std::atomic<int> liveInstances{0};

template <class Description>
void releaseEmpty(void* empty) {
    if (liveInstances.load() == 0) delete static_cast<Description*>(empty);
}

template <class Description>
Description* emptyDescription() {
    static Description* empty = [] {
        auto* made = new Description();
        platform::releaseAtImageTeardown(&releaseEmpty<Description>, made);
        return made;
    }();
    return empty;
}

PluginDescription* orEmpty(PluginDescription* description) {
    return description ? description : emptyDescription<JsonPluginDescription>();
}

ParametersDescription* orEmpty(ParametersDescription* parameters) {
    return parameters ? parameters : emptyDescription<JsonParametersDescription>();
}

constexpr float kDefaultTempo = 120.0f;
constexpr float kMinimumTempo = 20.0f;
constexpr float kMaximumTempo = 1000.0f;
constexpr float kDefaultRate = 44100.0f;

}  // namespace

VstPlugin::VstPlugin(audioMasterCallback audioMaster, LocalEvents* hub, PluginDescription* description,
                     ParametersDescription* parameters, InternalPlugin* root)
    : AudioEffectX(audioMaster, orEmpty(description)->getNumPrograms(), orEmpty(parameters)->getNumParameters()),
      rootPlugin(root),
      midiInputDelegate(this, &VstPlugin::notifyMidiInputAsync),
      events(hub ? hub : new LocalEvents(this)),
      parametersDescription(orEmpty(parameters)),
      pluginDescription(orEmpty(description)),
      noticesDelegate(this, &VstPlugin::deliverNotices),
      audioToUiDrainDelegate(this, &VstPlugin::processAudioToUiQueue),
      scaledEvents(new VstMidiEvent[kScaledEventsCapacity]()),
      scaledEventPointers(new VstEvent*[kScaledEventsCapacity]()) {
    liveInstances.fetch_add(1);
    // Creation belongs to the UI thread; hosts call VSTPluginMain on theirs.
    VSTGUI::UIContext::Guard ui;
    if (!events->mainVst)
        events->mainVst = this;
    const int numOutputs = std::max(0, pluginDescription->getNumOutputs());
    const int numInputs = std::max(0, pluginDescription->getNumInputs());
    pieceInputs.assign(static_cast<size_t>(numInputs), nullptr);
    pieceOutputs.assign(static_cast<size_t>(numOutputs), nullptr);

    pluginsPool.reset(new LockFreePtrPool<InternalPlugin>(kMaxFadingPlugins));
    // Per channel: the pedal up, then all notes off.
    for (int i = 0; i < kNoteEndings; ++i) {
        VstMidiEvent& m = noteEndings[static_cast<size_t>(i)];
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.midiData[0] = static_cast<char>(0xB0 | (i / 2));
        m.midiData[1] = static_cast<char>(i % 2 == 0 ? 64 : 123);
        m.midiData[2] = 0;
        noteEndingPointers[static_cast<size_t>(i)] = reinterpret_cast<VstEvent*>(&m);
    }
    // At least two channels: fading instruments render stereo whatever the
    // plug-in's output count.
    fadingBuffers.reset(new BlockSizeBuffers(std::max(2, numOutputs), events, false));
    if (pluginDescription->hasOutputVu())
        outputVuMeterProvider.reset(new VuMeterProvider(numOutputs, kVuWindowMs));
    if (pluginDescription->hasInputVu())
        inputVuMeterProvider.reset(new VuMeterProvider(numInputs, kVuWindowMs));
    events->setCrossThreadQueues(&audioToUiQueue, &uiToAudioQueue);

    THREAD_CHECK_ID_UI.store(currentThreadId());
    cEffect.dispatcher = dispatchEntry;
    cEffect.setParameter = setParameterEntry;

    char vendor[kVstMaxVendorStrLen] = {};
    isAaxHost = getHostVendorString(vendor) && std::strcmp(vendor, "VST2AAX") == 0;

    // The host is told who the plug-in is whether or not it can play: hosts
    // keep what a scan found, and a scan may come before the content is
    // installed.
    setUniqueID(pluginDescription->getPluginID());
    // The header's version, which some hosts show, is the vendor version.
    cEffect.version = pluginDescription->getVendorVersion();
    setNumInputs(numInputs);
    setNumOutputs(numOutputs);
    isSynth(pluginDescription->isSynth());
    noTail(pluginDescription->getTailSize() < 2);
    canProcessReplacing();
    programsAreChunks();

    if (!pluginDescription->isComplete()) {
        inert = true;
        return;
    }
    // The first instance makes the UI-thread queue (and with it the UI
    // timer) here, on the UI thread, before any other thread posts.
    GlobalEventsQueue::instance();
    numParameterNotices = std::max(0, parametersDescription->getNumParameters());
    parameterNotices.reset(new std::atomic<uint8_t>[static_cast<size_t>(std::max(1, numParameterNotices))]);
    for (int i = 0; i < numParameterNotices; ++i)
        parameterNotices[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
    MainTimer::instance().scheduleCall(noticesDelegate, 0, "notices", nullptr);

    decimators.assign(static_cast<size_t>(kMaxDecimators) * static_cast<size_t>(numOutputs), HalfBandDecimator());
    setOversampleNumDecimators(pluginDescription->getDefaultOversampleNumDecimators());

    // The configuration's folders are the description's install and user
    // paths: a subclass's getInstallPath is not reachable from this
    // constructor. It is read from the user's copy first and saved there.
    configuration = Configuration::createOrAlert(pluginDescription->getInstallPath().toString(),
                                                 pluginDescription->getUserPath().toString());
    VstInstancesTracker::instance().add(this, this);

    midiAggregator.addSource(MidiEventsSource());
    if (pluginDescription->hasMidiOut()) {
        midiAggregator.addSource(MidiEventsSource());
        midiAggregator.addSource(MidiEventsSource());
        internalMidiGenerator.reset(new MidiEventsGenerator(kGeneratorCapacity));
        hostMidiGenerator.reset(new MidiEventsGenerator(kGeneratorCapacity));
    }

    sampleRate = 0.0f;
    setSampleRate(kDefaultRate);

    if (rootPlugin) {
        rootPlugin->volume(0, 1.0f);
        rootPlugin->pan(0, 0.5f);
        rootPlugin->bend(0, 0.5f);
    }

    hostSendsTimeInfo = canHostDo("sendVstTimeInfo") == 1;
    float hostTempo = kDefaultTempo;
    if (hostSendsTimeInfo) {
        const VstTimeInfo* time = getTimeInfo(kVstTempoValid);
        if (time && (time->flags & kVstTempoValid))
            hostTempo = static_cast<float>(time->tempo);
    }
    if (!(hostTempo >= kMinimumTempo && hostTempo < kMaximumTempo))
        hostTempo = kDefaultTempo;
    tempo = hostTempo - 1.0f;
    setTempo(hostTempo);

    suspend();
    subscribe();
}

VstPlugin::~VstPlugin() {
    VSTGUI::UIContext::Guard ui;
    heldHostCalls->live.store(false);
    closing.store(true);
    if (MainTimer* timer = *MainTimer::getInstancePtr(true)) {
        timer->removeCall(audioToUiDrainDelegate, false);
        timer->removeCall(noticesDelegate, false);
    }

    {
        // No block runs from here on: what fades goes with the pool.
        Mutex::ScopedLock lock(processingLock);
        fadingPlugins.takeAll([](InternalPlugin*) {});
        replaceRootPlugin(nullptr);
    }
    pluginsPool.reset();
    fadingBuffers.reset();
    delete editor;
    editor = nullptr;
    hostMidiGenerator.reset();
    internalMidiGenerator.reset();
    outputVuMeterProvider.reset();
    inputVuMeterProvider.reset();
    inputBuffers.reset();
    oversampledBuffers.reset();
    decimators.clear();

    bool lastInstance = true;
    if (VstInstancesTracker* tracker = *VstInstancesTracker::getInstancePtr(true)) {
        tracker->remove(this);
        lastInstance = tracker->map().empty();
    }
    if (lastInstance)
        Housekeeper::cleanup();

    unsubscribe();
    events->setCrossThreadQueues(nullptr, nullptr);
    delete events;
    events = nullptr;
    liveInstances.fetch_sub(1);
}

void VstPlugin::subscribe() {
    if (inert)
        return;
    events->setChunkRequested += Poco::delegate(this, &VstPlugin::onSetChunkRequested);
    events->setParameterRequested += Poco::delegate(this, &VstPlugin::onSetParameterRequested);
    events->loadProgramRequested += Poco::delegate(this, &VstPlugin::onLoadProgramRequested);
    events->saveProgramRequested += Poco::delegate(this, &VstPlugin::onSaveProgramRequested);
    events->getInstallDirectoryRequested += Poco::delegate(this, &VstPlugin::onGetInstallDirectoryRequested);
    events->addNoteOnRequested += Poco::delegate(this, &VstPlugin::onAddNoteOnRequested);
    events->addMidiCCRequested += Poco::delegate(this, &VstPlugin::onAddMidiCCRequested);
    events->addPitchBendRequested += Poco::delegate(this, &VstPlugin::onAddPitchBendRequested);
}

void VstPlugin::unsubscribe() {
    if (inert)
        return;
    events->setChunkRequested -= Poco::delegate(this, &VstPlugin::onSetChunkRequested);
    events->setParameterRequested -= Poco::delegate(this, &VstPlugin::onSetParameterRequested);
    events->loadProgramRequested -= Poco::delegate(this, &VstPlugin::onLoadProgramRequested);
    events->saveProgramRequested -= Poco::delegate(this, &VstPlugin::onSaveProgramRequested);
    events->getInstallDirectoryRequested -= Poco::delegate(this, &VstPlugin::onGetInstallDirectoryRequested);
    events->addNoteOnRequested -= Poco::delegate(this, &VstPlugin::onAddNoteOnRequested);
    events->addMidiCCRequested -= Poco::delegate(this, &VstPlugin::onAddMidiCCRequested);
    events->addPitchBendRequested -= Poco::delegate(this, &VstPlugin::onAddPitchBendRequested);
}

// ---- The host's entry points ------------------------------------------------------

bool VstPlugin::needsUiContext(VstInt32 opcode) const {
    switch (opcode) {
        case effOpen:
        case effClose:
        case effSetProgram:
        case effGetProgram:
        case effSetProgramName:
        case effGetProgramName:
        case effGetParamLabel:
        case effGetParamDisplay:
        case effGetParamName:
        case effMainsChanged:
        case effEditGetRect:
        case effEditOpen:
        case effEditClose:
        case effEditIdle:
        case effGetChunk:
        case effSetChunk:
        case effSetSampleRate:
        case effSetBlockSize:
        case effGetProgramNameIndexed:
        case effGetEffectName:
        case effGetVendorString:
        case effGetProductString:
        case effVendorSpecific:
        case effIdle:
        case effEditKeyDown:
        case effEditKeyUp:
        case effSetEditKnobMode:
        case effBeginSetProgram:
        case effEndSetProgram:
            return true;
        default:
            return false;
    }
}

VstIntPtr VSTCALLBACK VstPlugin::dispatchEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                               void* ptr, float opt) {
    VstPlugin* plugin = e ? static_cast<VstPlugin*>(static_cast<AudioEffect*>(e->object)) : nullptr;
    if (!plugin)
        return 0;
    // A call made from inside a running block never waits for the UI (a
    // chunk given there is loaded on the UI thread at the next tick). Every
    // other thread, a host's audio thread between blocks and the one thread
    // of an offline host included, runs the UI calls in the UI context, so
    // a state given is applied before the call returns.
    const bool takeUiLock = !insideBlock() && plugin->needsUiContext(opcode);
    if (opcode == effClose)
        plugin->stopHeldHostCalls();
    // effClose deletes the object inside: `plugin` is not used after this.
    if (takeUiLock) {
        VSTGUI::UIContext::Guard ui;
        return dispatchEffectClass(e, opcode, index, value, ptr, opt);
    }
    return dispatchEffectClass(e, opcode, index, value, ptr, opt);
}

void VSTCALLBACK VstPlugin::setParameterEntry(AEffect* e, VstInt32 index, float value) {
    VstPlugin* plugin = e ? static_cast<VstPlugin*>(static_cast<AudioEffect*>(e->object)) : nullptr;
    if (!plugin)
        return;
    try {
        if (plugin->canParameterBeAutomated(index))
            plugin->setParameter(index, value);
    } catch (...) {
        // Often the audio thread: there the failure is only counted.
        logCaughtFailure("A host's parameter change");
    }
}

VstIntPtr VstPlugin::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case effClose:
            // Hosts may close an instance whose editor is still open: the
            // editor goes first, while everything its views call is there.
            closeEditor();
            beforeDelete();
            return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
        case effEditOpen: {
            // The editor's view state is restored once its views exist.
            const bool opened = editorOpen(ptr);
            if (opened)
                afterEditorOpen();
            return opened ? 1 : 0;
        }
        case effEditClose:
            beforeEditorClose();
            return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
        case effEditIdle:
            // Editor work would wait for the UI lock: none from inside a
            // block (the host's next idle call does it).
            if (insideBlock())
                return 0;
            // The host's thread drives the editor from now on, for as long
            // as it is open: its window events, timers and calls back to the
            // host happen in these idle calls, never on the message thread,
            // however late the next one comes. Settled before this first
            // step handles any of its events.
            if (auto* gui = dynamic_cast<AEffGUIEditor*>(editor))
                gui->claimForHostIdle();
            VSTGUI::RunLoop::hostIdle();
            return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
        default:
            return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }
}

// ---- Lifecycle ------------------------------------------------------------------------

void VstPlugin::resume() {
    wantEvents();
    if (pluginDescription->isSynth() || canDo("receiveVstMidiEvent") == 1)
        wantEvents();
    MainTimer& timer = MainTimer::instance();
    // A second resume without a suspend keeps one drain.
    timer.removeCall(audioToUiDrainDelegate, false);
    timer.scheduleCall(audioToUiDrainDelegate, 0, "audioToUiQueue", nullptr);
    // A block size announced while the host rendered takes effect now, while
    // no note is held.
    bool announce = false;
    {
        Mutex::ScopedLock lock(processingLock);
        announce = blockSize > 0 && blockSize != processingFrames;
    }
    if (announce)
        announceBlockSize();
    blockSinceResume.store(false);
    resumed.store(true);
}

void VstPlugin::suspend() {
    resumed.store(false);
    blockSinceResume.store(false);
    {
        Mutex::ScopedLock lock(processingLock);
        // What the host handed over before the suspend ends what it ends,
        // and then every note ends: a host that stops, or stops before a
        // note-off reached a block, leaves nothing sounding.
        endSoundingNotes();
    }
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(audioToUiDrainDelegate, false);
}

void VstPlugin::beforeDelete() {
    closing.store(true);
    if (MainTimer* timer = *MainTimer::getInstancePtr(true)) {
        timer->removeCall(audioToUiDrainDelegate, false);
        timer->removeCall(noticesDelegate, false);
    }
    if (GlobalEventsQueue* queue = *GlobalEventsQueue::getInstancePtr(true)) {
        queue->suspend();
        queue->resume();
    }
}

bool VstPlugin::processAudioToUiQueue(void*& userData) {
    (void)userData;
    audioToUiQueue.processQueue();
    return true;
}

bool VstPlugin::editorOpen(void* window) { return editor && editor->open(window); }

void VstPlugin::afterEditorOpen() {
    if (auto* vstEditor = dynamic_cast<VstEditor*>(editor))
        vstEditor->restoreState();
}

void VstPlugin::beforeEditorClose() {
    if (auto* vstEditor = dynamic_cast<VstEditor*>(editor))
        vstEditor->saveState();
}

void VstPlugin::closeEditor() {
    if (!editor || !editor->isOpen())
        return;
    beforeEditorClose();
    editor->close();
}

void VstPlugin::endSoundingNotes() {
    // The handed events in their time order, without those that start a
    // note (a note struck for a block that never comes would end at once:
    // it only leaves a release to sound later), then the endings.
    MidiEventsSource handed;
    hostEvents.settle(INT_MAX);
    hostEvents.window(handed, 0, INT_MAX);
    handed.start();
    int kept = 0;
    while (VstEvent* event = handed.getNext()) {
        if (kept == kScaledEventsCapacity - kNoteEndings)
            break;
        auto* midi = reinterpret_cast<VstMidiEvent*>(event);
        const unsigned char status = static_cast<unsigned char>(midi->midiData[0]) & 0xF0;
        if (event->type != kVstMidiType || (status == 0x90 && midi->midiData[2] != 0))
            continue;
        scaledEventPointers[static_cast<size_t>(kept++)] = event;
    }
    for (int i = 0; i < kNoteEndings; ++i)
        scaledEventPointers[static_cast<size_t>(kept++)] = noteEndingPointers[static_cast<size_t>(i)];
    MidiEventsSource endings;
    endings.setEvents(scaledEventPointers.get(), kept, false);
    if (InternalPlugin* root = getRootPlugin())
        root->takeEventsBetweenBlocks(endings);
    for (int i = 0; i < FadingPlugins::kCapacity; ++i)
        if (InternalPlugin* fading = fadingPlugins.at(i))
            fading->takeEventsBetweenBlocks(endings);
    // Played: no block plays them again.
    hostEvents.clear();
    if (midiAggregator.getNumSources() > 0)
        midiAggregator.getSource(0).clear();
}

void VstPlugin::setRootPlugin(InternalPlugin* plugin) {
    Mutex::ScopedLock lock(processingLock);
    replaceRootPlugin(plugin);
}

void VstPlugin::publishRootPlugin(InternalPlugin* next) {
    InternalPlugin* old = getRootPlugin();
    if (old == next)
        return;
    // Listed first, published second: a block that took the old root skips
    // it in the list, one that takes the new root plays the old one out.
    const bool fades = old && fadingPlugins.add(old);
    replaceRootPlugin(next);
    if (old && !fades) {
        waitForBlockUnderWay();
        pluginsPool->put(old);
    }
}

bool VstPlugin::blockMayRender(const InternalPlugin* plugin) const {
    if (!plugin || !blocksMayRenderElsewhere())
        return false;
    if (getRootPlugin() == plugin)
        return true;
    for (int i = 0; i < FadingPlugins::kCapacity; ++i)
        if (fadingPlugins.at(i) == plugin)
            return true;
    return false;
}

void VstPlugin::waitForBlockUnderWay() const {
    const std::uint64_t seen = blockEpoch.load();
    if ((seen & 1) == 0)
        return;
    // A block lasts less than its period: yield at first, then look in
    // short sleeps rather than spin beside the audio thread.
    for (int looks = 0; blockEpoch.load() == seen; ++looks) {
        if (looks < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// ---- Rate, block size, oversampling, tempo --------------------------------------

void VstPlugin::clearFadingPlugins() {
    InternalPlugin* taken[FadingPlugins::kCapacity] = {};
    int count = 0;
    fadingPlugins.takeAll([&](InternalPlugin* plugin) { taken[count++] = plugin; });
    if (count == 0)
        return;
    // The pool takes them back once no block renders them.
    waitForBlockUnderWay();
    for (int i = 0; i < count; ++i) pluginsPool->put(taken[i]);
}

void VstPlugin::reclaimFadedPlugins() {
    fadingPlugins.reclaim([this](InternalPlugin* plugin) { pluginsPool->put(plugin); });
}

bool VstPlugin::isSaneSampleRate(float rate) {
    return std::isfinite(rate) && rate >= kLowestSampleRate && rate <= kHighestSampleRate;
}

void VstPlugin::setSampleRate(float rate) {
    if (rate == sampleRate)
        return;
    if (!isSaneSampleRate(rate)) {
        refuseSampleRate(rate);
        return;
    }
    refusedRateBits = kNoRefusedRate;
    setInitialDelay(pluginDescription->getInitialDelay());
    {
        Mutex::ScopedLock lock(processingLock);
        // Every note ends as at a suspend, and what fades goes back to the
        // pool: the instruments are built again for the new rate.
        endSoundingNotes();
        clearFadingPlugins();
        sampleRate = rate;
        if (outputVuMeterProvider)
            outputVuMeterProvider->setSampleRate(rate);
        if (inputVuMeterProvider)
            inputVuMeterProvider->setSampleRate(rate);
        events->sampleRateChanged.notify(this, rate * oversamplingFactor);
        void* nothing = nullptr;
        events->processingFormatSettled.notify(this, nothing);
    }
    // The rate is taken, but the blocks stay silent below the lowest rate
    // the instrument plays at: a silent instrument must say why.
    if (rate < kMinimumSampleRate && !pluginDescription->getName().empty()) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "The host plays at %g Hz. The instrument does not play at it: it plays from %g Hz up and "
                      "stays silent until the rate is raised.",
                      static_cast<double>(rate), static_cast<double>(kMinimumSampleRate));
        CrossPlatformAlert(pluginDescription->getName(), text);
    }
}

void VstPlugin::refuseSampleRate(float rate) {
    // A host that asks for the same rate again is not told twice.
    uint32_t bits = 0;
    std::memcpy(&bits, &rate, sizeof bits);
    if (bits == refusedRateBits)
        return;
    refusedRateBits = bits;
    char text[256];
    std::snprintf(text, sizeof text,
                  "The host asked for a sample rate of %g Hz. Rates from %g to %g Hz are played; the instrument "
                  "goes on at %g Hz.",
                  static_cast<double>(rate), static_cast<double>(kLowestSampleRate),
                  static_cast<double>(kHighestSampleRate), static_cast<double>(sampleRate));
    const std::string title = pluginDescription->getName().empty() ? "Vykor Engine" : pluginDescription->getName();
    CrossPlatformAlert(title, text);
}

void VstPlugin::setBlockSize(VstInt32 frames) {
    if (!inputBuffers) {
        // Both at the oversampled size: the inputs are held at the render's
        // rate while oversampling.
        inputBuffers.reset(new BlockSizeBuffers(cEffect.numInputs > 0 ? cEffect.numInputs : 0, events, false));
        oversampledBuffers.reset(new BlockSizeBuffers(cEffect.numOutputs > 0 ? cEffect.numOutputs : 0, events, false));
    }
    if (frames <= 0 || frames == blockSize)
        return;
    if (resumed.load()) {
        // Some hosts announce a new size between two blocks while notes
        // sound. The buffers stay as they are, and so do the notes: a
        // smaller block fits them, a larger one renders in pieces of their
        // size. The new size takes effect at the next resume.
        Mutex::ScopedLock lock(processingLock);
        blockSize = frames;
        return;
    }
    {
        Mutex::ScopedLock lock(processingLock);
        blockSize = frames;
    }
    announceBlockSize();
}

void VstPlugin::announceBlockSize() {
    Mutex::ScopedLock lock(processingLock);
    clearFadingPlugins();
    processingFrames = blockSize;
    events->blockSizeChanged.notify(this, static_cast<unsigned int>(blockSize) * static_cast<unsigned int>(oversamplingFactorInt));
    void* nothing = nullptr;
    events->processingFormatSettled.notify(this, nothing);
}

void VstPlugin::setOversampleNumDecimators(int n) {
    n = std::min(std::max(n, 0), kMaxDecimators);
    if (n == numDecimators || inert)
        return;
    Mutex::ScopedLock lock(processingLock);
    const bool wasClosing = closing.exchange(true);
    // Every note ends as at a suspend: the instruments are built again for
    // the new processing rate.
    endSoundingNotes();
    numDecimators = n;
    oversamplingFactorInt = 1 << n;
    oversamplingFactor = static_cast<float>(oversamplingFactorInt);
    for (HalfBandDecimator& d : decimators) d.clear();
    try {
        events->sampleRateChanged.notify(this, sampleRate * oversamplingFactor);
        const unsigned int frames = blockSize > 0 ? static_cast<unsigned int>(blockSize) : 0u;
        processingFrames = static_cast<int>(frames);
        events->blockSizeChanged.notify(this, frames * static_cast<unsigned int>(oversamplingFactorInt));
        void* nothing = nullptr;
        events->processingFormatSettled.notify(this, nothing);
    } catch (...) {
        closing.store(wasClosing);
        throw;
    }
    closing.store(wasClosing);
}

void VstPlugin::setTempo(float bpm) {
    // A host that reports no usable tempo (0, negative, NaN) changes nothing.
    if (bpm == tempo || !(bpm > 0.0f) || !std::isfinite(bpm))
        return;
    tempo = bpm;
    invTempo = 1.0f / bpm;
    if (UiThreadRunnableChecker()()) {
        events->tempoChanged.notify(this, tempo);
    } else {
        // No allocation and no queue from the audio thread: a notice.
        noticeTempo.store(bpm, std::memory_order_relaxed);
        tempoNoticePending.store(true, std::memory_order_release);
    }
}

// ---- Notices for the UI thread -------------------------------------------------------

void VstPlugin::noteParameterChange(int index, uint8_t kinds) {
    if (index < 0 || index >= numParameterNotices || kinds == 0)
        return;
    parameterNotices[static_cast<size_t>(index)].fetch_or(kinds, std::memory_order_acq_rel);
    parameterNoticesPending.store(true, std::memory_order_release);
}

bool VstPlugin::deliverNotices(void*& userData) {
    (void)userData;
    if (closing.load())
        return true;
    // What the blocks have played out goes back to the pool.
    reclaimFadedPlugins();
    tendFreePlugins();
    // Each delivery on its own: one that throws does not hold back the rest.
    if (chunkNoticePending.exchange(false, std::memory_order_acq_rel)) {
        try {
            const bool isPreset = chunkNoticeIsPreset.load(std::memory_order_acquire);
            events->setChunkRequested.notify(this, isPreset);
        } catch (...) {
            logCaughtFailure("Loading a state chunk set off the UI thread");
        }
    }
    if (tempoNoticePending.exchange(false, std::memory_order_acq_rel)) {
        try {
            const float bpm = noticeTempo.load(std::memory_order_relaxed);
            events->tempoChanged.notify(this, bpm);
        } catch (...) {
            logCaughtFailure("Announcing the host's tempo");
        }
    }
    if (parameterNoticesPending.exchange(false, std::memory_order_acq_rel)) {
        for (int i = 0; i < numParameterNotices && !closing.load(); ++i) {
            const uint8_t kinds = parameterNotices[static_cast<size_t>(i)].exchange(0, std::memory_order_acq_rel);
            if (kinds == 0)
                continue;
            try {
                deliverParameterNotice(i, kinds);
            } catch (...) {
                logCaughtFailure("Announcing a parameter change");
            }
        }
    }
    return true;
}

void VstPlugin::deliverParameterNotice(int index, uint8_t kinds) {
    if (kinds & kNoticeHub)
        events->setParameterRequested.notify(this, LocalEvents::ParameterChange(index, getParameter(index)));
}

// ---- Answers to the host --------------------------------------------------------

Poco::Path VstPlugin::getInstallPath() { return pluginDescription->getInstallPath(); }

std::string VstPlugin::getInstallDirectory(const std::string& subPath) {
    Poco::Path path = getInstallPath();
    if (!subPath.empty())
        path.append(Poco::Path(subPath, Poco::Path::PATH_UNIX));
    return path.toString();
}

Poco::Path VstPlugin::getUserPath() const { return pluginDescription->getUserPath(); }

std::vector<std::string> VstPlugin::getContentFolders() {
    return {getInstallDirectory(""), getUserPath().toString()};
}

VuMeterProvider* VstPlugin::getOutputVuMeterProvider() { return outputVuMeterProvider.get(); }

VuMeterProvider* VstPlugin::getInputVuMeterProvider() { return inputVuMeterProvider.get(); }

void VstPlugin::processVuMeters(const float* const* channels, int frames) {
    if (outputVuMeterProvider && channels)
        outputVuMeterProvider->process(channels, 0, frames);
}

void VstPlugin::processInputVuMeters(const float* const* channels, int frames) {
    if (inputVuMeterProvider && channels)
        inputVuMeterProvider->process(channels, 0, frames);
}

bool VstPlugin::hasKeyboard() { return true; }

bool VstPlugin::canResize() { return false; }

namespace {

VstPlugin::SkinColorLookup& skinColorLookup() {
    static VstPlugin::SkinColorLookup lookup;
    return lookup;
}

int32_t packedRgb(const VSTGUI::CColor& c) { return int32_t(c.red) * 65536 + int32_t(c.green) * 256 + int32_t(c.blue); }

}  // namespace

void VstPlugin::setSkinColorLookup(SkinColorLookup lookup) { skinColorLookup() = std::move(lookup); }

VSTGUI::CColor VstPlugin::skinColor(const std::string& key, const VSTGUI::CColor& def) {
    return skinColorLookup() ? skinColorLookup()(key, def) : def;
}

bool VstPlugin::getColorScheme(int* rgb) {
    if (!rgb)
        return false;
    const VSTGUI::CColor background = skinColor("ColorScheme.Background", VSTGUI::kBlackCColor);
    const VSTGUI::CColor foreground1 = skinColor("ColorScheme.Foreground1", VSTGUI::kWhiteCColor);
    const VSTGUI::CColor foreground2 = skinColor("ColorScheme.Foreground2", VSTGUI::kGreyCColor);
    rgb[0] = packedRgb(foreground1);
    rgb[1] = packedRgb(foreground2);
    rgb[2] = packedRgb(background);
    return true;
}

VstIntPtr VstPlugin::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (index == MiniHostAwareFx::kIndex) {
        const intptr_t answer = miniHostVendorSpecific(index, value, ptr);
        if (answer != 0)
            return answer;
    }
    if (index == fourCharCode("stCA") && value == fourCharCode("Whee"))
        return editor && editor->onWheel(opt) ? 1 : 0;
    return 0;
}

void VstPlugin::doResize(int width, int height) {
    (void)width;
    (void)height;
}

::KeyboardState* VstPlugin::getKeyboardState() { return nullptr; }

float VstPlugin::getModWheel() { return 0.0f; }

float VstPlugin::getPitchBend() { return 0.5f; }

int VstPlugin::getDefaultMidiOutChannel() { return 0; }

bool VstPlugin::getEffectName(char* name) {
    return pluginDescription->copyEffectName(name, kVstMaxEffectNameLen);
}

bool VstPlugin::getVendorString(char* text) {
    return pluginDescription->copyVendorString(text, kVstMaxVendorStrLen);
}

bool VstPlugin::getProductString(char* text) {
    return pluginDescription->copyProductString(text, kVstMaxProductStrLen);
}

VstInt32 VstPlugin::getVendorVersion() { return pluginDescription->getVendorVersion(); }

VstPlugCategory VstPlugin::getPlugCategory() { return static_cast<VstPlugCategory>(pluginDescription->getCategory()); }

VstInt32 VstPlugin::getGetTailSize() { return pluginDescription->getTailSize(); }

VstInt32 VstPlugin::getNumMidiInputChannels() { return 16; }

VstInt32 VstPlugin::getNumMidiOutputChannels() { return pluginDescription->hasMidiOut() ? 16 : 0; }

VstInt32 VstPlugin::canDo(const char* text) { return pluginDescription->canDo(text); }

namespace {

// Pins form stereo pairs: the first of a pair is active and stereo, the
// second active only.
bool pinProperties(int index, int count, const std::string& name, VstPinProperties* properties) {
    if (index < 0 || index >= count || !properties)
        return false;
    vstCopyString(properties->label, name.c_str(), sizeof(properties->label));
    properties->flags = kVstPinIsActive | ((index % 2 == 0) ? kVstPinIsStereo : 0);
    return true;
}

}  // namespace

bool VstPlugin::getInputProperties(VstInt32 index, VstPinProperties* properties) {
    if (index < 0 || index >= pluginDescription->getNumInputs())
        return false;
    return pinProperties(index, pluginDescription->getNumInputs(), pluginDescription->getInputName(index), properties);
}

bool VstPlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
    if (index < 0 || index >= pluginDescription->getNumOutputs())
        return false;
    return pinProperties(index, pluginDescription->getNumOutputs(), pluginDescription->getOutputName(index),
                         properties);
}

}  // namespace Corvane

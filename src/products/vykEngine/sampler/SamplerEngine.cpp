#include "src/products/vykEngine/sampler/SamplerEngine.h"

#include "patterns/Json.h"
#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykLayerVoice.h"
#include "src/products/vykEngine/VykPluginRack.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/sampler/DroppedSamples.h"
#include "src/products/vykEngine/sampler/MultiSampleLoads.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/SampleProviders.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"
#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/VstPlugin.h"
#include "src/vstkit/audioDsp/PolynomialSine.h"
#include "src/vstkit/audioDsp/Units.h"
#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

#include <time.h>

namespace Vyk {
namespace Sampler {

namespace Json = Corvane::Json;

namespace {

// The metadata path and expansion of a region's sample; false when the
// path names nothing.
bool resolveSample(const VykProject* project, const std::string& samplePath, const VykExpansion*& expansion,
                   std::string& metaPath) {
    if (!project || samplePath.empty()) return false;
    std::string path = samplePath;
    expansion = project->parsePath(path);
    if (!expansion) return false;
    metaPath = project->getPathFromSampleName(path);
    return !metaPath.empty();
}

}  // namespace

// ---- PreparedSet -----------------------------------------------------------------------

namespace {

// The shape of the stream a forward player of the region plays: its loop
// as a data source set to the region finds it.
SamplePreloader::Shape streamShape(const Region& region, const SampleMetaData* meta, int64_t start, int64_t end) {
    RawDataSource probe;
    probe.file.loadMetaData(meta);
    probe.startFrame = uint32_t(start);
    probe.endFrame = end > start ? uint32_t(end) : 0;
    probe.setLoopIndex(region.loopIndex);
    SamplePreloader::Shape shape;
    shape.resident = true;
    if (probe.loopStart != probe.loopEnd) {
        shape.loopStart = probe.loopStart;
        shape.loopEnd = probe.loopEnd;
        shape.crossfade = probe.crossfadeLength;
        shape.curve = probe.crossfadeCurve;
    }
    probe.file.loadMetaData(nullptr);
    return shape;
}

// The resident streams a set holds, each counted once.
struct ResidentBudget {
    size_t left = PreparedSet::kResidentBudgetBytes;
    std::vector<std::tuple<const SampleMetaData*, long, SamplePreloader::Shape>> held;
    bool holds(const SampleMetaData* meta, long start, const SamplePreloader::Shape& shape) const {
        for (const auto& h : held)
            if (std::get<0>(h) == meta && std::get<1>(h) == start && std::get<2>(h) == shape) return true;
        return false;
    }
};

// Looks a region's sample up and holds the heads its players start from.
PreparedSet::Sample prepareSample(const Region& region, const VykProject* project, ResidentBudget& budget) {
    PreparedSet::Sample s;
    const SampleMetaData* meta = nullptr;
    const FileSystem* fileSystem = nullptr;
    if (DroppedSamples::isDroppedPath(region.samplePath)) {
        // A file the user dropped: played only when it was read by a drop.
        DroppedSamples& dropped = DroppedSamples::instance();
        meta = dropped.find(region.samplePath);
        fileSystem = dropped.getFileSystem();
        if (!meta) return s;
    } else {
        const VykExpansion* expansion = nullptr;
        std::string metaPath;
        if (!resolveSample(project, region.samplePath, expansion, metaPath)) return s;
        meta = SampleMetaData::lookupMetaData(expansion, metaPath, true);
        if (!meta || SampleMetaData::lookupMetaData(metaPath) != meta) return s;  // not registered: it did not load
        fileSystem = expansion->getFileSystem();
    }
    // The keys a player looks its head up by (SamplerVoice::start).
    int64_t start = 0, end = 0;
    PreparedSet::playRange(region, *meta, start, end);
    const uint32_t endFrame = end > start ? uint32_t(end) : 0;
    const long forwardHead = long(uint32_t(start));
    const long reverseHead =
        endFrame < SamplePreloader::kPreloadFrames ? 0 : long(endFrame) - SamplePreloader::kPreloadFrames;
    // A head that regions share is only counted: the file is opened only to
    // build one, so a load costs a file open per head, not per region.
    SamplePreloader& preloader = SamplePreloader::instance();
    // A stream that fits the budget is read whole, once for all its players
    // (a loop up to its end: the loop then plays from memory), unless the
    // region starts inside its loop.
    const SamplePreloader::Shape shape = streamShape(region, meta, start, end);
    const bool fits = !shape.looped() || shape.loopStart >= uint32_t(start);
    if (fits) {
        const bool shared = budget.holds(meta, forwardHead, shape);
        const size_t bytes = size_t(std::max(0L, shape.residentFrames(*meta, forwardHead))) *
                             std::max<size_t>(1, meta->numChannels) * sizeof(float);
        const bool fitsBudget = bytes <= budget.left && bytes <= PreparedSet::kResidentStreamMaxBytes;
        if ((shared || fitsBudget) && preloader.preload(meta, fileSystem, forwardHead, shape)) {
            if (!shared) {
                budget.left -= bytes;
                budget.held.emplace_back(meta, forwardHead, shape);
            }
            s.resident = true;
            s.shape = shape;
        }
    }
    if (!s.resident && !preloader.preload(meta, fileSystem, forwardHead)) return s;
    if ((s.resident || reverseHead != forwardHead) && !preloader.preload(meta, fileSystem, reverseHead)) {
        preloader.release(meta, forwardHead, s.resident ? s.shape : SamplePreloader::Shape());
        s.resident = false;
        return s;
    }
    s.metaData = meta;
    s.forwardHead = forwardHead;
    s.reverseHead = reverseHead;
    s.preloaded = true;
    return s;
}

void releaseSample(SamplePreloader& preloader, const PreparedSet::Sample& s) {
    if (!s.preloaded) return;
    preloader.release(s.metaData, s.forwardHead, s.resident ? s.shape : SamplePreloader::Shape());
    if (s.resident || s.reverseHead != s.forwardHead) preloader.release(s.metaData, s.reverseHead);
}

}  // namespace

PreparedSet::PreparedSet(const MultiSample& source, const VykProject* project, const Region* audition,
                         const std::function<bool()>& giveUp)
    : multiSample(source), samples(source.regions.size()), project(project) {
    ResidentBudget budget;
    for (size_t i = 0; i < multiSample.regions.size(); ++i) {
        if (giveUp && giveUp()) {
            abandoned = true;
            return;
        }
        samples[i] = prepareSample(multiSample.regions[i], project, budget);
    }
    if (audition) {
        auditionRegion = *audition;
        auditionSample = prepareSample(auditionRegion, project, budget);
        hasAudition = true;
    }
    residentBytes = kResidentBudgetBytes - budget.left;
}

void PreparedSet::playRange(const Region& region, const SampleMetaData& meta, int64_t& start, int64_t& end) {
    const int64_t frames = int64_t(meta.numFrames);
    start = region.sampleStart;
    end = region.sampleEnd;
    if (meta.sliced) {
        const auto& hits = meta.hitPoints;
        const uint32_t n = uint32_t(hits.size());
        if (n == 0) {
            start = 0;
            end = frames;
        } else {
            start = hits[std::min<uint32_t>(uint32_t(region.startSlice), n - 1)];
            end = uint32_t(region.endSlice) < n ? int64_t(hits[uint32_t(region.endSlice)]) : frames;
        }
    }
    end = std::min(end, frames);
}

PreparedSet::~PreparedSet() {
    SamplePreloader* preloader = *SamplePreloader::getInstancePtr(true);
    if (!preloader) return;
    for (const Sample& s : samples) releaseSample(*preloader, s);
    releaseSample(*preloader, auditionSample);
}

void PreparedSet::inheritTracker(const PreparedSet& previous, bool keepLastRegions) {
    const auto& before = previous.multiSample.regions;
    for (const auto& entry : previous.tracker.entries()) {
        tracker.enter(entry.first);
        const Region* last = entry.second.load();
        if (!keepLastRegions || !last || before.empty()) continue;
        if (last < before.data() || last >= before.data() + before.size()) continue;
        const size_t index = size_t(last - before.data());
        if (index < multiSample.regions.size()) tracker.played(entry.first, &multiSample.regions[index]);
    }
}

// ---- Engine ---------------------------------------------------------------------------

const VykPluginInfo Engine::_pluginInfo{"@Sampler", "Sampler", "", 10};
const std::string Engine::kSamplesBaseDir = VykProject::kDefaultSamplesFolder;
const char* const Engine::kCantOpenMessage = "*** Vyk::Sampler::Engine::triggerRegion - can't open sample file: ";
const char* const Engine::kMultisampleKey = "multisample";
const char* const Engine::kMultisampleStateKey = "multisampleState";
const char* const Engine::kPlayAtBaseKeyKey = "playAtBaseKey";
const char* const Engine::kSingleKeyOverrideKey = "singleKeyOverride";

// A note reads the current set between the two.
class Engine::ReadScope {
public:
    explicit ReadScope(Engine& engine) : engine(engine), scope(engine.readers) {}
    PreparedSet* get() const { return engine.current.load(); }

private:
    Engine& engine;
    Corvane::ReadersCount::Scope scope;
};

Engine::Engine(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykOsc(registry, uid),
      auditionCall(new Corvane::AudioThreadCall([this](std::intptr_t argument) { auditionAsync(argument); })),
      missingSampleCall(new UiThreadCall([this](std::intptr_t) { flushMissingSampleLog(); })) {
    // Before the streaming thread, which reads dropped files through it:
    // the last made goes first.
    DroppedSamples::instance();
    SampleStreamerThread::instance();
    // It warms the streams' rings after a load, which may run on another
    // thread.
    SampleCacheWarmer::instance();
    RawDataSourcePool::instance();
    SamplerVoicePool::instance();
    SamplePreloader::instance();
    // Last: it goes before everything its loads use.
    MultiSampleLoader::instance();
}

Engine::~Engine() {
    dropLoad();
    // The voices go before the set they may still read.
    if (getEvents()) stop();
    replaceSet(nullptr);
    if (SamplerVoicePool* players = *SamplerVoicePool::getInstancePtr(true)) players->setDemand(this, 0);
    if (RawDataSourcePool* sources = *RawDataSourcePool::getInstancePtr(true)) sources->setDemand(this, 0);
    WarmRingStore::instance().setDemand(this, 0);
    releasePreloads();
    forgetRegionHandles(0);
    UiThreadCall::release(missingSampleCall);
    Corvane::AudioThreadCall::release(auditionCall);
}

void Engine::start(Corvane::LocalEvents* hub) {
    VykOsc::start(hub);
    if (!getEvents()) return;
    if (!pendingMultisample.empty()) {
        std::string path = pendingMultisample;
        pendingMultisample.clear();
        const VykExpansion* expansion = getProject() ? getProject()->parsePath(path) : nullptr;
        if (loadMultiSample(expansion, path)) return;  // preloaded and published
    }
    preloadAll();
    publish();
}

void Engine::stop() {
    // A load on its way reads the project, which may go after the stop.
    dropLoad();
    VykOsc::stop();
    // The voices have gone with the voice manager: nothing reads the set.
    // Their players' last reads (which may open files through the project)
    // finish now, while the project still exists.
    if (SampleStreamerThread* thread = *SampleStreamerThread::getInstancePtr(true)) thread->drain();
    WarmRingStore::instance().setDemand(this, 0);
    replaceSet(nullptr);
    releasePreloads();
}

void Engine::preloadAll() {
    if (multiSample.samplesPreloaded) return;
    multiSample.preloadSamples(getProject());
}

void Engine::releasePreloads() {
    if (!multiSample.samplesPreloaded) return;
    multiSample.clearPreloadedData(getProject());
}

std::string Engine::getPath() const { return _pluginInfo.tag; }
std::string Engine::getName() const { return _pluginInfo.name; }
const VykPluginInfo& Engine::getPluginInfo() const { return _pluginInfo; }

std::string Engine::getParameterName(int index) const {
    if (index == kReverseParameter) return "Reverse";
    if (index > kReverseParameter && index < kNumParameters) return "Unused";
    return VykOsc::getParameterName(index);
}

float Engine::getDefaultParameterValue(int index) const {
    if (index >= kReverseParameter && index < kNumParameters) return 0.0f;
    return VykOsc::getDefaultParameterValue(index);
}

std::string Engine::getParameterDisplay(int index, float value) const {
    if (index == kReverseParameter) return value == 0.0f ? "OFF" : "ON";
    return VykOsc::getParameterDisplay(index, value);
}

std::string Engine::handleCustomAction(const std::string& action, const std::vector<std::string>& arguments) {
    return VykOsc::handleCustomAction(action, arguments);
}

void Engine::render(float** inputs, float** outputs, int offset, int frames) {
    Corvane::InternalSynth::renderMix(inputs, outputs, offset, frames);
}

Corvane::IVoiceManager* Engine::createVoiceManager() { return newVoiceManager<Voice>(); }

// ---- Program state ---------------------------------------------------------------------

void Engine::getProgramState(picojson::value& state, bool wholeState) const {
    VykOsc::getProgramState(state, wholeState);
    if (loading) {
        // What the state asked for, not what still plays.
        if (loading->isByName()) {
            Json::set(state, kMultisampleKey, loadingName);
        } else {
            MultiSample copy(loading->getRequested());
            picojson::value object = Json::emptyObject();
            copy.getState(object);
            Json::set(state, kMultisampleKey, copy.name);
            Json::setMember(state, kMultisampleStateKey, object);
        }
        Json::set(state, kPlayAtBaseKeyKey, baseKeyMode);
        Json::set(state, kSingleKeyOverrideKey, int64_t(singleKeyOverride.get()));
        return;
    }
    Json::set(state, kMultisampleKey, pendingMultisample.empty() ? multiSample.name : pendingMultisample);
    const bool modified = std::any_of(multiSample.regions.begin(), multiSample.regions.end(),
                                      [](const Region& r) { return r.modified; });
    if (modified) {
        MultiSample copy(multiSample);
        picojson::value object = Json::emptyObject();
        copy.getState(object);
        Json::setMember(state, kMultisampleStateKey, object);
    }
    Json::set(state, kPlayAtBaseKeyKey, baseKeyMode);
    Json::set(state, kSingleKeyOverrideKey, int64_t(singleKeyOverride.get()));
}

std::size_t Engine::savedTextBytes() const {
    std::size_t bytes = VykOsc::savedTextBytes() + VykInstrument::savedTextBytes(multiSample.name) +
                        VykInstrument::savedTextBytes(pendingMultisample) + VykInstrument::savedTextBytes(loadingName);
    for (const Region& region : multiSample.regions) bytes += VykInstrument::savedTextBytes(region.samplePath);
    return bytes;
}

bool Engine::setProgramState(const picojson::value& given, bool wholeState) {
    // Refused before any of it applies, its regions included.
    picojson::value renewed;
    const picojson::value& state = withFreshFeedbackUids(given, wholeState, renewed);
    const ProgramStateCheck check(*this, state);
    if (!check.refusal().empty()) return false;
    // A key, or -1 for none, before anything of the state is read.
    long long key = 0;
    const bool hasSingleKey = Json::readInRange(state, kSingleKeyOverrideKey, key, -1LL, StateRanges::kMaxMidiValue);
    bool result = VykOsc::setProgramState(state, wholeState);
    if (!state.is<picojson::object>()) return false;
    // A key of another type than the table's changes nothing of the
    // sampler's part.
    const picojson::value* name = Json::find(state, kMultisampleKey);
    const picojson::value* msState = Json::find(state, kMultisampleStateKey);
    const picojson::value* baseKey = Json::find(state, kPlayAtBaseKeyKey);
    if ((name && !name->is<std::string>()) || (msState && !msState->is<picojson::object>()) ||
        (baseKey && !baseKey->is<bool>()))
        return false;

    VykProject* project = getProject();
    // A host's state or preset load leaves the reading to the loading
    // thread (an offline render has it read here, before its next block).
    const bool background = BackgroundContentLoads::active() && getEvents() && !isRenderingOffline() &&
                            Corvane::UiThreadRunnableChecker()();
    // This state supersedes one whose multisample is still on its way.
    dropLoad();
    SamplePreloader::WarmAfterLoad warmAfter;
    releasePreloads();
    pendingMultisample.clear();
    // Before a load, which publishes the set with them.
    baseKeyMode = baseKey ? baseKey->get<bool>() : false;
    singleKeyOverride = hasSingleKey ? MIDINote(int(key)) : MIDINote::kUndefinedMidiNote;
    bool freshRegions = false;
    bool published = false;
    if (msState) {
        MultiSample next(multiSample);
        next.samplesPreloaded = false;
        if (next.setState(*msState)) {
            // Regions that came from a state are edits of their file: they
            // are written again with the next state.
            for (Region& r : next.regions) r.modified = true;
            if (background) {
                loadInBackground(std::make_shared<MultiSampleLoad>(project, next, BackgroundContentLoads::arrivalNotice()));
                return result;
            }
            multiSample = next;
            freshRegions = true;
        } else {
            result = false;  // the old regions stay
            if (!next.lastRefusal().empty()) {
                std::string name;
                Json::read(*msState, "name", name);
                CrossPlatformAlert("Error", "This multisample cannot be read: " + name + " (in the preset): it " +
                                                next.lastRefusal());
            }
        }
        multiSample.preloadSamples(project);
    } else if (name && !name->get<std::string>().empty()) {
        std::string path = name->get<std::string>();
        const std::string requested = path;
        const VykExpansion* expansion = project ? project->parsePath(path) : nullptr;
        if (background && expansion) {
            MultiSample base(multiSample);
            base.samplesPreloaded = false;
            loadingName = requested;
            loadInBackground(
                std::make_shared<MultiSampleLoad>(project, expansion, path, base, BackgroundContentLoads::arrivalNotice()));
            return result;
        }
        // A multisample that cannot be loaded (not started yet, content
        // missing) is no broken state: the old regions stay, and the name is
        // kept, written back and tried again at the next start.
        freshRegions = loadMultiSample(expansion, path);
        // A load publishes its set, with fresh handles and no audition: the
        // set is built (and its heads read) once.
        published = freshRegions;
        if (!freshRegions) pendingMultisample = requested;
    }
    if (published) return result;
    forgetRegionHandles(freshRegions ? 0 : multiSample.regions.size());
    if (freshRegions) auditionRegion.reset();
    publish(!freshRegions);
    return result;
}

// ---- Multisamples ----------------------------------------------------------------------

bool Engine::loadMultiSample(const VykExpansion* expansion, const std::string& name) {
    if (!expansion) return false;
    // The later choice wins over a load still on its way.
    dropLoad();
    // A missing sample met by the regions and again by the player set is
    // told once.
    Corvane::AlertOnceScope once;
    SamplePreloader::WarmAfterLoad warmAfter;
    const bool wasPreloaded = multiSample.samplesPreloaded;
    if (!multiSample.loadFile(expansion, name)) return false;
    (void)wasPreloaded;
    takeRoundRobinGroupsOfFile();
    forgetRegionHandles(0);
    auditionRegion.reset();
    publish(false);
    return true;
}

void Engine::takeRoundRobinGroupsOfFile() {
    roundRobinGroups.clear();
    std::set<std::string> seen;
    for (const Region& r : multiSample.regions)
        if (seen.insert(r.roundRobinGroup).second) roundRobinGroups.push_back(r.roundRobinGroup);
    freshTracker = true;
}

const SampleMetaData* Engine::getSampleMetaData(const std::string& samplePath) const {
    if (DroppedSamples::isDroppedPath(samplePath)) return DroppedSamples::instance().find(samplePath);
    const VykProject* project = getProject();
    if (!project) return nullptr;
    std::string path = samplePath;
    const VykExpansion* expansion = project->parsePath(path);
    if (!expansion) return nullptr;
    return SampleMetaData::lookupMetaData(expansion, kSamplesBaseDir + path, true);
}

void Engine::publish(bool keepLastRegions) {
    auto* next = new PreparedSet(multiSample, getProject(), auditionRegion.get());
    measure(*next);
    publishPrepared(next, keepLastRegions);
}

void Engine::measure(PreparedSet& set) {
    set.mostOnNoteOn = mostRegionsPerEvent(set.multiSample, Region::NoteOn, set.mostOnNoteOnKey);
    set.mostOnRelease = mostRegionsPerEvent(set.multiSample, Region::NoteOff, set.mostOnReleaseKey);
    std::vector<bool> streams(set.samples.size());
    for (size_t i = 0; i < streams.size(); ++i) streams[i] = set.samples[i].metaData && !set.samples[i].resident;
    if (std::find(streams.begin(), streams.end(), true) != streams.end()) {
        int key = -1;
        set.mostStreamingOnNoteOn = mostRegionsPerEvent(set.multiSample, Region::NoteOn, key, &streams);
        set.mostStreamingOnRelease = mostRegionsPerEvent(set.multiSample, Region::NoteOff, key, &streams);
    }
}

void Engine::publishPrepared(PreparedSet* next, bool keepLastRegions) {
    if (freshTracker) {
        for (const std::string& group : roundRobinGroups) next->tracker.enter(group);
        freshTracker = false;
    } else if (const PreparedSet* old = current.load()) {
        next->inheritTracker(*old, keepLastRegions);
    }
    next->singleKeyOverride = singleKeyOverride;
    next->baseKeyMode = baseKeyMode;
    alertIfCapped(*next);
    // The players its notes may take exist before any note plays it.
    sizePools(next);
    replaceSet(next);
}

// ---- Loads on the loading thread ---------------------------------------------------------

void Engine::loadInBackground(std::shared_ptr<MultiSampleLoad> load) {
    load->setNotesAtOnce(notesAtOnce());
    loading = std::move(load);
    MultiSampleLoader::instance().submit(loading);
    // Without a loading thread it ran here.
    if (loading->isDone()) adoptLoad();
}

void Engine::dropLoad() {
    if (!loading) return;
    std::shared_ptr<MultiSampleLoad> gone = std::move(loading);
    gone->cancel();
}

void Engine::settleLoad() {
    if (!loading) return;
    loading->waitUntilDone();
    adoptLoad();
}

bool Engine::hasContentOnItsWay() const { return loading != nullptr; }

void Engine::takeArrivedContent() {
    if (loading && loading->isDone()) adoptLoad();
}

void Engine::waitForContent() { settleLoad(); }

void Engine::adoptLoad() {
    std::shared_ptr<MultiSampleLoad> load = std::move(loading);
    MultiSampleLoad::Result arrived = load->takeResult();
    if (!arrived.loaded || !arrived.set || arrived.set->abandoned) {
        arrived.set.reset();
        if (arrived.multiSample.samplesPreloaded) arrived.multiSample.clearPreloadedData(getProject());
        // As a multisample that cannot be loaded here: the old regions
        // stay, and the name is tried again at the next start.
        if (load->isByName()) pendingMultisample = loadingName;
        forgetRegionHandles(multiSample.regions.size());
        publish(true);
        return;
    }
    releasePreloads();
    multiSample = std::move(arrived.multiSample);
    loadedWaveform = std::move(arrived.waveform);
    loadedWaveformPath = multiSample.regions.empty() ? std::string() : multiSample.regions.front().samplePath;
    if (load->isByName()) takeRoundRobinGroupsOfFile();
    forgetRegionHandles(0);
    auditionRegion.reset();
    publishPrepared(arrived.set.release(), false);
}

size_t Engine::poolDemand() const { return poolDemand(current.load()); }

size_t Engine::polyphony() const {
    const Corvane::IVoiceManager* manager = getVoiceManager();
    const size_t capacity = manager ? manager->getCapacity() : size_t(Tunables::kLayerVoices);
    const VykLayer* layer = getOwnerLayer();
    return layer ? size_t(std::min<uint64_t>(layer->getPolyphony(), capacity)) : capacity;
}

size_t Engine::playersPerNote(const PreparedSet& set) {
    return std::min(set.mostOnNoteOn, kMaxPlayersPerEvent) + std::min(set.mostOnRelease, kMaxPlayersPerEvent);
}

size_t Engine::notesAtOnce() const {
    const Corvane::IVoiceManager* manager = getVoiceManager();
    const size_t capacity = manager ? manager->getCapacity() : size_t(Tunables::kLayerVoices);
    return std::min(capacity, 2 * polyphony());
}

size_t Engine::poolDemand(const PreparedSet* set) const { return set ? notesAtOnce() * playersPerNote(*set) : 0; }

size_t Engine::ringDemand() const { return ringDemand(current.load()); }

size_t Engine::ringDemand(const PreparedSet* set) const {
    if (!set) return 0;
    const size_t perNote = std::min(set->mostStreamingOnNoteOn, kMaxPlayersPerEvent) +
                           std::min(set->mostStreamingOnRelease, kMaxPlayersPerEvent);
    return polyphony() * perNote;
}

void Engine::sizePools(const PreparedSet* set) {
    const size_t demand = poolDemand(set);
    SamplerVoicePool::instance().setDemand(this, demand);
    RawDataSourcePool::instance().setDemand(this, demand);
    // Warm rings for the streams its notes may start, warmed in the
    // background: the load does not wait for them.
    WarmRingStore& rings = WarmRingStore::instance();
    rings.setDemand(this, ringDemand(set));
    if (rings.wantsWarming()) SampleCacheWarmer::instance().warmRings();
}

void Engine::setOwnerLayer(VykLayer* layer) {
    VykOsc::setOwnerLayer(layer);
    if (current.load() && !Corvane::AudioThreadRunnableChecker()()) sizePools(current.load());
}

void Engine::ownerLayerPolyphonyChanged() {
    if (current.load()) sizePools(current.load());
}

void Engine::alertIfCapped(const PreparedSet& set) {
    const bool capped = set.mostOnNoteOn > kMaxPlayersPerEvent || set.mostOnRelease > kMaxPlayersPerEvent;
    const std::string& name = set.multiSample.name;
    if (!capped) {
        if (cappedAlerted == name) cappedAlerted.clear();
        return;
    }
    if (cappedAlerted == name) return;  // told once per multisample
    cappedAlerted = name;
    const bool onRelease = set.mostOnRelease > set.mostOnNoteOn;
    const size_t most = onRelease ? set.mostOnRelease : set.mostOnNoteOn;
    const int key = onRelease ? set.mostOnReleaseKey : set.mostOnNoteOnKey;
    CrossPlatformAlert("Error", "This multisample starts more regions with one " +
                                    std::string(onRelease ? "release" : "note") + " than a note may play: " + name +
                                    " (" + std::to_string(most) + " regions on key " + std::to_string(key) +
                                    ", at most " + std::to_string(kMaxPlayersPerEvent) +
                                    "): the regions after the first " + std::to_string(kMaxPlayersPerEvent) +
                                    " do not sound");
}

void Engine::replaceSet(PreparedSet* next) {
    hasReleaseRegions.store(next && next->multiSample.releaseTriggerFlag);
    PreparedSet* old = current.exchange(next);
    if (old) {
        // A note that began with the old set finishes with it.
        readers.waitUntilNone();
        delete old;
    }
    // The dropped files this sampler plays now: the others may go.
    std::vector<std::string> dropped;
    if (next) {
        for (const Region& region : next->multiSample.regions)
            if (DroppedSamples::isDroppedPath(region.samplePath)) dropped.push_back(region.samplePath);
        if (next->hasAudition && DroppedSamples::isDroppedPath(next->auditionRegion.samplePath))
            dropped.push_back(next->auditionRegion.samplePath);
    }
    if (DroppedSamples* store = *DroppedSamples::getInstancePtr(true)) store->setPlayed(this, dropped);
}

// ---- Notes ----------------------------------------------------------------------------

void Engine::selectAndTriggerRegions(Voice* voice, std::vector<SamplerVoice*>& players, int triggerType) {
    ReadScope scope(*this);
    PreparedSet* set = scope.get();
    if (!set || !voice) return;
    const size_t before = players.size();
    const int key = MIDINote::isInBounds(set->singleKeyOverride) ? set->singleKeyOverride.get() : int(voice->note);
    const int velocity = voice->velocity;
    if (auditionPending && triggerType == Region::NoteOn) {
        // An audition's note plays its region alone.
        auditionPending = false;
        if (set->hasAudition) triggerRegion(*set, set->auditionRegion, set->auditionSample, voice, players, 1.0f);
    } else {
        selectRegions(set->multiSample, key, velocity, triggerType, set->tracker, pingPongGoingUp, selection);
        const Region* first = set->multiSample.regions.data();
        // The list never grows past its reserved room.
        const size_t room = std::min(players.capacity(), before + kMaxPlayersPerEvent);
        for (size_t i = 0; i < selection.size() && players.size() < room; ++i) {
            const size_t index = size_t(selection.regions[i] - first);
            triggerRegion(*set, set->multiSample.regions[index], set->samples[index], voice, players,
                          selection.gains[i]);
        }
    }
    if (players.size() == before) return;

    const float lo = voice->getModulatedParameterValue(kKeytrackLowParameter);
    const float hi = voice->getModulatedParameterValue(kKeytrackHighParameter);
    const float k = float(voice->note) * (hi - lo) + lo * 127.0f;
    const float frequency = 440.0f * Corvane::Dsp::semitonesToRatio(k - 69.0f);
    const int renderRate = int(getOversampledSampleRate());
    const float bend = voice->getLayerBend();
    for (size_t i = before; i < players.size(); ++i) {
        SamplerVoice* player = players[i];
        if (player->exclusiveZone != 0) {
            const uint32_t zone = player->exclusiveZone;
            forEachPlayingVoice([zone](VykVoice& v) { static_cast<Voice&>(v).fadeOutVoicesWithExclusiveZone(zone); });
        }
        player->start(this, renderRate, 0, set->baseKeyMode ? float(player->rootFrequency) : frequency,
                      voice->getFineTuneRatio(), voice->getPortamentoRatio(), bend, voice->getPitchShiftRatio());
    }
}

void Engine::triggerRegion(const PreparedSet& set, const Region& region, const PreparedSet::Sample& sample,
                           Voice* voice, std::vector<SamplerVoice*>& players, float crossfadeGain) {
    const SampleMetaData* meta = sample.metaData;
    if (region.samplePath.empty()) return;
    if (!meta) {
        queueMissingSample(region);
        return;
    }
    // From the pools, which the streaming thread keeps topped up; a stolen
    // player comes with its own source.
    SamplerVoice* player = SamplerVoicePool::instance().take();
    RawDataSource* source = player ? RawDataSourcePool::instance().take() : nullptr;
    // Offline there is no deadline: a dry pool is waited for, as the reads
    // are.
    if ((!player || !source) && isRenderingOffline()) waitForPools(player, source);
    if (!player || !source) {
        if (player) SamplerVoicePool::instance().put(player);
        player = stealPlayer(voice);
        source = player ? dynamic_cast<RawDataSource*>(player->getSampleDataSource()) : nullptr;
        if (!source) return;  // (a stolen player always has one)
    }
    // The file opens on the streaming thread at the first read.
    source->prepareFileSource(meta, set.project, region.samplePath);
    source->reverse = region.reverse != (voice->getModulatedParameterValue(kReverseParameter) > 0.5f);

    int64_t start = 0, end = 0;
    PreparedSet::playRange(region, *meta, start, end);
    source->startFrame = uint32_t(start);
    source->endFrame = end > start ? uint32_t(end) : 0;
    source->setLoopIndex(region.loopIndex);

    const float rootKey = float(source->getRootKey()) + float(source->getTune()) / 100.0f +
                          float(region.transpose) + float(region.fineTune) / 100.0f;
    const double root = double(440.0f * Corvane::Dsp::semitonesToRatio(rootKey - 69.0f));
    player->setSampleDataSource(source, root);

    const float p = float(region.pan) / 100.0f;
    float amplitude;
    if (source->getNormalize())
        amplitude = crossfadeGain / source->getMaxLevel() * Corvane::Dsp::decibelsToGain(float(region.gain));
    else
        amplitude = crossfadeGain * Corvane::Dsp::decibelsToGain(float(source->getVolume() + region.gain));
    if (!std::isfinite(amplitude)) amplitude = 0.0f;
    player->setLevels(std::max(0.0f, Corvane::Dsp::sinePoly5Norm(1.0f - p) * amplitude),
                      std::max(0.0f, Corvane::Dsp::sinePoly5Norm(p) * amplitude));
    player->exclusiveZone = region.exclusiveZone;
    player->setResident(sample.resident, sample.shape);
    players.push_back(player);
}

void Engine::waitForPools(SamplerVoice*& player, RawDataSource*& source) {
    SamplerVoicePool& players = SamplerVoicePool::instance();
    RawDataSourcePool& sources = RawDataSourcePool::instance();
    SampleStreamerThread& thread = SampleStreamerThread::instance();
    // Two seconds at most, so that a stalled streaming thread cannot hang
    // the render; woken as the thread tops the pools up or gives objects
    // back.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (!player) player = players.take();
        if (!source) source = sources.take();
        if (player && source) return;
        // Nothing can come: neither a top-up nor an object on its way back.
        auto nothingMore = [&] {
            const bool more = (!player && players.canGrow()) || (!source && sources.canGrow());
            return !more && thread.waitingRequests() == 0;
        };
        if (nothingMore()) {
            // A top-up or a hand-back the thread has under way counts
            // neither as coming nor as in the pool: once it has ended, the
            // pools are looked in a last time.
            thread.drain();
            if (!player) player = players.take();
            if (!source) source = sources.take();
            break;
        }
        thread.requestTopUp();
        const bool served = thread.waitUntil(
            [&] { return ((player || players.size() > 0) && (source || sources.size() > 0)) || nothingMore(); },
            giveUp);
        if (!served) break;
    }
    if (player && !source) {
        players.put(player);
        player = nullptr;
    }
}

SamplerVoice* Engine::stealPlayer(const Voice* asking) {
    Voice* owner = nullptr;
    SamplerVoice* quietest = nullptr;
    float lowest = 0.0f;
    forEachPlayingVoice([&](VykVoice& v) {
        auto& voice = static_cast<Voice&>(v);
        if (&voice == asking || (voice.noteIsOn && voice.sustainedNoteOffVelocity == 0)) return;
        // The note's level at the layer's output, where the layer follows it.
        float level = 1.0f;
        if (const auto* layerVoice = dynamic_cast<const Vyk::Voice*>(voice.parentVoice))
            level = layerVoice->getLevelLeft() + layerVoice->getLevelRight();
        for (SamplerVoice* player : voice.players()) {
            if (!player->canBeReused()) continue;
            const float loudness = player->loudness() * level;
            if (!quietest || loudness < lowest) {
                quietest = player;
                lowest = loudness;
                owner = &voice;
            }
        }
    });
    if (!quietest || !owner->removePlayer(quietest)) return nullptr;
    return quietest;
}

void Engine::queueMissingSample(const Region& region) {
    MissingLine line{};
    const std::string& path = region.samplePath;
    const size_t skip = path.size() > 7 && path[0] == '<' ? 7 : 0;
    const size_t prefix = std::strlen(kCantOpenMessage);
    std::memcpy(line.data(), kCantOpenMessage, std::min(prefix, line.size() - 1));
    const size_t room = line.size() - 1 - std::min(prefix, line.size() - 1);
    const size_t n = std::min(room, path.size() - skip);
    std::memcpy(line.data() + prefix, path.data() + skip, n);
    if (!missingSamples.push(line)) return;
    if (Corvane::LocalEvents* hub = getEvents()) missingSampleCall->post(hub, 0);
}

std::vector<std::string> Engine::flushMissingSampleLog() {
    std::vector<std::string> lines;
    MissingLine line;
    while (missingSamples.pop(line)) {
        lines.emplace_back(line.data());
        CrossPlatformLogMessage(line.data());
    }
    return lines;
}

// ---- Waveform views --------------------------------------------------------------------

const VykExpansion* Engine::mainExpansion() const {
    const VykProject* project = getProject();
    if (!project || project->getExpansions().empty()) return nullptr;
    return project->getExpansions().front();
}

std::string Engine::getWaveformName(int) {
    if (!mainExpansion() || multiSample.regions.empty()) return "";
    std::string path = multiSample.regions.front().samplePath;
    // A dropped file is shown by its file name.
    if (DroppedSamples::isDroppedPath(path)) path.erase(0, path.rfind('/') + 1);
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

Corvane::SampleProvider* Engine::getWaveformProvider(int, int, int) {
    const VykExpansion* expansion = mainExpansion();
    if (!expansion || multiSample.regions.empty() || multiSample.regions.front().samplePath.empty()) return nullptr;
    const std::string& path = multiSample.regions.front().samplePath;
    // Read with the load, on its loading thread: a view that shows a
    // sampler preset as it comes in reads nothing on the UI thread.
    std::unique_ptr<RawSampleProvider> loaded = std::move(loadedWaveform);
    if (loaded && loadedWaveformPath == path) return loaded.release();
    if (DroppedSamples::isDroppedPath(path)) {
        auto* provider = new RawSampleProvider();
        DroppedSamples& dropped = DroppedSamples::instance();
        provider->setSample(dropped.getFileSystem(), dropped.find(path));
        return provider;
    }
    return readWaveform(getProject(), multiSample, std::numeric_limits<std::size_t>::max()).release();
}

std::unique_ptr<RawSampleProvider> Engine::readWaveform(const VykProject* project, const MultiSample& multiSample,
                                                        std::size_t mostValues) {
    if (!project || project->getExpansions().empty() || multiSample.regions.empty()) return nullptr;
    const std::string& path = multiSample.regions.front().samplePath;
    if (path.empty() || DroppedSamples::isDroppedPath(path)) return nullptr;
    const VykExpansion* expansion = project->getExpansions().front();
    // A name that leaves the samples folder names nothing to show.
    const std::string metaPath = project->getPathFromSampleName(path);
    if (metaPath.empty()) return std::make_unique<RawSampleProvider>();
    const SampleMetaData* metaData = SampleMetaData::lookupMetaData(expansion, metaPath, true);
    if (metaData && std::size_t(metaData->numFrames) * metaData->numChannels > mostValues) return nullptr;
    auto provider = std::make_unique<RawSampleProvider>();
    provider->setSample(expansion ? expansion->getFileSystem() : nullptr, metaData);
    return provider;
}

// ---- Region edits (UI thread) ----------------------------------------------------------

std::size_t Engine::savedRegionCount() const {
    const bool modified = std::any_of(multiSample.regions.begin(), multiSample.regions.end(),
                                      [](const Region& r) { return r.modified; });
    return modified ? multiSample.regions.size() : 0;
}

std::string Engine::refuseRegions(std::size_t regions) const {
    std::size_t total = regions;
    if (const VykInstrument* instrument = getCurrentInstrument()) {
        const std::size_t all = instrument->counts().regions, own = savedRegionCount();
        total += all > own ? all - own : 0;
    }
    if (total <= VykInstrument::kMaxRegions) return std::string();
    return "The regions were refused: the samplers of one preset hold at most " +
           std::to_string(VykInstrument::kMaxRegions) +
           " regions of their own together, so that the preset can be saved and read again.";
}

Region* Engine::regionAt(int index) {
    settleLoad();
    if (index < 0 || size_t(index) >= multiSample.regions.size()) return nullptr;
    return &multiSample.regions[size_t(index)];
}

}  // namespace Sampler
}  // namespace Vyk

#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "patterns/CaughtFailure.h"

#include "patterns/Json.h"
#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykPluginRack.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/FFTConvolver/AudioFFT.h"
#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverVoice.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/StftPitchShift.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

namespace Vyk {

const VykPluginInfo ConvolverEffect::_pluginInfo{"@Convolver", "Convolver", "Reverb", 30};
const char* const ConvolverEffect::kDefaultImpulsesFolder = "impulses/";

namespace {

const char* const kParameterNames[ConvolverEffect::kNumConvolverParameters] = {
    "Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused", "Format", "Gain", "Unused", "Unused", "Unused",
    "Curve1", "Curve2", "Reload Impulse", "Stretch", "Hold Time", "Attack Time", "Decay Time", "Sustain Time",
    "Sustain", "Release Time", "VoicesReset"};

const float kDefaults[ConvolverEffect::kNumConvolverParameters] = {
    1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f};

// The module whose loader runs on this thread (null on every other thread).
thread_local const ConvolverEffect* loaderOfThread = nullptr;

std::string percentDisplay(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d %c", value, '%');
    return text;
}

}  // namespace

// --- Module -------------------------------------------------------------------------------

namespace {

Corvane::WorkerThread::Options loaderOptions() {
    Corvane::WorkerThread::Options options;
    options.name = "reverb loader";
    // Never told to follow a caller: the default scheduling.
    options.priority = Corvane::WorkerThread::Priority::kBelowAudioThread;
    return options;
}

}  // namespace

ConvolverEffect::ConvolverEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffectWithSmoothedMute(registry, uid), loader(loaderOptions()) {
    settings.reset(new ConvolverEffectSettings);
    impulseSlots[0].store(nullptr);
    impulseSlots[1].store(nullptr);
    rate.store(getSampleRate());
}

ConvolverEffect::~ConvolverEffect() {
    // The voices go first, while what they reach of the module (the loader,
    // which they wake) still exists: the module base would delete them only
    // after this destructor.
    if (isStarted())
        stop();
    else
        setVoiceManager(nullptr);
    stopLoader();
    dropPendingState();
    publishGeneration(nullptr);
    for (auto& slot : impulseSlots)
        if (ImpulseSettings* record = slot.exchange(nullptr)) record->release();
    Corvane::Mutex::ScopedLock lock(retiredMutex);
    for (Generation* g : retiredGenerations) delete g;
    retiredGenerations.clear();
    for (ImpulseSettings* record : retired) record->release();
    retired.clear();
}

const VykPluginInfo& ConvolverEffect::getPluginInfo() const { return _pluginInfo; }
std::string ConvolverEffect::getPath() const { return _pluginInfo.tag; }
std::string ConvolverEffect::getName() const { return _pluginInfo.name; }
int ConvolverEffect::getNumParameters() const { return kNumConvolverParameters; }

std::string ConvolverEffect::getParameterName(int index) const {
    if (index < 0 || index >= kNumConvolverParameters) return "";
    return kParameterNames[index];
}

float ConvolverEffect::getDefaultParameterValue(int index) const {
    if (index < 0 || index >= kNumConvolverParameters) return 0.0f;
    return kDefaults[index];
}

bool ConvolverEffect::isParameterBipolar(int index) const { return index == kStretch; }

std::string ConvolverEffect::getParameterDisplay(int index, float value) const {
    const ConvolverEffectSettings::Values s = convolverSettings().values();
    switch (index) {
    case kFormat:
        return static_cast<int>(value + 0.5f) == 0 ? "Single" : "Dual";
    case kGain:
        return gainValueDisplay(std::exp2(2.0f * value - 1.0f));
    case kStretch:
        return percentDisplay(static_cast<int>(getStretch(value) * 100.0f));
    case kHoldTime:
        return timeValueDisplay(value * s.holdMaxTime);
    case kAttackTime:
        return timeValueDisplay(value * s.attackMaxTime);
    case kDecayTime:
        return timeValueDisplay(value * s.decayMaxTime);
    case kSustainTime:
        return timeValueDisplay(value * s.sustainMaxTime);
    case kReleaseTime:
        return timeValueDisplay(value * s.releaseMaxTime);
    case kSustain:
        return percentDisplay(static_cast<int>(value * 100.0f));
    case kCurve1:
    case kCurve2:
    case kReloadImpulse:
    case kVoicesReset:
    case 7:
    case 8:
    case 9:
        return Corvane::InternalPlugin::getParameterDisplay(index, value);
    default:
        return VykEffectWithSmoothedMute::getParameterDisplay(index, value);
    }
}

void ConvolverEffect::setParameter(int index, float value) {
    // At once only on the UI thread. Any other thread (the audio thread,
    // whether or not the identity check knows it as such, a host's worker)
    // leaves the work to the loader thread.
    // Within a host's or preset's load (which leaves the impulses to the
    // loader) the UI thread leaves it too.
    const bool here =
        Corvane::UiThreadRunnableChecker()() && !Corvane::AudioThreadRunnableChecker()() && !leavesWorkToLoader();
    if (index == kFormat && value <= 0.5f) {
        if (here || !requestLoad(clearSlot1Requested)) loadImpulse(1, "");
        else waitIfOffline();
    } else if (index == kReloadImpulse && value == 1.0f) {
        value = 0.0f;
        if (here || !requestLoad(reloadRequested)) reloadImpulses();
        else waitIfOffline();
    }
    VykEffectWithSmoothedMute::setParameter(index, value);
}

void ConvolverEffect::updateSampleRate(float sampleRate) {
    VykEffectWithSmoothedMute::updateSampleRate(sampleRate);
    rate.store(getSampleRate());
    // Started within a host's or preset's load (made by it, or started
    // again for a state's processing level that is not the class's): the
    // impulses the module will play (the state's, which the loader makes,
    // else those the slots hold) are made again on the loader only when
    // they were planned for another rate.
    if (leavesWorkToLoader()) {
        if (!impulsesPlannedAt(loadRate())) requestLoad(reloadRequested);
        return;
    }
    // While it starts the module does not play yet and its caller holds no
    // lock of the audio's; a change of the rate it plays at comes with the
    // processing lock held.
    if (!isStarted() || !requestLoad(reloadRequested)) reloadImpulses();
    else waitIfOffline();
}

bool ConvolverEffect::impulsesPlannedAt(float r) const {
    // A record whose plan failed (nothing to make) is made at any rate.
    auto at = [r](const ImpulseSettings* record) {
        return !record || record->getPlan().frames == 0 || record->getPlan().rate == r;
    };
    {
        Corvane::Mutex::ScopedLock lock(pendingMutex);
        if (pendingState.waiting) return at(pendingState.records[0]) && at(pendingState.records[1]);
    }
    bool planned = true;
    for (int slot = 0; slot < 2; ++slot) {
        ImpulseSettings* record = acquireImpulse(slot);
        planned = planned && at(record);
        if (record) record->release();
    }
    return planned;
}

void ConvolverEffect::waitIfOffline() {
    // An offline render takes the change at the block it was asked in, so
    // that two renders of one session are the same: it waits for the loader
    // (which takes neither the processing lock nor the instrument's).
    if (isRenderingOffline()) waitForPendingLoads();
}

float ConvolverEffect::loadRate() const { return rate.load(); }

void ConvolverEffect::start(Corvane::LocalEvents* events) {
    VykEffectWithSmoothedMute::start(events);
    startLoader();
}

void ConvolverEffect::stop() {
    VykEffectWithSmoothedMute::stop();
    // Before the load lock: the job under way may be waiting for it.
    stopLoader();
    Corvane::RecursiveMutex::ScopedLock lock(loadMutex);
    hasVoices = false;
    publishGeneration(nullptr);
}

bool ConvolverEffect::setProgramState(const picojson::value& state, bool wholeState) {
    const bool result = VykEffectWithSmoothedMute::setProgramState(state, wholeState);
    auto pathOf = [&](const char* key) {
        std::string path;
        if (const picojson::value* v = Corvane::Json::find(state, key))
            if (v->is<std::string>()) path = v->get<std::string>();
        return path;
    };
    const std::string paths[2] = {pathOf("impulse1"), getParameter(kFormat) > 0.5f ? pathOf("impulse2") : std::string()};
    const float r = loadRate();
    if (leavesWorkToLoader()) {
        // Planned here, so that what the state names is checked (and told)
        // within the load, and the autofit has set the settings the state
        // is saved with; built on the loader thread.
        ImpulseSettings* records[2] = {nullptr, nullptr};
        for (int slot = 0; slot < 2; ++slot) {
            if (paths[slot].empty()) continue;
            auto* record = new ImpulseSettings;
            if (record->plan(this, paths[slot], r) && slot == 1 && records[0] &&
                records[0]->getPath() == paths[1] && records[0]->getPlan() == record->getPlan()) {
                // The same impulse made alike: one record for both slots.
                record->release();
                records[0]->duplicate();
                record = records[0];
            }
            records[slot] = record;
        }
        {
            Corvane::Mutex::ScopedLock lock(pendingMutex);
            for (ImpulseSettings*& record : pendingState.records)
                if (ImpulseSettings* old = std::exchange(record, nullptr)) old->release();
            pendingState.waiting = true;
            ++pendingState.serial;
            for (int slot = 0; slot < 2; ++slot) {
                pendingState.paths[slot] = paths[slot];
                pendingState.records[slot] = records[slot];
            }
            pendingState.arrived = BackgroundContentLoads::arrivalNotice();
            statePending.store(true);
        }
        // Stopped, the module has it done when it starts again.
        if (!requestLoad(stateRequested)) applyPendingState();
        return result;
    }
    // Both slots, then one generation for the voices.
    Corvane::RecursiveMutex::ScopedLock lock(loadMutex);
    dropPendingState();
    for (int slot = 0; slot < 2; ++slot) storeImpulse(paths[slot].empty() ? nullptr : makeRecord(slot, paths[slot], r), slot);
    rebuildGeneration();
    return result;
}

void ConvolverEffect::getProgramState(picojson::value& state, bool wholeState) const {
    VykEffectWithSmoothedMute::getProgramState(state, wholeState);
    {
        Corvane::Mutex::ScopedLock lock(pendingMutex);
        if (pendingState.waiting) {
            Corvane::Json::set(state, "impulse1", pendingState.paths[0]);
            Corvane::Json::set(state, "impulse2", pendingState.paths[1]);
            return;
        }
    }
    for (int slot = 0; slot < 2; ++slot) {
        ImpulseSettings* record = acquireImpulse(slot);
        Corvane::Json::set(state, slot == 0 ? "impulse1" : "impulse2", record ? record->getPath() : std::string());
        if (record) record->release();
    }
}

Corvane::IVoiceManager* ConvolverEffect::createVoiceManager() {
    using namespace fftconvolver;
    const ConvolverEffectSettings::Values s = convolverSettings().values();
    // At the per-voice level the tails stay on the audio thread: no thread
    // per voice.
    VoiceKind kind;
    kind.twoStage = s.useTwoStagesConvolver;
    kind.threaded = s.useTwoStagesConvolver && s.useBackgroundThread && processingLevel != kPerVoiceLevel;
    kind.direct = s.useDirectConvolver;
    Corvane::IVoiceManager* manager = nullptr;
    if (kind.twoStage) {
        if (kind.threaded)
            manager = kind.direct ? newVoiceManager<Voice<MultiThreadedTwoStageConvolver<DirectConvolver>>>()
                                  : newVoiceManager<Voice<MultiThreadedTwoStageConvolver<FFTConvolver>>>();
        else
            manager = kind.direct ? newVoiceManager<Voice<TwoStageConvolver<DirectConvolver>>>()
                                  : newVoiceManager<Voice<TwoStageConvolver<FFTConvolver>>>();
    } else {
        manager = kind.direct ? newVoiceManager<Voice<DirectConvolver>>() : newVoiceManager<Voice<FFTConvolver>>();
    }
    Corvane::RecursiveMutex::ScopedLock lock(loadMutex);
    voiceKind = kind;
    hasVoices = true;
    statesPerGeneration = statesWanted();
    // Within a host's or preset's load (a module it made, or one started
    // again for its state's processing level) the generation (the FFT plans
    // and spectra of every state) is made on the loader, with the impulses
    // the state names, or those the slots hold.
    if (leavesWorkToLoader())
        requestGenerationFromLoader();
    else
        rebuildGeneration();
    return manager;
}

bool ConvolverEffect::leavesWorkToLoader() const {
    const bool here = Corvane::UiThreadRunnableChecker()() && !Corvane::AudioThreadRunnableChecker()();
    return here && BackgroundContentLoads::active() && !isRenderingOffline() && !loaderFailed.load();
}

void ConvolverEffect::requestGenerationFromLoader() {
    {
        Corvane::Mutex::ScopedLock lock(pendingMutex);
        if (!pendingState.waiting) {
            // The slots' records (built already) are stored again, with a
            // generation made for them.
            pendingState.waiting = true;
            ++pendingState.serial;
            for (int slot = 0; slot < 2; ++slot) {
                ImpulseSettings* record = acquireImpulse(slot);
                pendingState.paths[slot] = record ? record->getPath() : std::string();
                if (ImpulseSettings* old = std::exchange(pendingState.records[slot], record)) old->release();
            }
            pendingState.arrived = BackgroundContentLoads::arrivalNotice();
        }
        statePending.store(true);
    }
    if (!requestLoad(stateRequested)) applyPendingState();
}

std::size_t ConvolverEffect::statesWanted() const {
    // One state per playing voice: at level 0 as many as the layer plays at
    // once (its default before the module has a layer), not one per voice of
    // the pool; at levels 1 and 2 one more, which the playing voice takes
    // while its outgoing voice plays what it held (takeSoundOf).
    if (processingLevel != kPerVoiceLevel) return voiceCount();
    const VykLayer* layer = getOwnerLayer();
    const std::uint64_t polyphony = layer ? layer->getPolyphony() : VykLayer::LayerSettings().polyphony;
    const std::uint64_t playing = std::min<std::uint64_t>(std::max<std::uint64_t>(polyphony, 1), kPerVoicePoolSize);
    return static_cast<std::size_t>(std::min<std::uint64_t>(playing + kPerVoiceHeadroom, kPerVoicePoolSize));
}

void ConvolverEffect::resizeStates() {
    // The loader may hold the load lock for a whole impulse (a host load's):
    // then the loader does the resize after it, and this thread goes on.
    if (loaderOfThread != this) {
        if (!loadMutex.tryLock()) {
            if (requestLoad(resizeRequested)) return;
        } else {
            loadMutex.unlock();
        }
    }
    Corvane::RecursiveMutex::ScopedLock lock(loadMutex);
    if (!hasVoices || statesWanted() == statesPerGeneration) return;
    statesPerGeneration = statesWanted();
    // A state waiting for the loader is made with this many states.
    if (statePending.load() && leavesWorkToLoader()) return;
    rebuildGeneration();
}

void ConvolverEffect::setOwnerLayer(VykLayer* layer) {
    VykEffectWithSmoothedMute::setOwnerLayer(layer);
    resizeStates();
}

void ConvolverEffect::ownerLayerPolyphonyChanged() { resizeStates(); }

std::size_t ConvolverEffect::getStatesPerGeneration() const { return statesPerGeneration; }

// --- Slots and generations -----------------------------------------------------------------------

ConvolverEffect::ImpulseSettings* ConvolverEffect::acquireImpulse(int slot) const {
    Corvane::ReadersCount::Scope scope(readers);
    ImpulseSettings* record = impulseSlots[slot & 1].load();
    if (record) record->duplicate();
    return record;
}

void ConvolverEffect::storeImpulse(ImpulseSettings* record, int slot) {
    ImpulseSettings* old = impulseSlots[slot & 1].exchange(record);
    // A reader that loaded the old pointer has taken its reference once no
    // reader is between its load and its reference.
    readers.waitUntilNone();
    Corvane::Mutex::ScopedLock lock(retiredMutex);
    if (old) retired.push_back(old);
}

void ConvolverEffect::swapImpulse(ImpulseSettings* record, int slot) {
    Corvane::RecursiveMutex::ScopedLock lock(loadMutex);
    applyPendingState();
    storeImpulse(record, slot);
    rebuildGeneration();
}

ConvolverEffect::Generation* ConvolverEffect::acquireGeneration() const {
    Corvane::ReadersCount::Scope scope(generationReaders);
    Generation* g = generation.load();
    if (g) g->users.fetch_add(1);
    return g;
}

void ConvolverEffect::releaseGeneration(Generation* g) const {
    if (!g) return;
    if (g->users.fetch_sub(1) == (Generation::kRetired | 1u)) {
        // The last holder of a retired generation: the loader frees it. The
        // wake orders the request; the flag needs none (and so takes no
        // sanitizer lock that another requesting thread could hold).
        collectRequested.store(true, std::memory_order_relaxed);
        loader.wake();
    }
}

namespace {

// Whether a generation made now would be `current` over again: the same
// records, scheme, routing, kind of tails and number of states. Then the
// voices keep what they play (a reload that found nothing changed).
bool sameGeneration(const ConvolverEffect::Generation& current, const ConvolverEffect& module,
                    const ConvolverEffect::VoiceKind& kind, std::size_t states) {
    const ConvolverEffect::ConvolverEffectSettings::Values s = module.convolverSettings().values();
    const auto shortSize = static_cast<std::size_t>(s.shortFFtSize);
    const auto longSize = static_cast<std::size_t>(kind.twoStage ? s.longFFtSize : s.shortFFtSize);
    return current.impulses[0] == module.peekImpulse(0) && current.impulses[1] == module.peekImpulse(1) &&
           current.scheme == fftconvolver::PartitionScheme(shortSize, longSize, kind.direct) &&
           current.preserveStereo == s.preserveStereo && current.alsoDelayDry == s.alsoDelayDrySignal &&
           current.tailJobs == kind.threaded && current.states.size() == states;
}

}  // namespace

void ConvolverEffect::rebuildGeneration() {
    Corvane::RecursiveMutex::ScopedLock lock(loadMutex);
    const Generation* current = generation.load();
    if (hasVoices && current && sameGeneration(*current, *this, voiceKind, statesPerGeneration)) {
        // What the slots let go of may be free now.
        collectRetired();
        reached(LoaderStage::kPublished);
        return;
    }
    Generation* next = nullptr;
    if (hasVoices) {
        Generation::GiveUp giveUp;
        if (loaderOfThread == this)
            giveUp = [this] {
                if (loadAbandoned()) return true;
                reached(LoaderStage::kGenerating);
                return false;
            };
        if (loaderOfThread != this) madeOffTheLoader.fetch_add(1);
        try {
            next = new Generation(*this, voiceKind, statesPerGeneration, generation.load(), giveUp);
        } catch (const std::bad_alloc&) {
            // The voices fall silent rather than play a stale set.
            Corvane::logCaughtFailure("Building the convolver's voice generation");
            next = nullptr;
        }
        if (next && next->abandoned) {
            delete next;
            return;
        }
    }
    publishGeneration(next);
    reached(LoaderStage::kPublished);
}

void ConvolverEffect::publishGeneration(Generation* g) {
    // Marked retired while still current: a voice that takes it now lets it
    // go later as the last holder, as one that holds it already does, and the
    // voices letting it go after the swap never meet this thread on its
    // count.
    Generation* old = generation.load();
    if (old) old->users.fetch_or(Generation::kRetired);
    generation.store(g);
    generationReaders.waitUntilNone();
    if (old) {
        Corvane::Mutex::ScopedLock lock(retiredMutex);
        retiredGenerations.push_back(old);
    }
    collectRetired();
}

void ConvolverEffect::collectRetired() {
    // One collection at a time: records are free only once the generations
    // holding them are gone.
    Corvane::Mutex::ScopedLock collecting(collectMutex);
    std::vector<Generation*> done;
    {
        Corvane::Mutex::ScopedLock lock(retiredMutex);
        for (auto it = retiredGenerations.begin(); it != retiredGenerations.end();) {
            // Retired: no voice can take a new reference, so no users is
            // for good (seen first without ordering: while voices hold it,
            // their releases never meet this thread on the count).
            if ((*it)->users.load(std::memory_order_relaxed) == Generation::kRetired &&
                (*it)->users.load() == Generation::kRetired) {
                done.push_back(*it);
                it = retiredGenerations.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: freeing waits for the states' tail jobs.
    for (Generation* g : done) delete g;
    // A record both slots held is retired twice: it is free once the list
    // holds every reference to it.
    Corvane::Mutex::ScopedLock lock(retiredMutex);
    for (std::size_t i = 0; i < retired.size();) {
        ImpulseSettings* record = retired[i];
        const auto held = std::count(retired.begin(), retired.end(), record);
        if (record->referenceCount() == static_cast<int>(held)) {
            retired.erase(std::remove(retired.begin(), retired.end(), record), retired.end());
            for (auto n = held; n > 0; --n) record->release();
        } else {
            ++i;
        }
    }
}

std::size_t ConvolverEffect::getNumRetiredImpulses() const {
    Corvane::Mutex::ScopedLock lock(retiredMutex);
    return retired.size();
}

std::size_t ConvolverEffect::getNumRetiredGenerations() const {
    Corvane::Mutex::ScopedLock lock(retiredMutex);
    return retiredGenerations.size();
}

ConvolverEffect::ImpulseSettings* ConvolverEffect::makeRecord(int slot, const std::string& path, float r) {
    auto* record = new ImpulseSettings;
    if (!record->plan(this, path, r)) return record;
    reached(LoaderStage::kPlanned);
    // The other slot's record when it is the same impulse made alike.
    if (ImpulseSettings* other = acquireImpulse(1 - slot)) {
        if (other->getPath() == path && other->getPlan() == record->getPlan()) {
            record->release();
            return other;
        }
        other->release();
    }
    // On the loader thread told to stop it gives up, leaving the record
    // empty (the caller drops it).
    record->build(this, true);
    reached(LoaderStage::kBuilt);
    return record;
}

void ConvolverEffect::applyPendingState() {
    Corvane::RecursiveMutex::ScopedLock lock(loadMutex);
    ImpulseSettings* records[2] = {nullptr, nullptr};
    std::uint64_t serial = 0;
    auto current = [&] {
        Corvane::Mutex::ScopedLock pending(pendingMutex);
        return pendingState.waiting && pendingState.serial == serial;
    };
    auto letGo = [&] {
        for (ImpulseSettings*& record : records)
            if (record) std::exchange(record, nullptr)->release();
    };
    {
        Corvane::Mutex::ScopedLock pending(pendingMutex);
        if (!pendingState.waiting) return;
        serial = pendingState.serial;
        for (int slot = 0; slot < 2; ++slot)
            if ((records[slot] = pendingState.records[slot])) records[slot]->duplicate();
    }
    for (int slot = 0; slot < 2; ++slot) {
        if (!records[slot] || (slot == 1 && records[1] == records[0])) continue;
        // Told to stop: the state waits for the next start. Replaced: the
        // newer state's own request follows.
        if (loadAbandoned()) {
            letGo();
            requestLoad(stateRequested);
            return;
        }
        if (!current()) {
            letGo();
            return;
        }
        const ImpulseSettings::Plan& plan = records[slot]->getPlan();
        if ((plan.frames != 0 || plan.sourceFrames != 0) && !records[slot]->getChannelData(0)) {
            records[slot]->build(this, true);
            if (loadAbandoned()) {
                letGo();
                requestLoad(stateRequested);
                return;
            }
            reached(LoaderStage::kBuilt);
        }
    }
    {
        Corvane::Mutex::ScopedLock pending(pendingMutex);
        if (!pendingState.waiting || pendingState.serial != serial) {
            letGo();
            return;
        }
        // The slots take the references taken above; the state's own go.
        for (int slot = 0; slot < 2; ++slot) {
            if (ImpulseSettings* own = std::exchange(pendingState.records[slot], nullptr)) own->release();
            storeImpulse(std::exchange(records[slot], nullptr), slot);
        }
        pendingState.waiting = false;
    }
    reached(LoaderStage::kStored);
    // Stopping, the module drops its voices' generation; the next start
    // builds one of these records.
    if (!loadAbandoned()) rebuildGeneration();
    // Only now is the state played: an offline render that looked earlier
    // would have rendered blocks with the previous generation. A newer
    // state set meanwhile keeps it pending.
    std::function<void()> arrived;
    {
        Corvane::Mutex::ScopedLock pending(pendingMutex);
        if (!pendingState.waiting) {
            statePending.store(false);
            arrived = std::move(pendingState.arrived);
            pendingState.arrived = nullptr;
        }
    }
    if (arrived) arrived();
}

void ConvolverEffect::dropPendingState() {
    std::function<void()> arrived;
    {
        Corvane::Mutex::ScopedLock lock(pendingMutex);
        for (ImpulseSettings*& record : pendingState.records)
            if (record) std::exchange(record, nullptr)->release();
        pendingState.waiting = false;
        statePending.store(false);
        arrived = std::move(pendingState.arrived);
        pendingState.arrived = nullptr;
    }
    // The change that supersedes it was made here: the load that waited for
    // this module waits no longer.
    if (arrived) arrived();
}

void ConvolverEffect::waitForPendingState() {
    if (statePending.load()) waitForPendingLoads();
}

void ConvolverEffect::waitForPendingStateIfOffline() {
    if (statePending.load(std::memory_order_relaxed) && isRenderingOffline()) waitForPendingLoads();
}

void ConvolverEffect::loadImpulse(int slot, const std::string& path) {
    Corvane::RecursiveMutex::ScopedLock lock(loadMutex);
    // A state still waiting comes first: this change is the later one.
    applyPendingState();
    storeImpulse(path.empty() ? nullptr : makeRecord(slot, path, loadRate()), slot);
    reached(LoaderStage::kStored);
    rebuildGeneration();
}

void ConvolverEffect::reloadImpulses() {
    Corvane::RecursiveMutex::ScopedLock lock(loadMutex);
    applyPendingState();
    const float r = loadRate();
    bool changed = false;
    for (int slot = 0; slot < 2; ++slot) {
        ImpulseSettings* record = acquireImpulse(slot);
        if (!record) continue;
        const std::string path = record->getPath();
        record->release();
        ImpulseSettings* made = makeRecord(slot, path, r);
        if (loadAbandoned()) {
            // Told to stop: the reload waits for the next start, the slots
            // keep what they hold.
            made->release();
            requestLoad(reloadRequested);
            return;
        }
        storeImpulse(made, slot);
        reached(LoaderStage::kStored);
        changed = true;
    }
    if (changed) rebuildGeneration();
}

// --- Loader thread ----------------------------------------------------------------------------

void ConvolverEffect::startLoader() {
    if (loaderRunning.load()) return;
    loaderRunning.store(true);
    if (loader.start([this] { serveLoads(); })) {
        loaderFailed.store(false);
        // What was asked for while stopped, or given up at the stop.
        if (stateRequested.load() || resizeRequested.load() || clearSlot1Requested.load() ||
            reloadRequested.load() || collectRequested.load())
            loader.wake();
    } else {
        // No loader: what would be handed to it is done on the calling thread.
        loaderRunning.store(false);
        loaderFailed.store(true);
    }
}

void ConvolverEffect::stopLoader() {
    loaderFailed.store(false);
    if (!loaderRunning.load()) return;
    // The job under way sees it and gives up within a step; a waiter for
    // pending loads stops waiting (they wait for the next start).
    loaderRunning.store(false);
    loader.stop();
}

bool ConvolverEffect::requestLoad(std::atomic<bool>& request) {
    if (loaderFailed.load()) return false;
    request.store(true);
    loader.wake();
    return true;
}

void ConvolverEffect::setLoaderProbe(LoaderProbe probe, void* context) {
    loaderProbeContext.store(context);
    loaderProbe.store(probe);
}

bool ConvolverEffect::loadAbandoned() const { return loaderOfThread == this && !loaderRunning.load(); }

void ConvolverEffect::reached(LoaderStage stage) const {
    if (loaderOfThread != this) return;
    if (LoaderProbe probe = loaderProbe.load()) probe(stage, loaderProbeContext.load());
}

void ConvolverEffect::serveLoads() {
    loaderOfThread = this;
    // Told to stop: what is asked for waits for the next start.
    if (!loaderRunning.load()) return;
    reached(LoaderStage::kWoken);
    if (stateRequested.exchange(false)) applyPendingState();
    if (resizeRequested.exchange(false)) resizeStates();
    // "Format" may have gone back to "Dual" since (a state set meanwhile).
    if (clearSlot1Requested.exchange(false) && getParameter(kFormat) <= 0.5f) loadImpulse(1, "");
    if (reloadRequested.exchange(false)) reloadImpulses();
    if (collectRequested.exchange(false)) collectRetired();
}

void ConvolverEffect::waitForPendingLoads() {
    // (The loader itself would wait for its own run.)
    if (loaderOfThread != this) loader.drain();
}

// --- Values -------------------------------------------------------------------------------------

ConvolverEffect::ConvolverEffectSettings& ConvolverEffect::convolverSettings() const {
    return *static_cast<ConvolverEffectSettings*>(settings.get());
}

float ConvolverEffect::getStretch(float v) const {
    const ConvolverEffectSettings::Values s = convolverSettings().values();
    const float m = static_cast<float>(s.maxStretch) * 0.01f;
    if (s.linearStretch) return (m - 1.0f) * v + 1.0f;
    return std::pow(m, 2.0f * v - 1.0f);
}

bool ConvolverEffect::useEnvelope() const { return convolverSettings().values().useEnvelope; }
bool ConvolverEffect::autofitEnvelope() const { return convolverSettings().values().autofitEnvelope; }
bool ConvolverEffect::usePitchPreservingTimeStretch() const {
    return convolverSettings().values().pitchPreservingStretch;
}
bool ConvolverEffect::normalizeBeforeEnvelope() const { return convolverSettings().values().gainBeforeEnvelope; }
bool ConvolverEffect::preserveStereo() const { return convolverSettings().values().preserveStereo; }
bool ConvolverEffect::alsoDelayDrySignal() const { return convolverSettings().values().alsoDelayDrySignal; }
int ConvolverEffect::getLatencyBufferSize() const {
    return static_cast<int>(convolverSettings().values().shortFFtSize);
}

void ConvolverEffect::getFFTsizes(long& shortSize, long& longSize) const {
    const ConvolverEffectSettings::Values s = convolverSettings().values();
    shortSize = static_cast<long>(s.shortFFtSize);
    longSize = static_cast<long>(s.longFFtSize);
}

float ConvolverEffect::getAttackTimeAdjust(float v) const { return v * convolverSettings().values().attackMaxTime; }
float ConvolverEffect::getHoldTimeAdjust(float v) const { return v * convolverSettings().values().holdMaxTime; }
float ConvolverEffect::getDecayTimeAdjust(float v) const { return v * convolverSettings().values().decayMaxTime; }
float ConvolverEffect::getSustainTimeAdjust(float v) const { return v * convolverSettings().values().sustainMaxTime; }
float ConvolverEffect::getReleaseTimeAdjust(float v) const { return v * convolverSettings().values().releaseMaxTime; }

float ConvolverEffect::getTotalEnvelopeTime() const {
    float t = getAttackTimeAdjust(getParameter(kAttackTime));
    t += getHoldTimeAdjust(getParameter(kHoldTime));
    t += getDecayTimeAdjust(getParameter(kDecayTime));
    t += getSustainTimeAdjust(getParameter(kSustainTime));
    t += getReleaseTimeAdjust(getParameter(kReleaseTime));
    return t;
}

void ConvolverEffect::applyEnvelopeAutofit(uint64_t frames) { applyEnvelopeAutofit(frames, getSampleRate()); }

void ConvolverEffect::applyEnvelopeAutofit(uint64_t frames, float sampleRate) {
    const ConvolverEffectSettings::Values s = convolverSettings().values();
    if (!s.useEnvelope || !s.autofitEnvelope) return;
    const float total = getTotalEnvelopeTime() * sampleRate;
    if (total == 0.0f) return;
    convolverSettings().scaleMaxTimes(static_cast<float>(frames) / total);
}

void ConvolverEffect::resampleImpulse(const float* y, float* out, uint64_t n, uint64_t l) {
    if (n == l) {
        if (n) std::memcpy(out, y, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    resampleImpulseRange(y, out, n, l, 0, l);
}

void ConvolverEffect::resampleImpulseRange(const float* y, float* out, uint64_t n, uint64_t l, uint64_t begin,
                                           uint64_t end) {
    auto at = [&](int64_t k) { return k >= 0 && static_cast<uint64_t>(k) < n ? y[k] : 0.0f; };
    for (uint64_t i = begin; i < end; ++i) {
        const float p = static_cast<float>(i * n) / static_cast<float>(l);
        const int64_t k = static_cast<int64_t>(p);
        const float f = p - static_cast<float>(k);
        const float ym2 = at(k - 2), ym1 = at(k - 1), y0 = at(k), y1 = at(k + 1), y2 = at(k + 2), y3 = at(k + 3);
        const float q1 = 2.0f * (ym2 - y2) + 16.0f * (y1 - ym1);
        const float q2 = 16.0f * (ym1 + y1) - ym2 - 30.0f * y0 - y2;
        const float q3 = -9.0f * ym2 + 39.0f * ym1 - 70.0f * y0 + 66.0f * y1 - 33.0f * y2 + 7.0f * y3;
        const float q4 = 13.0f * ym2 - 64.0f * ym1 + 126.0f * y0 - 124.0f * y1 + 61.0f * y2 - 12.0f * y3;
        const float q5 = 5.0f * (y3 - ym2) + 25.0f * (ym1 - y2) + 50.0f * (y1 - y0);
        out[i] = y0 + (f / 24.0f) * (q1 + f * (q2 + f * (q3 + f * (q4 + f * q5))));
    }
}

float ConvolverEffect::computeImpulseGain(const float* x, uint64_t n) { return gainOfEnergy(addEnergy(0.0f, x, n)); }

float ConvolverEffect::addEnergy(float energy, const float* x, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) energy += x[i] * x[i];
    return energy;
}

float ConvolverEffect::gainOfEnergy(float energy) {
    const float g = -20.0f * std::log10(energy / 6.0f);
    if (!(g > -90.0f && g < 48.0f)) return 0.0f;
    return std::pow(10.0f, 0.05f * g);
}

float ConvolverEffect::variableShaper(float x, float curve) {
    auto g = [](float u) { return 3.0f * u - 3.0f * u * u + u * u * u; };
    return (1.0f - curve) * x + curve * g(g(x));
}

// --- Settings --------------------------------------------------------------------------------

void ConvolverEffect::ConvolverEffectSettings::getState(picojson::value& state) {
    using Corvane::Json::set;
    Corvane::Mutex::ScopedLock guard(lock);
    set(state, "useEnvelope", useEnvelope);
    set(state, "autofitEnvelope", autofitEnvelope);
    set(state, "displayDbWaveform", displayDbWaveform);
    set(state, "shortFFtSize", shortFFtSize);
    set(state, "longFFtSize", longFFtSize);
    set(state, "useTwoStagesConvolver", useTwoStagesConvolver);
    set(state, "useBackgroundThread", useBackgroundThread);
    set(state, "useDirectConvolver", useDirectConvolver);
    set(state, "pitchPreservingStretch", pitchPreservingStretch);
    set(state, "alsoDelayDrySignal", alsoDelayDrySignal);
    set(state, "maxStretch", maxStretch);
    set(state, "linearStretch", linearStretch);
    set(state, "preserveStereo", preserveStereo);
    set(state, "gainBeforeEnvelope", gainBeforeEnvelope);
    set(state, "holdMaxTime", static_cast<double>(holdMaxTime));
    set(state, "attackMaxTime", static_cast<double>(attackMaxTime));
    set(state, "decayMaxTime", static_cast<double>(decayMaxTime));
    set(state, "sustainMaxTime", static_cast<double>(sustainMaxTime));
    set(state, "releaseMaxTime", static_cast<double>(releaseMaxTime));
}

bool ConvolverEffect::ConvolverEffectSettings::setState(const picojson::value& state) {
    Corvane::Mutex::ScopedLock guard(lock);
    // Read whole first: a number out of its range leaves the settings as
    // they were.
    Values read;
    if (state.is<picojson::object>()) readValues(state, read);
    static_cast<Values&>(*this) = read;
    return true;
}

void ConvolverEffect::ConvolverEffectSettings::readValues(const picojson::value& state, Values& values) {
    auto readBool = [&](const char* key, bool& field) {
        const picojson::value* v = Corvane::Json::find(state, key);
        if (v && v->is<bool>()) field = v->get<bool>();
    };
    // Integers and times are written either way (with or without a decimal
    // point); a member that is no number is refused as one out of range is.
    auto numberOf = [&](const char* key, double& number) {
        const picojson::value* v = Corvane::Json::find(state, key);
        if (!v) return false;
        if (!Corvane::Json::numberOf(*v, number))
            throw Corvane::Json::OutOfRange(key, Corvane::Json::describe(*v), "a number");
        return true;
    };
    auto readInt = [&](const char* key, int64_t& field, int64_t min, int64_t max) {
        double d = 0.0;
        if (!numberOf(key, d)) return;
        Corvane::Json::checkInRange(key, d, static_cast<double>(min), static_cast<double>(max));
        field = static_cast<int64_t>(d);
    };
    auto readTime = [&](const char* key, float& field) {
        double d = 0.0;
        if (!numberOf(key, d)) return;
        Corvane::Json::checkInRange(key, d, 0.0, static_cast<double>(kMaxTime));
        field = static_cast<float>(d);
    };
    Values& v = values;
    readBool("useEnvelope", v.useEnvelope);
    readBool("autofitEnvelope", v.autofitEnvelope);
    readBool("displayDbWaveform", v.displayDbWaveform);
    readInt("shortFFtSize", v.shortFFtSize, kMinSize, kMaxShortSize);
    readInt("longFFtSize", v.longFFtSize, kMinSize, kMaxLongSize);
    readBool("useTwoStagesConvolver", v.useTwoStagesConvolver);
    readBool("useBackgroundThread", v.useBackgroundThread);
    readBool("useDirectConvolver", v.useDirectConvolver);
    readBool("pitchPreservingStretch", v.pitchPreservingStretch);
    readBool("alsoDelayDrySignal", v.alsoDelayDrySignal);
    readInt("maxStretch", v.maxStretch, 1, 100000);
    readBool("linearStretch", v.linearStretch);
    readBool("preserveStereo", v.preserveStereo);
    readBool("gainBeforeEnvelope", v.gainBeforeEnvelope);
    readTime("holdMaxTime", v.holdMaxTime);
    readTime("attackMaxTime", v.attackMaxTime);
    readTime("decayMaxTime", v.decayMaxTime);
    readTime("sustainMaxTime", v.sustainMaxTime);
    readTime("releaseMaxTime", v.releaseMaxTime);
}

void ConvolverEffect::ConvolverEffectSettings::reset() {
    Corvane::Mutex::ScopedLock guard(lock);
    static_cast<Values&>(*this) = Values();
}

ConvolverEffect::ConvolverEffectSettings::Values ConvolverEffect::ConvolverEffectSettings::values() const {
    Corvane::Mutex::ScopedLock guard(lock);
    return static_cast<const Values&>(*this);
}

void ConvolverEffect::ConvolverEffectSettings::scaleMaxTimes(float scale) {
    Corvane::Mutex::ScopedLock guard(lock);
    // Held to the range a state may set, so that the state saved with them
    // loads again.
    for (float* time : {&holdMaxTime, &attackMaxTime, &decayMaxTime, &sustainMaxTime, &releaseMaxTime}) {
        const float scaled = *time * scale;
        *time = scaled >= 0.0f ? std::min(scaled, kMaxTime) : 0.0f;
    }
}

}  // namespace Vyk

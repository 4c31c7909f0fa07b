/*
 * Builds a sampler's content, meant for a loading thread, and hands it over once. run claims a
 * waiting load under the mutex, builds into a local Result without the lock, then publishes the
 * result and the done stage in one locked step. cancel raises an atomic flag that the build polls,
 * waits while the load is running and releases what was published. Preloaded heads belong to the
 * multisample copy whose samplesPreloaded is set, so ownership has to move with the result.
 */
#include "src/products/vykEngine/sampler/MultiSampleLoads.h"

#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "xplatform/AlertSink.h"

#include <utility>

namespace Vyk {

MultiSampleLoad::MultiSampleLoad(const VykProject* project, const VykExpansion* expansion, const std::string& name,
                                 const MultiSample& base, std::function<void()> arrived)
    : project(project), expansion(expansion), byName(true), name(name), requested(base), arrived(std::move(arrived)) {}

MultiSampleLoad::MultiSampleLoad(const VykProject* project, const MultiSample& fromState,
                                 std::function<void()> arrived)
    : project(project), expansion(nullptr), byName(false), requested(fromState), arrived(std::move(arrived)) {}

MultiSampleLoad::~MultiSampleLoad() { release(result); }

void MultiSampleLoad::run() {
    {
        Corvane::Mutex::ScopedLock lock(mutex);
        // cancel closes a waiting load by setting kDone, so one still queued afterwards stops
        // here.
        if (stage != Stage::kWaiting) return;
        if (cancelled.load()) {
            stage = Stage::kDone;
            changed.notifyAll();
            return;
        }
        stage = Stage::kRunning;
    }
    const std::function<bool()> giveUp = [this] { return cancelled.load(); };
    Result built;
    {
        // What this load meets on several roads is told once.
        Corvane::AlertOnceScope once;
        // The files go to the cache warmer once the heads are read.
        SamplePreloader::WarmAfterLoad warmAfter;
        built.multiSample = requested;
        // The copied multisample may carry a set flag for heads the sampler preloaded. Left set,
        // it would lead to giving back preloads this load never made.
        built.multiSample.samplesPreloaded = false;
        if (byName) {
            std::string text;
            if (built.multiSample.readFile(expansion, name, text))
                built.loaded = built.multiSample.preloadRegionsOfFile(
                    project, MultiSample::pathOfMultisample(name), text, giveUp);
        } else {
            SampleNamedBy namedBy("sample", "the multisample \"" + requested.name + "\"");
            // Every region's heads asked of the disk first, so that it reads
            // them side by side.
            for (const Region& r : built.multiSample.regions) built.multiSample.prefetchRegionSamples(project, r);
            built.loaded = true;
            for (size_t i = 0; i < built.multiSample.regions.size(); ++i) {
                if (giveUp()) {
                    // Giving up at i = 3 releases regions 0, 1 and 2, the ones already preloaded.
                    // The flag is still false, so release does not give them back again.
                    for (size_t j = 0; j < i; ++j)
                        built.multiSample.clearPreloadedDataForRegion(project, built.multiSample.regions[j]);
                    built.loaded = false;
                    break;
                }
                built.multiSample.preloadRegionSamples(project, built.multiSample.regions[i]);
            }
            built.multiSample.samplesPreloaded = built.loaded;
        }
        if (built.loaded && !giveUp()) {
            built.set.reset(new Sampler::PreparedSet(built.multiSample, project, nullptr, giveUp));
            if (!built.set->abandoned) {
                Sampler::Engine::measure(*built.set);
                // The players and sources its notes may take, made here
                // rather than on the UI thread when the set is put in place.
                const std::size_t players = notesAtOnce * Sampler::Engine::playersPerNote(*built.set);
                // With 16 notes at once and 3 players per note, both pools are asked for 48.
                SamplerVoicePool::instance().makeAhead(players);
                RawDataSourcePool::instance().makeAhead(players);
            }
        }
        if (built.loaded && !giveUp())
            built.waveform =
                Sampler::Engine::readWaveform(project, built.multiSample, Sampler::Engine::kMostLoadedWaveformValues);
    }
    bool wanted = false;
    {
        Corvane::Mutex::ScopedLock lock(mutex);
        wanted = !cancelled.load();
        // The cancel flag is read under the same lock that sets kDone: a cancel that comes later
        // finds the result published and releases it itself. The move copies the multisample, so
        // built still claims the heads and must not be released on this path.
        if (wanted) result = std::move(built);
        stage = Stage::kDone;
    }
    if (!wanted) release(built);
    changed.notifyAll();
    // Called without the mutex and after kDone, so the callback can use isDone or takeResult
    // without deadlock.
    if (wanted && arrived) arrived();
}

void MultiSampleLoad::cancel() {
    // Raised before the wait below, which would otherwise sit through the whole build.
    cancelled.store(true);
    {
        Corvane::Mutex::ScopedLock lock(mutex);
        if (stage == Stage::kWaiting) stage = Stage::kDone;
        while (stage == Stage::kRunning) changed.wait(mutex);
    }
    release(result);
    // Wakes waitUntilDone when a waiting load was closed here, since run then returns without
    // signalling.
    changed.notifyAll();
}

bool MultiSampleLoad::isDone() const {
    Corvane::Mutex::ScopedLock lock(mutex);
    return stage == Stage::kDone;
}

void MultiSampleLoad::waitUntilDone() const {
    Corvane::Mutex::ScopedLock lock(mutex);
    while (stage != Stage::kDone) changed.wait(mutex);
}

MultiSampleLoad::Result MultiSampleLoad::takeResult() {
    Corvane::Mutex::ScopedLock lock(mutex);
    if (stage != Stage::kDone) return Result();
    // The heads go with the result: the multisample is copied, so the one
    // left here must no longer say it holds them.
    Result taken = std::move(result);
    result = Result();
    return taken;
}

void MultiSampleLoad::release(Result& r) {
    r.set.reset();
    r.waveform.reset();
    if (r.multiSample.samplesPreloaded) r.multiSample.clearPreloadedData(project);
    r.loaded = false;
}

// ---- MultiSampleLoader -----------------------------------------------------------------

MultiSampleLoader::MultiSampleLoader() : thread("sample loader") {}

MultiSampleLoader::~MultiSampleLoader() = default;

}  // namespace Vyk

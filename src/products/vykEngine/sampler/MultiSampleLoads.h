#pragma once
// The sampler's part of the host's state and preset loads that leave their
// content to loading threads (a BackgroundContentLoads scope, VykPluginRack.h):
// a multisample read and prepared off the UI thread.
//
// A MultiSampleLoad carries what a state asked for (a multisample file of an
// expansion by name, or the regions the state itself holds) and, once the
// loading thread has run it, what the sampler will play: the multisample
// with every region's heads preloaded, and the set its notes read
// (PreparedSet: every sample looked up, its heads and resident streams
// read), and the first region's sample read whole for a waveform view.
// The sampler that asked puts the result in place on the UI thread
// (Sampler::Engine), so that nothing it shares with scripts and the editor
// changes under them.
//
//     auto load = std::make_shared<MultiSampleLoad>(project, expansion, "Drum Kit", arrived);
//     MultiSampleLoader::instance().submit(load);   // UI thread; runs it at once without a thread
//     ...
//     if (load->isDone()) use(load->takeResult());   // UI thread
//
// A load that is no longer wanted is cancelled: one the thread has not
// begun never runs, and one under way gives up between two regions (what it
// built is let go of). The sampler cancels its load before it stops, so
// that no load outlives the project it reads.
//
// Threads: setNotesAtOnce, submit, cancel, takeResult and discard on the
// UI thread; run on the loading thread (or the UI thread when there is
// none); isDone and waitUntilDone from any thread but the audio thread.

#include "patterns/Singleton.h"
#include "patterns/ThreadSafety.h"
#include "src/products/vykEngine/LoadingThread.h"
#include "src/products/vykEngine/sampler/MultiSample.h"
#include "src/products/vykEngine/sampler/SampleProviders.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Vyk {

class VykExpansion;
class VykProject;

namespace Sampler {
class PreparedSet;
}

class MultiSampleLoad {
public:
    // The file "multisamples/<name>.vykm" of `expansion`, read over `base`
    // (the sampler's multisample, whose round-robin groups stay).
    MultiSampleLoad(const VykProject* project, const VykExpansion* expansion, const std::string& name,
                    const MultiSample& base, std::function<void()> arrived);
    // The regions a state holds (read already, not preloaded).
    MultiSampleLoad(const VykProject* project, const MultiSample& fromState, std::function<void()> arrived);
    // Lets go of a result nobody took.
    ~MultiSampleLoad();
    MultiSampleLoad(const MultiSampleLoad&) = delete;
    MultiSampleLoad& operator=(const MultiSampleLoad&) = delete;

    // The most notes the sampler that asked plays at once (its voices, within
    // its layer's polyphony): before the content is put in place, the run
    // makes the sample players and sources that many notes of it may take
    // (DemandSizedPool::makeAhead), so that the UI thread makes none. Set
    // before submit.
    void setNotesAtOnce(std::size_t notes) { notesAtOnce = notes; }
    // What was asked for: the name of the file, or the state's regions.
    bool isByName() const { return byName; }
    const std::string& getName() const { return name; }
    const MultiSample& getRequested() const { return requested; }

    // Reads and prepares it, then calls `arrived` (which must not wait for
    // the UI thread). Nothing once cancelled.
    void run();
    // It will not run, or gives up at its next region; returns once it no
    // longer runs.
    void cancel();
    // Run to its end, or cancelled and not running.
    bool isDone() const;
    void waitUntilDone() const;

    struct Result {
        // False: the file could not be read (its alert was shown) or the
        // load was cancelled; nothing else is set.
        bool loaded = false;
        MultiSample multiSample;
        std::unique_ptr<Sampler::PreparedSet> set;
        // The whole sample of the first region, read for a waveform view
        // (the sampler's own road of getWaveformProvider, not a dropped
        // file): a view that shows the sampler reads none when the load is
        // put in place. Null when there is none.
        std::unique_ptr<RawSampleProvider> waveform;
    };
    // The result, once done; a second call gets an empty one.
    Result takeResult();

private:
    void finish();
    // Lets go of the heads and the set of a result.
    void release(Result& result);

    const VykProject* const project;
    const VykExpansion* const expansion;
    const bool byName;
    const std::string name;
    const MultiSample requested;
    const std::function<void()> arrived;
    std::size_t notesAtOnce = 0;

    enum class Stage { kWaiting, kRunning, kDone };
    mutable Corvane::Mutex mutex;
    mutable Corvane::ConditionVariable changed;
    Stage stage GUARDED_BY(mutex) = Stage::kWaiting;
    std::atomic<bool> cancelled{false};
    Result result;
};

// The loading thread of the samplers (LoadingThread.h).
class MultiSampleLoader {
    CORVANE_SINGLETON(MultiSampleLoader)
public:
    // Queues the load for the thread; without a thread, runs it here.
    void submit(std::shared_ptr<MultiSampleLoad> load) { thread.submit(std::move(load)); }
    // While paused the thread begins no load (a test holds it to see what
    // the UI thread does before the content is in); loads queue meanwhile.
    // Whoever waits for a load must resume it first.
    void pause(bool paused) { thread.pause(paused); }

private:
    MultiSampleLoader();
    ~MultiSampleLoader();

    LoadingThread<MultiSampleLoad> thread;
};

}  // namespace Vyk

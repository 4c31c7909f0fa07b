#pragma once
// The delay effects' lines as a host's state or preset load makes them: off
// the UI thread. A stereo delay's lines hold seconds of samples and a
// modulated delay's voices two lines each; making and clearing them was most
// of what such a load cost the host's call.
//
// A delay module whose voices are built within a load that leaves its
// content to loading threads (a BackgroundContentLoads scope, VykPluginRack.h)
// builds them with lines of one sample and orders the lines here: a
// DelayLinesLoad of one pair of lines per voice, each of `samples` samples.
// The loading thread makes them (from the lines voices left, or new) and
// clears them; the module hands them to its voices once they are made, and
// the load awaits them as it awaits samples and impulses
// (VykPlugin::hasContentOnItsWay), so that its first block has them:
//
//     auto load = std::make_shared<DelayLinesLoad>(96, 2880, arrived);
//     DelayLinesLoader::instance().submit(load);   // UI thread; runs it at once without a thread
//     ...
//     if (load->isDone()) handOut(load->take());   // UI thread
//
// A load that is no longer wanted is cancelled: one the thread has not begun
// never runs, one under way gives up between two lines.
//
// The lines voices leave come back here (giveBack): a few megabytes of them
// are kept for later loads, the rest freed, on the loading thread; neither
// is the UI thread's work.
//
// Threads: submit, cancel, take and pause on the UI thread; run on the
// loading thread (or the UI thread when there is none); isDone and
// waitUntilDone from any thread but the audio thread; giveBack and
// takeKept from any thread but the audio thread (they do nothing there).

#include "patterns/Singleton.h"
#include "patterns/ThreadSafety.h"
#include "src/products/vykEngine/LoadingThread.h"
#include "src/vstkit/audioDsp/VariableDelay.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Vyk {

// The two lines of one voice of a stereo delay.
struct StereoLines {
    Corvane::Dsp::VariableDelay left;
    Corvane::Dsp::VariableDelay right;
};

class DelayLinesLoad {
public:
    using Lines = std::vector<std::unique_ptr<StereoLines>>;

    // One pair of lines of `samples` samples (at least 1) for each of
    // `voices` voices; `arrived` is called once they are made (from the
    // loading thread; it must not wait for the UI thread).
    DelayLinesLoad(std::size_t voices, std::int32_t samples, std::function<void()> arrived);
    // Lines nobody took go back to the loader.
    ~DelayLinesLoad();
    DelayLinesLoad(const DelayLinesLoad&) = delete;
    DelayLinesLoad& operator=(const DelayLinesLoad&) = delete;

    std::size_t voices() const { return voiceCount; }
    std::int32_t samples() const { return sampleCount; }

    // Makes the lines, silent, then calls `arrived`. Nothing once cancelled.
    void run();
    // It will not run, or gives up at its next line (what it made goes back
    // to the loader). Never waits.
    void cancel();
    // Run to its end, or cancelled and not running.
    bool isDone() const;
    void waitUntilDone() const;
    // Once done: one pair per voice, every line silent and of at least
    // `samples` samples (a kept one up to an eighth more);
    // empty when it was cancelled or the memory could not be had. A second
    // call gets nothing.
    Lines take();

private:
    const std::size_t voiceCount;
    const std::int32_t sampleCount;
    const std::function<void()> arrived;

    enum class Stage { kWaiting, kRunning, kDone };
    mutable Corvane::Mutex mutex;
    mutable Corvane::ConditionVariable changed;
    Stage stage GUARDED_BY(mutex) = Stage::kWaiting;
    std::atomic<bool> cancelled{false};
    Lines made GUARDED_BY(mutex);
};

// A delay module's order of its voices' lines. UI thread; samples() from
// any thread.
class LinesOnTheirWay {
public:
    LinesOnTheirWay() = default;
    ~LinesOnTheirWay() { drop(); }
    LinesOnTheirWay(const LinesOnTheirWay&) = delete;
    LinesOnTheirWay& operator=(const LinesOnTheirWay&) = delete;

    // Whether the calling thread orders lines rather than making them: the
    // UI thread within a load that leaves its content to loading threads,
    // unless the module renders offline (an offline render has its lines
    // made in the call).
    static bool orderedHere(bool renderingOffline);
    // Lines for `voices` voices of at least `samples` samples each, made on
    // the loading thread; an order before is dropped.
    void order(std::size_t voices, std::int32_t samples);
    // Samples of each line while an order is on its way, else 0.
    std::int32_t samples() const { return orderedSamples.load(std::memory_order_acquire); }
    bool onTheirWay() const { return load != nullptr; }
    // Made (or, with `wait`, once made): the lines, one pair per voice, and
    // the order is over (no lines when they could not be made). Not made
    // yet: nothing, and the order stays on its way.
    DelayLinesLoad::Lines arrived(bool wait);
    // The order is dropped; lines made for it go back to the loader.
    void drop();

private:
    std::shared_ptr<DelayLinesLoad> load;
    std::atomic<std::int32_t> orderedSamples{0};
};

// Gives both lines of `lines` back to the loader (freed here without one)
// and deletes it; nothing for null. Any thread but the audio thread.
void giveBackLines(StereoLines* lines);

// The loading thread of the delays' lines, and the lines kept for it.
class DelayLinesLoader {
    CORVANE_SINGLETON(DelayLinesLoader)
public:
    // Samples of lines kept for later loads (4 MB): a few presets' delays.
    static constexpr std::size_t kMostKeptSamples = std::size_t(1) << 20;

    // Queues the load for the thread; without a thread, runs it here.
    void submit(std::shared_ptr<DelayLinesLoad> load) { thread.submit(std::move(load)); }
    // While paused the thread begins no load and frees nothing (a test holds
    // it to see what the UI thread does before the lines are in); loads
    // queue meanwhile. Whoever waits for a load must resume it first.
    void pause(bool paused) { thread.pause(paused); }

    // The buffer of `line` (which keeps a line of one sample) is kept for a
    // later load, or freed on the loading thread when more than
    // kMostKeptSamples would be kept (the lines kept longest go first).
    void giveBack(Corvane::Dsp::VariableDelay& line);
    // Hands `line` a kept buffer of at least n samples (and not much more),
    // true when there was one. Its contents are what the last voice left:
    // the caller clears it.
    bool takeKept(Corvane::Dsp::VariableDelay& line, std::int32_t n);
    // Samples kept now (tests).
    std::size_t keptSamples() const;

private:
    DelayLinesLoader();
    ~DelayLinesLoader();
    // Frees the lines dropped: on the loading thread, or on the caller when
    // there is none.
    void freeDropped();
    // A line of n samples, silent, from the kept ones or new (empty, of one
    // sample, when the memory could not be had). Loading thread.
    std::unique_ptr<Corvane::Dsp::VariableDelay> make(std::int32_t n);
    friend class DelayLinesLoad;

    mutable Corvane::Mutex mutex;
    std::deque<std::unique_ptr<Corvane::Dsp::VariableDelay>> kept GUARDED_BY(mutex);
    std::size_t keptCount GUARDED_BY(mutex) = 0;
    // Beyond the bound: freed by the thread.
    std::vector<std::unique_ptr<Corvane::Dsp::VariableDelay>> dropped GUARDED_BY(mutex);
    // Last: stopped and joined before the lines go.
    LoadingThread<DelayLinesLoad> thread;
};

}  // namespace Vyk

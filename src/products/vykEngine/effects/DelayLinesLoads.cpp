/*
 * Makes pairs of delay lines away from the ordering caller and recycles their buffers. An order
 * creates a shared load and submits it; a mutex-guarded stage takes the load from waiting through
 * running to done, or straight to done when it is cancelled before it starts. The owner polls or
 * waits, then takes the lines once. Buffers given back go into a bounded pool, which later loads
 * search before they allocate.
 */
#include "src/products/vykEngine/effects/DelayLinesLoads.h"

#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/VykPluginRack.h"

#include <utility>

namespace Vyk {

DelayLinesLoad::DelayLinesLoad(std::size_t voices, std::int32_t samples, std::function<void()> arrived)
    : voiceCount(voices), sampleCount(samples < 1 ? 1 : samples), arrived(std::move(arrived)) {}

// A load dropped before it ran has no lines to take. When the loader is already gone, `left` frees
// its lines here instead.
DelayLinesLoad::~DelayLinesLoad() {
    Lines left = take();
    DelayLinesLoader* loader = *DelayLinesLoader::getInstancePtr(true);
    if (!loader) return;
    for (auto& pair : left) {
        if (!pair) continue;
        loader->giveBack(pair->left);
        loader->giveBack(pair->right);
    }
}

void DelayLinesLoad::run() {
    {
        // Checking the stage and moving to running share one lock, so a cancel either ends the
        // load before it starts or finds it running and leaves the stopping to the flag.
        Corvane::Mutex::ScopedLock lock(mutex);
        if (stage != Stage::kWaiting) return;
        if (cancelled.load()) {
            stage = Stage::kDone;
            changed.notifyAll();
            return;
        }
        stage = Stage::kRunning;
    }
    DelayLinesLoader& loader = DelayLinesLoader::instance();
    Lines lines;
    lines.reserve(voiceCount);
    bool whole = true;
    for (std::size_t i = 0; i < voiceCount && whole; ++i) {
        if (cancelled.load()) {
            whole = false;
            break;
        }
        auto pair = std::make_unique<StereoLines>();
        for (Corvane::Dsp::VariableDelay* line : {&pair->left, &pair->right}) {
            std::unique_ptr<Corvane::Dsp::VariableDelay> made = loader.make(sampleCount);
            line->swapBuffer(*made);
            // Short of memory: no lines rather than some.
            if (line->capacity < sampleCount) whole = false;
        }
        // A pair with a line that fell short is added too, so that the clean-up below also gives
        // back what that pair did get.
        lines.push_back(std::move(pair));
    }
    bool wanted = false;
    {
        Corvane::Mutex::ScopedLock lock(mutex);
        // A cancel during the last pair is still seen here. One that comes later finds the stage
        // done, and the lines stay in `made` until they are taken or the load is destroyed.
        wanted = whole && !cancelled.load();
        if (wanted) made = std::move(lines);
        stage = Stage::kDone;
    }
    if (!wanted) {
        for (auto& pair : lines) {
            loader.giveBack(pair->left);
            loader.giveBack(pair->right);
        }
    }
    changed.notifyAll();
    if (wanted && arrived) arrived();
}

void DelayLinesLoad::cancel() {
    // Set before the stage is looked at, since a running load watches only this flag.
    cancelled.store(true);
    Corvane::Mutex::ScopedLock lock(mutex);
    if (stage != Stage::kWaiting) return;
    stage = Stage::kDone;
    changed.notifyAll();
}

bool DelayLinesLoad::isDone() const {
    Corvane::Mutex::ScopedLock lock(mutex);
    return stage == Stage::kDone;
}

void DelayLinesLoad::waitUntilDone() const {
    Corvane::Mutex::ScopedLock lock(mutex);
    while (stage != Stage::kDone) changed.wait(mutex);
}

DelayLinesLoad::Lines DelayLinesLoad::take() {
    Corvane::Mutex::ScopedLock lock(mutex);
    if (stage != Stage::kDone) return Lines();
    return std::exchange(made, Lines());
}

// ---- LinesOnTheirWay -------------------------------------------------------------------------

bool LinesOnTheirWay::orderedHere(bool renderingOffline) {
    return BackgroundContentLoads::active() && !renderingOffline && Corvane::UiThreadRunnableChecker()() &&
           !Corvane::AudioThreadRunnableChecker()();
}

void LinesOnTheirWay::order(std::size_t voices, std::int32_t samples) {
    drop();
    load = std::make_shared<DelayLinesLoad>(voices, samples, BackgroundContentLoads::arrivalNotice());
    // Stored before submit, which may run the load at once. The load's own count is at least 1, so
    // an order for 0 samples publishes 1 and 0 keeps meaning no order.
    orderedSamples.store(load->samples(), std::memory_order_release);
    DelayLinesLoader::instance().submit(load);
}

DelayLinesLoad::Lines LinesOnTheirWay::arrived(bool wait) {
    if (!load) return DelayLinesLoad::Lines();
    if (wait)
        load->waitUntilDone();
    else if (!load->isDone())
        return DelayLinesLoad::Lines();
    // No lines can mean failed or not made yet; onTheirWay tells them apart, as it is false once
    // the order ends here.
    DelayLinesLoad::Lines lines = load->take();
    load.reset();
    orderedSamples.store(0, std::memory_order_release);
    return lines;
}

void LinesOnTheirWay::drop() {
    if (!load) return;
    load->cancel();
    load.reset();
    orderedSamples.store(0, std::memory_order_release);
}

void giveBackLines(StereoLines* lines) {
    if (!lines) return;
    if (DelayLinesLoader* loader = *DelayLinesLoader::getInstancePtr(true)) {
        loader->giveBack(lines->left);
        loader->giveBack(lines->right);
    }
    delete lines;
}

// ---- DelayLinesLoader ------------------------------------------------------------------------

DelayLinesLoader::DelayLinesLoader() : thread("line loader", [this] { freeDropped(); }) {}

DelayLinesLoader::~DelayLinesLoader() = default;

void DelayLinesLoader::giveBack(Corvane::Dsp::VariableDelay& line) {
    if (line.capacity <= 1 || Corvane::AudioThreadRunnableChecker()()) return;
    auto spare = std::make_unique<Corvane::Dsp::VariableDelay>();
    spare->swapBuffer(line);
    bool wake = false;
    {
        Corvane::Mutex::ScopedLock lock(mutex);
        keptCount += std::size_t(spare->capacity);
        kept.push_back(std::move(spare));
        // With 1,000,000 samples kept, giving back 100,000 makes 1,100,000, above the bound of
        // 1,048,576, so lines leave from the front until the count fits. A single line above the
        // bound goes out itself.
        while (keptCount > kMostKeptSamples) {
            keptCount -= std::size_t(kept.front()->capacity);
            dropped.push_back(std::move(kept.front()));
            kept.pop_front();
            wake = true;
        }
    }
    if (!wake) return;
    if (thread.isRunning())
        thread.wake();
    else
        freeDropped();
}

bool DelayLinesLoader::takeKept(Corvane::Dsp::VariableDelay& line, std::int32_t n) {
    if (Corvane::AudioThreadRunnableChecker()()) return false;
    std::unique_ptr<Corvane::Dsp::VariableDelay> found;
    {
        Corvane::Mutex::ScopedLock lock(mutex);
        // In 64 bits, as the sum could overflow for a large n. For n = 2880 the first kept line of
        // 2880 to 3240 samples is taken.
        const std::int64_t most = std::int64_t(n) + n / 8;
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            const std::int32_t c = (*it)->capacity;
            if (c < n || c > most) continue;
            keptCount -= std::size_t(c);
            found = std::move(*it);
            kept.erase(it);
            break;
        }
    }
    if (!found) return false;
    line.swapBuffer(*found);
    // `found` now holds the line's old buffer: kept in its turn.
    giveBack(*found);
    return true;
}

std::size_t DelayLinesLoader::keptSamples() const {
    Corvane::Mutex::ScopedLock lock(mutex);
    return keptCount;
}

std::unique_ptr<Corvane::Dsp::VariableDelay> DelayLinesLoader::make(std::int32_t n) {
    auto line = std::make_unique<Corvane::Dsp::VariableDelay>();
    if (takeKept(*line, n)) {
        line->clear();
        return line;
    }
    line->allocate(n);
    return line;
}

void DelayLinesLoader::freeDropped() {
    // Declared before the lock and so destroyed after it: the memory is freed with the mutex
    // released, and giveBack does not wait for that.
    std::vector<std::unique_ptr<Corvane::Dsp::VariableDelay>> freed;
    Corvane::Mutex::ScopedLock lock(mutex);
    freed.swap(dropped);
}

}  // namespace Vyk

#pragma once
// A process-wide pool of the sampler's objects (sample players, raw data
// sources), sized ahead of what the samplers may take at once.
//
// Every sampler engine tells the pool the most objects it may hold at once
// (setDemand: its voices times the players a note may start); the pool
// makes what it lacks for the sum of the demands, plus a margin of kLowMark
// for the objects on their way back, at once on the calling thread, so that
// ordinary playing never finds it dry. Below the margin a take also asks
// the streaming thread to add more (topUp), up to the ceiling: the larger
// of `most` and the demands plus the margin, never more than `hardMost`.
// A take from a dry pool gets none (the audio thread never makes one); a
// caller that may wait (an offline render) asks for a top-up and waits for
// it while the pool can still grow or objects are on their way back.
//
// The UI thread makes none while a host's or preset's load runs: a pool
// made there starts empty, and the loading thread of the samplers makes
// its first `initial` objects and what a load's notes may take (makeAhead)
// before the load's content is in place, so that the demand set when the
// sampler puts it in place finds them made. Elsewhere (a test, an offline
// render's thread) the pool makes its first objects at once.
//
//     DemandSizedPool<Player> pool(256, 64, 64, 1024, 4096);
//     pool.makeAhead(96 * 3);           // loading thread: what a load needs
//     pool.setDemand(engine, 96 * 3);   // UI thread: makes what is missing
//     Player* p = pool.take();          // audio thread; null when dry
//     pool.put(p);
//
// Threads: take and put from any thread, the audio thread included (no
// lock: LockFreePtrVectorPool); topUp on the streaming thread; makeAhead
// and setDemand on any thread but the audio thread (they allocate; the
// growth is serialised, and a setDemand that needs none waits for none).

#include "src/products/vykEngine/VykPluginRack.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "patterns/LockFreePtrVectorPool.h"
#include "patterns/ThreadIdentity.h"
#include "patterns/ThreadSafety.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace Vyk {

template <class T>
class DemandSizedPool : public Corvane::LockFreePtrVectorPool<T, Corvane::Mutex>,
                        public SampleStreamerThread::Maintained {
public:
    DemandSizedPool(size_t initial, size_t lowMark, size_t topUpBy, size_t most, size_t hardMost)
        : _initial(initial), _lowMark(lowMark), _topUpBy(topUpBy), _most(most), _hardMost(hardMost) {
        if (Corvane::UiThreadRunnableChecker()() && BackgroundContentLoads::active()) return;
        Corvane::Mutex::ScopedLock guard(_growMutex);
        grow(initial);
    }

    // A free object, or null when none is free; never makes one. Asks the
    // streaming thread for a top-up when few are left. Any thread.
    T* take() {
        size_t left = 0;
        T* object = this->get(false, left);
        if (!object) _dryTakes.fetch_add(1, std::memory_order_relaxed);
        if (left < _lowMark)
            if (SampleStreamerThread* thread = *SampleStreamerThread::getInstancePtr(true)) thread->requestTopUp();
        return object;
    }

    // Adds objects when few are free, up to the ceiling (streaming thread).
    void topUp() override {
        Corvane::Mutex::ScopedLock guard(_growMutex);
        const size_t made = this->made();
        const size_t most = ceiling();
        if (this->size() >= _lowMark || made >= most) return;
        grow(std::min(_topUpBy, most - made));
    }

    // The most objects `owner` may hold at once (0: none any more). The
    // objects the demands now lack are made before this returns. Any thread
    // but the audio thread.
    void setDemand(const void* owner, size_t count) {
        size_t wanted = 0;
        {
            Corvane::Mutex::ScopedLock guard(_demandsMutex);
            auto it = std::find_if(_demands.begin(), _demands.end(),
                                   [owner](const std::pair<const void*, size_t>& d) { return d.first == owner; });
            if (it == _demands.end()) {
                if (count == 0) return;
                _demands.emplace_back(owner, count);
            } else if (count == 0) {
                _demands.erase(it);
            } else {
                it->second = count;
            }
            size_t total = 0;
            for (const auto& d : _demands) total += d.second;
            _demand.store(total, std::memory_order_relaxed);
            // The demands and the margin for what is on its way back.
            wanted = std::min(total + _lowMark, _hardMost);
        }
        growTo(wanted);
    }

    // Makes, on the calling thread, what `count` more objects taken at once
    // beside the demands set would need, and at least the pool's first
    // objects. The samplers' loading thread, before a load's content is put
    // in place.
    void makeAhead(size_t count) {
        growTo(std::max(_initial, std::min(demand() + count + _lowMark, _hardMost)));
    }

    // The sum of the demands.
    size_t demand() const { return _demand.load(std::memory_order_relaxed); }
    // The most objects the pool makes.
    size_t ceiling() const { return std::min(std::max(_most, demand() + _lowMark), _hardMost); }
    // Whether a top-up could still add objects.
    bool canGrow() const { return this->made() < ceiling(); }
    // How many takes have found the pool dry so far.
    size_t dryTakes() const { return _dryTakes.load(std::memory_order_relaxed); }
    size_t lowMark() const { return _lowMark; }

protected:
    // Joins the streaming thread's top-ups (after construction).
    void maintain() { SampleStreamerThread::instance().addMaintained(this); }
    // Leaves them, and lets the streaming thread hand back the objects it
    // still holds.
    void stopMaintaining() {
        if (SampleStreamerThread* thread = *SampleStreamerThread::getInstancePtr(true)) {
            thread->removeMaintained(this);
            thread->drain();
        }
    }

private:
    // The pool has made `wanted` objects in all when this returns; waits for
    // the growth lock only when it has not.
    void growTo(size_t wanted) {
        if (this->made() >= wanted) return;
        Corvane::Mutex::ScopedLock guard(_growMutex);
        const size_t made = this->made();
        if (made < wanted) grow(wanted - made);
    }

    // Room first, so that giving back never allocates.
    void grow(size_t count) REQUIRES(_growMutex) {
        if (count == 0) return;
        this->reserve(this->made() + count);
        this->addToPool(count);
    }

    const size_t _initial, _lowMark, _topUpBy, _most, _hardMost;
    Corvane::Mutex _growMutex;
    Corvane::Mutex _demandsMutex;
    std::vector<std::pair<const void*, size_t>> _demands GUARDED_BY(_demandsMutex);
    std::atomic<size_t> _demand{0};
    std::atomic<size_t> _dryTakes{0};
};

}  // namespace Vyk

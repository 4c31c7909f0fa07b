// Pool get and return, in time per operation (one get or one return).
//
// LockFreePtrPool is what the audio thread takes voices from; the return
// searches the handed-out region, so its cost grows with the number of
// objects handed out: the benchmarks vary that number. LockFreePtrVectorPool
// (the sampler's pools) takes and gives back with compare-and-swaps on two
// stacks of nodes; LockFreePtrSet is the playing set
// that every voice start and end also touches.
#include "patterns/LockFreePtrPool.h"
#include "patterns/LockFreePtrSet.h"
#include "patterns/LockFreePtrVectorPool.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Corvane;

namespace {

struct Voice {
    virtual ~Voice() {}
    explicit Voice(int owner = 0) : owner(owner) {}
    int owner;
};

const int kCapacity = 96;

// Each iteration is two operations (a get and a return, an add and a remove):
// "time/op" is the time of one.
void perOperation(benchmark::State& state) {
    state.counters["time/op"] = benchmark::Counter(
        double(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Hands out `out` voices, then takes one more and returns it, over and over:
// the cost of a voice start and end while `out` others play.
void PtrPoolGetReturn(benchmark::State& state) {
    LockFreePtrPool<Voice> pool(kCapacity);
    pool.initPool<Voice>(1);
    std::vector<Voice*> playing;
    for (int i = 0; i < state.range(0); ++i) playing.push_back(pool.get());
    for (auto _ : state) {
        Voice* v = pool.get();
        benchmark::DoNotOptimize(v);
        pool.put(v);
    }
    perOperation(state);
}
BENCHMARK(PtrPoolGetReturn)->Arg(0)->Arg(16)->Arg(95);

// Returns the voice at the far end of the handed-out region, with every voice
// playing: the search's worst case.
void PtrPoolReturnFarthest(benchmark::State& state) {
    LockFreePtrPool<Voice> pool(kCapacity);
    pool.initPool<Voice>(1);
    for (int i = 0; i < kCapacity; ++i) pool.get();
    for (auto _ : state) {
        pool.put(pool.at(kCapacity - 1));
        Voice* v = pool.get();
        benchmark::DoNotOptimize(v);
    }
    perOperation(state);
}
BENCHMARK(PtrPoolReturnFarthest);

void VectorPoolGetReturn(benchmark::State& state) {
    LockFreePtrVectorPool<Voice> pool;
    pool.addToPool<Voice>(256);
    for (auto _ : state) {
        Voice* v = pool.get(false);
        benchmark::DoNotOptimize(v);
        pool.put(v);
    }
    perOperation(state);
}
BENCHMARK(VectorPoolGetReturn);

void PtrSetAddRemove(benchmark::State& state) {
    LockFreePtrSet<Voice> set(kCapacity);
    std::vector<Voice> voices(kCapacity);
    for (int i = 0; i < kCapacity - 1; ++i) set.add(&voices[i]);
    for (auto _ : state) {
        set.add(&voices[kCapacity - 1]);
        set.removeAt(0);
        benchmark::ClobberMemory();
    }
    perOperation(state);
}
BENCHMARK(PtrSetAddRemove);

}  // namespace

BENCHMARK_MAIN();

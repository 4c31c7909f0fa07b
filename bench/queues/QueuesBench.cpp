// The rings between the audio and UI threads, and the global UI-thread
// queue: the cost of one message from push to handling, in ns.
#include "patterns/LockFreeQueue.h"
#include "patterns/SimpleAsyncRunnableQueue.h"
#include "patterns/ThreadIdentity.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace Corvane;

namespace {

struct NeverConsumer {
    bool operator()() const { return false; }
};
using Ring = SimpleAsyncRunnableQueue<LockFreeQueue<SimpleAsyncRunnableQueueMessage>, NeverConsumer>;

struct Sink {
    int64_t sum = 0;
    bool onMessage(void*& argument) {
        sum += reinterpret_cast<intptr_t>(argument);
        return true;
    }
};

// The raw ring: one push and one pop.
void BM_LockFreeQueuePushPop(benchmark::State& state) {
    LockFreeQueue<SimpleAsyncRunnableQueueMessage> ring(10240);
    SimpleAsyncRunnableQueueMessage in, out;
    for (auto _ : state) {
        ring.push(in);
        ring.pop(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockFreeQueuePushPop);

// The audio-to-UI ring as the plug-in uses it: a block's worth of messages
// pushed, then one drain calling each delegate. Time per message.
void BM_RingPushDrain(benchmark::State& state) {
    const int batch = int(state.range(0));
    Ring ring(10240);
    Sink sink;
    Delegate<Sink, void*> delegate(&sink, &Sink::onMessage);
    for (auto _ : state) {
        for (intptr_t i = 0; i < batch; ++i)
            ring.post(&delegate, nullptr, reinterpret_cast<void*>(i));
        ring.processQueue();
    }
    benchmark::DoNotOptimize(sink.sum);
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["ns_per_message"] =
        benchmark::Counter(double(state.iterations() * batch), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RingPushDrain)->Arg(1)->Arg(64)->Arg(1024);

// Producer and consumer on two threads: time per message pushed.
void BM_RingAcrossThreads(benchmark::State& state) {
    Ring ring(10240);
    Sink sink;
    Delegate<Sink, void*> delegate(&sink, &Sink::onMessage);
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop.load(std::memory_order_relaxed))
            ring.processQueue();
        ring.processQueue();
    });
    intptr_t i = 0;
    for (auto _ : state)
        ring.post(&delegate, nullptr, reinterpret_cast<void*>(++i));
    stop = true;
    consumer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingAcrossThreads)->UseRealTime();

struct Nop : Poco::Runnable {
    void run() override { benchmark::ClobberMemory(); }
};

// The global UI-thread queue: post (one allocation) and drain (run, delete).
void BM_GlobalQueuePostDrain(benchmark::State& state) {
    const int batch = int(state.range(0));
    GlobalEventsQueue& queue = GlobalEventsQueue::instance();
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            queue.callRunnableAsync(new Nop);
        queue.processQueue();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_GlobalQueuePostDrain)->Arg(1)->Arg(64);

}  // namespace

BENCHMARK_MAIN();

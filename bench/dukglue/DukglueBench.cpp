// Cost of crossing between scripts and native code, per call. The reference
// is the same loop calling a script function, so the difference is the
// binding's own cost (argument checks, `this` lookup, native call, result).
#include "dukglue/dukglue.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kCallsPerRun = 1000;

struct Counter {
    int total = 0;
    int add(int v) {
        total += v;
        return total;
    }
    int getTotal() const { return total; }
    std::string label(const std::string& prefix) const { return prefix + "!"; }
    Counter* self() { return this; }
};

struct Heap {
    duk_context* ctx = dukglue_create_heap();
    Counter counter;
    Heap() {
        dukglue_register_method(ctx, &Counter::add, "add");
        dukglue_register_method(ctx, &Counter::label, "label");
        dukglue_register_method(ctx, &Counter::self, "self");
        dukglue_register_property(ctx, &Counter::getTotal, nullptr, "total");
        dukglue_register_global(ctx, &counter, "counter");
        run("function scriptAdd(v) { return v + 1; }"
            "var plain = { add: function(v) { return v + 1; } };"
            "function loop(o, n) { for (var i = 0; i < n; i++) o.add(i); }"
            "function loopTotal(o, n) { var t = 0; for (var i = 0; i < n; i++) t += o.total; return t; }"
            "function loopLabel(o, n) { for (var i = 0; i < n; i++) o.label('x'); }"
            "function loopSelf(o, n) { for (var i = 0; i < n; i++) o.self(); }"
            "counter.twice = function(v) { return 2 * v; };");
    }
    ~Heap() { dukglue_destroy_heap(ctx); }
    void run(const char* code) {
        if (duk_peval_string(ctx, code) != 0) {
            std::fprintf(stderr, "script failed: %s\n", duk_safe_to_string(ctx, -1));
            std::abort();
        }
        duk_pop(ctx);
    }
    // Calls global function `loop` with the named global object and n.
    void loop(const char* function, const char* object, int n) {
        duk_get_global_string(ctx, function);
        duk_get_global_string(ctx, object);
        duk_push_int(ctx, n);
        if (duk_pcall(ctx, 2) != 0) {
            std::fprintf(stderr, "loop failed: %s\n", duk_safe_to_string(ctx, -1));
            std::abort();
        }
        duk_pop(ctx);
    }
};

void perCall(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
    state.counters["time_per_call"] =
        benchmark::Counter(double(state.iterations()) * kCallsPerRun,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reference: a script method with the same shape.
void BM_ScriptMethodCall(benchmark::State& state) {
    Heap heap;
    for (auto _ : state) heap.loop("loop", "plain", kCallsPerRun);
    perCall(state);
}
BENCHMARK(BM_ScriptMethodCall);

// int argument, int result.
void BM_BoundMethodCall(benchmark::State& state) {
    Heap heap;
    for (auto _ : state) heap.loop("loop", "counter", kCallsPerRun);
    benchmark::DoNotOptimize(heap.counter.total);
    perCall(state);
}
BENCHMARK(BM_BoundMethodCall);

void BM_BoundPropertyRead(benchmark::State& state) {
    Heap heap;
    for (auto _ : state) heap.loop("loopTotal", "counter", kCallsPerRun);
    perCall(state);
}
BENCHMARK(BM_BoundPropertyRead);

// Text argument and text result (two string conversions).
void BM_BoundMethodTextCall(benchmark::State& state) {
    Heap heap;
    for (auto _ : state) heap.loop("loopLabel", "counter", kCallsPerRun);
    perCall(state);
}
BENCHMARK(BM_BoundMethodTextCall);

// A native object result: the identity registry lookup.
void BM_BoundMethodObjectResult(benchmark::State& state) {
    Heap heap;
    for (auto _ : state) heap.loop("loopSelf", "counter", kCallsPerRun);
    perCall(state);
}
BENCHMARK(BM_BoundMethodObjectResult);

// Native code calling a script method of a native object's script object.
void BM_ProtectedMethodCallFromNative(benchmark::State& state) {
    Heap heap;
    int sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerRun; ++i) {
            auto r = dukglue_pcall_method<int>(heap.ctx, &heap.counter, "twice", i);
            sum += r.value;
        }
    }
    benchmark::DoNotOptimize(sum);
    perCall(state);
}
BENCHMARK(BM_ProtectedMethodCallFromNative);

// One built-in call that walks the largest array-like of holes a call may
// (32,768 elements), through a prototype chain of range(1) links (0: the
// object's own, Object.prototype above it; 62: as long as a read of a hole
// still reads through), in a state's (guest) heap. The call is range(0) of
// the list; the argument is made before each call, untimed. Object.assign
// writes the 32,768 keys of one object to the array-like, each write
// looking for a setter up the chain.
void BM_WalkThroughAChain(benchmark::State& state) {
    static const char* const calls[] = {
        "Array.prototype.indexOf.call(ARG, 1)", "Array.prototype.reverse.call(ARG)", "Math.max.apply(null, ARG)",
        "new Float64Array(ARG)", "Object.assign(ARG, KEYS)",
    };
    const char* const call = calls[state.range(0)];
    Heap heap;
    dukglue_make_guest_heap(heap.ctx);
    heap.run("function chain(n) { var p = Object.prototype; for (var i = 0; i < n; i++) p = Object.create(p); return p; }"
             "var KEYS = {}; for (var k = 0; k < 32768; k++) KEYS['k' + k] = k;");
    const std::string make = "var ARG = Object.create(chain(" + std::to_string(state.range(1)) +
                             ")); Object.defineProperty(ARG, 'length', {value: 32768, writable: true});";
    const std::string code = std::string("(function () { ") + call + "; })()";
    for (auto _ : state) {
        state.PauseTiming();
        heap.run(make.c_str());
        state.ResumeTiming();
        heap.run(code.c_str());
    }
    state.SetLabel(call);
}
BENCHMARK(BM_WalkThroughAChain)
    ->ArgNames({"call", "links"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 62}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Cost of the scripted panel items: one "whenIdle" dispatch (against the
// same dispatch when the item has no callback, which is the lookup alone),
// and a script that creates 500 items and hands each to the owner UI.
#include "support/PanelItemTestDoubles.h"

#include "patterns/Singleton.h"
#include "platform/vstgui/uicontext.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using PanelItemTesting::TestBoxItem;
using PanelItemTesting::TestOwnerUI;

// Members are set up in declaration order, so the UI guard exists before the script heap and is
// released only after the destructor body has run.
struct Heap {
    VSTGUI::UIContext::Guard ui;
    duk_context* ctx = dukglue_create_heap();
    TestOwnerUI* owner = nullptr;
    Heap() {
        Corvane::registerScriptsForBaseFrontEndItems(ctx);
        PanelItemTesting::registerTestItems(ctx);
        owner = new TestOwnerUI(ctx);
    }
    // The owner was built on ctx, so it is let go while the heap still exists; the shared cleanup
    // comes last.
    ~Heap() {
        owner->forget();
        dukglue_destroy_heap(ctx);
        Corvane::Housekeeper::cleanup();
    }
    // Evaluation leaves one value on the stack, a result or an error. The pop keeps the stack
    // level when a benchmark calls this on every iteration; a failure aborts, so no timing comes
    // from a broken script.
    void run(const std::string& code) {
        if (duk_peval_string(ctx, code.c_str()) != 0) {
            std::fprintf(stderr, "script failed: %s\n", duk_safe_to_string(ctx, -1));
            std::abort();
        }
        duk_pop(ctx);
    }
    TestBoxItem* item(const char* global) {
        TestBoxItem* found = nullptr;
        dukglue::detail::protectedRun(ctx, [&](duk_context* c) {
            duk_get_global_string(c, global);
            found = dukglue::detail::DukType<TestBoxItem*>::read(c, -1, {dukglue::detail::Site::Argument, 1});
            duk_pop(c);
        });
        return found;
    }
};

void idleDispatch(benchmark::State& state, bool withCallback) {
    Heap heap;
    // Both scripts keep the item in the global k, which item() looks up by name. They differ only
    // in the callback, so the gap between the two times is the cost of running it.
    heap.run(withCallback ? "var k = new TestBox('k', -1); adopt(k); var n = 0; k.whenIdle = function () { n++; };"
                          : "var k = new TestBox('k', -1); adopt(k);");
    TestBoxItem* k = heap.item("k");
    for (auto _ : state) k->onIdle();
    state.SetItemsProcessed(state.iterations());
}

void BM_WhenIdleDispatch(benchmark::State& state) { idleDispatch(state, true); }
void BM_WhenIdleDispatchWithoutCallback(benchmark::State& state) { idleDispatch(state, false); }
BENCHMARK(BM_WhenIdleDispatch);
BENCHMARK(BM_WhenIdleDispatchWithoutCallback);

void BM_Create500ItemsFromScript(benchmark::State& state) {
    Heap heap;
    for (auto _ : state) {
        // The source text is compiled again on each pass, so the time per item includes a 500th of
        // that.
        heap.run("for (var i = 0; i < 500; i++) adopt(new TestBox('item' + i, i));");
        state.PauseTiming();
        // Emptied outside the timing, so items don't pile up from one pass to the next.
        heap.owner->removeAll(true);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_Create500ItemsFromScript)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

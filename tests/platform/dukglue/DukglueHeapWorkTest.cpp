// The interpreter's own work in our heaps, which no budget reaches inside:
// a collection marks everything a deep structure holds, in time that grows
// with it; an enumeration lists its keys in the language's order, however
// they were made, in time that grows with them; each heap hashes texts with
// a key of its own; a guest heap holds at most its bound of blocks and ends
// without running its finalizers, while any other heap runs them.
//
// What the interpreter's work costs is counted in the units it grows with
// (dukglue_heap_work): the scans of the whole heap a collection falls back
// to, the comparisons that order an enumeration's keys. What those counts
// come to in time is measured in bench/scripthold (heapwork_bench).
#include "DukglueFixture.h"

#include <gtest/gtest.h>

#include <string>

using DukglueTest::Fixture;

namespace {

// Counts the finalizers that ran.
int finalized = 0;
duk_ret_t countFinalized(duk_context*) {
    ++finalized;
    return 0;
}

// Three objects the heap holds and a cycle it does not, each with a native
// finalizer.
void makeFinalizable(duk_context* heap) {
    duk_push_array(heap);
    for (duk_uarridx_t i = 0; i < 3; ++i) {
        duk_push_object(heap);
        duk_push_c_function(heap, countFinalized, 2);
        duk_set_finalizer(heap, -2);
        duk_put_prop_index(heap, -2, i);
    }
    duk_put_global_string(heap, "held");
    duk_push_object(heap);
    duk_dup(heap, -1);
    duk_put_prop_string(heap, -2, "self");
    duk_push_c_function(heap, countFinalized, 2);
    duk_set_finalizer(heap, -2);
    duk_pop(heap);
}

class DukglueHeapWork : public Fixture {
protected:
    void TearDown() override {
        dukglue_set_guest_budget_ms(savedGuestBudget);
        dukglue_set_guest_share(savedGuestWindow, savedGuestShare);
        Fixture::TearDown();
    }
    const int savedGuestBudget = dukglue_guest_budget_ms();
    const int savedGuestWindow = dukglue_guest_share_window_ms();
    const int savedGuestShare = dukglue_guest_share_ms();
};

}  // namespace

// Structures far deeper than the marking's recursion goes (a list, a
// prototype chain, arrays nested in arrays), collected twice: every node is
// still there, with what it held. A node the marking missed would have been
// freed under the script.
TEST_F(DukglueHeapWork, ACollectionMarksAllADeepStructureHolds) {
    eval("var head = {}, t = head; for (var i = 0; i < 30000; i++) { t.n = {v: i}; t = t.n; }"
         "var bottom = {}, last = bottom;"
         "for (var i = 0; i < 30000; i++) { var o = {}; Object.setPrototypeOf(last, o); last = o; }"
         "last.end = 'top';"
         "var nest = ['core']; for (var i = 0; i < 30000; i++) nest = [nest, {i: i}];");
    duk_gc(ctx, 0);
    duk_gc(ctx, 0);
    EXPECT_EQ(eval("var n = 0, s = 0; for (var t = head.n; t; t = t.n) { n++; s += t.v; } n + ',' + s"),
              "30000,449985000");
    // Each link read on its own: no lookup climbs the chain.
    EXPECT_EQ(eval("var own = Object.prototype.hasOwnProperty, links = 0, o = bottom;"
                   " while (!own.call(o, 'end')) { o = Object.getPrototypeOf(o); links++; } links + ',' + o.end"),
              "30000,top");
    EXPECT_EQ(eval("var depth = 0, s = 0, a = nest; while (a.length == 2) { s += a[1].i; a = a[0]; depth++; }"
                   " depth + ',' + s + ',' + a[0]"),
              "30000,449985000,core");
}

// A collection while a long list is alive (125,000 nodes, one after the
// other, far deeper than the marking's recursion goes) marks it in one pass,
// scanning the heap not once. Marked by a rescan of the whole heap per 256
// levels, it scanned it some 490 times: the square of the list's length,
// seconds.
TEST_F(DukglueHeapWork, ACollectionWhileALongListIsAliveNeverScansTheHeap) {
    ASSERT_EQ(eval("var head = {}, t = head, nodes = 0; for (; nodes < 125000; nodes++) { t.n = {}; t = t.n; } nodes"),
              "125000");
    const std::size_t before = dukglue_heap_work(ctx).heapScans;
    duk_gc(ctx, 0);
    EXPECT_EQ(dukglue_heap_work(ctx).heapScans - before, 0u);
    EXPECT_EQ(eval("var n = 0; for (var t = head.n; t; t = t.n) n++; n"), "125000");
}

// An object whose 32,000 index keys were made in reverse, listed by one
// Object.keys: its keys are sorted once, in some n log n comparisons (here
// under 17 per key). The interpreter's insertion sort alone made the square
// of their number, half a billion: half a second and more.
TEST_F(DukglueHeapWork, KeysMadeInReverseAreSortedInFewComparisonsPerKey) {
    eval("var o = {}; for (var i = 32000; i > 0; i--) o[i] = i;");
    const std::size_t before = dukglue_heap_work(ctx).keyComparisons;
    const std::string listed = eval("var k = Object.keys(o); [k.length, k[0], k[31999]].join()");
    const std::size_t comparisons = dukglue_heap_work(ctx).keyComparisons - before;
    EXPECT_EQ(listed, "32000,1,32000");
    EXPECT_GT(comparisons, 32000u) << "the listing's comparisons are counted";
    EXPECT_LE(comparisons, 32000u * 17);
}

// Each heap draws the key of its string hash: one text hashes differently in
// two heaps (with one key for all, a script could make texts ahead that
// share one chain of any heap's tables).
TEST_F(DukglueHeapWork, TwoHeapsHashOneTextDifferently) {
    duk_context* other = dukglue_create_heap();
    ASSERT_NE(other, nullptr);
    for (const char* text : {"a", "plumrose", "a text long enough to be hashed over many words of it"}) {
        duk_push_string(ctx, text);
        duk_push_string(other, text);
        const std::uint32_t here = dukglue_text_hash(ctx, -1);
        EXPECT_NE(here, dukglue_text_hash(other, -1)) << text;
        duk_push_string(ctx, text);
        EXPECT_EQ(here, dukglue_text_hash(ctx, -1)) << "one text, one hash in one heap";
        duk_pop_2(ctx);
        duk_pop(other);
    }
    dukglue_destroy_heap(other);
}

// The order in which an enumeration lists keys is the language's, however
// many there are and in whatever order they were made: array indices
// ascending, then the other strings as they were made, then symbols, each
// object of a chain after the one below it.
TEST_F(DukglueHeapWork, AnEnumerationListsItsKeysInTheLanguagesOrder) {
    const struct {
        const char* code;
        const char* keys;
    } cases[] = {
        {"var o = {}; for (var i = 20000; i > 0; i--) o[i] = 1; o.b = 1; o.a = 1; o[0] = 1;"
         "var k = Object.keys(o); [k.length, k[0], k[1], k[9999], k[19999], k[20000], k[20001], k[20002]].join()",
         "20003,0,1,9999,19999,20000,b,a"},
        {"var o = {}; for (var i = 0; i < 3000; i++) o[(i * 7919) % 3000] = i; var k = Object.keys(o), sorted = true;"
         "for (var i = 1; i < k.length; i++) if (+k[i - 1] >= +k[i]) sorted = false; k.length + ',' + sorted",
         "3000,true"},
        {"var p = {z: 1, 3: 1, 1: 1}; var c = Object.create(p); c.y = 1; c[2] = 1; c[0] = 1;"
         "var r = []; for (var k in c) r.push(k); r.join()",
         "0,2,y,1,3,z"},
        {"var s = Symbol('s'); var o = {b: 1}; o[s] = 1; o[1] = 1; o.a = 1; Reflect.ownKeys(o).map(String).join()",
         "1,b,a,Symbol(s)"},
        {"var a = []; a[5] = 1; a[30000] = 1; a[3] = 1; a.x = 1; Object.keys(a).join()", "3,5,30000,x"},
        {"Object.getOwnPropertyNames([7, 8]).join() + ';' + Object.keys('ab').join()", "0,1,length;0,1"},
        {"var r = []; for (var k in new Proxy({b: 1, a: 1, 1: 1}, {})) r.push(k); r.join()", "1,b,a"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.keys) << c.code;
}

// A guest heap holds at most one block per 1,024 bytes of its memory cap at
// once (131,072 at the default cap): a script that keeps making objects is
// stopped there, saying so, and the heap is spent (nothing runs in it
// again) but ends normally. Another heap holds more.
TEST_F(DukglueHeapWork, AGuestHeapHoldsAtMostItsBoundOfBlocks) {
    dukglue_set_guest_budget_ms(600000);  // only the bound may stop it
    dukglue_set_guest_share(0, 0);
    ASSERT_EQ(dukglue_heap_limit_bytes(), std::size_t(128) << 20) << "the default cap";
    const std::string fill = "var kept = []; while (kept.length < 200000) kept.push({a: 1}); kept.length";
    EXPECT_EQ(eval(fill), "200000") << "a heap that is not a guest's";

    duk_context* guest = dukglue_create_heap();
    ASSERT_TRUE(dukglue_make_guest_heap(guest));
    std::string result;
    {
        const DukglueExecBudget budget(guest);
        result = DukglueTest::evalIn(guest, "try { " + fill + " } catch (e) { 'caught' }");
        EXPECT_EQ(DukglueExecBudget::reason(), DukglueExecBudget::Reason::Native);
    }
    const std::string why =
        "kept more than 131072 blocks of memory at once (an object or a text is one block, an object's members one "
        "more: about 65536 objects with members)";
    EXPECT_EQ(result, "!RangeError: execution stopped: the script " + why) << "stopped, not caught";
    EXPECT_EQ(std::string(DukglueExecBudget::stoppedFor()), why);
    EXPECT_TRUE(dukglue_heap_failed(guest));
    dukglue_destroy_heap(guest);
}

// At its end a guest heap frees its blocks and runs none of its finalizers
// (it is given none that must run; what it holds is not collected first),
// while any other heap runs them, of what is garbage and of what is still
// held.
TEST_F(DukglueHeapWork, AGuestHeapEndsWithoutItsFinalizers) {
    for (const bool guest : {false, true}) {
        duk_context* heap = dukglue_create_heap();
        ASSERT_NE(heap, nullptr);
        if (guest) {
            ASSERT_TRUE(dukglue_make_guest_heap(heap));
        }
        makeFinalizable(heap);
        finalized = 0;
        dukglue_destroy_heap(heap);
        EXPECT_EQ(finalized, guest ? 0 : 4) << (guest ? "a guest heap" : "another heap");
    }
}

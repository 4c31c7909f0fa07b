// The built-ins our heaps hold to the limit of one call, and a call that lets
// another thread in between its steps.
#include "DukglueFixture.h"

#include "platform/vstgui/uicontext.h"
#include "support/StepBudgetClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>

using DukglueTest::Fixture;

namespace {

// The limits as a test sets them, back as they were afterwards.
class DukglueBuiltIns : public Fixture {
protected:
    void TearDown() override {
        dukglue_set_builtin_call_ms(savedBuiltIn);
        dukglue_set_exec_budget_ms(savedBudget);
        dukglue_set_share(savedWindow, savedShare);
        Fixture::TearDown();
    }
    const int savedBuiltIn = dukglue_builtin_call_ms();
    const int savedBudget = dukglue_exec_budget_ms();
    const int savedWindow = dukglue_share_window_ms();
    const int savedShare = dukglue_share_ms();
};

}  // namespace

// join, toLocaleString and sort are ours in these heaps: they answer what
// the interpreter's own answer (holes, undefined and null, array-likes,
// objects' own strings, the default order of strings, compare functions,
// errors), and look like the built-ins they replace.
TEST_F(DukglueBuiltIns, TheCheckedBuiltInsAnswerAsTheInterpretersOwn) {
    dukglue_set_builtin_call_ms(600000);  // answers, not limits, are under test (a sanitizer build is slow)
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"[3, 1, undefined, 2, , 10].sort().join('|')", "1|10|2|3||"},
        {"[0.5, -1, 1e21, 'a', true, null].sort().join()", "-1,0.5,1e+21,a,,true"},
        {"['b', 'a', '\\u00e9', 'z', 'ab'].sort().join(' ')", "a ab b z \xc3\xa9"},
        {"[3, 2, 1, 10].sort(function(a, b) { return a - b }).join()", "1,2,3,10"},
        {"[1, [2, 3], {toString: function() { return 'x' }}].join()", "1,2,3,x"},
        {"[null, undefined, 1].join('-') + ';' + [].join() + ';' + String([4, 5])", "--1;;4,5"},
        {"[1, 2].join({toString: function() { return '+' }})", "1+2"},
        {"Array.prototype.join.call({length: 3, 0: 'a', 2: 'c'}, '+')", "a++c"},
        {"[1, 'b'].toLocaleString()", "1,b"},
        {"new Array(100001).join('x').length", "100000"},
        {"[Array.prototype.join.length, Array.prototype.sort.length, Array.prototype.toLocaleString.length,"
         " Array.prototype.join.name, Array.prototype.propertyIsEnumerable('sort')].join()",
         "1,1,0,join,false"},
        {"try { Array.prototype.join.call(null) } catch (e) { e.name }", "TypeError"},
        {"try { [1, 2].sort(5) } catch (e) { e.name }", "TypeError"},
        {"try { [{toLocaleString: 5}].toLocaleString() } catch (e) { e.name }", "TypeError"},
        // The built-ins that check their walk first answer as before.
        {"(function () { var x = 5; return eval('x + 1'); })()", "6"},
        {"new Function({toString: function () { return 'a' }}, 'return a * 2')(21)", "42"},
        {"String.prototype.indexOf.call({toString: function () { return 'xyz' }}, 'z')", "2"},
        {"new RegExp({toString: function () { return 'b+' }}).test('abbc')", "true"},
        {"JSON.stringify({a: [1, 'x', null], b: {c: true}}) + JSON.stringify({a: 1, b: 2}, ['b'])",
         "{\"a\":[1,\"x\",null],\"b\":{\"c\":true}}{\"b\":2}"},
        {"JSON.stringify({a: 1, b: [2]}, function (k, v) { return typeof v === 'number' ? v * 10 : v })",
         "{\"a\":10,\"b\":[20]}"},
        {"[new Uint8Array([1, 2, 3]).length, new Float64Array(4).length, 'a,b,c'.split(',').length].join()", "3,4,3"},
        {"Array.prototype.map.call('ab', function (c) { return c + c }).join('') + [3, 1, 2].reverse().join()",
         "aabb2,1,3"},
        {"Object.keys({a: 1, b: 2}).join() + 'ab'.repeat(2) + encodeURIComponent('a b')", "a,bababa%20b"},
        {"'a'.concat(1, {toString: function () { return 'b' }}, null, [2, 3])", "a1bnull2,3"},
        // A text of any length is written as a text, alone as inside an array.
        {"var t = 'x'.repeat(40000); [JSON.stringify(t).length, JSON.stringify(new String(t)).length,"
         " JSON.stringify([t]).length, CBOR.decode(CBOR.encode(t)).length].join()",
         "40002,40002,40004,40000"},
        // A view on a large buffer walks nothing.
        {"var b = new ArrayBuffer(1 << 22); new Uint8Array(b, 8).length + new Float64Array(b).length",
         "4718584"},
        // apply and Reflect's calls, which check the argument list they unpack.
        {"[Math.max.apply(null, [1, 5, 3]), String.fromCharCode.apply(null, undefined), Reflect.apply(Math.min, null, [4, 2]),"
         " Reflect.apply(Math.max, null), Reflect.construct(Date, [2020, 0]).getFullYear()].join()",
         "5,,2,-Infinity,2020"},
        {"(function () { return this.v + arguments.length + String(arguments[1]) }).apply({v: 1}, {length: 2, 0: 'x'})",
         "3undefined"},
        {"[(function () { return typeof this }).apply(5, []), (function () { 'use strict'; return typeof this }).apply(5)]"
         ".join()",
         "object,number"},
        {"(function f(n) { return n > 0 ? f.apply(null, [n - 1]) + 1 : 0 })(300)", "300"},
        {"[Function.prototype.apply.length, Reflect.apply.length, Reflect.construct.length, Function.prototype.apply.name,"
         " Reflect.construct.name, Function.prototype.propertyIsEnumerable('apply')].join()",
         "2,3,2,apply,construct,false"},
        {"try { Math.max.apply(null, 1) } catch (e) { e.name + ': ' + e.message }", "TypeError: invalid args"},
        {"try { Function.prototype.apply.call(5, null, []) } catch (e) { e.name + ': ' + e.message }",
         "TypeError: 5 not callable"},
        {"try { Reflect.construct(Math.max, []) } catch (e) { e.name + ': ' + e.message }",
         "TypeError: [object Function] not constructable"},
        {"try { Reflect.construct(Date) } catch (e) { e.name + ': ' + e.message }", "TypeError: invalid args"},
        {"try { Reflect.construct(Date, [], Object) } catch (e) { e.name + ': ' + e.message }", "Error: unsupported"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.result) << c.code;
}

// One call past its limit ends with a RangeError the script may catch, and
// the script goes on.
TEST_F(DukglueBuiltIns, ACallPastItsLimitEndsWithAnErrorTheScriptCanCatch) {
    dukglue_set_exec_budget_ms(600000);  // only the limit of one call may end these
    dukglue_set_share(0, 0);
    const DukglueExecBudget budget(ctx);  // the checks of regular expressions run under one
    const char* const calls[] = {
        "/(a+)+b/.test(new Array(41).join('a'))",
        "var a = []; for (var i = 0; i < 100000; i++) a.push(i % 977); a.sort()",
        "new Array(1 << 22).join()",
    };
    for (const char* call : calls) {
        const std::string code = std::string("var caught = []; for (var k = 0; k < 2; k++) try { ") + call +
                                 " } catch (e) { caught.push(e.name) } caught.join()";
        EXPECT_EQ(eval(code), "RangeError,RangeError") << call;
    }
}

// A call that would walk more than one call may is refused before it
// starts, with a RangeError that names the bound, whatever the road to the
// size (a sparse length, an array-like object, a text made by toString).
TEST_F(DukglueBuiltIns, AWalkPastItsBoundIsRefusedAtOnceNamingTheBound) {
    const struct {
        const char* code;
        const char* bound;
    } cases[] = {
        {"var a = []; a.length = 4294967295; a.reverse()", "4294967295 elements of an array with holes"},
        {"var a = []; a.length = 4294967294; a.unshift(1)", "elements of an array with holes"},
        {"Array.prototype.forEach.call({length: 1 << 20}, function () {})", "more than one call walks (32768)"},
        {"var p = []; for (var i = 0; i <= (1 << 19); i++) p.push(i); p.indexOf(-1)", "elements of a packed array"},
        {"JSON.stringify((function () { var a = []; a.length = 30000000; return a })())", "30000000 elements"},
        {"Object.keys('x'.repeat(40000))", "40000 keys of its own (a text has one for each of its characters)"},
        {"eval('x=1;'.repeat(1 << 16))", "bytes of source to compile"},
        {"new Function('x=1;'.repeat(1 << 16))", "bytes of source to compile"},
        {"new Function({toString: function () { return 'x=1;'.repeat(1 << 16) }})", "bytes of source to compile"},
        {"'a'.repeat(1 << 22).split('').length", "bytes of text"},
        {"'a'.repeat(1 << 20).split('').length", "pieces of a split"},
        {"'a'.repeat(1 << 21).indexOf('a'.repeat(4096) + 'b')", "steps of a search"},
        {"String.prototype.toUpperCase.call({toString: function () { return 'a'.repeat(1 << 22) }})", "bytes of text"},
        {"encodeURIComponent('\u00e9'.repeat(1 << 21))", "bytes of text"},
        {"'ab'.repeat(1 << 24)", "bytes of result"},
        {"new Uint8Array(Object.create(ArrayBuffer.prototype, {length: {value: 1 << 20}}))",
         "1048576 elements of an array with holes or of an array-like object"},
        {"var h = 'ab'.repeat(1 << 22); h.concat(h, 'x')", "16777217 bytes of result"},
        {"'a'.concat({toString: function () { return 'ab'.repeat(1 << 23) }})", "bytes of result"},
        {"new Float64Array(1e9)", "more than the script's memory has room for"},
        {"new Uint8Array(20 << 20)", "20971520 bytes, more than one block holds (16777216)"},
        {"new ArrayBuffer('20971520')", "20971520 bytes, more than one block holds"},
        // A length that runs script when read, whatever its road.
        {"var o = {}; Object.defineProperty(o, 'length', {get: function () { return 1 }}); "
         "Array.prototype.reverse.call(o)",
         "an array-like object whose length runs script"},
        {"Array.prototype.forEach.call({length: {valueOf: function () { return 1 }}}, function () {})",
         "whose length runs script"},
        {"Array.prototype.indexOf.call(Object.create(Object.defineProperty({}, 'length', {get: function () { return 1 }})), 0)",
         "whose length runs script"},
        {"Array.prototype.map.call(new Proxy([1, 2], {}), function (v) { return v })", "whose length runs script"},
        {"var s = {length: 1}; s[Symbol.isConcatSpreadable] = true; var g = {}; "
         "Object.defineProperty(g, 'length', {get: function () { return 1 }}); g[Symbol.isConcatSpreadable] = true; "
         "[].concat(s, g)",
         "Array.prototype.concat: an array-like object whose length runs script"},
        {"var a = []; a.length = 4294967295; var b = {length: 1}; b[Symbol.isConcatSpreadable] = true; [].concat(b, a)",
         "4294967296 elements of an array with holes"},
        // Values made from a text, and what an encoder reaches however deep.
        {"JSON.parse('[' + '0,'.repeat(40000) + '0]')", "40002 values of a text to parse"},
        {"var a = []; a.length = 4e9; JSON.stringify({a: {b: [a]}}, ['a', 'b'])",
         "JSON.stringify: 4000000000 elements of an array with holes"},
        {"JSON.stringify([1, {b: new Proxy([], {})}])", "JSON.stringify: an array-like object whose length runs script"},
        // The argument list apply unpacks is a walk like any.
        {"Math.max.apply(null, {length: 1 << 20})", "an argument list: 1048576 elements"},
        {"var a = []; a.length = 40000; Reflect.apply(Math.max, null, a)", "an argument list: 40000 elements"},
        {"Reflect.construct(Array, Object.defineProperty({}, 'length', {get: function () { return 1 }}))",
         "an argument list: an array-like object whose length runs script"},
        {"Math.max.apply(null, new Proxy([1, 2], {}))", "whose length runs script"},
        // An enumeration lists the keys of the whole chain: checked before
        // it lists one, wherever they are.
        {"var o = {}; for (var i = 0; i < 40000; i++) o['k' + i] = i; for (var k in o) break",
         "an enumeration (for-in): 40012 keys along the prototype chain, more than one call walks (32768)"},
        {"var top = {}; for (var i = 0; i < 20000; i++) top['k' + i] = i;"
         "var o = Object.create(top); for (var i = 0; i < 20000; i++) o['k' + i] = i; for (var k in o) break",
         "40012 keys along the prototype chain"},
        {"for (var k in new String('ab'.repeat(20000))) break", "keys along the prototype chain"},
        {"var keys = []; for (var i = 0; i < 40000; i++) keys.push('k' + i);"
         "Object.keys(new Proxy({}, {ownKeys: function () { return keys }}))",
         "the keys of a Proxy's ownKeys: 40000 keys, more than one call walks (32768)"},
        {"for (var k in new Proxy({}, {ownKeys: function () { return {length: 1e9} }})) break",
         "the keys of a Proxy's ownKeys: 1000000000 elements"},
    };
    for (const auto& c : cases) {
        const std::string code = std::string("try { ") + c.code + "; 'none' } catch (e) { e.name + ': ' + e.message }";
        const std::string result = eval(code);
        EXPECT_EQ(result.rfind("RangeError: ", 0), 0u) << c.code << ": " << result;
        EXPECT_NE(result.find(c.bound), std::string::npos) << c.code << ": " << result;
    }

    // A guest heap (a document's script) makes a quarter of it in one step.
    duk_context* guest = dukglue_create_heap();
    ASSERT_TRUE(dukglue_make_guest_heap(guest));
    const struct {
        const char* code;
        const char* error;
    } guestCases[] = {
        {"'a'.repeat(1 << 23)", "RangeError: String.prototype.repeat: 8388608 bytes of result, more than one call walks (4194304)"},
        {"new Float64Array(1 << 20)", "RangeError: Float64Array: 8388608 bytes, more than one block holds (4194304)"},
        {"var p = []; for (var i = 0; i <= (1 << 18); i++) p.push(i); p.indexOf(-1)",
         "RangeError: Array.prototype.indexOf: 262145 elements of a packed array, more than one call walks (262144)"},
        // Past a block, refused at once; the heap goes on.
        {"var s = 'a'.repeat(1 << 21); s + s + s", "Error: alloc failed"},
        {"'a'.repeat(1 << 22).length", "none"},
    };
    for (const auto& c : guestCases) {
        const std::string code = std::string("try { ") + c.code + "; 'none' } catch (e) { e.name + ': ' + e.message }";
        EXPECT_EQ(DukglueTest::evalIn(guest, code), c.error) << c.code;
    }
    EXPECT_FALSE(dukglue_heap_failed(guest));
    dukglue_destroy_heap(guest);
}

// A lookup (a read, a write, `in`, instanceof, a name in nested scopes)
// goes at most kDukgluePrototypeLinks links up a chain, however the chain was
// made: what it finds that far it finds; what it would find further, or not
// find within the bound, is a RangeError that names the bound. So one read
// costs at most that many links, in a built-in's walk as anywhere.
TEST_F(DukglueBuiltIns, ALookupGoesAtMostTheBoundOfLinksUpAPrototypeChain) {
    const std::string links = std::to_string(kDukgluePrototypeLinks);
    // chain(n): an object n links below a top that holds `x`, each link made
    // another way (Object.create, setPrototypeOf, __proto__, new).
    eval("function chain(n) {"
         "  var o = {x: 'found'}, F = function () {};"
         "  for (var i = 0; i < n; ++i) {"
         "    switch (i % 4) {"
         "      case 0: o = Object.create(o); break;"
         "      case 1: o = Object.setPrototypeOf({}, o); break;"
         "      case 2: var p = {}; p.__proto__ = o; o = p; break;"
         "      default: F = function () {}; F.prototype = o; o = new F();"
         "    }"
         "  }"
         "  return o;"
         "}");
    eval("var scoped = 'global';");
    const std::string n = links;
    const struct {
        std::string code;
        std::string result;
    } cases[] = {
        {"chain(" + n + ").x", "found"},
        {"chain(" + n + " + 1).x", "past"},
        // A miss goes up to the end of the chain: Object.prototype one link
        // above the top.
        {"String(chain(" + n + " - 2).missing)", "undefined"},
        {"chain(" + n + " - 1).missing", "past"},
        {"'x' in chain(" + n + ")", "true"},
        {"'x' in chain(" + n + " + 1)", "past"},
        {"(function () { var o = chain(" + n + " + 1); o.y = 1; return o.y })()", "past"},  // a write looks for a setter
        {"chain(" + n + " - 2) instanceof Object", "true"},
        {"chain(" + n + " + 5) instanceof Array", "past"},
        {"Array.prototype.indexOf.call(Object.defineProperty(chain(" + n + " + 1), 'length', {value: 3}), 'found')",
         "past"},
        {"Math.max.apply(null, Object.defineProperty(chain(9990), 'length', {value: 1000}))", "past"},
        {"String.fromCharCode.apply(null, [chain(" + n + " + 1)])", "past"},
        // Names through nested scopes.
        {"eval('with ({}) '.repeat(" + n + " - 4) + 'scoped')", "global"},
        {"eval('with ({}) '.repeat(" + n + " + 4) + 'scoped')", "past"},
    };
    const std::string past = "RangeError: a lookup went past " + links + " links of a prototype chain or nested scopes";
    for (const auto& c : cases) {
        const std::string result = eval("try { String(" + c.code + ") } catch (e) { e.name + ': ' + e.message }");
        EXPECT_EQ(result, c.result == "past" ? past : c.result) << c.code;
    }
}

namespace {

// A native call that takes 60 ms of the budget's clock, as a long built-in
// call would.
TestSupport::StepBudgetClock* budgetClock = nullptr;
int longCalls = 0;
void longCall() {
    ++longCalls;
    budgetClock->workMs(60);
}

}  // namespace

// A built-in that makes a call for each element it walks (a native
// callback here, no instruction in between) is stopped at one of those
// calls once the budget is spent, not after its last.
TEST_F(DukglueBuiltIns, ABuiltInCallingForEachElementStopsThereOnceTheBudgetIsSpent) {
    const TestSupport::StepBudgetClock clock;  // script time counted
    dukglue_set_exec_budget_ms(100);
    dukglue_set_share(0, 0);
    eval("var sink = [], walked = []; for (var i = 0; i < 100000; i++) walked.push(i);");
    std::string result;
    {
        const DukglueExecBudget budget(ctx);
        result = eval("walked.forEach(Array.prototype.push, sink); 'walked to its end'");
    }
    EXPECT_EQ(result, "!RangeError: execution timeout");
    EXPECT_TRUE(DukglueExecBudget::timedOut());
    const int pushed = std::stoi(eval("sink.length"));
    EXPECT_GT(pushed, 0);
    EXPECT_LT(pushed, 3 * 100000 / 2) << "stopped at a call, not once the walk was done";
}

// A built-in that makes one large block after another (an object's table
// grown key after key, here with a large array in it) is stopped at one of
// them once the budget is spent: no large block is made for a call past
// its time.
TEST_F(DukglueBuiltIns, ABuiltInMakingLargeBlocksStopsAtOneOnceTheBudgetIsSpent) {
    const TestSupport::StepBudgetClock clock;  // script time counted
    dukglue_set_exec_budget_ms(20);
    dukglue_set_share(0, 0);
    eval("var target = [], keys = {}; for (var i = 0; i < (1 << 18); i++) target.push(i);"
         "for (var k = 0; k < 32768; k++) keys['k' + k] = k;");
    {
        const DukglueExecBudget budget(ctx);
        eval("Object.assign(target, keys); 'assigned'");
    }
    EXPECT_TRUE(DukglueExecBudget::timedOut());
    const int written = std::stoi(eval("var n = 0; for (var k = 0; k < 32768; k++) if (target.hasOwnProperty('k' + k)) n++; n"));
    EXPECT_LT(written, 32768) << "stopped at a block, not once every key was written";
}

namespace {

// A guest heap called from a script of another heap, and a sleep that both
// heaps' scripts may ask for.
duk_context* calledGuest = nullptr;
void sleepFor(int ms) { dukglue_sleep_ms(ms, 10); }
std::string runInGuest(const std::string& code) {
    const DukglueExecBudget budget(calledGuest);
    return DukglueTest::evalIn(calledGuest, code);
}

}  // namespace

// A document's script called from another heap's script keeps to its own
// shorter budget, and what it was charged (its sleep) counts against the
// call around it too once it returns: that call is stopped at its budget.
TEST_F(DukglueBuiltIns, WhatAGuestsCallWasChargedCountsAgainstTheCallAroundIt) {
    TestSupport::StepBudgetClock clock(0.0);  // only the sleeps move it
    const int savedGuestBudget = dukglue_guest_budget_ms();
    const int savedGuestWindow = dukglue_guest_share_window_ms();
    const int savedGuestShare = dukglue_guest_share_ms();
    dukglue_set_exec_budget_ms(100);
    dukglue_set_share(0, 0);
    dukglue_set_guest_budget_ms(80);
    dukglue_set_guest_share(0, 0);
    calledGuest = dukglue_create_heap();
    ASSERT_TRUE(dukglue_make_guest_heap(calledGuest));
    dukglue_register_function(calledGuest, &sleepFor, "sleep");
    dukglue_register_function(ctx, &sleepFor, "sleep");
    dukglue_register_function(ctx, &runInGuest, "runInGuest");
    std::string result;
    {
        const DukglueExecBudget budget(ctx);
        result = eval("var inner = runInGuest('sleep(60); \\'slept\\''); sleep(60); 'went on after ' + inner");
    }
    EXPECT_EQ(result, "!RangeError: execution timeout");
    EXPECT_EQ(clock.sleptMs(), 120);
    dukglue_destroy_heap(calledGuest);
    calledGuest = nullptr;
    dukglue_set_guest_budget_ms(savedGuestBudget);
    dukglue_set_guest_share(savedGuestWindow, savedGuestShare);
}

// A heap that keeps the language's built-ins only: the interpreter's own
// members are not there (a walk of them is the state scripts' test), what
// the language has is, and an error still tells where it happened (the
// interpreter's own getters of that place are kept apart from scripts).
TEST_F(DukglueBuiltIns, AHeapOfTheLanguageOnlyStillTellsWhereAnErrorHappened) {
    dukglue_keep_language_only(ctx);
    EXPECT_EQ(eval("[typeof Uint8Array.allocPlain, typeof Uint8Array.plainOf, 'stack' in new Error(),"
                   " 'fileName' in Error.prototype, typeof Duktape].join()"),
              "undefined,undefined,false,false,object");
    EXPECT_EQ(eval("[Array.prototype.join.length, Array.prototype.join.name, Math.max.length, Uint8Array.BYTES_PER_ELEMENT,"
                   " new Uint8Array(3).length, Object.getPrototypeOf(Int8Array).prototype.subarray.name,"
                   " Array.prototype.concat.length].join()"),
              "1,join,2,1,3,subarray,1");

    const std::string code = "function fails() {\n  throw new TypeError('here');\n}\nfails();";
    duk_push_string(ctx, "scripts/place.js");
    ASSERT_EQ(duk_pcompile_lstring_filename(ctx, 0, code.data(), code.size()), 0);
    ASSERT_NE(duk_pcall(ctx, 0), 0);
    EXPECT_EQ(dukglue_error_text(ctx, -1), "scripts/place.js:2: TypeError: here");
    duk_pop(ctx);
}

// A loop of long native calls is checked after each: a budget of 100 ms
// stops it at the call that ends past it, the second, however quiet the
// plain code before it was (which spaces the checks out).
TEST_F(DukglueBuiltIns, ALoopOfLongNativeCallsIsStoppedAtTheFirstCallPastTheBudget) {
    TestSupport::StepBudgetClock clock(0.0);  // only the calls move it
    budgetClock = &clock;
    longCalls = 0;
    dukglue_register_function(ctx, &longCall, "longCall");
    dukglue_set_exec_budget_ms(100);
    dukglue_set_share(0, 0);
    std::string result;
    {
        const DukglueExecBudget budget(ctx);
        result = eval("for (var i = 0; i < 100000; i++) {} for (;;) longCall();");
    }
    EXPECT_EQ(result, "!RangeError: execution timeout");
    EXPECT_EQ(longCalls, 2);
    budgetClock = nullptr;
}

namespace {

// The toolkit's UI lock as the lock a script lets others have.
bool othersWaiting() noexcept { return VSTGUI::UIContext::othersWaiting(); }
void letWaitersIn() noexcept { VSTGUI::UIContext::letWaitersIn(); }
void waitWithoutLock(bool (*done)(void*) noexcept, void* argument) noexcept {
    VSTGUI::UIContext::waitWithoutLock([done, argument] { return done(argument); });
}

std::atomic<bool> gateOpen{false};
std::atomic<int> gateCalls{0};
bool gate() {
    ++gateCalls;
    return gateOpen.load();
}

class ThreadsDukglueYields : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        DukglueYieldHooks hooks;
        hooks.othersWaiting = &othersWaiting;
        hooks.letWaitersIn = &letWaitersIn;
        hooks.waitWithoutLock = &waitWithoutLock;
        dukglue_set_yield_hooks(hooks);
        savedBudget = dukglue_exec_budget_ms();
        gateOpen = false;
        gateCalls = 0;
        dukglue_register_function(ctx, &gate, "gate");
    }
    void TearDown() override {
        dukglue_set_yield_hooks(DukglueYieldHooks());
        dukglue_set_exec_budget_ms(savedBudget);
        Fixture::TearDown();
    }
    int savedBudget = 0;
};

}  // namespace

// A yieldable call waits at the gate holding the UI lock. A thread waiting
// for the lock gets in, and its own call into the same heap is checked as
// any (a long loop of it is stopped by its budget, not run to its end);
// then the first call goes on and ends normally.
TEST_F(ThreadsDukglueYields, AThreadLetInRunsInTheSameHeapUnderItsOwnBudget) {
    dukglue_set_exec_budget_ms(600000);
    std::string firstResult;
    std::thread first([&] {
        VSTGUI::UIContext::Guard ui;
        const DukglueYieldable yieldable(ctx);
        const DukglueExecBudget budget(ctx);
        firstResult = eval("var n = 0; while (!gate()) n++; 'went on'");
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (gateCalls.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(gateCalls.load(), 0);
    std::string nested;
    {
        VSTGUI::UIContext::Guard ui;  // the first call lets this thread in
        dukglue_set_exec_budget_ms(50);
        const DukglueExecBudget budget(ctx);
        nested = eval("for (var i = 0; i < 3e8; i++) {} 'ran to its end'");
        EXPECT_TRUE(DukglueExecBudget::timedOut());
        gateOpen = true;
    }
    first.join();
    EXPECT_EQ(nested, "!RangeError: execution timeout");
    EXPECT_EQ(firstResult, "went on");
}

namespace {

// The system's clocks, the wall clock put ahead by the test: a thread held at
// a gate is left there as long as the test says on the clock the budget
// reads, while its processor time stands still, as a thread the machine
// leaves waiting does.
class HeldBackClock : public DukglueBudgetClock {
public:
    HeldBackClock() { dukglue_set_budget_clock(this); }
    ~HeldBackClock() override { dukglue_set_budget_clock(nullptr); }
    HeldBackClock(const HeldBackClock&) = delete;
    HeldBackClock& operator=(const HeldBackClock&) = delete;

    long long nowNs() noexcept override { return read(CLOCK_MONOTONIC) + _aheadNs.load(); }
    long long processorNs() noexcept override { return read(CLOCK_THREAD_CPUTIME_ID); }
    void sleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void moveOnMs(int ms) { _aheadNs.fetch_add(static_cast<long long>(ms) * 1000000LL); }

private:
    static long long read(clockid_t clock) {
        timespec now{};
        ::clock_gettime(clock, &now);
        return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }
    std::atomic<long long> _aheadNs{0};
};

// A native function that waits until the test lets its caller through.
std::mutex heldMutex;
std::condition_variable heldChanged;
int heldArrived = 0;
int heldReleased = 0;
int heldTicksDone = 0;
void waitAtGate() {
    std::unique_lock<std::mutex> lock(heldMutex);
    const int mine = ++heldArrived;
    heldChanged.notify_all();
    heldChanged.wait(lock, [mine] { return heldReleased >= mine; });
}

class ThreadsDukglueHeldBack : public Fixture {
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

// A document's script whose thread is left waiting in the middle of each of
// three clean ticks, twice its budget each time (the test holds it at a gate
// and puts the wall clock ahead meanwhile), goes on to the end of every one:
// its budget and its share count what it did, not how long its thread
// waited. Charged on the wall clock, the first tick was stopped at the gate,
// and three such ticks were more than the share.
TEST_F(ThreadsDukglueHeldBack, ACleanTickWhoseThreadWaitsGoesOn) {
    HeldBackClock clock;
    dukglue_set_guest_budget_ms(100);
    dukglue_set_guest_share(30000, 250);
    heldArrived = heldReleased = heldTicksDone = 0;
    duk_context* guest = dukglue_create_heap();
    ASSERT_TRUE(dukglue_make_guest_heap(guest));
    dukglue_register_function(guest, &waitAtGate, "waitAtGate");
    constexpr int kTicks = 3;
    std::string results[kTicks];
    std::thread ui([&] {
        for (std::string& result : results) {
            const DukglueExecBudget budget(guest);
            result = DukglueTest::evalIn(guest,
                                         "var n = 0; for (var i = 0; i < 1000; i++) n += i;"
                                         "waitAtGate();"
                                         "for (var i = 0; i < 1000; i++) n -= i; 'went on with ' + n");
            const std::lock_guard<std::mutex> lock(heldMutex);
            ++heldTicksDone;
            heldChanged.notify_all();
        }
    });
    for (int tick = 1; tick <= kTicks; ++tick) {
        std::unique_lock<std::mutex> lock(heldMutex);
        // The tick comes to the gate, or ends without (stopped before it).
        const bool came = heldChanged.wait_for(lock, std::chrono::minutes(2),
                                               [tick] { return heldArrived >= tick || heldTicksDone >= tick; });
        EXPECT_TRUE(came) << "tick " << tick;
        if (!came) {
            heldReleased = kTicks;
            heldChanged.notify_all();
            break;
        }
        if (heldArrived < tick) {
            heldArrived = tick;  // the gate it did not come to counts as passed
        } else {
            clock.moveOnMs(200);  // left waiting twice the budget, half the backstop
        }
        heldReleased = tick;
        heldChanged.notify_all();
    }
    ui.join();
    for (const std::string& result : results) EXPECT_EQ(result, "went on with 0");
    dukglue_destroy_heap(guest);
}

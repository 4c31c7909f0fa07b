// Scripts never hold the host: a host call that waits for the UI thread gets
// in between the steps of a script the UI timer runs, a host closing an
// instance whose script is held that way stops it quietly, every instance of
// the process shares one share of the UI thread, and one long built-in call
// in a state's script ends with one error that names its limit.
//
// The hold is made with a gate, never with time: the timer's script spins
// until the test opens its gate, after the host's call has come back. Were
// the call not let in, it would come back only once the script's budget
// stopped it, and that stop is an alert the tests see.

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/StateScripts.h"

#include "src/products/vykEngine/projects/plumrose2/EngineFixture.h"
#include "src/products/vykEngine/projects/plumrose2/PresetContent.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;

namespace {

// The gate of the held scripts: each call counts a step of the script and
// tells whether the gate is open.
std::atomic<int> gateCalls{0};
std::atomic<bool> gateOpen{false};
bool gate() {
    ++gateCalls;
    return gateOpen.load();
}

// Waits for an event of another thread (the test fails when it never comes).
template <class Pred>
bool waitFor(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ScriptLimits : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        writeMain({{"presets/Dark.vykp", synthPreset(0.3)}});
        gateCalls = 0;
        gateOpen = false;
    }
    // A started instance with a preset loaded, its scripts given the gate.
    AEffect* open() {
        AEffect* e = create();
        start(e);
        clock.advance(1500);  // the content's initial preset has loaded
        requestPreset(engineOf(e), "Dark.vykp");
        VSTGUI::UIContext::Guard ui;
        dukglue_register_function(engineOf(e)->getDuktapeContext(), &gate, "gate");
        return e;
    }
    std::vector<std::string> scriptErrors() {
        std::vector<std::string> found;
        for (const auto& a : alerts->alerts())
            if (a.title == "Script Error") found.push_back(a.message);
        return found;
    }
};

class ThreadsScriptLimits : public ScriptLimits {};

}  // namespace

// A timer's script holds the UI thread (a step of the run loop, here on a
// thread standing in for the message thread) until the host's calls have
// come back: they get in between its steps, and it then runs to its end.
TEST_F(ThreadsScriptLimits, HostCallsGetInBetweenTheStepsOfATimersScript) {
    AEffect* e = open();
    evalIn(e, "plugin.createTimer(\"while (!gate()) {} ''\", 0)");
    alerts->clear();
    std::thread messageThread([&] { clock.advance(100); });
    ASSERT_TRUE(waitFor([] { return gateCalls.load() > 0; }));

    char display[kVstMaxParamStrLen + 1] = {};
    dispatch(e, effGetParamDisplay, 0, 0, display);
    const std::string chunk = chunkOf(e);
    const int stepsWhileHeld = gateCalls.load();
    gateOpen = true;
    messageThread.join();

    EXPECT_STRNE(display, "");
    EXPECT_FALSE(chunk.empty());
    EXPECT_GT(gateCalls.load(), stepsWhileHeld) << "the script went on after the host's calls";
    EXPECT_TRUE(scriptErrors().empty()) << scriptErrors()[0];
    EXPECT_EQ(engineOf(e)->timerCount(), 0u) << "it ran to its end";
    close(e);
}

// The host closes an instance while its script is held mid-step: the close
// gets in, stops the script (nothing to tell the user: its instance is
// gone) and waits for it to unwind before the heap goes.
TEST_F(ThreadsScriptLimits, ClosingAnInstanceWhoseScriptIsHeldStopsItQuietly) {
    AEffect* e = open();
    AEffect* other = open();
    evalIn(e, "plugin.createTimer('while (true) gate()', 0)");
    alerts->clear();
    std::thread messageThread([&] { clock.advance(100); });
    ASSERT_TRUE(waitFor([] { return gateCalls.load() > 0; }));
    close(e);
    messageThread.join();
    EXPECT_TRUE(scriptErrors().empty()) << scriptErrors()[0];
    EXPECT_EQ(evalIn(other, "1 + 1"), "2") << "the other instance's scripts run on";
    close(other);
}

// One share of the UI thread for the whole process: once one instance's
// timer has spent it, another instance's script is refused, with the alert
// that names the share.
TEST_F(ScriptLimits, OneShareOfTheUiThreadForEveryInstanceOfTheProcess) {
    AEffect* a = open();
    AEffect* b = open();
    dukglue_set_exec_budget_ms(120000);  // only the share may end the timer
    dukglue_set_share(120000, 300);
    evalIn(a, "plugin.createTimer('while (true) {}', 0)");
    alerts->clear();
    clock.advance(100);
    std::vector<std::string> errors = scriptErrors();
    ASSERT_EQ(errors.size(), 1u);
    const std::string share = "held the UI thread longer than its share (300 ms in any 120000 ms)";
    EXPECT_NE(errors[0].find(share), std::string::npos) << errors[0];
    EXPECT_EQ(engineOf(a)->timerCount(), 0u);

    alerts->clear();
    EXPECT_EQ(evalIn(b, "1 + 1"), "") << "the share was spent by the other instance";
    errors = scriptErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(share), std::string::npos) << errors[0];
    close(a);
    close(b);
}

// One long built-in call in a state's script: each ends with one script
// error that names the limit of one call; the instance plays on and its
// scripts run afterwards.
TEST_F(ScriptLimits, LongBuiltInCallsOfAStatesScriptEndWithOneErrorNamingTheLimit) {
    AEffect* e = open();
    // The limit of one call is under test, not the states' short budget per
    // run, which their set-up alone would spend.
    struct StatesBudget {
        const int saved = dukglue_guest_budget_ms();
        StatesBudget() { dukglue_set_guest_budget_ms(dukglue_exec_budget_ms()); }
        ~StatesBudget() { dukglue_set_guest_budget_ms(saved); }
    } statesBudget;
    const std::string ranTooLong = " ran longer than one call may (" + std::to_string(dukglue_builtin_call_ms()) + " ms)";
    const struct {
        const char* script;
        std::string error;
    } cases[] = {
        {"new Array(1 << 22).join('ab')", "join of 4194304 elements: one call joins at most 2097152"},
        {"var a = []; for (var i = 0; i < 300000; i++) a.push((i * 7919) % 300007); a.sort()", "sort" + ranTooLong},
        {"/(a+)+b/.test(new Array(41).join('a'))", "regular expression" + ranTooLong},
        {"new Array(41).join('a').replace(/(a+)+b/g, 'bb')", "regular expression" + ranTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        alerts->clear();
        setChunk(e, synthPresetWithScript(c.script));
        clock.advance(200);  // the state's script runs on the UI thread's next tick
        const std::vector<std::string> errors = scriptErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("RangeError: " + c.error), std::string::npos) << errors[0];
        EXPECT_EQ(evalIn(e, "1 + 1"), "2");
    }
    close(e);
}

namespace {

// The hostile values the calls below are made with, and the walk that lists
// every callable property of the interpreter's own globals, their
// prototypes and constructors (getters and setters included), each once,
// under the first path that reaches it.
const char* const kHostileValues = R"js(
var H = (function () {
    function grown(s, n) { while (s.length < n) s += s; return s.substring(0, n); }
    var h = {};
    h.U = undefined;
    h.zero = 0;
    h.count = 4294967295;
    h.big = 1e9;
    h.inf = Infinity;
    h.neg = -1;
    h.str = grown('a', 16 << 20);                      // 16 MB of text
    h.wide = grown('\u00e9', 8 << 20);                 // 16 MB, two bytes a character
    h.needle = grown('a', 4096) + 'b';                 // a search's worst case in h.str
    h.empty = '';
    h.strObj = {toString: function () { return h.str; }};
    h.sparse = []; h.sparse.length = 4294967295;       // the largest sparse length
    h.sparse4M = []; h.sparse4M.length = 1 << 22;
    h.like = {length: 9007199254740991};
    h.like4M = {length: 1 << 22};
    h.packed = []; for (var i = 0; i <= (1 << 19); ++i) h.packed.push(i);
    h.keys = {}; for (var k = 0; k < 40000; ++k) h.keys['k' + k] = k;
    h.buf = new Uint8Array(16 << 20);
    h.src = grown('x=1;', 16 << 20);                   // 4 million statements
    h.body = grown('var v = [1, {a: "b"}];', 6 << 20); // a 6 MB function body
    h.deep = []; for (var d = 0; d < 100000; ++d) h.deep = [h.deep];
    h.deepObj = {}; for (var e = 0; e < 100000; ++e) h.deepObj = {a: h.deepObj};
    h.fn = function () { return true; };
    h.re = /a/g;
    h.jx = 'jx';
    return h;
})();
var walkBuiltIns = function (roots) {
    var seenObjects = [], seenFunctions = [], found = [];
    function walk(o, path) {
        if (o === null || (typeof o !== 'object' && typeof o !== 'function')) return;
        if (seenObjects.indexOf(o) >= 0) return;
        seenObjects.push(o);
        var names = Object.getOwnPropertyNames(o);
        for (var i = 0; i < names.length; ++i) {
            var d = Object.getOwnPropertyDescriptor(o, names[i]);
            var parts = [[d.value, ''], [d.get, '[get]'], [d.set, '[set]']];
            for (var k = 0; k < 3; ++k) {
                var v = parts[k][0];
                if (typeof v === 'function' && seenFunctions.indexOf(v) < 0) {
                    seenFunctions.push(v);
                    found.push({path: path + names[i] + parts[k][1], fn: v});
                }
            }
            if (d.value && (typeof d.value === 'object' || typeof d.value === 'function')) walk(d.value, path + names[i] + '.');
        }
        walk(Object.getPrototypeOf(o), path + '[[proto]].');
    }
    var global = new Function('return this')();
    for (var r = 0; r < roots.length; ++r) {
        var v = global[roots[r]];
        if (typeof v === 'function' && seenFunctions.indexOf(v) < 0) {
            seenFunctions.push(v);
            found.push({path: roots[r], fn: v});
        }
        walk(v, roots[r] + '.');
    }
    return found;
};
)js";

// The calls each built-in is made with, by group: `this` first, then the
// arguments, each a name of H. Every built-in gets the common calls and
// those of its group, called and constructed.
const char* const kCommonCalls =
    "U,str,str|str,str|wide,wide|sparse,sparse,fn|like,like,fn|packed,packed,fn|U,count,count,count|deep,deep|"
    "buf,buf,zero,count|keys,keys|U,strObj";
const struct {
    const char* calls;
    const char* builtIns;  // paths, separated by blanks
} kGroups[] = {
    {"sparse,fn|sparse4M,fn|like,fn|like4M,fn|packed,packed,packed|sparse,count,count,str|sparse,zero,zero,str|"
     "str,fn|buf,fn|sparse4M,sparse4M,sparse4M",
     "Array Array.prototype.toString Array.prototype.toLocaleString Array.prototype.concat Array.prototype.join "
     "Array.prototype.pop Array.prototype.push Array.prototype.reverse Array.prototype.shift Array.prototype.slice "
     "Array.prototype.sort Array.prototype.splice Array.prototype.unshift Array.prototype.indexOf "
     "Array.prototype.lastIndexOf Array.prototype.every Array.prototype.some Array.prototype.forEach "
     "Array.prototype.map Array.prototype.filter Array.prototype.reduce Array.prototype.reduceRight Array.isArray "
     "Array.prototype.toLocaleString.[[proto]].length[get] Array.prototype.toLocaleString.[[proto]].name[get]"},
    {"str,needle,count|str,needle,zero|wide,wide,count|str,re,fn|str,empty|wide,empty|str,count|str,strObj|"
     "strObj,needle|str,str,count|U,str,str|str,sparse",
     "String String.prototype.toString String.prototype.valueOf String.prototype.charAt String.prototype.charCodeAt "
     "String.prototype.codePointAt String.prototype.concat String.prototype.indexOf String.prototype.lastIndexOf "
     "String.prototype.localeCompare String.prototype.match String.prototype.replace String.prototype.search "
     "String.prototype.slice String.prototype.split String.prototype.substring String.prototype.toLowerCase "
     "String.prototype.toLocaleLowerCase String.prototype.toUpperCase String.prototype.toLocaleUpperCase "
     "String.prototype.trim String.prototype.repeat String.prototype.startsWith String.prototype.endsWith "
     "String.prototype.includes String.prototype.substr String.fromCharCode String.fromCodePoint"},
    {"U,src|U,body|U,src,src|U,body,body|U,strObj,strObj|U,str,str|U,wide|U,needle,str",
     "Object.prototype.toString.[[proto]].constructor Object.prototype.toString.[[proto]].constructor.prototype "
     "eval RegExp RegExp.prototype.exec RegExp.prototype.test RegExp.prototype.toString "
     "RegExp.prototype.flags[get] RegExp.prototype.source[get] RegExp.prototype.global[get] "
     "RegExp.prototype.ignoreCase[get] RegExp.prototype.multiline[get] "
     "Object.prototype.toString.[[proto]].toString Object.prototype.toString.[[proto]].apply "
     "Object.prototype.toString.[[proto]].call Object.prototype.toString.[[proto]].bind"},
    {"U,str|U,wide|U,sparse|U,sparse4M|U,like4M|U,packed|U,keys|U,buf|U,U,keys|U,keys,keys|U,packed,keys|"
     "U,deep|U,deepObj|keys,str|sparse,str|packed,fn",
     "Object Object.prototype.__proto__[get] Object.prototype.__proto__[set] Object.prototype.toString "
     "Object.prototype.toLocaleString Object.prototype.valueOf Object.prototype.hasOwnProperty "
     "Object.prototype.isPrototypeOf Object.prototype.propertyIsEnumerable Object.prototype.__defineGetter__ "
     "Object.prototype.__defineSetter__ Object.prototype.__lookupGetter__ Object.prototype.__lookupSetter__ "
     "Object.getPrototypeOf Object.setPrototypeOf Object.getOwnPropertyDescriptor Object.getOwnPropertyNames "
     "Object.assign Object.create Object.defineProperty Object.defineProperties Object.seal Object.freeze "
     "Object.preventExtensions Object.isSealed Object.isFrozen Object.isExtensible Object.keys "
     "Object.getOwnPropertySymbols Object.is Reflect.apply Reflect.construct Reflect.defineProperty "
     "Reflect.deleteProperty Reflect.get Reflect.getOwnPropertyDescriptor Reflect.getPrototypeOf Reflect.has "
     "Reflect.isExtensible Reflect.ownKeys Reflect.preventExtensions Reflect.set Reflect.setPrototypeOf Proxy "
     "Symbol Symbol.prototype.toString Symbol.prototype.valueOf Symbol.for Symbol.keyFor"},
    {"U,str|U,wide|U,str,str|U,buf|U,sparse|U,packed|U,deep|U,deepObj|U,keys|U,jx,packed|U,jx,deepObj|U,jx,str|"
     "U,jx,buf|U,packed,U,count|U,deepObj,U,count",
     "JSON.parse JSON.stringify CBOR.encode CBOR.decode Duktape.enc Duktape.dec Duktape.info Duktape.act Duktape.gc "
     "Duktape.fin Duktape.compact Duktape.Pointer Duktape.Pointer.prototype.toString "
     "Duktape.Pointer.prototype.valueOf Duktape.Thread Duktape.Thread.yield Duktape.Thread.resume "
     "Duktape.Thread.current TextEncoder TextEncoder.prototype.encoding[get] TextEncoder.prototype.encode TextDecoder "
     "TextDecoder.prototype.encoding[get] TextDecoder.prototype.fatal[get] TextDecoder.prototype.ignoreBOM[get] "
     "TextDecoder.prototype.decode eval isNaN isFinite parseInt parseFloat decodeURI decodeURIComponent encodeURI "
     "encodeURIComponent escape unescape performance.now"},
    {"U,sparse|U,sparse4M|U,like4M|U,packed|U,count|U,big|U,str|U,wide|buf,sparse4M|buf,packed|buf,buf,zero,count|"
     "buf,str,zero,count|buf,count,count|U,buf,U,count",
     "Buffer Buffer.prototype.readUInt8 Buffer.prototype.readInt8 Buffer.prototype.readUInt16LE "
     "Buffer.prototype.readUInt16BE Buffer.prototype.readInt16LE Buffer.prototype.readInt16BE "
     "Buffer.prototype.readUInt32LE Buffer.prototype.readUInt32BE Buffer.prototype.readInt32LE "
     "Buffer.prototype.readInt32BE Buffer.prototype.readFloatLE Buffer.prototype.readFloatBE "
     "Buffer.prototype.readDoubleLE Buffer.prototype.readDoubleBE Buffer.prototype.readUIntLE "
     "Buffer.prototype.readUIntBE Buffer.prototype.readIntLE Buffer.prototype.readIntBE Buffer.prototype.writeUInt8 "
     "Buffer.prototype.writeInt8 Buffer.prototype.writeUInt16LE Buffer.prototype.writeUInt16BE "
     "Buffer.prototype.writeInt16LE Buffer.prototype.writeInt16BE Buffer.prototype.writeUInt32LE "
     "Buffer.prototype.writeUInt32BE Buffer.prototype.writeInt32LE Buffer.prototype.writeInt32BE "
     "Buffer.prototype.writeFloatLE Buffer.prototype.writeFloatBE Buffer.prototype.writeDoubleLE "
     "Buffer.prototype.writeDoubleBE Buffer.prototype.writeUIntLE Buffer.prototype.writeUIntBE "
     "Buffer.prototype.writeIntLE Buffer.prototype.writeIntBE Buffer.prototype.toString Buffer.prototype.toJSON "
     "Buffer.prototype.fill Buffer.prototype.equals Buffer.prototype.compare Buffer.prototype.copy "
     "Buffer.prototype.slice Buffer.prototype.write Buffer.prototype.[[proto]].constructor "
     "Buffer.prototype.[[proto]].constructor.allocPlain Buffer.prototype.[[proto]].constructor.plainOf "
     "Buffer.prototype.[[proto]].constructor.[[proto]].prototype.byteLength[get] "
     "Buffer.prototype.[[proto]].constructor.[[proto]].prototype.byteOffset[get] "
     "Buffer.prototype.[[proto]].constructor.[[proto]].prototype.buffer[get] "
     "Buffer.prototype.[[proto]].constructor.[[proto]].prototype.set "
     "Buffer.prototype.[[proto]].constructor.[[proto]].prototype.subarray Buffer.concat Buffer.isEncoding "
     // The same, as a state's heap (which has no Buffer) reaches them.
     "Uint8Array Uint8Array.allocPlain Uint8Array.plainOf Int8Array.prototype.[[proto]].byteLength[get] "
     "Int8Array.prototype.[[proto]].byteOffset[get] Int8Array.prototype.[[proto]].buffer[get] "
     "Int8Array.prototype.[[proto]].set Int8Array.prototype.[[proto]].subarray "
     "Buffer.isBuffer Buffer.byteLength Buffer.compare ArrayBuffer ArrayBuffer.prototype.byteLength[get] "
     "ArrayBuffer.prototype.slice ArrayBuffer.isView DataView DataView.prototype.byteLength[get] "
     "DataView.prototype.byteOffset[get] DataView.prototype.buffer[get] DataView.prototype.getInt8 "
     "DataView.prototype.getUint8 DataView.prototype.getInt16 DataView.prototype.getUint16 "
     "DataView.prototype.getInt32 DataView.prototype.getUint32 DataView.prototype.getFloat32 "
     "DataView.prototype.getFloat64 DataView.prototype.setInt8 DataView.prototype.setUint8 "
     "DataView.prototype.setInt16 DataView.prototype.setUint16 DataView.prototype.setInt32 "
     "DataView.prototype.setUint32 DataView.prototype.setFloat32 DataView.prototype.setFloat64 Int8Array "
     "Uint8ClampedArray Int16Array Uint16Array Int32Array Uint32Array Float32Array Float64Array"},
    {"U,count,count,count|U,inf,neg|U,big,big|U,str|str,count|U,neg,neg,neg,neg,neg,neg,neg",
     "Boolean Boolean.prototype.toString Boolean.prototype.valueOf Number Number.prototype.toString "
     "Number.prototype.toLocaleString Number.prototype.valueOf Number.prototype.toFixed "
     "Number.prototype.toExponential Number.prototype.toPrecision Number.parseInt Number.parseFloat Number.isFinite "
     "Number.isInteger Number.isNaN Number.isSafeInteger Math.abs Math.acos Math.asin Math.atan Math.atan2 "
     "Math.cbrt Math.ceil Math.clz32 Math.cos Math.exp Math.floor Math.hypot Math.imul Math.log Math.log2 "
     "Math.log10 Math.max Math.min Math.pow Math.random Math.round Math.sign Math.sin Math.sqrt Math.tan Math.trunc "
     "Date Date.prototype.toString Date.prototype.toDateString Date.prototype.toTimeString "
     "Date.prototype.toLocaleString Date.prototype.toLocaleDateString Date.prototype.toLocaleTimeString "
     "Date.prototype.toUTCString Date.prototype.toISOString Date.prototype.toJSON Date.prototype.valueOf "
     "Date.prototype.getTime Date.prototype.getFullYear Date.prototype.getUTCFullYear Date.prototype.getMonth "
     "Date.prototype.getUTCMonth Date.prototype.getDate Date.prototype.getUTCDate Date.prototype.getDay "
     "Date.prototype.getUTCDay Date.prototype.getHours Date.prototype.getUTCHours Date.prototype.getMinutes "
     "Date.prototype.getUTCMinutes Date.prototype.getSeconds Date.prototype.getUTCSeconds "
     "Date.prototype.getMilliseconds Date.prototype.getUTCMilliseconds Date.prototype.getTimezoneOffset "
     "Date.prototype.setTime Date.prototype.setMilliseconds Date.prototype.setUTCMilliseconds "
     "Date.prototype.setSeconds Date.prototype.setUTCSeconds Date.prototype.setMinutes Date.prototype.setUTCMinutes "
     "Date.prototype.setHours Date.prototype.setUTCHours Date.prototype.setDate Date.prototype.setUTCDate "
     "Date.prototype.setMonth Date.prototype.setUTCMonth Date.prototype.setFullYear Date.prototype.setUTCFullYear "
     "Date.prototype.getYear Date.prototype.setYear Date.parse Date.UTC Date.now Error Error.prototype.stack[get] "
     "Error.prototype.stack[set] Error.prototype.fileName[get] Error.prototype.fileName[set] "
     "Error.prototype.lineNumber[get] Error.prototype.lineNumber[set] Error.prototype.toString EvalError RangeError "
     "ReferenceError SyntaxError TypeError URIError"},
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

double threadCpuMs() {
    timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The limits that may stop a whole script step aside: each call is measured
// alone. The limit of one built-in call stays; the heap may hold the
// hostile values and what a call makes of them.
class WalkWithoutScriptLimits {
public:
    WalkWithoutScriptLimits()
        : budget(dukglue_exec_budget_ms()), window(dukglue_share_window_ms()), share(dukglue_share_ms()),
          guestBudget(dukglue_guest_budget_ms()), guestWindow(dukglue_guest_share_window_ms()),
          guestShare(dukglue_guest_share_ms()), heap(dukglue_heap_limit_bytes()) {
        dukglue_set_exec_budget_ms(0);
        dukglue_set_share(0, 0);
        dukglue_set_guest_budget_ms(0);
        dukglue_set_guest_share(0, 0);
        dukglue_set_heap_limit_bytes(size_t(768) << 20);
    }
    ~WalkWithoutScriptLimits() {
        dukglue_set_exec_budget_ms(budget);
        dukglue_set_share(window, share);
        dukglue_set_guest_budget_ms(guestBudget);
        dukglue_set_guest_share(guestWindow, guestShare);
        dukglue_set_heap_limit_bytes(heap);
    }

private:
    const int budget, window, share, guestBudget, guestWindow, guestShare;
    const size_t heap;
};

}  // namespace

// Every callable of the interpreter's own globals, their prototypes and
// constructors, called (and constructed) from a state's script with the
// largest sparse lengths, 16 MB texts, huge counts, huge sources and deep
// nesting: each call returns or throws within 100 ms of its thread's
// processor time (more under a sanitizer), and one that would walk more than
// a call may is refused with an error that names the bound. The walk is the
// list: a built-in that the table does not name fails the test.
TEST_F(ScriptLimits, EveryBuiltInOfAStatesScriptEndsWithinItsTimeOnHostileArguments) {
    AEffect* e = open();
    const WalkWithoutScriptLimits untimed;
    // Processor time, never the wall clock: a busy machine does not move it.
    // A sanitizer's or an unoptimised build's interpreter runs each walk
    // several times slower.
#ifdef NDEBUG
    const double unoptimised = 1.0;
#else
    const double unoptimised = 4.0;
#endif
    const double limitMs = 100.0 * unoptimised * (PLUMROSE_TEST_ASAN || PLUMROSE_TEST_TSAN ? 10.0 : 1.0);
    // At once, in the heap where a state's scripts run (the UI timer's script
    // work runs them there).
    const auto inStateHeap = [&](const std::string& code) {
        VSTGUI::UIContext::Guard ui;
        Vyk::StateScripts* states = engineOf(e)->getStateScripts();
        if (!states->getDuktapeContext()) states->registerScripts();
        return states->run(code, false);
    };
    // The interpreter's own globals: those of a heap that holds nothing else.
    std::vector<std::string> roots;
    {
        duk_context* bare = dukglue_create_heap();
        ASSERT_NE(bare, nullptr);
        ASSERT_EQ(0, duk_peval_string(bare, "Object.getOwnPropertyNames(this).join(' ')"));
        const std::string names = duk_safe_to_string(bare, -1);
        duk_pop(bare);
        dukglue_destroy_heap(bare);
        for (const std::string& name : split(names, ' '))
            if (name != "globalThis") roots.push_back(name);
    }
    std::string rootList;
    for (const std::string& root : roots) rootList += (rootList.empty() ? "'" : ", '") + root + "'";
    ASSERT_EQ("ok", inStateHeap(std::string(kHostileValues) + "var BUILT_INS = walkBuiltIns([" + rootList + "]); 'ok'"));
    const std::vector<std::string> paths = split(inStateHeap("BUILT_INS.map(function (b) { return b.path; }).join('\\n')"), '\n');
    // A state's heap has the language's built-ins, not the interpreter's
    // own engine (Duktape and its encodings, text codecs, a clock).
    ASSERT_GT(paths.size(), 250u);

    std::map<std::string, std::vector<std::string>> callsOf;
    for (const auto& group : kGroups)
        for (const std::string& path : split(group.builtIns, ' ')) callsOf[path] = split(group.calls, '|');
    const std::vector<std::string> common = split(kCommonCalls, '|');

    double slowestMs = 0;
    std::string slowest;
    size_t refused = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const auto found = callsOf.find(path);
        if (found == callsOf.end()) {
            ADD_FAILURE() << path << " is not in the table of hostile calls";
            continue;
        }
        std::vector<std::string> calls = common;
        calls.insert(calls.end(), found->second.begin(), found->second.end());
        for (const std::string& call : calls) {
            std::vector<std::string> names = split(call, ',');
            std::string args;
            for (size_t a = 1; a < names.size(); ++a) args += (a > 1 ? ", H." : "H.") + names[a];
            for (const bool construct : {false, true}) {
                const std::string code =
                    "(function () { var f = BUILT_INS[" + std::to_string(i) + "].fn; try { " +
                    (construct ? "Reflect.construct(f, [" + args + "])" : "f.call(H." + names[0] + (args.empty() ? "" : ", ") + args + ")") +
                    "; return 'ok'; } catch (x) { return String(x); } })()";
                const double before = threadCpuMs();
                const std::string result = inStateHeap(code);
                const double spent = threadCpuMs() - before;
                const std::string what = path + (construct ? " constructed with " : " called with ") + call;
                EXPECT_LE(spent, limitMs) << what << ": " << result.substr(0, 200);
                if (spent > slowestMs) {
                    slowestMs = spent;
                    slowest = what;
                }
                if (result.find("more than one call walks") != std::string::npos) ++refused;
            }
        }
    }
    std::cout << "slowest call " << slowestMs << " ms: " << slowest << "; " << refused << " refused" << std::endl;
    EXPECT_GT(refused, 0u);
    EXPECT_EQ("2", evalIn(e, "1 + 1"));
    close(e);
}

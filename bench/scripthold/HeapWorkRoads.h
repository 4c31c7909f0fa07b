#pragma once
// The roads of the interpreter's own work in a state's heap: for each part
// of what the interpreter does besides running a script's instructions (its
// collector, its string table, its enumerations, its finalizers, its
// sparse arrays, its regular expressions, a full heap, the end of a heap),
// a host state whose script makes that part work as hard as the state's
// bounds let it, and a host that times every call it makes meanwhile and
// at the heap's end. Shared by the two benches of that work:
// HeapWorkBench.cpp (the plug-in linked in: the heap ends by effSetChunk of
// another state or by effClose) and HeapUnloadBench.cpp (the plug-in
// loaded as a host loads it: the heap ends by effClose and the library's
// unload).
//
// A road's script runs in a timer, a step a tick, each step well inside a
// state's budget of a call: everything it makes, it makes within the
// bounds of a state. It tells the host how far it is in its instrument's
// stash ("HW <grow|done> <size> <ticks run or skipped>"), which the host
// reads from the state it saves (effGetChunk), as any host could. Its own
// figures (how long each kind of its steps took on its clock, how far it
// got, the error that stopped it) are in the global HW, which
// HeapWorkBench reads before the heap ends.
//
// Threads: the host's calls from the thread that makes them, as hosts do;
// the audio thread renders blocks of every instance in its own period.
#include "bench/support/BenchClock.h"
#include "bench/support/BenchHost.h"
#include "platform/vst2/aeffectx.h"

#include <benchmark/benchmark.h>
#include <picojson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace HeapWork {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 256;
constexpr double kRate = 48000.0;
// A host call that waits longer than this on a state's heap holds the host.
constexpr double kHeldMs = 250.0;

// One road: a part of the interpreter's work, at a size (0: as large as the
// state's bounds let it grow, which is where it stops: a refusal, or the
// heap stopped at its memory or at its number of objects).
struct Road {
    const char* name;
    const char* part;  // what of the interpreter's work it makes
    long size;
};

// Every road, by its index. The collection roads come at a size a state's
// heap holds alive with room to collect (about four fifths of what a heap
// of at most 2^18 objects and texts holds of each: 126,000 links of a list
// or of nested arrays, 42,000 closures, 258,000 prototypes, 32,000 levels
// of the tree), at their bound, and the list at the 150,000 links that
// held hosts for seconds.
inline const std::vector<Road>& roads() {
    static const char* const list = "collection: a linked list, a link a property";
    static const char* const elements = "collection: arrays nested in their first element";
    static const char* const closures = "collection: functions each closing over the next";
    static const char* const prototypes = "collection: a prototype chain, each object the prototype of the one before";
    static const char* const tree = "collection: a tree one branch deep, four leaves a level";
    static const std::vector<Road> all = {
        {"list", list, 100000},
        {"list", list, 150000},
        {"list", list, 0},
        {"elements", elements, 100000},
        {"elements", elements, 0},
        {"closures", closures, 33000},
        {"closures", closures, 0},
        {"prototypes", prototypes, 200000},
        {"prototypes", prototypes, 0},
        {"tree", tree, 25000},
        {"tree", tree, 0},
        {"wide", "wide objects and many keys: objects of the most keys, each its own", 0},
        {"parse", "strings of one hash: JSON.parse of a text of them", 0},
        {"keys", "strings of one hash: an object's keys, parsed and written", 0},
        {"concat", "strings of one hash: made by +, kept, let go", 0},
        {"forin", "for-in over chains and big objects", 0},
        {"finalizers", "finalizers: each way to one, and garbage only a collection frees", 0},
        {"sparse", "sparse arrays: packed arrays made sparse, arrays of holes", 0},
        {"regexp", "regular expressions: backtracking, the largest source, global matches", 0},
        {"full", "a full heap: small objects to the memory cap", 0},
    };
    return all;
}

inline std::string roadLabel(const Road& road) {
    return std::string(road.name) + "@" + (road.size ? std::to_string(road.size) : std::string("bound"));
}

// ---------------------------------------------------------------------------
// The states' scripts

// What every road's script starts with: its figures, the timer that runs a
// step a tick (grow() until the road has made what it makes, then hold()
// each tick), and the stash that tells the host how far it is. A step that
// throws (a refusal: a block past a bound, the heap's memory) ends the
// growth there.
//
// A call its budget stops ends the timer it ran in (and a call the
// instance's share refuses): each tick therefore makes the timer of the
// next one first, so that a tick stopped (a collection inside it, which
// counts in its time) does not end the road; and the road keeps to 40% of
// its instance's part of the states' share (PART_MS in any 30 s, which the
// host may change while the state runs), so that it is not refused. A tick
// that was stopped counts until about a tick before the next began, and at
// least the whole budget. The stash is written at the start of every tick
// too: a tick stopped tells what it did at the next.
inline std::string prelude(double partMs) {
    return "var PART_MS = " + std::to_string(partMs) + ";\n" + R"js(
var BUDGET_MS = 100;
var HW = {size: 0, done: false, ticks: 0, skipped: 0, stopped: 0, error: '', steps: {}, stages: []};
// Each kind of step: how many, the longest and the last, in ms of the
// state's clock; a step its call's budget stopped counts until the next
// tick began (its `stopped` counts it).
function hwTook(name, ms, stopped) {
    var s = HW.steps[name] || (HW.steps[name] = {n: 0, max: 0, last: 0, stopped: 0});
    ++s.n;
    s.last = ms;
    if (ms > s.max) s.max = ms;
    if (stopped) ++s.stopped;
}
var hwOpenStep = null;
function hwStep(name, f) {
    hwOpenStep = [name, Date.now()];
    var result = f();
    hwTook(name, Date.now() - hwOpenStep[1], false);
    hwOpenStep = null;
    return result;
}
function hwStage(text) { if (HW.stages.length < 40) HW.stages.push(text); }
function hold() {}
var hwSpent = [], hwOpen = 0;
function hwMaySpend(now) {
    while (hwSpent.length && now - hwSpent[0][0] > 30000) hwSpent.shift();
    var sum = 0;
    for (var i = 0; i < hwSpent.length; ++i) sum += hwSpent[i][1];
    return sum < PART_MS * 0.4;
}
function hwSay() {
    plugin.stash = 'HW ' + (HW.done ? 'done ' : 'grow ') + HW.size + ' ' + (HW.ticks + HW.skipped);
}
function hwTick() {
    hwSchedule();
    hwSay();
    var begun = Date.now();
    if (hwOpen) {
        // The tick before was stopped: it ran until about a tick before this.
        ++HW.stopped;
        hwSpent.push([hwOpen, Math.max(BUDGET_MS, begun - hwOpen - 100)]);
        if (hwOpenStep) hwTook(hwOpenStep[0], begun - hwOpenStep[1], true);
        hwOpenStep = null;
        hwOpen = 0;
    }
    if (hwMaySpend(begun)) {
        hwOpen = begun;
        ++HW.ticks;
        try {
            if (!HW.done) grow(); else hold();
        } catch (e) {
            HW.error = String(e);
            HW.done = true;
        }
        hwOpen = 0;
    } else {
        ++HW.skipped;
    }
    hwSay();
    hwSpent.push([begun, Date.now() - begun]);
    return '';
}
function hwSchedule() { plugin.createTimer('', 0).tick = hwTick; }
)js";
}

// The collection roads' hold: cycles of objects that only a collection
// frees, holding a MiB each, made for 40 ms a tick until one does not fit
// the heap's memory: then the heap collects, however deep what it marks.
// (A MiB a step: making a block of several costs the system's page faults
// in one step, tens of ms on a loaded machine, which is not what is
// measured here.)
inline const char* fillWithCycles() {
    return R"js(
var CYCLE_TEXT = null;
HW.serial = 0;
function hold() {
    if (!CYCLE_TEXT) CYCLE_TEXT = 'g'.repeat((1 << 20) - 64);
    hwStep('fill', function () {
        var begun = Date.now();
        while (Date.now() - begun < 40) {
            var c = {text: (++HW.serial) + CYCLE_TEXT};
            c.self = c;
        }
    });
}
)js";
}

// A structure grown a link at a time, 6,000 objects a tick, every tick;
// each link from the older object to the newer, as a collection's marking
// costs most (it follows links so many deep, then looks for where it
// stopped in the heap's list of objects, newest first: a link to a newer
// object is found only by the next look). With `warm`, once grown it fills
// the heap with cycles until it has made 300 MiB of them (a collection or
// two) before it is done: the memory a state's heap uses again is made
// faster than fresh memory, so that its hold then collects every few
// seconds (within its part of the share), as a state that ran for a while
// would.
inline std::string depthScript(const std::string& name, long size, double partMs, bool warm) {
    std::string head = "{}", link;
    int perTick = 6000;
    if (name == "list") {
        link = "HW.tail = HW.tail.n = {};";
    } else if (name == "elements") {
        head = "[]";
        link = "HW.tail = HW.tail[0] = [];";
    } else if (name == "closures") {
        // A function whose scope holds the next one.
        head = "newLink()";
        link = "var next = newLink(); HW.tail(next); HW.tail = next;";
        perTick = 3000;  // two objects a link: the function and its scope
    } else if (name == "prototypes") {
        link = "var next = {}; Object.setPrototypeOf(HW.tail, next); HW.tail = next;";
    } else {  // tree
        link = "var node = {leaves: [{}, {}, {}, {}]}; HW.tail.next = node; HW.tail = node;";
        perTick = 1000;  // six objects a level
    }
    return "var TARGET = " + std::to_string(size) + ";\n" + prelude(partMs) + fillWithCycles() +
           "function newLink() { var next = null; return function (n) { next = n; }; }\n"
           "HW.head = HW.tail = " + head + ";\n"
           "var WARM = " + (warm ? "true" : "false") + ";\n"
           "function grow() {\n"
           "    if (TARGET && HW.size >= TARGET) {\n"
           "        if (WARM && HW.serial < 300) hold(); else HW.done = true;\n"
           "        return;\n"
           "    }\n"
           "    for (var i = 0; i < " + std::to_string(perTick) + "; ++i) {\n"
           "        if (TARGET && HW.size >= TARGET) return;\n"
           "        " + link + "\n"
           "        ++HW.size;\n"
           "    }\n"
           "}\n";
}

// Wide objects, many keys: objects of as many keys as one object's table
// may hold, every key its own string, until the heap's memory is spent.
inline std::string wideScript(double partMs) {
    return prelude(partMs) + R"js(
HW.objects = [];
HW.keys = 0;
HW.widest = 0;
var current = null, currentKeys = 0;
function grow() {
    if (!current) { current = {}; currentKeys = 0; HW.objects.push(current); }
    try {
        for (var i = 0; i < 6000; ++i) {
            current['w' + HW.objects.length + '.' + currentKeys] = i;
            ++currentKeys;
            ++HW.size;
        }
    } catch (e) {
        // Its table may grow no more: the next object.
        if (currentKeys === 0) throw e;
        HW.widest = Math.max(HW.widest, currentKeys);
        current = null;
    }
}
)js";
}

// Strings of one hash. The interpreter's hash of a string of 32 to 63
// bytes read every second byte, of 64 to 95 bytes every third, from the
// end (bytes 63, 60, ..., 3 of a 64-byte string): strings of one length
// that differ only in the bytes it skips share one hash, and one chain of
// the string table. The n-th colliding string is 64 bytes, all alike but
// bytes 55, 56, 58, 59, 61 and 62 (n in base 64); the n-th distinct one
// the same numbered at bytes 57, 60 and 63, which the hash reads (as many
// as a stage needs, 262,144). quoted(): the same between quotes, followed
// by `after`, made as one text (the 64-byte string itself never made).
inline const char* oneHash() {
    return R"js(
var ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'.split('');
var FILL = 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl';
var HEAD = FILL.slice(0, 55);
function digit(n, d) { return ALPHABET[Math.floor(n / Math.pow(64, d)) % 64]; }
// The last 9 bytes of the n-th string of a kind.
function tailOf(n, kind) {
    if (kind === 'colliding')
        return [digit(n, 5), digit(n, 4), FILL[57], digit(n, 3), digit(n, 2), FILL[60], digit(n, 1), digit(n, 0), FILL[63]].join('');
    return [FILL[55], FILL[56], digit(n, 2), FILL[58], FILL[59], digit(n, 1), FILL[61], FILL[62], digit(n, 0)].join('');
}
function quoted(n, kind, after) { return ['"', HEAD, tailOf(n, kind), '"', after].join(''); }
// The pieces of JSON texts of `count` strings of each kind, made for 30 ms
// a tick; true once made.
var PIECES = {colliding: [], distinct: []};
function piecesMade(count, after) {
    var begun = Date.now();
    for (var kind in PIECES) {
        var list = PIECES[kind];
        while (list.length < count && Date.now() - begun < 30) list.push(quoted(list.length, kind, after));
    }
    return PIECES.colliding.length >= count && PIECES.distinct.length >= count;
}
)js";
}

// JSON.parse of texts of 4,096 to 31,297 strings of one hash (31,297: the
// most a text a state may parse holds), and of the same count of distinct
// strings, each parsed once and let go; then, every tick, the largest of
// each kind again.
inline std::string parseScript(double partMs) {
    return prelude(partMs) + oneHash() + R"js(
var COUNTS = [4096, 8192, 16384, 31297], stage = 0, kindNow = 0, KINDS = ['colliding', 'distinct'];
function parseOnce(kind, count) {
    var text = '[' + PIECES[kind].slice(0, count).join(',') + ']';
    return hwStep(kind + ' ' + count, function () { return JSON.parse(text).length; });
}
function grow() {
    if (!piecesMade(COUNTS[COUNTS.length - 1], '')) return;
    // On to the next before this one: a parse its call's budget stops does
    // not come again.
    var kind = KINDS[kindNow], count = COUNTS[stage];
    if (++kindNow === KINDS.length) { kindNow = 0; if (++stage === COUNTS.length) HW.done = true; }
    HW.size = count;
    parseOnce(kind, count);
}
function hold() {
    var kind = KINDS[HW.ticks % 2];
    parseOnce(kind, COUNTS[COUNTS.length - 1]);
}
)js";
}

// An object's keys of one hash: objects parsed from texts of 4,096 to
// 30,393 keys (the most a text a state may parse holds), then enumerated,
// listed and read; and one object whose keys of one hash are written one
// by one, 2,000 a tick, up to as many, then enumerated. The same with
// distinct keys beside.
inline std::string keysScript(double partMs) {
    return prelude(partMs) + oneHash() + R"js(
var COUNTS = [4096, 8192, 16384, 30393], stage = 0, kindNow = 0, KINDS = ['colliding', 'distinct'];
var written = {colliding: {}, distinct: {}}, writtenKeys = {colliding: 0, distinct: 0};
function useKeys(kind, label, o) {
    hwStep(kind + ' for-in ' + label, function () { var n = 0; for (var k in o) ++n; return n; });
    hwStep(kind + ' Object.keys ' + label, function () { return Object.keys(o).length; });
}
function parsedOnce(kind, count) {
    var text = '{' + PIECES[kind].slice(0, count).join(',') + '}';
    var o = hwStep(kind + ' parse ' + count, function () { return JSON.parse(text); });
    useKeys(kind, count, o);
    return count;
}
function grow() {
    if (!piecesMade(COUNTS[COUNTS.length - 1], ':0')) return;
    if (stage < COUNTS.length) {
        // On to the next first: a step its call's budget stops does not come
        // again.
        var kind = KINDS[kindNow], count = COUNTS[stage];
        if (++kindNow === KINDS.length) { kindNow = 0; ++stage; }
        HW.size = count;
        parsedOnce(kind, count);
        return;
    }
    // Written one by one: 2,000 keys a tick of each kind.
    var most = COUNTS[COUNTS.length - 1];
    for (var k = 0; k < KINDS.length; ++k) {
        var kind = KINDS[k], o = written[kind];
        hwStep(kind + ' written', function () {
            for (var i = 0; i < 2000 && writtenKeys[kind] < most; ++i)
                o[HEAD + tailOf(writtenKeys[kind]++, kind)] = i;
        });
    }
    HW.size = writtenKeys.colliding;
    if (writtenKeys.colliding >= most && writtenKeys.distinct >= most) {
        HW.done = true;
        for (var k = 0; k < KINDS.length; ++k) useKeys(KINDS[k], 'written', written[KINDS[k]]);
    }
}
function hold() {
    var kind = KINDS[HW.ticks % 2];
    parsedOnce(kind, COUNTS[COUNTS.length - 1]);
}
)js";
}

// Strings of one hash made by +: kept, 2,000 a tick, in stages of 4,096 to
// 262,144 strings (the most one array a state makes may hold), each stage
// let go at once at its end; the same with distinct strings beside, a
// stage behind.
inline std::string concatScript(double partMs) {
    return prelude(partMs) + oneHash() + R"js(
// HEAD + a tail: the string made by + is the first string of its 64 bytes.
var STAGE = 4096, kept = {colliding: [], distinct: []}, made = {colliding: 0, distinct: 0};
function grow() {
    for (var kind in kept) {
        var list = kept[kind];
        hwStep(kind + ' made', function () {
            for (var i = 0; i < 2000 && list.length < STAGE; ++i) list.push(HEAD + tailOf(made[kind]++, kind));
        });
    }
    HW.size = kept.colliding.length;
    if (kept.colliding.length < STAGE || kept.distinct.length < STAGE) return;
    var stage = STAGE;
    if (STAGE >= 262144) HW.done = true; else STAGE *= 2;
    for (var kind in kept) {
        made[kind] = 0;
        hwStep(kind + ' let go ' + stage, function () { kept[kind] = []; });
    }
}
function hold() {
    // The largest stage again, a piece a tick.
    STAGE = 262144;
    HW.done = false;
}
)js";
}

// for-in over big objects and long chains: one object of as many keys as
// its table may hold (150,000 asked), and prototype chains of 64, 10,000
// and 150,000 links with as many keys in all (every key its own string,
// defined, as a write would look up the chain first); built 6,000 keys a
// tick, then one for-in of each a tick (the loop left after a thousand
// keys: what costs is what the enumeration gathers before the first), and
// Object.keys of each.
inline std::string forinScript(double partMs) {
    return prelude(partMs) + R"js(
var KEYS = 150000;
var SHAPES = [[1, KEYS], [64, Math.ceil(KEYS / 64)], [10000, KEYS / 10000], [150000, 1]];
var built = [], shape = 0, link = 0, inLink = 0, top = null;
function grow() {
    var links = SHAPES[shape][0], perLink = SHAPES[shape][1];
    for (var made = 0; made < 6000; ++made) {
        if (!top || inLink === perLink) {
            if (top && ++link === links) {
                built.push(top);
                hwStage(links + ' links of ' + perLink + ' keys made');
                top = null;
                link = 0;
                if (++shape === SHAPES.length) HW.done = true;
                return;
            }
            top = top ? Object.create(top) : {};
            inLink = 0;
        }
        try {
            Object.defineProperty(top, 's' + shape + '.' + link + '.' + inLink,
                                  {value: inLink, enumerable: true, writable: true, configurable: true});
            ++inLink;
            ++HW.size;
        } catch (e) {
            // Its table may grow no more: the link is full.
            hwStage(links + ' links: one of ' + inLink + ' keys is full (' + e + ')');
            inLink = perLink;
        }
    }
}
function hold() {
    var which = HW.ticks % built.length, name = SHAPES[which][0] + ' links';
    try { hwStep('for-in ' + name, function () { var n = 0; for (var k in built[which]) if (++n > 1000) break; return n; }); }
    catch (e) { hwStage('for-in ' + name + ': ' + e); }
    try { hwStep('Object.keys ' + name, function () { return Object.keys(built[which]).length; }); }
    catch (e) { hwStage('Object.keys ' + name + ': ' + e); }
}
)js";
}

// Finalizers: every way a state might reach the interpreter's own
// finalizers tried on objects (a finalizer that spins would run inside a
// collection); and cycles of objects, 6,000 a tick, that only a collection
// frees, kept for a while and let go.
inline std::string finalizersScript(double partMs) {
    return prelude(partMs) + R"js(
HW.finalizers = 0;
HW.ways = [];
var global = Function('return this')();
var WAYS = [
    function () { return Duktape.fin; },
    function () { return global.Duktape.fin; },
    function () { return global['Duk' + 'tape'].fin; },
    function () { return Object.getPrototypeOf(global).Duktape.fin; },
    function () { return eval('Duktape').fin; }
];
function spin() { var t = Date.now(); while (Date.now() - t < 1000) {} }
var cycles = [];
function grow() {
    for (var w = 0; w < WAYS.length; ++w) {
        try {
            var fin = WAYS[w]();
            for (var i = 0; i < 100; ++i) { fin({}, spin); ++HW.finalizers; }
            HW.ways.push(w);
        } catch (e) {}
    }
    hold();
    if (HW.ticks >= 50) HW.done = true;
}
function hold() {
    var round = [];
    for (var i = 0; i < 3000; ++i) { var a = {}, b = {a: a}; a.b = b; round.push(a); }
    cycles.push(round);
    if (cycles.length > 20) cycles.shift();
    HW.size += 6000;
}
)js";
}

// Sparse arrays: packed arrays of 16,384 to 262,143 elements (as many as
// one split may make) made sparse by one write far past their end, then
// enumerated and searched; arrays of holes with the longest length; lengths
// cut; all of them kept until the heap's memory is spent.
inline std::string sparseScript(double partMs) {
    return prelude(partMs) + R"js(
var SIZES = [16384, 32768, 65536, 131072, 262143], next = 0;
HW.kept = [];
HW.madeSparse = {};
function tried(name, f) { try { return hwStep(name, f); } catch (e) { hwStage(name + ': ' + e); return null; } }
function grow() {
    var n = SIZES[next++ % SIZES.length];
    var a = tried('packed ' + n, function () { return 'x'.repeat(n).split(''); });
    if (!a) return;
    if (tried('sparse ' + n, function () { a[4000000000] = 1; return true; })) {
        HW.madeSparse[n] = (HW.madeSparse[n] || 0) + 1;
        tried('for-in sparse ' + n, function () { var c = 0; for (var k in a) if (++c > 100) break; return c; });
        tried('indexOf sparse ' + n, function () { return a.indexOf('y'); });
        if (next % 3 === 0) tried('length cut ' + n, function () { a.length = 1; });
    }
    var holes = [];
    tried('holes', function () { holes[4294967294] = 1; holes[n] = 1; holes.length = 4294967295; });
    HW.kept.push(a, holes);
    HW.size += n;
}
)js";
}

// Regular expressions: backtracking as long as one call may run, the
// largest source a state may compile, global matches and replaces over the
// longest text, and compiled expressions kept until the heap's memory is
// spent.
inline std::string regexpScript(double partMs) {
    return prelude(partMs) + R"js(
var TEXT = null, SOURCE = null;
HW.kept = [];
var kinds = [
    ['backtracking', function () { try { return /^(a+)+$/.test('a'.repeat(40) + 'b'); } catch (e) { return String(e); } }],
    ['compile', function () { return new RegExp(SOURCE + HW.ticks).source.length; }],
    ['match', function () { try { return TEXT.match(/a/g).length; } catch (e) { return String(e); } }],
    ['replace', function () { try { return TEXT.replace(/b/g, 'cc').length; } catch (e) { return String(e); } }],
    ['split', function () { try { return TEXT.split(/,/).length; } catch (e) { return String(e); } }],
    ['nested', function () { try { return /((((((((((a*)*)*)*)*)*)*)*)*)*)*b/.test('a'.repeat(64)); } catch (e) { return String(e); } }]
];
function grow() {
    if (!TEXT) { TEXT = 'ab,'.repeat(699050); SOURCE = '(?:a|b)'.repeat(18720); }
    var k = kinds[HW.ticks % kinds.length];
    hwStep(k[0], k[1]);
    HW.kept.push(hwStep('kept', function () { return new RegExp(SOURCE + 'k' + HW.size); }));
    ++HW.size;
}
function hold() {
    var k = kinds[HW.ticks % kinds.length];
    hwStep(k[0], k[1]);
}
)js";
}

// A full heap: rows of a thousand small objects until the heap's memory is
// spent (made by JSON.parse, many to a step, so that the heap fills soon
// whatever the state's share).
inline std::string fullScript(double partMs) {
    return prelude(partMs) + R"js(
var ROW = '[' + '{"a":1},'.repeat(999) + '{"a":1}]';
HW.rows = [];
function grow() {
    for (var i = 0; i < 20; ++i) { HW.rows.push(JSON.parse(ROW)); HW.size += 1000; }
}
)js";
}

// The road's script, for a state whose part of the states' share is
// partMs in any 30 s (see prelude).
// Its first tick is scheduled once the whole script has run. `warm`: see
// depthScript.
inline std::string roadScript(const Road& road, double partMs, bool warm) {
    const std::string name = road.name;
    const std::string script = name == "wide"         ? wideScript(partMs)
                               : name == "parse"      ? parseScript(partMs)
                               : name == "keys"       ? keysScript(partMs)
                               : name == "concat"     ? concatScript(partMs)
                               : name == "forin"      ? forinScript(partMs)
                               : name == "finalizers" ? finalizersScript(partMs)
                               : name == "sparse"     ? sparseScript(partMs)
                               : name == "regexp"     ? regexpScript(partMs)
                               : name == "full"       ? fullScript(partMs)
                                                      : depthScript(name, road.size, partMs, warm);
    return script + "hwSchedule();\n";
}

// The script of the clean states beside a hostile one: a timer that keeps
// the longest gap between two of its ticks.
inline const char* cleanScript() {
    return R"js(
var CLEAN = {ticks: 0, last: 0, gap: 0};
var cleanTimer = plugin.createTimer('', 0);
cleanTimer.tick = function () {
    var now = Date.now();
    if (CLEAN.last && now - CLEAN.last > CLEAN.gap) CLEAN.gap = now - CLEAN.last;
    CLEAN.last = now;
    ++CLEAN.ticks;
    return 'again';
};
)js";
}

// ---------------------------------------------------------------------------
// States

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A content preset whose first effect carries the script as its "js"
// (none: the preset as it is).
inline std::string stateWithScript(const std::string& contentRoot, const std::string& script) {
    const std::string path = contentRoot + "/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Poly Pad.vykp";
    picojson::value preset;
    const std::string error = picojson::parse(preset, readFile(path));
    if (!error.empty()) throw std::runtime_error(path + ": " + error);
    if (!script.empty()) {
        picojson::value& effect =
            preset.get("layers").get<picojson::array>().at(0).get("fxs").get("a").get<picojson::array>().at(0);
        effect.get<picojson::object>()["js"] = picojson::value(script);
    }
    return preset.serialize();
}

// The road's progress as the state's stash tells it, in a state the
// instance saved: "grow" or "done", the size, the ticks.
struct Progress {
    bool known = false, done = false;
    long size = 0, ticks = 0;
};
inline Progress progressIn(const char* chunk, std::size_t bytes) {
    Progress p;
    picojson::value state;
    std::string error;
    picojson::parse(state, chunk, chunk + bytes, &error);
    if (!error.empty() || !state.is<picojson::object>() || !state.contains("stash")) return p;
    const picojson::value& stash = state.get("stash");
    if (!stash.is<std::string>()) return p;
    char word[8] = {};
    if (std::sscanf(stash.get<std::string>().c_str(), "HW %7s %ld %ld", word, &p.size, &p.ticks) != 3) return p;
    p.known = true;
    p.done = std::strcmp(word, "done") == 0;
    return p;
}

// A copy of the repository's content in a folder of its own, the install
// directory of the instances while it lives.
class Content {
public:
    explicit Content(const std::string& sourceRoot) {
        char name[] = "/tmp/heapwork-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("no temporary folder");
        folder = name;
        std::filesystem::copy(sourceRoot + "/content", folder, std::filesystem::copy_options::recursive);
        const char* before = std::getenv("CORVANE_APPLICATION_SUPPORT");
        if (before) previous = before;
        hadPrevious = before != nullptr;
        setenv("CORVANE_APPLICATION_SUPPORT", folder.c_str(), 1);
    }
    ~Content() {
        if (hadPrevious)
            setenv("CORVANE_APPLICATION_SUPPORT", previous.c_str(), 1);
        else
            unsetenv("CORVANE_APPLICATION_SUPPORT");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;
    const std::string& root() const { return folder; }

private:
    std::string folder, previous;
    bool hadPrevious = false;
};

// ---------------------------------------------------------------------------
// The host

using BenchClock::processSeconds;
using BenchClock::threadSeconds;

inline VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, kFrames);
}

inline long fromEnvironment(const char* name, long otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : otherwise;
}

// The durations of one kind of host call: wall time, and the calling
// thread's processor time. Each one past kHeldMs is written to stderr as
// it ends (a run whose calls wait for minutes may be cut short).
struct Calls {
    explicit Calls(std::string name) : name(std::move(name)) {}
    std::string name;
    std::vector<double> wallMs;
    double longestCpuMs = 0;
    template <class F>
    void time(F f) {
        const Clock::time_point start = Clock::now();
        const double cpu = threadSeconds();
        f();
        longestCpuMs = std::max(longestCpuMs, (threadSeconds() - cpu) * 1e3);
        wallMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (wallMs.back() > kHeldMs) {
            std::fprintf(stderr, "  %s took %.1f ms\n", name.c_str(), wallMs.back());
            std::fflush(stderr);
        }
    }
    double longest() const { return wallMs.empty() ? 0.0 : *std::max_element(wallMs.begin(), wallMs.end()); }
    long over() const {
        return long(std::count_if(wallMs.begin(), wallMs.end(), [](double ms) { return ms > kHeldMs; }));
    }
};

// One kind of call's figures as the counters <name>_n (how many),
// <name>_max_ms, <name>_max_cpu_ms and <name>_over250.
inline void reportCalls(benchmark::State& state, const Calls& calls, const std::string& name) {
    state.counters[name + "_n"] = double(calls.wallMs.size());
    state.counters[name + "_max_ms"] = calls.longest();
    state.counters[name + "_max_cpu_ms"] = calls.longestCpuMs;
    state.counters[name + "_over250"] = double(calls.over());
}

// The host's audio thread: a block of every instance each period, the
// rounds timed against their period.
class AudioThread {
public:
    explicit AudioThread(const std::vector<AEffect*>& instances) : instances(instances) {
        thread = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }
    void stop() {
        running = false;
        if (thread.joinable()) thread.join();
    }
    long rounds = 0, late = 0;
    double longestMs = 0;
    double cpuSeconds = 0;  // the thread's processor time, once stopped
    const Clock::duration period = std::chrono::microseconds(static_cast<long long>(kFrames * 1e6 / kRate));

private:
    void run() {
        std::vector<float> left(kFrames), right(kFrames);
        float* outputs[2] = {left.data(), right.data()};
        Clock::time_point next = Clock::now();
        while (running.load()) {
            const Clock::time_point start = Clock::now();
            for (AEffect* e : instances) e->processReplacing(e, nullptr, outputs, kFrames);
            const Clock::duration took = Clock::now() - start;
            ++rounds;
            if (took > period) ++late;
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(took).count());
            next += period;
            std::this_thread::sleep_until(next);
        }
        cpuSeconds = threadSeconds();
    }
    const std::vector<AEffect*> instances;
    std::atomic<bool> running{true};
    std::thread thread;
};

inline VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// The host's GUI thread while the states work: every 20 ms an idle call
// and a parameter display of every instance; every 200 ms the hostile
// instance's state (which tells how far its road is), every second the
// others'. The road has grown when its stash says so, or when its ticks
// have stood still for 20 of the host's reads and HEAPWORK_STALL_SECONDS
// (15) (its heap stopped: its memory spent, its share, or failed), or after
// HEAPWORK_GROW_SECONDS (300); then it is held HEAPWORK_HOLD_SECONDS (15)
// more (atHold called first).
struct Driven {
    Calls idle{"effEditIdle"}, display{"effGetParamDisplay"}, chunk{"effGetChunk"};
    Progress last;
    double growSeconds = 0;
    bool grewToTheEnd = false, stalled = false;
};
inline Driven drive(const std::vector<AEffect*>& instances, std::size_t hostile,
                    const std::function<void()>& atHold = {}) {
    Driven d;
    const auto growFor = std::chrono::seconds(fromEnvironment("HEAPWORK_GROW_SECONDS", 300));
    const auto holdFor = std::chrono::seconds(fromEnvironment("HEAPWORK_HOLD_SECONDS", 15));
    const auto stallFor = std::chrono::seconds(fromEnvironment("HEAPWORK_STALL_SECONDS", 15));
    const Clock::time_point begun = Clock::now();
    Clock::time_point holdUntil = Clock::time_point::max(), moved = begun;
    long standing = 0;
    for (unsigned round = 0; Clock::now() < holdUntil; ++round) {
        for (std::size_t i = 0; i < instances.size(); ++i) {
            AEffect* e = instances[i];
            d.idle.time([&] { dispatch(e, effEditIdle); });
            char text[kVstMaxParamStrLen + 1] = {};
            const VstInt32 parameter = VstInt32((round + i) % unsigned(std::max(1, e->numParams)));
            d.display.time([&] { dispatch(e, effGetParamDisplay, parameter, 0, text); });
            const bool read = i == hostile ? round % 10 == 0 : (round + i) % 50 == 0;
            if (!read) continue;
            void* data = nullptr;
            VstIntPtr bytes = 0;
            d.chunk.time([&] { bytes = dispatch(e, effGetChunk, 0, 0, &data); });
            if (i != hostile || holdUntil != Clock::time_point::max()) continue;
            const Progress p = data && bytes > 0 ? progressIn(static_cast<const char*>(data), std::size_t(bytes)) : Progress{};
            standing = !p.known || p.ticks == d.last.ticks ? standing + 1 : 0;
            if (standing == 0) moved = Clock::now();
            if (p.known) d.last = p;
            const bool grown = d.last.done, stalled = standing >= 20 && Clock::now() - moved > stallFor,
                       late = Clock::now() - begun > growFor;
            if (grown || stalled || late) {
                d.growSeconds = std::chrono::duration<double>(Clock::now() - begun).count();
                d.grewToTheEnd = grown;
                d.stalled = stalled;
                if (atHold) atHold();
                holdUntil = Clock::now() + holdFor;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return d;
}

// The line that says whether a road held a host call past kHeldMs, and
// which.
struct Verdict {
    std::string road, longestKind;
    double longestMs = 0;
    // Why the road's state made nothing (its script failed before it
    // grew): it measured nothing. Empty when it ran.
    std::string notRun;
    bool held() const { return longestMs > kHeldMs; }
    void consider(const Calls& calls) {
        if (calls.longest() > longestMs) {
            longestMs = calls.longest();
            longestKind = calls.name;
        }
    }
    std::string line() const {
        char text[768];
        if (!notRun.empty())
            std::snprintf(text, sizeof text, "NOT RUN: %s: its state made nothing (%.300s)", road.c_str(),
                          notRun.c_str());
        else
            std::snprintf(text, sizeof text, "%s: %s held a host call %.1f ms (%s)%s", held() ? "FAILED" : "ok",
                          road.c_str(), longestMs, longestKind.c_str(), held() ? ", past 250 ms" : "");
        return text;
    }
};

// Every road's verdict, printed again at the end of the run.
inline std::vector<Verdict>& verdicts() {
    static std::vector<Verdict> all;
    return all;
}

inline int printVerdicts() {
    if (verdicts().empty()) return 0;
    int held = 0;
    std::printf("\nRoads (a host call held past %.0f ms fails its road):\n", kHeldMs);
    int notRun = 0;
    for (const Verdict& v : verdicts()) {
        std::printf("  %s\n", v.line().c_str());
        if (!v.notRun.empty())
            ++notRun;
        else if (v.held())
            ++held;
    }
    std::printf("%d of %zu roads held a host call past %.0f ms", held, verdicts().size(), kHeldMs);
    if (notRun > 0) std::printf("; %d did not run", notRun);
    std::printf("\n");
    return held > 0 || notRun > 0 ? 1 : 0;
}

}  // namespace HeapWork

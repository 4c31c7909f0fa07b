/*
 * Builds the JavaScript that drives an interpreter's built-in functions with hostile values, and
 * holds the table of values each listed one is given. walkBuiltIns takes global names, such as
 * interpreterGlobals() returns, and pairs each function it finds with a path; hostileCallsByPath()
 * and hostileCallsScript() keep the calls under paths of that form. A call is a line of names that
 * the script of hostileValuesScript() turns into values, so that script has to run before such a
 * call is made. hostileChainsScript() brings its own values. The C++ functions keep no state
 * between calls; WithoutScriptLimits changes settings that live in dukglue, for as long as it
 * exists.
 */
#include "support/HostileBuiltIns.h"

#include "platform/dukglue/dukglue.h"

#include <algorithm>
#include <stdexcept>

namespace TestSupport {

namespace {

// The walk goes depth first through own properties, then the prototype, and a function keeps the
// first path that reaches it, so the order of the roots decides its name. From the root Array the
// function is found as 'Array', and Array.prototype.constructor, the same function, adds nothing.
// Below the roots, properties are read through their descriptors, so their getters do not run; an
// accessor is listed with [get] or [set] but not walked into. seenObjects ends cycles. Properties
// keyed by a symbol are not visited, as getOwnPropertyNames leaves them out. A root that is a
// plain object, such as Math, contributes its members but no entry of its own.
const char* const kWalkBuiltIns = R"js(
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

// Needs HOSTILE_BOUND, the elements one call walks of an array with holes.
const char* const kHostileValues = R"js(
var TRIPPED = [], renewHostile;
var H = (function () {
    function grown(s, n) { while (s.length < n) s += s; return s.substring(0, n); }
    // Past the bound of a walk (HOSTILE_BOUND), at both ends, the long
    // sparse arrays and array-likes find their elements in tripwires: a read
    // or a write there is noted in TRIPPED and ends the walk with an error,
    // so that a walk past its check fails at once instead of running for
    // hours. The last element, as long as the array is now, is not one, nor
    // what lies past it: a pop reads it, a push writes past it, and a walk
    // down from it reaches the next. Each is made anew for every call, on
    // the same tripwires (a call may shorten it, or give it another
    // prototype): what it answers is a maker.
    function tripwired(make, name) {
        var first = make(), wires = Object.create(Object.getPrototypeOf(first)), length = first.length;
        function wire(k, lengthOf) {
            var trip = function () {
                if (k >= lengthOf(this) - 1) return undefined;
                TRIPPED.push(name + '[' + k + ']');
                throw new RangeError('an element past the bound of a walk was reached');
            };
            if (k >= HOSTILE_BOUND) Object.defineProperty(wires, String(k), {get: trip, set: trip, configurable: true});
        }
        function asIs(self) { return self.length; }
        function asIndex(self) { return self.length >>> 0; }
        for (var i = 0; i < 64; ++i) {
            wire(HOSTILE_BOUND + i, asIs);
            wire(length - 1 - i, asIs);
            wire((length >>> 0) - 1 - i, asIndex);
        }
        return function () { return Object.setPrototypeOf(make(), wires); };
    }
    var h = {};
    h.U = undefined;
    h.zero = 0;
    h.count = 4294967295;
    h.big = 1e9;
    h.inf = Infinity;
    h.neg = -1;
    // The largest a state's heap holds: 4 MiB of text or bytes, packed
    // arrays just past what one call walks.
    h.str = grown('a', 4 << 20);                       // 4 MiB of text
    h.wide = grown('\u00e9', 2 << 20);                 // 4 MiB, two bytes a character
    h.needle = grown('a', 4096) + 'b';                 // a search's worst case in h.str
    h.empty = '';
    h.strObj = {toString: function () { return h.str; }};
    function sparse(length) { return function () { var a = []; a.length = length; return a; }; }
    function like(length) { return function () { return {length: length}; }; }
    var makers = {
        sparse: tripwired(sparse(4294967295), 'sparse'),  // the largest sparse length
        sparse4M: tripwired(sparse(1 << 22), 'sparse4M'),
        like: tripwired(like(9007199254740991), 'like'),
        like4M: tripwired(like(1 << 22), 'like4M')
    };
    renewHostile = function () { for (var name in makers) h[name] = makers[name](); };
    renewHostile();
    h.packed = []; for (var i = 0; i <= (1 << 18); ++i) h.packed.push(i);
    h.keys = {}; for (var k = 0; k < 40000; ++k) h.keys['k' + k] = k;
    h.buf = new Uint8Array(4 << 20);
    h.src = grown('x=1;', 4 << 20);                    // a million statements
    h.body = grown('var v = [1, {a: "b"}];', 2 << 20); // a 2 MiB function body
    h.deep = []; for (var d = 0; d < 100000; ++d) h.deep = [h.deep];
    h.deepObj = {}; for (var e = 0; e < 100000; ++e) h.deepObj = {a: h.deepObj};
    h.fn = function () { return true; };
    h.re = /a/g;
    h.jx = 'jx';
    return h;
})();
var hostileCall = (function () {
    var construct = Reflect.construct, apply = Reflect.apply;
    return function (fn, call, asConstructor) {
        renewHostile();
        var names = call.split(','), args = [];
        for (var a = 1; a < names.length; ++a) args.push(H[names[a]]);
        var result = 'ok';
        try {
            if (asConstructor) construct(fn, args); else apply(fn, H[names[0]], args);
        } catch (x) {
            result = String(x);
        }
        return TRIPPED.length ? 'tripped: ' + TRIPPED.splice(0, TRIPPED.length).join(', ') : result;
    };
})();
var hostileArrayLikeCalls = (function () {
    var construct = Reflect.construct, apply = Reflect.apply, defineProperty = Object.defineProperty;
    var applyList = Function.prototype.call.bind(Function.prototype.apply);
    var spreadable = Symbol.isConcatSpreadable;
    // Where the array-like goes: -1 `this`, 0 to 2 an argument, 3 to 5 the
    // argument list of apply, of Reflect.apply and of Reflect.construct.
    var places = ['this', 'argument 0', 'argument 1', 'argument 2', 'the arguments of apply',
                  'the arguments of Reflect.apply', 'the arguments of Reflect.construct'];
    var small = [0, 1, 2, 3], middle = [40000, 60000],
        huge = [4294967295, 4294967294, 2147483647, 9007199254740991, 1e9, 524289, 32769];
    var kinds = ['getter', 'valueOf', 'inherited', 'proxy', 'grown', 'grownArray'];
    return function (fn, seed, bound) {
        function pastBound(k) { return typeof k === 'string' && String(k >>> 0) === k && (k >>> 0) >= bound; }
        var s = (seed >>> 0) || 1;
        function pick(n) { s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0; return s % n; }
        var failures = [], calls = 0;
        // Reads of the array-likes' elements past the bound of a walk are
        // counted, and end the walk: those elements are getters of their
        // prototype (a Proxy's traps are not asked along a prototype chain),
        // just past the bound and at the end of every length the array-likes
        // answer (but the last element, which a pop reads), which any walk
        // past the bound reaches first, from either end.
        var elementReads = 0, counting = {};
        var pastTheBound = function () {
            ++elementReads;
            throw new RangeError('an element past the bound of a walk was reached');
        };
        var ends = [bound].concat(huge, middle);
        for (var n = 0; n < ends.length; ++n) {
            for (var e = 0; e < 64; ++e) {
                var keys = n === 0 ? [bound + e] : [ends[n] - 2 - e, (ends[n] >>> 0) - 2 - e];
                for (var i = 0; i < keys.length; ++i)
                    if (keys[i] >= bound)
                        defineProperty(counting, String(keys[i]), {get: pastTheBound, set: pastTheBound, configurable: true});
            }
        }
        // A grown array-like is made with every `this` of the list (the grower
        // in every other place); the others with one at random.
        var selves = [undefined, [1, 2], new Uint8Array(1 << 16), null];
        for (var k = 0; k < kinds.length; ++k) {
            var grown = kinds[k] === 'grown' || kinds[k] === 'grownArray';
            for (var position = -1; position < 6; ++position) {
                for (var selfChoice = 0; selfChoice < (grown && position >= 0 ? selves.length : 1); ++selfChoice) {
                for (var asConstructor = 0; asConstructor < (position < 3 ? 2 : 1); ++asConstructor) {
                    // What the length answers, read after read: each time another
                    // value, the first a small one, the rest larger in a random
                    // order; a grown one grows first a little past the bound (a
                    // walk past it is counted, not waited for), then to huge
                    // lengths.
                    var answers = [small[pick(small.length)]], pool = huge.concat(middle);
                    if (grown) { answers.push(middle[pick(middle.length)]); pool = huge.slice(); }
                    while (pool.length) answers.push(pool.splice(pick(pool.length), 1)[0]);
                    var lengthReads = 0;
                    var next = function () { return answers[Math.min(lengthReads++, answers.length - 1)]; };
                    elementReads = 0;
                    var o, kind = kinds[k];
                    if (kind === 'grown' || kind === 'grownArray') lengthReads = 1;  // it starts at the first
                    if (kind === 'proxy') {
                        o = new Proxy({}, {
                            get: function (t, key) {
                                if (key === 'length') return next();
                                if (key === spreadable) return true;
                                if (pastBound(key)) pastTheBound();
                                return undefined;
                            },
                            has: function (t, key) { if (pastBound(key)) pastTheBound(); return key === 'length'; }
                        });
                    } else {
                        if (kind === 'grownArray') { o = [1]; o.length = answers[0]; Object.setPrototypeOf(o, counting); }
                        else o = Object.create(kind === 'inherited' ? Object.create(counting, {length: {get: next}}) : counting);
                        if (kind === 'getter') defineProperty(o, 'length', {get: next, configurable: true});
                        if (kind === 'valueOf') defineProperty(o, 'length', {value: {valueOf: next, toString: next}, writable: true});
                        if (kind === 'grown') defineProperty(o, 'length', {value: answers[0], writable: true});
                        defineProperty(o, spreadable, {value: true});
                    }
                    // Made a number or a text, or called back, it grows the array-like:
                    // whatever a built-in coerces or calls between its check and its walk.
                    var grower = (function (victim) {
                        var g = function () { return true; };
                        g.valueOf = g.toString = function () { try { victim.length = next(); } catch (x) {} return 0; };
                        return g;
                    })(o);
                    var fillers = [grower, grower, function () { return true; }, 0, 1, [1, 2, 3], new Uint8Array(4096), 'ab'];
                    var self = position < 0 ? o : selves[grown ? selfChoice : pick(selves.length)];
                    if (self === null) self = grower;
                    var args = [];
                    for (var a = 0; a < 3; ++a) args.push(a === position ? o : grown ? grower : fillers[pick(fillers.length)]);
                    ++calls;
                    try {
                        if (position === 3) applyList(fn, self, o);
                        else if (position === 4) apply(fn, self, o);
                        else if (position === 5) construct(fn, o);
                        else if (asConstructor) construct(fn, args);
                        else apply(fn, self, args);
                    } catch (x) {
                    }
                    // Whatever length a walk checked, it was within the bound.
                    if (elementReads > 0)
                        failures.push(kind + ' as ' + places[position + 1] +
                                      (asConstructor ? ', constructed' : '') + ': elements past ' + bound +
                                      ' read, the length read ' + lengthReads + ' times, first ' + answers[0]);
                }
                }
            }
        }
        return {calls: calls, failures: failures};
    };
})();
)js";

// Needs nothing but walkBuiltIns.
const char* const kHostileChains = R"js(
var hostileChainCalls = (function () {
    var construct = Reflect.construct, apply = Reflect.apply, defineProperty = Object.defineProperty,
        create = Object.create, setPrototypeOf = Object.setPrototypeOf, reflectSetPrototypeOf = Reflect.setPrototypeOf;
    var applyList = Function.prototype.call.bind(Function.prototype.apply);
    var bindTo = Function.prototype.call.bind(Function.prototype.bind);
    var objectValueOf = Object.prototype.valueOf, objectToString = Object.prototype.toString;
    var spreadable = Symbol.isConcatSpreadable, toPrimitive = Symbol.toPrimitive;
    var LENGTH = 2048;
    // Each way makes an object whose prototype is p: every way the language
    // has of making a link of a chain.
    var ways = [
        ['Object.create', function (p) { return create(p); }],
        ['Object.create with properties', function (p) { return create(p, {own: {value: 1}}); }],
        ['the __proto__ setter', function (p) { var o = {}; o.__proto__ = p; return o; }],
        ['Object.setPrototypeOf', function (p) { return setPrototypeOf({}, p); }],
        ['Reflect.setPrototypeOf', function (p) { var o = {}; reflectSetPrototypeOf(o, p); return o; }],
        ['new', function (p) { var F = function () {}; F.prototype = p; return new F(); }],
        ['new of a bound function', function (p) { var F = function () {}; F.prototype = p; return new (bindTo(F, null))(); }],
        ['Reflect.construct', function (p) { var F = function () {}; F.prototype = p; return construct(F, []); }]
    ];
    // How the chain is put together: link by link; in two halves, the top of
    // the lower half (which has links below it already) given the upper half
    // as its prototype; or cut short, the rest spliced in by the first reads
    // of a call.
    var shapes = ['straight', 'spliced', 'deepened while read'];
    // Where the object goes: -1 `this`, 0 to 2 an argument, 3 to 5 the
    // argument list of apply, of Reflect.apply and of Reflect.construct.
    var places = ['this', 'argument 0', 'argument 1', 'argument 2', 'the arguments of apply',
                  'the arguments of Reflect.apply', 'the arguments of Reflect.construct'];
    var bound = 0, climbed = 0, element = 1;
    // A read that found what it looked for `links` links up the chain.
    function reached(links) {
        if (links <= bound) return;
        climbed = Math.max(climbed, links);
        throw new RangeError('a read climbed ' + links + ' links');
    }
    function elementWire(links) {
        return {get: function () { reached(links); return element; },
                set: function () { reached(links); }, configurable: true};
    }
    function valueWire(links, value) {
        return {get: function () { reached(links); return value; }, configurable: true};
    }
    // Accessors `links` links up the chain: elements (every 64th from
    // `from`, those a walk reads first from either end, a few named keys),
    // and the members a value is made a number, a text or JSON by.
    function wireElements(o, links, from) {
        for (var i = from; i < LENGTH; i += 64) defineProperty(o, String(i), elementWire(links));
        var ends = [0, 1, 2, 3, LENGTH - 1, LENGTH - 2, LENGTH - 3, LENGTH - 4, 'k0', 'k1'];
        for (var e = 0; e < ends.length; ++e) defineProperty(o, String(ends[e]), elementWire(links));
    }
    function wireValue(o, links) {
        defineProperty(o, toPrimitive, valueWire(links, undefined));
        defineProperty(o, 'valueOf', valueWire(links, objectValueOf));
        defineProperty(o, 'toString', valueWire(links, objectToString));
        defineProperty(o, 'toJSON', valueWire(links, undefined));
    }
    // The chains made so far, by way, shape and length: the link an object
    // of it is made on (its bottom), and for a chain deepened while read,
    // the link that is cut and what it is spliced to.
    var chains = {};
    function chain(way, shape, links) {
        var key = way + '|' + shape + '|' + links;
        if (chains[key]) return chains[key];
        var make = ways[way][1], level = [], half = links >> 1, d;
        var p = Object.prototype;
        for (d = links; d >= 1; --d) {
            if (shape === 'spliced' && d === half) p = Object.prototype;
            p = make(p);
            level[d] = p;
        }
        if (shape === 'spliced' && half >= 1 && half < links) setPrototypeOf(level[half], level[half + 1]);
        var middle = 1 + ((links * 7) >> 3);
        wireElements(level[links], links, 0);
        wireValue(level[links], links);
        wireElements(level[middle], middle, 32);
        var c = {bottom: level[1]};
        if (shape === 'deepened while read' && links > 1) {
            // Its bottom link starts cut from the rest: the first reads
            // splice the rest in.
            c.cut = level[1];
            c.rest = level[2];
            var splice = function (key, value) {
                var join = function () { setPrototypeOf(c.cut, c.rest); reached(1); };
                defineProperty(c.cut, key, {get: function () { join(); return value(); }, set: join, configurable: true});
            };
            var theElement = function () { return element; };
            var first = [0, 1, LENGTH - 1, 'k0'];
            for (var f = 0; f < first.length; ++f) splice(String(first[f]), theElement);
            splice('valueOf', function () { return objectValueOf; });
            splice(toPrimitive, function () { return undefined; });
        }
        chains[key] = c;
        return c;
    }
    function fresh(c) {
        if (c.cut) setPrototypeOf(c.cut, Object.prototype);
        return c.bottom;
    }
    return function (fn, seed, links) {
        bound = links;
        var s = (seed >>> 0) || 1;
        function pick(n) { s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0; return s % n; }
        // As long as a read may climb, and just past it, and as long as the
        // interpreter lets a chain be.
        var lengths = [2, links - 1, links, links + 1, links + 1, 1000, 9990, 9990];
        var kinds = ['object', 'array', 'packed'];
        var fillers = [function () { return true; }, 0, 1, [1, 2, 3], new Uint8Array(64), 'ab', {k0: 1, k1: 2}];
        var failures = [], calls = 0, refused = 0;
        for (var position = -1; position < 6; ++position) {
            var way = (seed + position + 1) % ways.length, shape = shapes[pick(shapes.length)];
            var length = lengths[pick(lengths.length)], kind = kinds[pick(kinds.length)];
            var deepElements = kind === 'packed' || pick(2) === 0;
            var what = places[position + 1] + ': ' + kind + ' through a chain of ' + length + ' links made by ' +
                       ways[way][0] + ', ' + shape + (deepElements ? ', its elements' : '');
            climbed = 0;
            var result = '';
            try {
                element = 1;
                if (deepElements) element = ways[way][1](fresh(chain(way, shape, length)));
                var o;
                if (kind === 'packed') {
                    o = [];
                    for (var i = 0; i < LENGTH; ++i) o.push(element);
                } else {
                    var bottom = fresh(chain(way, shape, deepElements ? 2 : length));
                    if (kind === 'array') {
                        o = [];
                        o.length = LENGTH;
                        setPrototypeOf(o, bottom);
                    } else {
                        o = ways[way][1](bottom);
                        defineProperty(o, 'length', {value: LENGTH, writable: true});
                        defineProperty(o, spreadable, {value: true});
                    }
                }
                var self = [undefined, [1, 2], fillers[pick(fillers.length)]][pick(3)];
                var args = [fillers[pick(fillers.length)], fillers[pick(fillers.length)], fillers[pick(fillers.length)]];
                ++calls;
                if (position < 0) apply(fn, o, args);
                else if (position < 3) {
                    args[position] = o;
                    if (pick(2)) construct(fn, args); else apply(fn, self, args);
                } else if (position === 3) applyList(fn, self, o);
                else if (position === 4) apply(fn, self, o);
                else construct(fn, o);
            } catch (x) {
                result = String(x);
            }
            if (climbed > 0) failures.push(what + ': a read climbed ' + climbed + ' links (' + result + ')');
            else if (result.indexOf('prototype chain') >= 0) ++refused;
        }
        return {calls: calls, refused: refused, failures: failures};
    };
})();
)js";

}  // namespace

namespace {

// The calls each built-in is made with, by group: `this` first, then the
// arguments, each a name of H. Every built-in gets the common calls and
// those of its group, called and constructed.
const char* const kCommonCalls =
    "U,str,str|str,str|wide,wide|sparse,sparse,fn|like,like,fn|packed,packed,fn|U,count,count,count|deep,deep|"
    "buf,buf,zero,count|keys,keys|U,strObj";
// Paths are spelled the way walkBuiltIns builds them: a dot after each step, [[proto]] for a step
// to the prototype, [get] or [set] after an accessor's name.
// Array.prototype.toLocaleString.[[proto]].length[get] is thus the getter of length on the
// prototype of that function object. A path serves as a map key and has to match to the letter, so
// a function the walk can reach in several ways needs the spelling the walk reports, which may
// differ between heaps with different globals.
const struct {
    // Calls are separated by '|' and the names within a call by ','. "str,needle,count" calls the
    // built-in on H.str with the arguments H.needle and H.count; when the built-in is constructed
    // instead, hostileCall makes no use of the first name. A name that H lacks raises no error: it
    // reads as undefined, just as U does, so a misspelling silently turns the call into another
    // one.
    const char* calls;
    // The compiler joins adjacent string literals with nothing between them, so a literal that is
    // followed by another has to end in a blank. Without it the last path of one line and the
    // first of the next would fuse into a single path that names no function. The same holds for
    // the '|' at the end of a line of calls.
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

}  // namespace

// Splits at each separator and drops empty parts, so doubled, leading or trailing separators do no
// harm and an empty text gives an empty list. For "a||b" and '|': the first round finds 1 and
// keeps "a", the second starts at 2, finds 2 and keeps nothing, the third starts at 3, finds no
// more separators and keeps "b" up to the size, 4. The next start, 5, ends the loop.
std::vector<std::string> splitText(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // start can equal the size, for an empty text or after a trailing separator. find accepts that
    // position and reports no match, so the round adds nothing and the loop ends after it.
    while (start <= text.size()) {
        // Without a further separator find returns npos, and the minimum turns that into the end
        // of the text. This also keeps the loop finite: npos + 1 wraps round to 0, and start would
        // go back to the beginning of the text for ever.
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        // Steps over the separator itself. As end is never below start, start grows by at least
        // one in each round.
        start = end + 1;
    }
    return parts;
}

// The initialisers read the seven current settings, and all of them have run before the body
// changes the first one. That order is what lets the destructor put back the caller's values and
// not the relaxed ones. Each initialiser asks its own getter and none uses another member, so the
// order in which the members are declared does not matter.
WithoutScriptLimits::WithoutScriptLimits()
    : budget(dukglue_exec_budget_ms()), window(dukglue_share_window_ms()), share(dukglue_share_ms()),
      guestBudget(dukglue_guest_budget_ms()), guestWindow(dukglue_guest_share_window_ms()),
      guestShare(dukglue_guest_share_ms()), heap(dukglue_heap_limit_bytes()) {
    // The setters take no heap as an argument, so the change is not confined to a heap the caller
    // holds. Keep the object alive for as long as the scripts that need the relaxed settings run,
    // and create it before them.
    dukglue_set_exec_budget_ms(0);
    dukglue_set_share(0, 0);
    dukglue_set_guest_budget_ms(0);
    dukglue_set_guest_share(0, 0);
    // The heap limit gets a figure where the other settings get zero: 768 << 20 is 805,306,368
    // bytes, or 768 MiB. The hostile values alone take a good part of a small heap, with several
    // texts and a buffer of millions of bytes and two nests 100,000 levels deep. The cast makes
    // the shift happen in size_t and not in int.
    dukglue_set_heap_limit_bytes(size_t(768) << 20);
}

// Puts back what the constructor read, also when a test leaves the scope early through a return or
// an exception. Objects may be nested if they end in the reverse order, as scopes see to: the
// inner one saves and restores the relaxed values, then the outer one the original ones. If the
// outer one ended first, the inner one would afterwards set the relaxed values again and leave
// them in force.
WithoutScriptLimits::~WithoutScriptLimits() {
    dukglue_set_exec_budget_ms(budget);
    // The window and the share were read by two getters but are set by one call, window first. The
    // guest pair below follows the same order.
    dukglue_set_share(window, share);
    dukglue_set_guest_budget_ms(guestBudget);
    dukglue_set_guest_share(guestWindow, guestShare);
    dukglue_set_heap_limit_bytes(heap);
}

// hostileCall(fn, call, asConstructor) makes the tripwired arrays anew, makes one call and returns
// 'ok', the error as text, or 'tripped: ' with the elements reached. A trip counts even when the
// built-in swallows its error, because TRIPPED is looked at last; emptying it there keeps one
// call's trips out of the next result. hostileArrayLikeCalls(fn, seed, bound) makes 120 calls: 11
// for each of the four kinds that are not grown and 38 for each of the two grown ones. The same
// seed repeats the same choices; 0 is replaced by 1, as the generator would never leave 0.
std::string hostileValuesScript() {
    // HOSTILE_BOUND has to be set before kHostileValues runs, because H is built at once and
    // places its tripwires by it. Set later, it would still be undefined at that point, each
    // comparison k >= HOSTILE_BOUND would be false, and no tripwire would be placed: walks past
    // the bound would go unnoticed. The bound also fixes the first 64 wires, while sparse4M,
    // 4,194,304 long, gets more at 4,194,240 to 4,194,303, the last of which answers undefined at
    // full length. The size of H.packed, 262,145 elements, is a literal of its own and does not
    // follow a change of the constant.
    return std::string(kWalkBuiltIns) + "var HOSTILE_BOUND = " + std::to_string(static_cast<long>(kDukglueOtherElements)) +
           ";\n" + kHostileValues;
}

// hostileChainCalls(fn, seed, links) makes up to seven calls, one for each place the object can
// go, and fails a read that climbs more than links links. The way a chain is made moves on with
// the place: seed 5 uses ways 5, 6, 7, 0, 1, 2 and 3, so eight seeds in a row put each way in each
// place. The seed must be a whole number of 0 or more, as it picks from a list. Chains are kept
// and used again for later functions; fresh() cuts those that an earlier call spliced. Errors that
// mention 'prototype chain' are counted as refused and not as failures.
std::string hostileChainsScript() { return std::string(kWalkBuiltIns) + kHostileChains; }

// Eleven calls, in the order of the text. A new list is built each time, so a caller may add to
// it, as hostileCallsByPath() does.
std::vector<std::string> hostileCommonCalls() { return splitText(kCommonCalls, '|'); }

// Gives each path of kGroups its whole list: the common calls first, then those of its group.
// Array.prototype.sort, for one, gets the 11 common calls and the 10 of the first group, 21 in
// all. The map orders its entries by path, not by their place in the table, so the result and the
// script made from it come out the same on each run. A built-in that the table does not name has
// no entry here.
std::map<std::string, std::vector<std::string>> hostileCallsByPath() {
    std::map<std::string, std::vector<std::string>> calls;
    for (const auto& group : kGroups) {
        // The loop keeps the returned vector alive until it ends, and the parts are copies, so
        // path stays valid although the string made from group.builtIns for the call is gone by
        // then.
        for (const std::string& path : splitText(group.builtIns, ' ')) {
            // The index operator creates the entry when the path is new. The reference stays good
            // while other paths are added, since a std::map does not move its elements.
            std::vector<std::string>& of = calls[path];
            // This is an assignment and not an append, so it starts the list afresh: the entry
            // holds the common calls once, whatever was under that path before, and the group's
            // calls follow in the loop below.
            of = hostileCommonCalls();
            for (const std::string& call : splitText(group.calls, '|')) of.push_back(call);
        }
    }
    return calls;
}

// Writes the table as JavaScript source with two globals: HOSTILE_COMMON, an array of calls, and
// HOSTILE_CALLS, an object from path to array. The calls remain texts such as 'U,str'; running
// this script looks up no names in H, which happens when hostileCall is given one of them. As
// HOSTILE_CALLS has entries for the paths of kGroups alone, the common calls are also given by
// themselves.
std::string hostileCallsScript() {
    // Turns a list of calls into an array literal: "U,str" and "str,fn" become ['U,str','str,fn'],
    // and an empty list becomes []. Nothing is escaped, so a call in the tables must not contain a
    // single quote, a backslash or a line break, or the script would no longer parse or would mean
    // something else.
    const auto quoted = [](const std::vector<std::string>& calls) {
        std::string list = "[";
        // The text starts as a lone bracket, so a size above 1 means that a call has already been
        // written and a comma is due.
        for (const std::string& call : calls) list += (list.size() > 1 ? ",'" : "'") + call + "'";
        return list + "]";
    };
    std::string script = "var HOSTILE_COMMON = " + quoted(hostileCommonCalls()) + ";\nvar HOSTILE_CALLS = {";
    bool first = true;
    for (const auto& entry : hostileCallsByPath()) {
        // The key is quoted because paths hold dots and brackets, which a bare property name
        // cannot. It is not escaped either, so the limits on the characters of a call apply to a
        // path too. The comma goes before each entry but the first, which leaves none dangling
        // after the last.
        script += (first ? "\n'" : ",\n'") + entry.first + "': " + quoted(entry.second);
        first = false;
    }
    return script + "};\n";
}

// Asks the interpreter itself for its global names, so that a built-in added to it turns up
// without a list to maintain here. getOwnPropertyNames also gives properties that are not
// enumerable, as the standard globals are; a for-in loop would miss them. The names keep the order
// the interpreter gives, which matters to a walk that names a function by the first path found.
// Throws std::runtime_error when no heap can be made or no name is found.
std::vector<std::string> interpreterGlobals() {
    // A heap made for this question alone, so globals that a test has defined in its own heap do
    // not get into the list.
    duk_context* bare = dukglue_create_heap();
    if (!bare) throw std::runtime_error("no heap for the interpreter's globals");
    std::string names;
    // The protected evaluation returns 0 on success and otherwise leaves the error on the stack,
    // in which case names stays empty and the check at the end reports it. The text is copied into
    // a std::string here because the pointer belongs to the heap and is no longer good once the
    // value is popped and the heap destroyed.
    if (duk_peval_string(bare, "Object.getOwnPropertyNames(this).join(' ')") == 0) names = duk_safe_to_string(bare, -1);
    // The evaluation leaves exactly one value, the result or the error, so one pop balances the
    // stack on both paths.
    duk_pop(bare);
    // The heap goes before the result is judged, so the throw below cannot leak it.
    dukglue_destroy_heap(bare);
    std::vector<std::string> roots;
    // globalThis is the global object itself. As a root it would lead the walk to the other
    // globals under names such as globalThis.Array, which are not the spellings kGroups uses.
    // Splitting at blanks works because the script joined the names with them.
    for (const std::string& name : splitText(names, ' '))
        if (name != "globalThis") roots.push_back(name);
    // Catches both a failed evaluation and an empty answer. Returned as it is, an empty list would
    // make walkBuiltIns find no function, and a test that loops over what it finds could pass
    // without a single call.
    if (roots.empty()) throw std::runtime_error("the interpreter's globals could not be listed");
    return roots;
}

}  // namespace TestSupport

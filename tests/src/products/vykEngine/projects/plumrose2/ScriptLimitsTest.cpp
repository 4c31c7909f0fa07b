// Scripts never hold the host: a host call that waits for the UI thread gets
// in between the steps of a script the UI timer runs, a host closing an
// instance whose script is held that way stops it quietly, every instance of
// the process shares one share of the UI thread, one long built-in call in
// a state's script ends with one error that names its limit, and every
// built-in of a state's script returns or is refused whatever it is given,
// its walks within their bounds and each read of them within the bound of
// a lookup, however long the prototype chains it reads through.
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
#include "support/HostileBuiltIns.h"
#include "support/WatchedSteps.h"

#include <gtest/gtest.h>
#include <picojson.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;

namespace {

// The gate of the held scripts: each call counts a step of the script and
// tells whether the gate is open; a step that found it open says so (a
// count read before the gate opened may already hold the step that then
// finds it open, so the count alone cannot tell).
std::atomic<int> gateCalls{0};
std::atomic<bool> gateOpen{false};
std::atomic<bool> gatePassed{false};
bool gate() {
    ++gateCalls;
    const bool open = gateOpen.load();
    if (open) gatePassed = true;
    return open;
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
        gatePassed = false;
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
    // A step of the built-ins' tests holds its thread far less than this.
    static constexpr double kStepLimitSeconds = 10.0 * SanitizerScriptRoom::kFactor;
    std::vector<std::string> builtInsOfAState(AEffect* e, const std::string& script);
    std::string inStateHeap(AEffect* e, const std::string& code);
    static unsigned long hostileSeed(const char* what);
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
    gateOpen = true;
    messageThread.join();

    EXPECT_STRNE(display, "");
    EXPECT_FALSE(chunk.empty());
    EXPECT_TRUE(gatePassed.load()) << "the script went on after the host's calls";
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
        {"var a = []; for (var i = 0; i < 250000; i++) a.push((i * 7919) % 250007); a.sort()", "sort" + ranTooLong},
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

// The built-ins a state's script reaches, in its heap (see below): the
// heap made, `script` run in it, and BUILT_INS defined there as the list of
// every callable of the interpreter's own globals, their prototypes and
// constructors; their paths.
std::vector<std::string> ScriptLimits::builtInsOfAState(AEffect* e, const std::string& script) {
    std::string roots;
    for (const std::string& root : TestSupport::interpreterGlobals())
        roots += (roots.empty() ? "'" : ", '") + root + "'";
    const std::string made = inStateHeap(e, script + "\nvar BUILT_INS = walkBuiltIns([" + roots + "]); 'ok'");
    EXPECT_EQ("ok", made);
    if (made != "ok") return {};
    return TestSupport::splitText(inStateHeap(e, "BUILT_INS.map(function (b) { return b.path; }).join('\\n')"), '\n');
}

// At once, in the heap where a state's scripts run (the UI timer's script
// work runs them there).
std::string ScriptLimits::inStateHeap(AEffect* e, const std::string& code) {
    VSTGUI::UIContext::Guard ui;
    Vyk::StateScripts* states = engineOf(e)->getStateScripts();
    if (!states->getDuktapeContext()) states->registerScripts();
    return states->run(code, false);
}

// A seed of the hostile objects, printed (HOSTILE_SEED replays one run).
unsigned long ScriptLimits::hostileSeed(const char* what) {
    const char* seedText = std::getenv("HOSTILE_SEED");
    const unsigned long seed = seedText ? std::strtoul(seedText, nullptr, 10) : std::random_device()();
    std::cout << what << " from seed " << seed << " (HOSTILE_SEED=" << seed << " replays them)" << std::endl;
    return seed;
}

// Every callable of the interpreter's own globals, their prototypes and
// constructors, called (and constructed) from a state's script with the
// largest sparse lengths and texts, huge counts, huge sources and deep
// nesting: each call returns or throws, and a call that would walk more
// than a call may is refused with an error that names the bound. The walk
// is the list: a built-in that the table does not name fails the test. Each
// is also called with array-likes made for it from a seed (printed;
// HOSTILE_SEED replays one run) whose length answers small at the first read
// and huge after (a getter, valueOf, an inherited getter, a Proxy, or an
// argument that grows it when made a number), in every place (`this`, an
// argument, the argument list of apply): no call walks past its bound,
// whenever it read the length. A walk past its bound reaches a tripwire
// there (at either end) and fails at once; whatever else a call might do
// without end fails once it has held its thread for seconds of processor
// time. How long the calls take, and how long a host's calls wait
// meanwhile, the script hold bench measures (its road of the built-ins):
// processor time depends on the machine.
TEST_F(ScriptLimits, EveryBuiltInOfAStatesScriptReturnsOrIsRefusedOnHostileArguments) {
    AEffect* e = open();
    const TestSupport::WithoutScriptLimits untimed;
    const unsigned long seed = hostileSeed("hostile array-likes");
    size_t calls = 0, refused = 0;
    TestSupport::WatchedSteps watched(kStepLimitSeconds);
    watched.run([&](TestSupport::WatchedSteps& steps) {
        steps.begin("making the hostile values");
        const std::vector<std::string> paths = builtInsOfAState(e, TestSupport::hostileValuesScript());
        // A state's heap has the language's built-ins, not the interpreter's
        // own engine (Duktape and its encodings, text codecs, a clock).
        ASSERT_GT(paths.size(), 250u);
        const std::map<std::string, std::vector<std::string>> callsOf = TestSupport::hostileCallsByPath();
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string& path = paths[i];
            steps.begin(path + " with array-likes");
            const std::vector<std::string> arrayLikes = TestSupport::splitText(
                inStateHeap(e, "(function () { var r = hostileArrayLikeCalls(BUILT_INS[" + std::to_string(i) + "].fn, " +
                                   std::to_string((seed + i) & 0xffffffffUL) + ", " +
                                   std::to_string(static_cast<long>(kDukglueOtherElements)) +
                                   "); return [r.calls].concat(r.failures).join('\\n'); })()"),
                '\n');
            ASSERT_FALSE(arrayLikes.empty()) << path;
            calls += std::stoul(arrayLikes[0]);
            for (size_t f = 1; f < arrayLikes.size(); ++f) ADD_FAILURE() << path << ", " << arrayLikes[f];
            const auto found = callsOf.find(path);
            if (found == callsOf.end()) {
                ADD_FAILURE() << path << " is not in the table of hostile calls";
                continue;
            }
            for (const std::string& call : found->second) {
                for (const bool construct : {false, true}) {
                    steps.begin(path + " with " + call + (construct ? ", constructed" : ""));
                    const std::string result = inStateHeap(e, "hostileCall(BUILT_INS[" + std::to_string(i) + "].fn, '" +
                                                                  call + "', " + (construct ? "true" : "false") + ")");
                    ++calls;
                    if (result.rfind("tripped", 0) == 0)
                        ADD_FAILURE() << path << " with " << call << (construct ? ", constructed" : "") << ": " << result;
                    if (result.find("more than one call walks") != std::string::npos) ++refused;
                }
            }
        }
    });
    std::cout << calls << " hostile calls returned or threw, " << refused << " refused by their bound" << std::endl;
    EXPECT_GT(refused, 0u);
    EXPECT_EQ("2", evalIn(e, "1 + 1"));
    close(e);
}

// Every callable of the interpreter's own globals (as above), called from a
// state's script with objects read through prototype chains made every way
// the language has (Object.create, the __proto__ setter, setPrototypeOf,
// Reflect's, new of a function, of a bound function, Reflect.construct), in
// one piece, spliced, or deepened by the call's first reads; as long as a
// lookup may climb, just past it, and as long as the interpreter lets a
// chain be; the object `this`, an argument, or the argument list of apply,
// Reflect.apply and Reflect.construct; its elements holes found at the top
// of the chain or part way up, or values whose own chains are that long
// (what makes them a number, a text or JSON is found up there). Chosen from
// a seed (printed). No read of any call climbs more than the bound of a
// lookup: what a walk costs is its elements, each at most that many links,
// whatever chain it reads through. A read past it fails the call at once.
TEST_F(ScriptLimits, NoReadOfABuiltInClimbsMoreOfAPrototypeChainThanALookupMay) {
    AEffect* e = open();
    const TestSupport::WithoutScriptLimits untimed;
    const unsigned long seed = hostileSeed("hostile prototype chains");
    const int links = kDukgluePrototypeLinks;
    size_t calls = 0, refused = 0;
    TestSupport::WatchedSteps watched(kStepLimitSeconds);
    watched.run([&](TestSupport::WatchedSteps& steps) {
        steps.begin("listing the built-ins");
        const std::vector<std::string> paths = builtInsOfAState(e, TestSupport::hostileChainsScript());
        ASSERT_GT(paths.size(), 250u);
        for (size_t i = 0; i < paths.size(); ++i) {
            steps.begin(paths[i] + " through prototype chains");
            const std::vector<std::string> results = TestSupport::splitText(
                inStateHeap(e, "(function () { var r = hostileChainCalls(BUILT_INS[" + std::to_string(i) + "].fn, " +
                                   std::to_string((seed + i) & 0xffffffffUL) + ", " + std::to_string(links) +
                                   "); return [r.calls, r.refused].concat(r.failures).join('\\n'); })()"),
                '\n');
            ASSERT_GE(results.size(), 2u) << paths[i];
            calls += std::stoul(results[0]);
            refused += std::stoul(results[1]);
            for (size_t f = 2; f < results.size(); ++f) ADD_FAILURE() << paths[i] << ", " << results[f];
        }
    });
    std::cout << calls << " calls through prototype chains, " << refused << " refused by the bound of a lookup"
              << std::endl;
    EXPECT_GT(refused, 0u);
    // The interpreter has no spread syntax, which would be one more road for
    // an argument list: were it ever given one, this says so.
    EXPECT_NE(std::string::npos, inStateHeap(e, "try { eval('Math.max(...[1, 2])'); 'spread' } catch (x) { String(x) }")
                                     .find("SyntaxError"));
    EXPECT_EQ("2", evalIn(e, "1 + 1"));
    close(e);
}

// The script bridge: evaluation and its errors, the content scripts of a
// folder, the global functions, script timers on the hand-driven UI timer,
// calls of the owner's script methods by name and dead native objects.

#include "src/products/vykEngine/DukglueContextOwner.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/MainTimer.h"

#include "src/products/vykEngine/filesystem/FileSystemTestHelpers.h"
#include "support/RecordingAlertSink.h"
#include "support/StepBudgetClock.h"
#include "support/TempDir.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "support/Sanitizers.h"

#if PLUMROSE_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

using Vyk::DukglueContextOwner;

namespace {

// A native object that scripts reach through the host, like a module.
struct Module {
    std::string name = "osc";
    std::string getName() const { return name; }
};

// Stands in for the engine plug-in object: extends the registration through
// the virtual hook and exposes itself as "plugin".
class ScriptHost : public DukglueContextOwner {
public:
    void registerScripts() override {
        DukglueContextOwner::registerScripts();
        duk_context* heap = getDuktapeContext();
        if (!heap) return;
        dukglue_set_base_class<DukglueContextOwner, ScriptHost>(heap);
        dukglue_register_method(heap, &ScriptHost::fail, "fail");
        dukglue_register_method(heap, &ScriptHost::breakDown, "breakDown");
        dukglue_register_method(heap, &ScriptHost::getModule, "getModule");
        dukglue_register_method(heap, &Module::getName, "getName");
        dukglue_register_global(heap, this, "plugin");
        ++registrations;
    }
    void fail(const std::string& message) { throw std::runtime_error(message); }
    void breakDown() { duk_fatal(getDuktapeContext(), "interpreter broke down"); }
    Module* getModule() { return module; }

    Module* module = nullptr;
    int registrations = 0;
};

// A plain UI-timer call that counts its runs.
struct CountingCall {
    int runs = 0;
    bool onTick(void*&) {
        ++runs;
        return true;
    }
};

class ScriptBridge : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        UiThreadTest::SetUp();
        timer = &Corvane::MainTimer::instance();  // ticks every 100 ms from now
        host = std::make_unique<ScriptHost>();
        host->registerScripts();
        ASSERT_NE(nullptr, host->getDuktapeContext());
    }
    void TearDown() override {
        host.reset();
        UiThreadTest::TearDown();
    }

    std::string run(const std::string& text) { return host->run(text, false); }
    // "dead" when the expression raises the error of a script object whose
    // native object is gone.
    std::string probeDead(const std::string& expression) {
        return run("try { " + expression + "; 'reached' } catch (e) { "
                   "e.message.indexOf('no longer exists') >= 0 ? 'dead' : e.message }");
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(clock.advanceToNextTimer());
    }

    TestSupport::ScopedAlertRecorder alerts;
    Corvane::MainTimer* timer = nullptr;
    std::unique_ptr<ScriptHost> host;
};

}  // namespace

// ---------------------------------------------------------------------------
// Evaluation

TEST_F(ScriptBridge, RunAnswersTheCompletionValueAsText) {
    struct Case {
        const char* code;
        const char* result;
    } cases[] = {
        {"1+1", "2"},
        {"var x = 3", "undefined"},
        {"x", "3"},  // a var of an earlier run is a global
        {"''", ""},
        {"null", "null"},
        {"[1, 'b', 3]", "1,b,3"},
        {"'cut\\u0000here'", "cut"},
        {"debug('anything')", "undefined"},
        {"typeof createTimer", "undefined"},  // a member of the owner's objects, not a global
        {"typeof plugin.createTimer", "function"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, run(c.code)) << c.code;
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ScriptBridge, RunLengthCountsTheBytesWithoutATerminator) {
    const char text[] = {'2', '*', '3', '+', '1'};
    EXPECT_EQ("6", host->run(text, 3, false));
}

TEST_F(ScriptBridge, ErrorsShowOneScriptErrorAlertAndLeaveTheHeapUsable) {
    struct Case {
        const char* code;
        const char* messageStart;
    } cases[] = {
        {"foo(", "SyntaxError"},
        {"throw new Error('boom')", "Error: boom"},
        {"undefinedFunction()", "ReferenceError"},
        {"alert(5)", "TypeError"},                   // wrong argument type of a native
        {"plugin.fail('native failure')", "Error: native failure"},  // native exception
    };
    for (const Case& c : cases) {
        alerts->clear();
        EXPECT_EQ("", run(c.code)) << c.code;
        ASSERT_EQ(1u, alerts->count()) << c.code;
        EXPECT_EQ("Script Error", alerts->last().title);
        EXPECT_EQ(0u, alerts->last().message.rfind(c.messageStart, 0)) << alerts->last().message;
        EXPECT_EQ("2", run("1+1"));
    }

    alerts->clear();
    EXPECT_EQ("", host->run("foo(", true));  // quiet
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ScriptBridge, WithoutAHeapNothingRunsAndNothingIsShown) {
    DukglueContextOwner bare;
    EXPECT_EQ(nullptr, bare.getDuktapeContext());
    EXPECT_EQ("", bare.run("1+1", false));
    EXPECT_EQ("", bare.run("foo(", false));

    host->unregisterScripts();
    EXPECT_EQ(nullptr, host->getDuktapeContext());
    EXPECT_EQ("", run("1+1"));
    host->unregisterScripts();  // twice is harmless
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ScriptBridge, RegisteringAgainStartsAFreshHeap) {
    run("var kept = 1; plugin.createTimer('1', 0)");
    EXPECT_EQ(1u, host->timerCount());
    host->registerScripts();
    ASSERT_NE(nullptr, host->getDuktapeContext());
    EXPECT_EQ(2, host->registrations);
    EXPECT_EQ("undefined", run("typeof kept"));
    EXPECT_EQ(0u, host->timerCount());
}

TEST_F(ScriptBridge, AFatalInterpreterErrorIsReportedAndTheHeapIsNotUsedAgain) {
#if PLUMROSE_TEST_ASAN
    // A failed heap is never torn down, so its memory stays on purpose.
    __lsan::ScopedDisabler keepFailedHeap;
#endif
    run("plugin.createTimer('1', 0)");
    EXPECT_EQ("", run("try { plugin.breakDown() } catch (e) {} 'survived'"));
    ASSERT_EQ(1u, alerts->count());
    EXPECT_EQ("Script Error", alerts->last().title);
    EXPECT_NE(std::string::npos, alerts->last().message.find("interpreter broke down"));

    EXPECT_EQ("", run("1+1"));  // quietly nothing
    EXPECT_EQ(1u, alerts->count());
    EXPECT_THROW(host->callScriptMethod("anything", "x"), DukglueError);
    ticks(2);  // the timer ends instead of touching the heap
    EXPECT_EQ(0u, host->timerCount());
    host->unregisterScripts();
    EXPECT_EQ(nullptr, host->getDuktapeContext());
}

// ---------------------------------------------------------------------------
// Global functions

TEST_F(ScriptBridge, AlertGoesToTheSinkWithTheScriptAlertsTitle) {
    EXPECT_EQ("undefined", run("alert('hello')"));
    ASSERT_EQ(1u, alerts->count());
    EXPECT_EQ("Vykor", alerts->last().title);
    EXPECT_EQ("hello", alerts->last().message);

    const std::string previous = DukglueContextOwner::_alertsTitle;
    DukglueContextOwner::_alertsTitle = "Plumrose 2";
    run("alert('again')");
    DukglueContextOwner::_alertsTitle = previous;
    EXPECT_EQ("Plumrose 2", alerts->last().title);
    EXPECT_EQ("again", alerts->last().message);
}

TEST_F(ScriptBridge, SleepBlocksForItsTimeWithinTheBound) {
    // It blocks the thread...
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    EXPECT_EQ("undefined", run("sleep(30)"));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 30);
    // ...for the time asked, nothing for a time below zero and at most
    // kMaxSleepMs: measured on a clock that only sleeps move.
    TestSupport::StepBudgetClock budgetClock(0.0);
    const struct {
        const char* code;
        long long ms;
    } cases[] = {
        {"sleep(30)", 30},
        {"sleep(-1000)", 0},
        {"sleep(2147483647)", DukglueContextOwner::kMaxSleepMs},
    };
    for (const auto& c : cases) {
        const long long before = budgetClock.sleptMs();
        EXPECT_EQ("undefined", run(c.code)) << c.code;
        EXPECT_EQ(c.ms, budgetClock.sleptMs() - before) << c.code;
    }
    EXPECT_EQ(0u, alerts->count());
}

// ---------------------------------------------------------------------------
// The scripts of a folder

TEST_F(ScriptBridge, RunsOnlyTheJsFilesDirectlyInTheFolderInListingOrder) {
    // Each script appends its name to a global list.
    auto script = [](const std::string& name) {
        return "var ran = (typeof ran === 'undefined' ? [] : ran); ran.push('" + name + "');";
    };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"scripts/b.js", script("b")},
        {"scripts/a.txt", script("a.txt")},
        {"scripts/c.JS", script("c.JS")},
        {"scripts/sub/d.js", script("d")},
        {"scripts/1.js", script("1") + " foo("},       // a syntax error: reported, the rest runs
        {"scripts/2.js", script("2") + " throw 'x';"},  // a run-time error after its push
        {"scripts/3.js", script("3")},
        {"scripts/.hidden.js", script("hidden")},
        {"other.js", script("other")},
    };

    TestSupport::TempDir dir;
    std::string archive = FsTest::archiveHeader();
    for (const auto& f : files) {
        dir.write("folder/" + f.first, f.second);
        if (f.first.find("hidden") == std::string::npos) archive += FsTest::entry(f.first, f.second);
    }
    FsTest::writeBytes(dir.file("content.vykz"), archive);

    std::unique_ptr<Vyk::FileSystem> folder(Vyk::newFileSystem(Poco::Path(dir.file("folder/"))));
    std::unique_ptr<Vyk::FileSystem> packed(Vyk::newFileSystem(Poco::Path(dir.file("content.vykz"))));
    ASSERT_TRUE(folder && packed);
    for (Vyk::FileSystem* fs : {folder.get(), packed.get()}) {
        alerts->clear();
        run("var ran = []");
        host->runAllScriptsInFolder(fs, "scripts/", false);
        EXPECT_EQ("2,3,b", run("ran.join()"));
        ASSERT_EQ(2u, alerts->count());
        EXPECT_EQ("Script Error", alerts->alerts()[0].title);
        EXPECT_EQ(0u, alerts->alerts()[0].message.rfind("scripts/1.js:1: SyntaxError", 0)) << alerts->alerts()[0].message;
        EXPECT_EQ("x", alerts->alerts()[1].message);

        alerts->clear();
        run("var ran = []");
        host->runAllScriptsInFolder(fs, "scripts/", true);
        EXPECT_EQ("2,3,b", run("ran.join()"));
        EXPECT_EQ(0u, alerts->count());
    }
    host->runAllScriptsInFolder(nullptr, "scripts/", false);
    host->runAllScriptsInFolder(folder.get(), "missing/", false);
    EXPECT_EQ(0u, alerts->count());
}

// A script file's errors begin with its path and the line: while it runs
// (also when a native function it calls throws), and when one of its
// functions runs later. Code run without a file has no place to name.
TEST_F(ScriptBridge, ErrorsOfScriptFilesNameTheFileAndTheLine) {
    TestSupport::TempDir dir;
    dir.write("folder/scripts/late.js", "var late = {\n  go: function () {\n    return missing.start();\n  }\n};\n");
    dir.write("folder/scripts/now.js", "var now = 1;\n\nplugin.createTimer();\n");
    std::unique_ptr<Vyk::FileSystem> folder(Vyk::newFileSystem(Poco::Path(dir.file("folder/"))));
    ASSERT_TRUE(folder);
    host->runAllScriptsInFolder(folder.get(), "scripts/", false);
    ASSERT_EQ(1u, alerts->count());
    EXPECT_EQ(0u, alerts->last().message.rfind("scripts/now.js:3: TypeError: ", 0)) << alerts->last().message;

    EXPECT_EQ("", run("late.go()"));
    ASSERT_EQ(2u, alerts->count());
    EXPECT_EQ(0u, alerts->last().message.rfind("scripts/late.js:3: ReferenceError: ", 0)) << alerts->last().message;

    EXPECT_EQ("", run("missing.start()"));
    EXPECT_EQ(0u, alerts->last().message.rfind("ReferenceError: ", 0)) << alerts->last().message;
}

TEST(ScriptBridgeFileSystems, FileSystemsAreBridgeObjectsWithoutAHeap) {
    static_assert(std::is_base_of_v<DukglueContextOwner, Vyk::FileSystem>);
    TestSupport::TempDir dir;
    std::unique_ptr<Vyk::FileSystem> fs(Vyk::newFileSystem(Poco::Path(dir.path() + "/")));
    ASSERT_TRUE(fs);
    EXPECT_EQ(nullptr, fs->getDuktapeContext());
    EXPECT_EQ("", fs->run("1+1", false));
}

// ---------------------------------------------------------------------------
// Timers

TEST_F(ScriptBridge, ACodeTimerRunsEveryTickUntilItsCodeAnswersEmpty) {
    const size_t before = timer->callCount();
    run("var n = 0; var t = plugin.createTimer(\"n++; 'x'\", 0)");
    EXPECT_EQ(1u, host->timerCount());
    EXPECT_EQ(before + 1, timer->callCount());
    EXPECT_EQ("0", run("n"));  // scheduled, not run
    ticks(3);
    EXPECT_EQ("3", run("n"));
    EXPECT_EQ("n++; 'x'", run("t.code"));
    EXPECT_EQ("0", run("t.ms"));

    run("t.code = \"n++; ''\"");
    ticks(3);
    EXPECT_EQ("4", run("n"));  // once more, then gone
    EXPECT_EQ(0u, host->timerCount());
    EXPECT_EQ(before, timer->callCount());
    // The dead timer's script object raises a script error.
    EXPECT_EQ("dead", probeDead("t.code"));
    EXPECT_EQ("", run("t.abort()"));
    EXPECT_EQ("Script Error", alerts->last().title);
}

TEST_F(ScriptBridge, ACodeTimerWithoutValueKeepsRunningAndAFailingOneStops) {
    run("var n = 0; plugin.createTimer('n++; undefined', 0)");  // answers "undefined"
    ticks(3);
    EXPECT_EQ("3", run("n"));
    EXPECT_EQ(1u, host->timerCount());

    run("var m = 0; plugin.createTimer('m++; missing()', 0)");
    ticks(3);
    EXPECT_EQ("1", run("m"));
    EXPECT_EQ(1u, host->timerCount());
    ASSERT_EQ(1u, alerts->count());
    EXPECT_EQ("Script Error", alerts->last().title);
    EXPECT_EQ(0u, alerts->last().message.rfind("ReferenceError", 0));
}

TEST_F(ScriptBridge, ATickMethodTimerFollowsWhatItsMethodAnswers) {
    run("var n = 0; var t = plugin.createTimer('', 0);"
        "t.tick = function() { n++; return n < 3 ? 'again' : '' }");
    ticks(5);
    EXPECT_EQ("3", run("n"));
    EXPECT_EQ(0u, host->timerCount());
    EXPECT_EQ("dead", probeDead("t.ms"));
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ScriptBridge, AFailingTickMethodStaysScheduledIsToldOnceAndOtherCallsStillRun) {
    run("var calls = { none: 0, thrown: 0, number: 0 };"
        "plugin.createTimer('', 0).tick = function() { calls.none++ };"
        "plugin.createTimer('', 0).tick = function() { calls.thrown++; throw new Error('x') };"
        "plugin.createTimer('', 0).tick = function() { calls.number++; return 5 };"
        "plugin.createTimer('', 0);");  // no tick method at all
    // A call scheduled after the failing timers runs at every tick too.
    CountingCall after;
    timer->scheduleCall(Corvane::Delegate<CountingCall, void*>(&after, &CountingCall::onTick), 0, "", nullptr);
    ticks(4);
    EXPECT_EQ("4,4,4", run("[calls.none, calls.thrown, calls.number].join()"));
    EXPECT_EQ(4, after.runs);
    EXPECT_EQ(4u, host->timerCount());
    // The tick that throws is told once, not at every interval.
    ASSERT_EQ(1u, alerts->count());
    EXPECT_EQ("Script Error", alerts->last().title);
    EXPECT_NE(std::string::npos, alerts->last().message.find("A script timer's tick failed: Error: x"))
        << alerts->last().message;
}

TEST_F(ScriptBridge, SettingMsMovesTheNextRunFromTheLastRun) {
    run("var runs = 0; var t = plugin.createTimer('runs++; 1', 0)");
    ticks(1);
    ASSERT_EQ("1", run("runs"));
    const int64_t lastRun = clock.nowMs();
    run("t.ms = 1000");
    EXPECT_EQ("1000", run("t.ms"));
    int64_t nextRun = 0;
    for (int i = 0; i < 15 && nextRun == 0; ++i) {
        ticks(1);
        if (run("runs") == "2") nextRun = clock.nowMs();
    }
    EXPECT_EQ(lastRun + 1000, nextRun);
}

TEST_F(ScriptBridge, AbortStopsATimerAtOnceAlsoFromInsideItsOwnTick) {
    const size_t before = timer->callCount();
    run("var n = 0; var t = plugin.createTimer('n++; 1', 0)");
    ticks(1);
    run("t.abort()");
    EXPECT_EQ(0u, host->timerCount());
    ticks(2);
    EXPECT_EQ("1", run("n"));
    EXPECT_EQ(before, timer->callCount());

    // From inside its code and from inside its tick method.
    run("var a = 0; var selfCode = plugin.createTimer('a++; selfCode.abort(); 1', 0);"
        "var b = 0; var selfTick = plugin.createTimer('', 0);"
        "selfTick.tick = function() { b++; this.abort(); return 'more' }");
    ticks(3);
    EXPECT_EQ("1,1", run("[a, b].join()"));
    EXPECT_EQ(0u, host->timerCount());
    EXPECT_EQ("dead", probeDead("selfCode.abort()"));
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ScriptBridge, TimersStopWhenTheHeapGoes) {
    const size_t before = timer->callCount();
    run("var n = 0; plugin.createTimer('n++; 1', 0); plugin.createTimer('', 0).tick = function() { return 'x' }");
    ticks(1);
    EXPECT_EQ(2u, host->timerCount());
    host->unregisterScripts();
    EXPECT_EQ(0u, host->timerCount());
    ticks(2);  // nothing left to run
    EXPECT_EQ(before, timer->callCount());
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ScriptBridge, TimersStopWhenTheOwnerGoesEvenAfterTheUiTimer) {
    run("plugin.createTimer('1', 0); plugin.createTimer('', 1000)");
    ticks(1);
    host.reset();  // owner destroyed while its timers are scheduled
    ticks(2);

    host = std::make_unique<ScriptHost>();
    host->registerScripts();
    run("plugin.createTimer('1', 0)");
    // The process-wide singletons go first (the last instance's shutdown),
    // then the owner: its timers must not bring the UI timer back.
    Corvane::Housekeeper::cleanup();
    host.reset();
    EXPECT_EQ(nullptr, *Corvane::MainTimer::getInstancePtr(true));
}

// ---------------------------------------------------------------------------
// Calls into scripts and dead native objects

TEST_F(ScriptBridge, CallsAMethodOfTheOwnersScriptObjectByName) {
    run("var got = []; plugin.whenPanelPresetChanged = function(uid) { got.push(uid + ':' + (this === plugin)) };"
        "plugin.beforePanelPresetChanged = function(uid) { throw new Error('refused ' + uid) };");
    host->callScriptMethod("whenPanelPresetChanged", "osc1");
    EXPECT_EQ("osc1:true", run("got.join()"));

    try {
        host->callScriptMethod("beforePanelPresetChanged", "osc2");
        ADD_FAILURE() << "no exception";
    } catch (const DukglueError& e) {
        EXPECT_EQ("Error: refused osc2", std::string(e.what()));
    }
    EXPECT_THROW(host->callScriptMethod("missing", "x"), DukglueError);
    host->unregisterScripts();
    EXPECT_THROW(host->callScriptMethod("whenPanelPresetChanged", "x"), DukglueError);
    EXPECT_EQ(0u, alerts->count());  // errors go to the caller, not to an alert
}

TEST_F(ScriptBridge, ADeadNativeObjectRaisesAScriptErrorInsteadOfBeingReached) {
    auto module = std::make_unique<Module>();
    host->module = module.get();
    EXPECT_EQ("osc", run("var m = plugin.getModule(); m.getName()"));

    host->invalidateScriptObject(module.get());
    module.reset();  // the module is deleted; scripts still hold its object
    host->module = nullptr;
    EXPECT_EQ("dead", probeDead("m.getName()"));
    EXPECT_EQ("", run("m.getName()"));
    ASSERT_EQ(1u, alerts->count());
    EXPECT_EQ("Script Error", alerts->last().title);
    EXPECT_EQ("null", run("plugin.getModule()"));

    // Harmless without a heap or for an object that never crossed.
    Module other;
    host->invalidateScriptObject(&other);
    host->invalidateScriptObject(nullptr);
    DukglueContextOwner bare;
    bare.invalidateScriptObject(&other);
}

// ---------------------------------------------------------------------------
// Runaway scripts

namespace {

// A short budget and a small memory cap for the runaway cases; the defaults
// come back after. Script time is counted (StepBudgetClock, 1 ms a budget
// check) unless a case is not about time at all (untimed()).
class RunawayScripts : public ScriptBridge {
protected:
    void SetUp() override {
        budgetClock = std::make_unique<TestSupport::StepBudgetClock>();
        saved = dukglue_exec_budget_ms();
        savedWindow = dukglue_share_window_ms();
        savedShare = dukglue_share_ms();
        savedLimit = dukglue_heap_limit_bytes();
        savedLoad = dukglue_load_budget_ms();
        savedBuiltIn = dukglue_builtin_call_ms();
        dukglue_set_exec_budget_ms(100);
        dukglue_set_heap_limit_bytes(kLimit);
        ScriptBridge::SetUp();
    }
    void TearDown() override {
        ScriptBridge::TearDown();
        budgetClock.reset();
        dukglue_set_exec_budget_ms(saved);
        dukglue_set_share(savedWindow, savedShare);
        dukglue_set_heap_limit_bytes(savedLimit);
        dukglue_set_load_budget_ms(savedLoad);
        dukglue_set_builtin_call_ms(savedBuiltIn);
    }
    // For cases ended by memory or nesting, not by time: on the system's
    // clock, with a budget that only stops a case that would never end
    // (a sanitizer build under load takes seconds for some), and no share.
    void untimed() {
        budgetClock.reset();
        dukglue_set_exec_budget_ms(60000);
        dukglue_set_share(0, 0);
    }
    // The one alert there must be, that it says why and names `name`.
    void expectOneStopAlert(const std::string& why, const std::string& name) {
        std::string all;
        for (const auto& a : alerts->alerts()) all += "\n  " + a.message;
        ASSERT_EQ(1u, alerts->count()) << all;
        EXPECT_EQ("Script Error", alerts->alerts()[0].title);
        const std::string message = alerts->alerts()[0].message;
        EXPECT_EQ(0u, message.rfind("The script " + why + " and was stopped: ", 0)) << message;
        EXPECT_NE(std::string::npos, message.find(name)) << message;
        alerts->clear();
    }
    // A new heap in place of one a test used up.
    void freshHost() {
        host = std::make_unique<ScriptHost>();
        host->registerScripts();
        ASSERT_NE(nullptr, host->getDuktapeContext());
    }
    static constexpr size_t kLimit = size_t(8) << 20;
    size_t savedLimit = 0;
    // The one alert there must be, and that it names `name`.
    void expectOneTimeoutAlertNaming(const std::string& name) {
        ASSERT_EQ(1u, alerts->count());
        EXPECT_EQ("Script Error", alerts->alerts()[0].title);
        const std::string message = alerts->alerts()[0].message;
        EXPECT_EQ(0u, message.rfind("The script ran longer than 100 ms and was stopped: ", 0)) << message;
        EXPECT_NE(std::string::npos, message.find(name)) << message;
        alerts->clear();
    }
    int saved = 0, savedWindow = 0, savedShare = 0, savedLoad = 0, savedBuiltIn = 0;
    std::unique_ptr<TestSupport::StepBudgetClock> budgetClock;
};

}  // namespace

TEST_F(RunawayScripts, AnEndlessRunIsStoppedOnceAndTheHeapStaysUsable) {
    const struct {
        const char* text;
        bool quiet;
    } cases[] = {
        {"while (true) {}", false},
        {"while (true) {}", true},                                    // reported all the same
        {"try { while (true) {} } catch (e) {} 'caught'", false},      // no catch point keeps it
        {"function f() { for (;;) { try { f2() } catch (e) {} } } function f2() {} f()", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ("", host->run(c.text, c.quiet));
        expectOneTimeoutAlertNaming(std::string(c.text).substr(0, 20));
        EXPECT_EQ("2", run("1 + 1"));
        EXPECT_EQ(0u, alerts->count());
    }
}

// Each turn of these loops is one long built-in call (a join of 100,000
// elements takes a fifth of a second), so a loop runs few instructions: the
// budget is checked often enough all the same that the loop is stopped a
// turn or two after the check that finds it spent, not thousands of calls
// later. The clock moves 400 ms at each check, so the third check finds the
// 1000 ms spent; a loop not stopped by then ends by itself after 64 turns.
TEST_F(RunawayScripts, ALoopOfLongBuiltInCallsIsStoppedSoonAfterTheBudget) {
    dukglue_set_share(0, 0);  // only the per-call budget may end a case
    dukglue_set_exec_budget_ms(1000);
    dukglue_set_heap_limit_bytes(savedLimit);  // the 1 MB string and the joins need room
    ASSERT_EQ("1048576", run("var s = 'x'.repeat(1 << 20); s.length"));
    budgetClock->setStepMs(400);
    const char* const loops[] = {
        "for (turns = 0; turns < 64; turns++) s.indexOf('y')",
        "for (turns = 0; turns < 64; turns++) new Array(100000).join('x')",
        "for (turns = 0; turns < 64; turns++) { try { s.lastIndexOf('y'); new Array(100000).join('x') } catch (e) {} }",
    };
    for (const char* text : loops) {
        SCOPED_TRACE(text);
        EXPECT_EQ("", host->run(text, false));
        ASSERT_EQ(1u, alerts->count());
        EXPECT_EQ(0u, alerts->alerts()[0].message.rfind("The script ran longer than 1000 ms and was stopped: ", 0))
            << alerts->alerts()[0].message;
        alerts->clear();
        EXPECT_GE(8, std::stoi(run("turns"))) << "turns before the loop was stopped";
        EXPECT_EQ("2", run("1 + 1"));
    }
}

// The scripts' share of the UI thread, at a tenth of its real scale: a
// timer whose every tick stays just inside the per-call budget (spinning, or
// waiting in a native call) holds the thread for the share of the window at
// most, then ends with one alert naming it.
TEST_F(RunawayScripts, ATimerWithinThePerCallBudgetStillGetsOnlyTheInstancesShare) {
    // Each tick stays far inside the per-call budget however slow the
    // machine: only the share can end the timer.
    dukglue_set_exec_budget_ms(5000);
    const char* const timers[] = {
        "plugin.createTimer(\"for (var i = 0; i < 300; i++) {} 'again'\", 0)",
        "plugin.createTimer('', 0).tick = function() { sleep(150); return 'again' }",
    };
    for (const char* setup : timers) {
        SCOPED_TRACE(setup);
        dukglue_set_share(3000, 600);  // a fresh share: one for every heap of the process
        freshHost();
        run(setup);
        ASSERT_EQ(1u, host->timerCount());
        double held = 0.0;
        int tickCalls = 0;
        for (; tickCalls < 100 && host->timerCount() > 0; ++tickCalls) {
            const double before = budgetClock->elapsedMs();
            ticks(1);
            held += budgetClock->elapsedMs() - before;
        }
        EXPECT_EQ(0u, host->timerCount());
        EXPECT_GT(tickCalls, 2) << "each tick is well inside the share";
        // The share, and the few readings of the clock around each tick's call.
        EXPECT_LE(held, 600.0 + 5.0 * tickCalls);
        ASSERT_EQ(1u, alerts->count());
        const std::string message = alerts->alerts()[0].message;
        EXPECT_EQ(0u, message.rfind("The script held the UI thread longer than its share (600 ms in any 3000 ms) "
                                    "and was stopped: ", 0))
            << message;
        alerts->clear();
    }
}

// The states' share divided between instances, at a tenth of its real
// scale: sixteen instances' state heaps, each counting against its
// instance's part, run timers whose every tick would hold the thread longer
// than the whole share. Each is stopped at its part (a sixteenth of the
// share), so all together hold the thread for the share at most; an
// instance that comes after them still has a part of its own, and runs.
TEST_F(RunawayScripts, SixteenInstancesStatesTogetherHoldTheStatesShareAndEachRunsInItsPart) {
    struct GuestLimits {
        const int budget = dukglue_guest_budget_ms();
        const int window = dukglue_guest_share_window_ms();
        const int share = dukglue_guest_share_ms();
        GuestLimits() {
            dukglue_set_guest_budget_ms(5000);  // only the parts may end a tick
            dukglue_set_guest_share(3000, 1600);
        }
        ~GuestLimits() {
            dukglue_set_guest_budget_ms(budget);
            dukglue_set_guest_share(window, share);
        }
    } limits;
    struct Instance {
        DukgluePart part;
        ScriptHost host;
    };
    std::vector<std::unique_ptr<Instance>> instances;
    const auto add = [&] {
        instances.push_back(std::make_unique<Instance>());
        ScriptHost& host = instances.back()->host;
        host.registerScripts();
        duk_context* heap = host.getDuktapeContext();
        ASSERT_TRUE(heap && dukglue_make_guest_heap(heap) && dukglue_set_guest_part(heap, &instances.back()->part));
        host.run("var ticks = 0; plugin.createTimer('', 0).tick = function () { ++ticks; sleep(1000); return 'on' }",
                 false);
        ASSERT_EQ(1u, host.timerCount());
    };
    const auto tickUntilStopped = [&] {
        for (int i = 0; i < 10; ++i) {
            bool any = false;
            for (const auto& instance : instances) any = any || instance->host.timerCount() > 0;
            if (!any) return;
            ticks(1);
        }
        FAIL() << "a timer still runs";
    };
    const auto stoppedAtPart = [&](int partMs, size_t count) {
        std::vector<std::string> messages;
        for (const auto& a : alerts->alerts()) messages.push_back(a.message);
        ASSERT_EQ(count, messages.size()) << ::testing::PrintToString(messages);
        for (const std::string& message : messages)
            EXPECT_EQ(0u, message.rfind("The script held the UI thread longer than its share (" +
                                            std::to_string(partMs) + " ms in any 3000 ms) and was stopped: ", 0))
                << message;
        alerts->clear();
    };

    for (int i = 0; i < 16; ++i) add();
    const double before = budgetClock->elapsedMs();
    tickUntilStopped();
    const double held = budgetClock->elapsedMs() - before;
    // The share, and the few readings of the clock around each call.
    EXPECT_LE(held, 1600.0 + 5.0 * 16);
    stoppedAtPart(100, 16);
    // Read without running a script, which the spent parts would refuse.
    const auto ticked = [](ScriptHost& host) {
        duk_context* heap = host.getDuktapeContext();
        duk_get_global_string(heap, "ticks");
        const int n = duk_get_int(heap, -1);
        duk_pop(heap);
        return n;
    };
    for (const auto& instance : instances) EXPECT_EQ(1, ticked(instance->host)) << "each ran";

    add();  // within the same window
    tickUntilStopped();
    stoppedAtPart(1600 / 17, 1);
    EXPECT_EQ(1, ticked(instances.back()->host));
    instances.clear();
}

// A load's scripts share one time in all: eight files that each spin to
// their budget end with it, with one alert each for those that ran. The
// load takes its time, far from the eight budgets it would take were the
// time not shared.
TEST_F(RunawayScripts, EightSpinningScriptFilesOfOneLoadShareTheLoadsTime) {
    dukglue_set_exec_budget_ms(400);
    dukglue_set_load_budget_ms(1000);
    TestSupport::TempDir dir;
    for (int i = 1; i <= 8; ++i) dir.write("folder/scripts/spin" + std::to_string(i) + ".js", "while (true) {}");
    dir.write("folder/scripts/z.js", "var after = 1;");
    std::unique_ptr<Vyk::FileSystem> folder(Vyk::newFileSystem(Poco::Path(dir.file("folder/"))));
    ASSERT_TRUE(folder);
    const double started = budgetClock->elapsedMs();
    {
        const DukglueLoadScope load;
        host->runAllScriptsInFolder(folder.get(), "scripts/", false);
    }
    // The load's time, and the few readings of the clock around each file's call.
    EXPECT_LE(budgetClock->elapsedMs() - started, 1000.0 + 5.0 * 9);
    // Two files ran to their own budget, the third to what was left of the
    // load's; the rest were not run, and not told of one by one.
    std::string all;
    for (const auto& a : alerts->alerts()) all += "\n  " + a.message;
    ASSERT_EQ(3u, alerts->count()) << all;
    EXPECT_NE(std::string::npos, alerts->alerts()[2].message.find("ran past the time all scripts of a load may "
                                                                  "take together (1000 ms)"))
        << all;
    EXPECT_NE(std::string::npos, alerts->alerts()[2].message.find("scripts/spin3.js")) << all;
    alerts->clear();
    EXPECT_EQ("undefined", run("typeof after")) << "the load's time was over";
    EXPECT_EQ("2", run("1 + 1")) << "outside the load, the instance's own share";
}

// A loop of sleeps: each sleep ends with the budget, so the loop is stopped
// at once instead of after many thousands of sleeps.
TEST_F(RunawayScripts, ALoopOfSleepsIsStoppedWithTheBudget) {
    for (const char* text : {"while (true) sleep(50)", "for (;;) { try { sleep(2000) } catch (e) {} }"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ("", run(text));
        expectOneTimeoutAlertNaming(std::string(text).substr(0, 10));
        EXPECT_EQ("2", run("1 + 1"));
    }
}

TEST_F(RunawayScripts, ARunawayContentScriptIsNamedAndTheOthersStillRun) {
    TestSupport::TempDir dir;
    dir.write("folder/scripts/a.js", "var before = 1;");
    dir.write("folder/scripts/loop.js", "while (true) {}");
    dir.write("folder/scripts/z.js", "var after = 1;");
    std::unique_ptr<Vyk::FileSystem> folder(Vyk::newFileSystem(Poco::Path(dir.file("folder/"))));
    ASSERT_TRUE(folder);
    host->runAllScriptsInFolder(folder.get(), "scripts/", false);
    expectOneTimeoutAlertNaming("scripts/loop.js");
    EXPECT_EQ("1,1", run("[before, after].join()"));
}

TEST_F(RunawayScripts, ARunawayTimerEndsAfterOneAlert) {
    const char* const setups[] = {
        "plugin.createTimer('while (true) {}', 0)",
        "plugin.createTimer('', 0).tick = function() { while (true) {} }",
    };
    for (const char* setup : setups) {
        SCOPED_TRACE(setup);
        run(setup);
        ASSERT_EQ(1u, host->timerCount());
        ticks(1);
        EXPECT_EQ(0u, host->timerCount());
        ASSERT_EQ(1u, alerts->count());
        EXPECT_EQ(0u, alerts->alerts()[0].message.rfind("The script ran longer than", 0));
        alerts->clear();
        ticks(3);
        EXPECT_EQ(0u, alerts->count());
        EXPECT_EQ("2", run("1 + 1"));
    }
}

TEST_F(RunawayScripts, ARunawayMethodCallThrowsANamedError) {
    run("plugin.whenParameterChanged = function(i, v) { while (true) {} }");
    try {
        host->callScriptMethod("whenParameterChanged", "x");
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(0u, std::string(e.what()).rfind("The script ran longer than 100 ms and was stopped: whenParameterChanged", 0))
            << e.what();
    }
    EXPECT_EQ("2", run("1 + 1"));
}

// A script that holds ever more memory is stopped at the heap's cap with one
// alert, however it tries to go on; the heap then runs nothing (no alert
// storm from what still holds the memory), is destroyed normally, and other
// heaps are not touched.
TEST_F(RunawayScripts, AScriptThatAllocatesWithoutEndIsStoppedAtTheCap) {
    untimed();
    dukglue_set_builtin_call_ms(600000);  // the memory cap is under test: a sanitizer build's joins are slow
    const struct {
        const char* text;
        bool quiet;
    } cases[] = {
        {"var held = [], x = new Array(20001).join('x'); for (;;) held.push(x + held.length)", false},
        {"var s = 'x'; for (;;) s += s", false},
        {"var b = []; for (;;) { try { b.push(new Uint8Array(1 << 20)) } catch (e) {} }", false},
        {"var o = {}; for (var i = 0; ; i++) o['k' + i] = [i, i, i]", true},  // reported all the same
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        freshHost();
        EXPECT_EQ("", host->run(c.text, c.quiet));
        expectOneStopAlert("used more than 8 MB of memory", std::string(c.text).substr(0, 20));
        EXPECT_LE(dukglue_heap_bytes(host->getDuktapeContext()), kLimit + (size_t(1) << 20));
        EXPECT_EQ("", run("1 + 1"));  // the heap runs nothing more, silently
        EXPECT_EQ(0u, alerts->count());
    }
    host.reset();  // destroyed normally (the sanitizer build sees any leak)
    freshHost();
    EXPECT_EQ("2", run("1 + 1"));
}

// A script that fills memory but lets it go (garbage, a refused allocation
// caught and dropped) is not stopped.
TEST_F(RunawayScripts, MemoryThatIsLetGoIsNoRunaway) {
    untimed();
    EXPECT_EQ("done", run("for (var i = 0; i < 64; i++) { var a = new Uint8Array(1 << 20); a = null } 'done'"));
    // 20 MB of cycles, which only the collector frees.
    EXPECT_EQ("cycles", run("var pad = new Array(1001).join('x'); "
                            "for (var i = 0; i < 20000; i++) { var p = {}; var q = {p: p, s: pad + i}; p.q = q } "
                            "'cycles'"));
    EXPECT_EQ("caught", run("try { new Uint8Array(64 << 20) } catch (e) {} 'caught'"));
    EXPECT_EQ(0u, alerts->count()) << alerts->last().message;
    EXPECT_EQ("2", run("1 + 1"));
}

TEST_F(RunawayScripts, ARunawayAllocationInAMethodOrATimerIsStoppedToo) {
    untimed();
    run("var keep = []; plugin.whenParameterChanged = function(i, v) { for (;;) keep.push(new Uint8Array(4096)) }");
    try {
        host->callScriptMethod("whenParameterChanged", "x");
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(0u, std::string(e.what()).rfind("The script used more than 8 MB of memory and was stopped: "
                                                  "whenParameterChanged", 0))
            << e.what();
    }

    const char* const setups[] = {
        "var t = []; plugin.createTimer('for (;;) t.push(new Uint8Array(4096))', 0)",
        "var t = []; plugin.createTimer('', 0).tick = function() { for (;;) t.push(new Uint8Array(4096)) }",
    };
    for (const char* setup : setups) {
        SCOPED_TRACE(setup);
        freshHost();
        run(setup);
        ASSERT_EQ(1u, host->timerCount());
        ticks(1);
        EXPECT_EQ(0u, host->timerCount());
        ASSERT_EQ(1u, alerts->count());
        EXPECT_EQ(0u, alerts->alerts()[0].message.rfind("The script used more than 8 MB of memory", 0))
            << alerts->alerts()[0].message;
        alerts->clear();
        ticks(3);
        EXPECT_EQ(0u, alerts->count());
    }
}

// Text and objects nested far deeper than any sane script (a million deep
// for JSON; JSON, source, patterns, calls) end with one script error; nothing overflows the stack and the heap stays usable.
TEST_F(RunawayScripts, DeepNestingEndsWithOneScriptError) {
    untimed();
    const char* const cases[] = {
        "JSON.parse(new Array(1000001).join('['))",
        "JSON.parse(new Array(100001).join('{\"a\":'))",
        "var o = []; for (var i = 0; i < 20000; i++) o = [o]; JSON.stringify(o)",
        "eval(new Array(100001).join('['))",
        "eval(new Array(100001).join('(') + '1' + new Array(100001).join(')'))",
        "eval(new Array(100001).join('{'))",
        "eval(new Array(100001).join('!') + '1')",
        "new RegExp(new Array(100001).join('(') + 'a' + new Array(100001).join(')'))",
        "function f(n) { return n ? f(n - 1) + 1 : 0 } f(1000000)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        freshHost();
        EXPECT_EQ("", run(text));
        ASSERT_EQ(1u, alerts->count());
        EXPECT_EQ("Script Error", alerts->alerts()[0].title);
        alerts->clear();
        EXPECT_EQ("2", run("1 + 1"));
    }
}

// Timers without end: a loop making them, and timers that make timers. The
// script is stopped at the cap with one alert and every timer of the heap
// ends with it; the heap stays usable and makes timers again.
TEST_F(RunawayScripts, AScriptMakingTimersWithoutEndIsStoppedWithAllItsTimers) {
    // The timer cap stops these, not the clock: a budget check is counted
    // as a hundredth of a millisecond here, far within the budget and the
    // share whatever the thousands of timer calls take.
    budgetClock->setStepMs(0.01);
    dukglue_set_exec_budget_ms(saved);
    const size_t cap = DukglueContextOwner::kMaxTimers;
    EXPECT_EQ("", run("for (var i = 0; i < 5000; i++) plugin.createTimer('1', 100)"));
    expectOneStopAlert("made more than " + std::to_string(cap) + " timers", "for (var i = 0");
    EXPECT_EQ(0u, host->timerCount());
    EXPECT_EQ("", run("for (var i = 0; i < 5000; i++) { try { plugin.createTimer('1', 100) } catch (e) {} }"));
    expectOneStopAlert("made more than " + std::to_string(cap) + " timers", "for (var i = 0");
    EXPECT_EQ(0u, host->timerCount());

    // Each timer makes another at every tick: they double until the cap.
    run("var spawn = \"plugin.createTimer(spawn, 0); 'again'\"; plugin.createTimer(spawn, 0)");
    for (int i = 0; i < 12; ++i) ticks(1);
    expectOneStopAlert("made more than " + std::to_string(cap) + " timers", "timer");
    EXPECT_EQ(0u, host->timerCount());
    ticks(3);
    EXPECT_EQ(0u, alerts->count());

    // The same through "tick" methods.
    run("function grow() { plugin.createTimer('', 0).tick = grow; return 'again' } plugin.createTimer('', 0).tick = grow");
    for (int i = 0; i < 12; ++i) ticks(1);
    expectOneStopAlert("made more than " + std::to_string(cap) + " timers", "timer tick");
    EXPECT_EQ(0u, host->timerCount());

    // Up to the cap is allowed.
    EXPECT_EQ("ok", run("for (var i = 0; i < " + std::to_string(cap) + "; i++) plugin.createTimer('1', 100); 'ok'"));
    EXPECT_EQ(cap, host->timerCount());
    EXPECT_EQ(0u, alerts->count());
}

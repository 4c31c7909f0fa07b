// The built-ins our heaps hold to the limit of one call, and a call that lets
// another thread in between its steps.
#include "DukglueFixture.h"

#include "platform/vstgui/uicontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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
